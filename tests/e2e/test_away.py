"""Back from being away: alarms while the window is hidden, the password typed blind, then the
page's summary of what happened, with the photos; it stays over a restart and goes when the owner
dismisses it. Also what the owner could trust before leaving: the readiness after a lock that
failed, and a terminal that heard nothing of what was typed."""

import glob
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_support as e2e  # noqa: E402

GRACE = 3.0
SPACING = 30.0


def type_held(app, text, hold=0.12, gap=0.12):
    """Types like a person: each key stays down across several of the monitor's polls."""
    for ch in text:
        app.x("xdotool", "keydown", ch)
        time.sleep(hold)
        app.x("xdotool", "keyup", ch)
        time.sleep(gap)


def summary_shown(app):
    return app.wd.js("return !document.getElementById('awaySummary').classList"
                     ".contains('hidden')")


class AwayTest(unittest.TestCase):
    def setUp(self):
        e2e.require_tools("trayer", "xwd", "xsetroot")

    def test_alarms_while_away_then_the_blind_disarm_shows_the_summary(self):
        # No locker answers under a bare X server: the lock fails, as on the owner's machine.
        app = e2e.Lidward(self, config={"disarmPassword": "abc", "alarmSound": False,
                                        "lockWindows": True}, tray_host=True)
        wd = app.wd
        wd.wait_js("return document.getElementById('disarmPassword').value === 'abc'", 10)
        self.assertFalse(summary_shown(app))
        app.x("xdotool", "mousemove", "200", "200")
        wd.js("document.getElementById('btnArm').click()")
        armed_at = app.armed_since(0)
        e2e.wait_for(lambda: not app.mapped(), 10, 0.05, "the window to hide")

        # Two alarms while hidden: one at the intrusion, one more for the activity that goes on.
        app.x("xsetroot", "-solid", "#3a6ea5", check=False)
        time.sleep(max(0.0, armed_at + GRACE + 0.5 - time.monotonic()))
        app.x("xdotool", "mousemove", "900", "700")
        first = time.monotonic()
        photos = e2e.wait_for(lambda: glob.glob(os.path.join(app.photos, "intruder_*")), 30,
                              0.1, "the first photo")
        e2e.wait_for(lambda: "the session was not locked" in app.log(), 20, 0.1, "the lock")
        time.sleep(1.0)
        app.x("xdotool", "mousemove", "300", "300")
        photos = e2e.wait_for(
            lambda: (lambda p: p if len(p) >= 2 else None)(
                sorted(glob.glob(os.path.join(app.photos, "intruder_*")))),
            SPACING + 20, 0.2, "the second photo")
        self.assertGreaterEqual(time.monotonic() - first, SPACING - 1)
        e2e.wait_for(lambda: app.log().count("the session was not locked") >= 2, 20, 0.1,
                     "the second lock")
        self.assertFalse(app.mapped())

        # The password typed blind: no field, no window; the window comes back with the summary.
        type_held(app, "abc")
        e2e.wait_for(app.mapped, 10, 0.05, "the window to come back")
        wd.wait_js("return document.getElementById('statusLabel').textContent === '未布防'", 10)
        wd.wait_js("return !document.getElementById('awaySummary').classList.contains('hidden')",
                   10, "the away summary")
        self.assertEqual(wd.js("return document.getElementById('awayTitle').textContent"),
                         "🚨 离开期间发生 2 次警报")
        wd.wait_js("return Array.from(document.querySelectorAll('.away-photo img'))"
                   ".filter((i) => i.naturalWidth > 0).length === 2", 15, "both thumbnails")
        entries = wd.js("return Array.from(document.querySelectorAll('#awayList > li')).map("
                        "(li) => [li.querySelector('.away-time').textContent,"
                        " Array.from(li.querySelectorAll('.state-line')).map("
                        "(l) => [l.className, l.querySelector('.state-text').textContent])])")
        self.assertEqual([e[0][:5] for e in entries], ["第 2 次", "第 1 次"])
        for _, steps in entries:
            by = {c.split()[1]: t for c, t in steps}
            self.assertIn("照片已保存", by["state-ok"])
            self.assertTrue(by["state-failed"].startswith("无法锁定屏幕："), steps)
        # The thumbnail is a small picture of the 6 MB screenshot, not the screenshot.
        size = wd.js("return document.querySelector('.away-photo img').src.length")
        self.assertLess(size, 200_000)
        self.assertTrue(wd.js("return document.querySelector('.away-photo img').src"
                              ".startsWith('data:image/bmp;base64,Qk')"))
        self.assertEqual(app.tray_title(), "Corvelle - 未布防，有警报待查看")
        app.screenshot("away_summary")

        # Readiness reports what the lock did, not that a locker program is installed.
        lock = next(i for i in app.invoke("get_readiness")["ok"]["items"] if i["id"] == "lock")
        self.assertEqual(lock["state"], "failed", lock)
        self.assertTrue(lock["text"].startswith("上次报警时未能锁屏"), lock)
        # Nothing of what was typed, or when, reached the terminal.
        self.assertNotIn("[Corvix]", app.stderr())

        # A restart keeps the summary and the tray's word for it.
        app.stop()
        again = e2e.Lidward(self, tray_host=True, after=app)
        again.wd.wait_js("return !document.getElementById('awaySummary').classList"
                         ".contains('hidden')", 15, "the summary after the restart")
        self.assertEqual(again.wd.js("return document.getElementById('awayTitle').textContent"),
                         "🚨 离开期间发生 2 次警报")
        e2e.wait_for(lambda: again.tray_title() == "Corvelle - 未布防，有警报待查看", 10, 0.05,
                     "the tray's review state after the restart")

        again.wd.wait_js("return document.querySelectorAll('#readinessList li.state-failed')"
                         ".length === 1", 15, "the failed lock in the readiness list")
        again.wd.js("document.getElementById('readiness').scrollIntoView()")
        again.screenshot("readiness_after_a_failed_lock")

        # 知道了: the summary goes, and the tray is back to its disarmed self.
        again.wd.js("document.getElementById('awayDismiss').click()")
        again.wd.wait_js("return document.getElementById('awaySummary').classList"
                         ".contains('hidden')", 5, "the summary to go")
        e2e.wait_for(lambda: again.tray_title() == "Corvelle - 未布防", 10, 0.05,
                     "the tray disarmed")
        self.assertEqual(again.invoke("get_away_summary")["ok"]["count"], 0)
        self.assertEqual(len(glob.glob(os.path.join(again.photos, "intruder_*"))), 2,
                         "the photos stay")


if __name__ == "__main__":
    unittest.main(verbosity=2)
