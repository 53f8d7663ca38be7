"""The real program tells its owner how ready each link of the chain is, and after an alarm what
became of each step: the readiness section at start-up, the step lines on the alarm screen."""

import glob
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_support as e2e  # noqa: E402

GRACE = 3.0


class EvidenceTest(unittest.TestCase):
    def setUp(self):
        e2e.require_tools("trayer", "xwd")

    def test_readiness_then_the_alarm_screen_says_what_each_step_did(self):
        app = e2e.Lidward(self, config={"alarmSound": False, "lockWindows": True,
                                        "photoSendEmail": False}, tray_host=True)
        wd = app.wd
        # No locker answers under a bare X server, no logind or UPower, and no password is set: the
        # section says so, and what to do.
        wd.wait_js("return !document.getElementById('readinessList').classList.contains('hidden')"
                   " && document.querySelectorAll('#readinessList li').length === 8", 15,
                   "the readiness list")
        lines = wd.js("return Array.from(document.querySelectorAll('#readinessList li'))"
                      ".map((li) => li.textContent)")
        self.assertTrue(any("照片" in line for line in lines), lines)
        self.assertTrue(any("邮件" in line for line in lines), lines)
        self.assertTrue(any("笔记本盖子" in line for line in lines), lines)
        self.assertTrue(any("外接电源" in line for line in lines), lines)
        self.assertTrue(any("未设置撤防密码" in line for line in lines), lines)
        app.screenshot("readiness")

        app.x("xdotool", "mousemove", "200", "200")
        wd.js("document.getElementById('btnArm').click()")
        armed_at = app.armed_since(0)
        e2e.wait_for(lambda: not app.mapped(), 10, 0.05, "the window to hide")
        time.sleep(max(0.0, armed_at + GRACE + 0.5 - time.monotonic()))
        app.x("xdotool", "mousemove", "900", "700")
        e2e.wait_for(lambda: glob.glob(os.path.join(app.photos, "intruder_*")), 30, 0.1,
                     "the intruder photo")
        e2e.wait_for(lambda: "the session was not locked" in app.log()
                     or "lock: no way of locking worked" in app.log(), 15, 0.1, "the lock attempt")

        app.tray("show")
        e2e.wait_for(app.mapped, 5, 0.05, "the window to come back")
        wd.wait_js("return document.querySelectorAll('#alarmSteps li').length === 4", 10,
                   "four step lines")
        steps = wd.js("return Array.from(document.querySelectorAll('#alarmSteps li'))"
                      ".map((li) => [li.dataset.step, li.textContent])")
        by_step = dict(steps)
        self.assertEqual(steps[0][0], "trigger", steps)
        self.assertIn("触发原因：鼠标移动检测", by_step["trigger"])
        self.assertIn("照片已保存", by_step["photo"])
        self.assertIn("未开启邮件通知", by_step["email"])
        self.assertIn("无法锁定屏幕", by_step["lock"])
        app.screenshot("alarm_steps")

    def test_photos_not_kept_locally_leave_no_file(self):
        app = e2e.Lidward(self, config={"alarmSound": False, "lockWindows": False,
                                        "photoSaveLocal": False}, tray_host=True)
        wd = app.wd
        wd.wait_js("return document.getElementById('readinessSummary').textContent !== ''", 15)
        app.x("xdotool", "mousemove", "200", "200")
        wd.js("document.getElementById('btnArm').click()")
        armed_at = app.armed_since(0)
        e2e.wait_for(lambda: not app.mapped(), 10, 0.05, "the window to hide")
        time.sleep(max(0.0, armed_at + GRACE + 0.5 - time.monotonic()))
        app.x("xdotool", "mousemove", "900", "700")
        e2e.wait_for(lambda: "trigger_alarm: photo_path=" in app.log(), 30, 0.1, "the alarm")
        app.tray("show")
        e2e.wait_for(app.mapped, 5, 0.05, "the window to come back")
        app.wait_photo_drawn(10)
        self.assertEqual(glob.glob(os.path.join(app.photos, "*")), [])
        self.assertEqual(glob.glob(app.file("private_photos/*")), [])


if __name__ == "__main__":
    unittest.main()
