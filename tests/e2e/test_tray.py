"""The tray menu of the real program, through an XEmbed tray host (trayer)."""

import glob
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_support as e2e  # noqa: E402


class TrayTest(unittest.TestCase):
    def setUp(self):
        e2e.require_tools("trayer", "xwd")

    def status(self, app):
        return app.wd.js("return document.getElementById('statusLabel').textContent")

    def test_show_arm_disarm_without_password_and_quit(self):
        app = e2e.Lidward(self, config={"alarmSound": False, "lockWindows": False},
                          tray_host=True)
        wd = app.wd
        # Left and right button both open the same menu.
        app.tray("arm", button=1)
        e2e.wait_for(lambda: not app.mapped(), 10, 0.05, "the window to hide")
        self.assertTrue(os.path.exists(app.file("decoy_screenshot.bmp")))
        # No page while the window is hidden: the core's word for it.
        e2e.wait_for(lambda: "emitting guard-armed" in app.log(), 5, 0.05, "the guard armed")

        # Within the grace period the pointer may move: show the armed display.
        app.tray("show")
        e2e.wait_for(app.mapped, 5, 0.05, "the window to come back")
        e2e.wait_for(app.focused, 5, 0.05, "the focus")
        wd.wait_js("return document.getElementById('statusLabel').textContent === '已布防'", 5)
        app.screenshot("armed")

        app.tray("disarm")
        wd.wait_js("return document.getElementById('statusLabel').textContent === '未布防'", 5)
        self.assertEqual(app.invoke("get_armed_status"), {"ok": False})
        self.assertTrue(app.mapped())
        # On a loaded machine the clicks above may come after the 3 s grace period and raise
        # an alarm of their own while armed (its photo lands during the pause); what matters is
        # that nothing fires once disarmed.
        time.sleep(3.5)  # past the grace period of that arming
        before = set(glob.glob(os.path.join(app.photos, "intruder_*")))
        app.x("xdotool", "mousemove", "10", "900")
        time.sleep(1.0)
        self.assertEqual(set(glob.glob(os.path.join(app.photos, "intruder_*"))), before)

        app.tray("quit")
        self.assertEqual(app.wait_exit(10), 0)

    def test_disarm_with_password_asks_the_page(self):
        app = e2e.Lidward(self, config={"disarmPassword": "abc", "alarmSound": False,
                                        "lockWindows": False}, tray_host=True)
        wd = app.wd
        wd.wait_js("return document.getElementById('disarmPassword').value === 'abc'", 10)
        app.tray("arm")
        e2e.wait_for(lambda: not app.mapped(), 10, 0.05, "the window to hide")
        app.tray("disarm")
        e2e.wait_for(app.mapped, 5, 0.05, "the window to come back")
        app.disarm_in_the_password_dialog("abc")

    def test_the_menu_opened_right_after_a_disarm_stays_open(self):
        # The monitor lets go of the keyboard and the pointer a moment after the disarm; a menu
        # opened meanwhile must keep its grab (only a lock closes it).
        app = e2e.Lidward(self, config={"alarmSound": False, "lockWindows": False},
                          tray_host=True)
        for _ in range(3):
            app.tray("arm")
            e2e.wait_for(lambda: not app.mapped(), 10, 0.05, "the window to hide")
            app.tray("show")
            e2e.wait_for(app.mapped, 5, 0.05, "the window to come back")
            app.wd.wait_js("return document.getElementById('statusLabel').textContent === "
                           "'已布防'", 5)
            armings = app.armings()
            self.assertEqual(app.invoke("disarm_guard", {}), {"ok": None})
            app.tray("arm")  # at once: the monitor has not seen the disarm yet
            app.armed_since(armings)
            e2e.wait_for(lambda: not app.mapped(), 10, 0.05, "the window to hide")
            app.tray("disarm")
            app.wd.wait_js("return document.getElementById('statusLabel').textContent === "
                           "'未布防'", 5)

    def test_quit_while_armed_exits_with_zero(self):
        app = e2e.Lidward(self, config={"alarmSound": False, "lockWindows": False},
                          tray_host=True, driver=False)
        time.sleep(0.8)
        app.tray("arm")
        e2e.wait_for(lambda: not app.mapped(), 10, 0.05, "the window to hide")
        app.tray("quit")
        self.assertEqual(app.wait_exit(10), 0)
        self.assertIn("emitting guard-armed", app.log())


if __name__ == "__main__":
    unittest.main()
