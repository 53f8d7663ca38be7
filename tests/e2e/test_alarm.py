"""Arming from the page, the alarm raised by real X input, and disarming."""

import glob
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_support as e2e  # noqa: E402

GRACE = 3.0


def type_held(app, text, hold=0.12, gap=0.12):
    """Types like a person: each key stays down across several of the monitor's polls."""
    for ch in text:
        app.x("xdotool", "keydown", ch)
        time.sleep(hold)
        app.x("xdotool", "keyup", ch)
        time.sleep(gap)


class AlarmTest(unittest.TestCase):
    def setUp(self):
        e2e.require_tools("trayer", "xwd")

    def test_mouse_raises_the_alarm_and_the_dialog_disarms(self):
        app = e2e.Lidward(self, config={"disarmPassword": "abc", "alarmSound": True,
                                        "lockWindows": False}, tray_host=True)
        wd = app.wd
        wd.wait_js("return document.getElementById('disarmPassword').value === 'abc'", 10)
        app.x("xdotool", "mousemove", "200", "200")
        app.screenshot("disarmed")

        wd.js("document.getElementById('btnArm').click()")
        # No page while the window is hidden: the core's word for it.
        armed_at = app.armed_since(0)
        e2e.wait_for(lambda: not app.mapped(), 10, 0.05, "the window to hide")
        self.assertTrue(os.path.getsize(app.file("decoy_screenshot.bmp")) > 1920 * 1080 * 3)
        self.assertEqual(app.bells.count(), 0)

        # Something to see on the intruder photo (the screen capture of the bare desktop).
        app.x("xsetroot", "-solid", "#3a6ea5", check=False)
        time.sleep(max(0.0, armed_at + GRACE + 0.5 - time.monotonic()))
        app.x("xdotool", "mousemove", "900", "700")
        photos = e2e.wait_for(lambda: glob.glob(os.path.join(app.photos, "intruder_*")), 30,
                              0.1, "the intruder photo")
        self.assertEqual(len(photos), 1)
        self.assertTrue(photos[0].endswith(".bmp"), photos[0])
        with open(photos[0], "rb") as f:
            self.assertEqual(f.read(2), b"BM")
        e2e.wait_for(lambda: app.bells.count() >= 3, 10, 0.1, "three beeps")
        time.sleep(1.2)
        self.assertEqual(app.bells.count(), 3)
        gaps = [b - a for a, b in zip(app.bells.times, app.bells.times[1:])]
        self.assertTrue(all(0.3 < g < 1.5 for g in gaps), gaps)
        self.assertFalse(app.mapped())

        # Shown again from the tray: the alarm screen with the photo; the guard stays armed.
        app.tray("show")
        e2e.wait_for(app.mapped, 5, 0.05, "the window to come back")
        wd.wait_js("return !document.getElementById('lockOverlay').classList.contains('hidden')",
                   5, "the alarm screen")
        # The photo follows the screen's first frame.
        wd.wait_js("return document.getElementById('intruderPhoto').naturalWidth > 0", 5,
                   "the photo drawn")
        self.assertTrue(wd.js("return document.getElementById('intruderPhoto').src"
                              ".startsWith('data:image/bmp;base64,Qk')"))
        self.assertEqual(app.invoke("get_armed_status"), {"ok": True})
        app.screenshot("alarm_with_photo")
        self.assertEqual(len(glob.glob(os.path.join(app.photos, "intruder_*"))), 1)

        # Tray "撤防" with a stored password: the dialog above the alarm screen.
        app.tray("disarm")
        wd.wait_js("return !document.getElementById('disarmModal').classList.contains('hidden')",
                   5, "the password dialog")
        app.screenshot("dialog_over_alarm")
        wd.js("document.getElementById('disarmPasswordInput').value = 'abc';"
              "document.getElementById('disarmConfirm').click()")
        wd.wait_js("return document.getElementById('statusLabel').textContent === '未布防'", 5)
        self.assertEqual(app.invoke("get_armed_status"), {"ok": False})
        self.assertIn("trigger_alarm: photo_path=" + photos[0], app.log())

    def test_an_out_of_range_sensitivity_in_the_file_keeps_the_default_threshold(self):
        # 7 would make a threshold below zero (an alarm without input), 214748371 one that no
        # move reaches: either keeps the default, 30 pixels.
        for stored in (7, 214748371):
            with self.subTest(stored=stored):
                app = e2e.Lidward(self, config={"sensitivity": stored, "alarmSound": False,
                                                "lockWindows": False})
                app.wd.wait_js("return document.readyState === 'complete'", 10)
                app.x("xdotool", "mousemove", "300", "300")
                app.wd.js("document.getElementById('btnArm').click()")
                armed_at = app.armed_since(0)
                e2e.wait_for(lambda: not app.mapped(), 10, 0.05, "the window to hide")
                self.assertIn("config.json: sensitivity %d is outside 1-5; the default 3 applies"
                              % stored, app.log())
                time.sleep(max(0.0, armed_at + GRACE + 1.0 - time.monotonic()))
                app.x("xdotool", "mousemove_relative", "--", "20", "0")
                time.sleep(0.5)
                self.assertNotIn("trigger_alarm", app.log(), "no alarm within the threshold")
                app.x("xdotool", "mousemove_relative", "--", "40", "0")
                e2e.wait_for(lambda: "trigger_alarm: photo_path=" in app.log(), 10, 0.05,
                             "the alarm beyond it")

    def test_typed_password_disarms_silently(self):
        app = e2e.Lidward(self, config={"disarmPassword": "abc", "alarmSound": True,
                                        "lockWindows": False})
        wd = app.wd
        wd.wait_js("return document.getElementById('disarmPassword').value === 'abc'", 10)
        app.x("xdotool", "mousemove", "300", "300")
        wd.js("document.getElementById('btnArm').click()")
        armed_at = app.armed_since(0)
        e2e.wait_for(lambda: not app.mapped(), 10, 0.05, "the window to hide")
        time.sleep(max(0.0, armed_at + GRACE + 0.5 - time.monotonic()))
        type_held(app, "abc")
        e2e.wait_for(app.mapped, 5, 0.05, "the window to come back")
        e2e.wait_for(app.focused, 5, 0.05, "the window to take the focus")
        wd.wait_js("return document.getElementById('statusLabel').textContent === '未布防'", 5)
        self.assertEqual(app.invoke("get_armed_status"), {"ok": False})
        time.sleep(0.6)
        self.assertEqual(glob.glob(os.path.join(app.photos, "intruder_*")), [])
        self.assertEqual(app.bells.count(), 0)
        for ch in "abc":
            self.assertNotIn(ch * 3, app.stderr())


if __name__ == "__main__":
    unittest.main()
