"""What the tray shows of the guard, on the screen of the real program: the icon's pixels and its
title on arming and at the alarm, the greyed items, and 离开时自动布防 arming on a minimise."""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_support as e2e  # noqa: E402

GRACE = 3.0


def screen_shot(app, name):
    """The whole screen as PNG, for a person to look at; the window may be hidden (no page to
    wait for)."""
    folder = e2e.SHOTS or app.tmp
    os.makedirs(folder, exist_ok=True)
    xwd = os.path.join(app.tmp, name + ".xwd")
    app.x("xwd", "-root", "-silent", "-out", xwd)
    app.x("/usr/bin/convert", xwd, os.path.join(folder, name + ".png"), check=False)


def mean_rgb(pixels):
    n = len(pixels) // 3
    return tuple(sum(pixels[i::3]) / n for i in range(3))


class TrayStateTest(unittest.TestCase):
    def setUp(self):
        e2e.require_tools("trayer", "xwd", "xprop")

    def wait_title(self, app, title):
        e2e.wait_for(lambda: app.tray_title() == title, 10, 0.05, "the tray title " + title)
        time.sleep(0.3)  # the host repaints the new icon after the title has changed

    def test_the_icon_changes_on_arming_and_at_the_alarm(self):
        app = e2e.Lidward(self, config={"alarmSound": False, "lockWindows": False},
                          tray_host=True)
        self.wait_title(app, "Corvelle - 未布防")
        disarmed = app.tray_pixels()
        self.assertIsNotNone(disarmed)
        app.x("xdotool", "mousemove", "200", "200")

        app.tray("arm")
        e2e.wait_for(lambda: not app.mapped(), 10, 0.05, "the window to hide")
        armed_at = time.monotonic()  # the grace period ran from a little before
        self.wait_title(app, "Corvelle - 已布防")
        armed = app.tray_pixels()
        screen_shot(app, "tray-armed")
        self.assertNotEqual(armed, disarmed)
        r, g, b = mean_rgb(armed)
        r0, g0, b0 = mean_rgb(disarmed)
        self.assertGreater(g - r, g0 - r0, "the armed icon is greener")

        time.sleep(max(0.0, armed_at + GRACE + 0.5 - time.monotonic()))
        app.x("xdotool", "mousemove", "900", "700")
        self.wait_title(app, "Corvelle - 警报触发")
        alarm = app.tray_pixels()
        screen_shot(app, "tray-alarm")
        self.assertNotIn(alarm, (disarmed, armed))
        r, g, b = mean_rgb(alarm)
        self.assertGreater(r - b, r0 - b0, "the alarm icon is redder")

        # The alarm shows until the disarm. 布防 is greyed meanwhile, so 撤防 is the second item
        # the keys reach: were it not, they would choose 布防 and nothing would change.
        self.assertEqual(app.tray_disabled(), {"arm"})
        app.tray("disarm")
        # Disarmed, the alarm not yet looked at: red still, until the page's summary goes.
        self.wait_title(app, "Corvelle - 未布防，有警报待查看")
        self.assertEqual(app.tray_pixels(), alarm)
        self.assertEqual(app.tray_disabled(), {"disarm"})
        e2e.wait_for(app.mapped, 10, 0.05, "the window to come back")
        app.wd.wait_js("return !document.getElementById('awaySummary').classList"
                       ".contains('hidden')", 10, "the away summary")
        app.wd.js("document.getElementById('awayDismiss').click()")
        self.wait_title(app, "Corvelle - 未布防")
        self.assertEqual(app.tray_pixels(), disarmed)

    def test_minimising_with_auto_arm_on_arms(self):
        app = e2e.Lidward(self, config={"autoActivate": True, "alarmSound": False,
                                        "lockWindows": False}, tray_host=True,
                          window_manager=True)
        self.wait_title(app, "Corvelle - 未布防")
        # A click on another window takes the focus away: that never arms.
        app.x("xdotool", "mousemove", "5", "1000", "click", "1")
        time.sleep(1.0)
        self.assertNotIn("emitting guard-armed", app.log())
        app.x("xdotool", "windowminimize", app.window)
        e2e.wait_for(lambda: "emitting guard-armed" in app.log(), 10, 0.05, "the guard armed")
        self.assertIn("auto-arm: the window was minimised", app.log())
        self.wait_title(app, "Corvelle - 已布防")
        e2e.wait_for(lambda: not app.mapped(), 10, 0.05, "the window to be gone")
        app.tray("show")
        e2e.wait_for(app.mapped, 10, 0.05, "the window to come back")
        app.wd.wait_js("return document.getElementById('statusLabel').textContent === '已布防'", 10)

    def test_minimising_with_auto_arm_off_does_not_arm(self):
        app = e2e.Lidward(self, config={"autoActivate": False, "alarmSound": False,
                                        "lockWindows": False}, tray_host=True,
                          window_manager=True)
        self.wait_title(app, "Corvelle - 未布防")
        app.x("xdotool", "windowminimize", app.window)
        e2e.wait_for(lambda: not app.mapped(), 10, 0.05, "the window to be minimised")
        time.sleep(1.0)
        self.assertNotIn("emitting guard-armed", app.log())
        self.assertEqual(app.tray_title(), "Corvelle - 未布防")


if __name__ == "__main__":
    unittest.main()
