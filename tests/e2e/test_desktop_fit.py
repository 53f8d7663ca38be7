"""The real window on the desktops a new owner has: a laptop screen at GDK_SCALE=2, a panel that
starts after the program, the desktop's folder chooser."""

import json
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_support as e2e  # noqa: E402


class DesktopTest(unittest.TestCase):
    def setUp(self):
        e2e.require_tools("trayer", "xwd")

    def test_a_hidpi_laptop_screen_holds_the_whole_window(self):
        # 600 logical pixels are 1200 device pixels at GDK_SCALE=2: more than the screen's 768.
        app = e2e.Lidward(self, config={"disarmPassword": "abc", "alarmSound": False,
                                        "lockWindows": False}, tray_host=True,
                          extra_env={"GDK_SCALE": "2"}, geometry="1366x768x24")
        info = app.info()
        top, height = int(info["Absolute upper-left Y"]), int(info["Height"])
        self.assertGreaterEqual(top, 0)
        self.assertLessEqual(top + height, 768, info)
        self.assertGreater(height, 500, "the window still gets most of the screen's height")
        self.assertEqual(app.wd.js("return devicePixelRatio"), 2)
        # The settings scroll to their end.
        app.wd.js("document.querySelector('.scroll-content').scrollTop = 1e6")
        self.assertTrue(app.wd.js("return document.querySelector('.footer')"
                                  ".getBoundingClientRect().bottom <= innerHeight"))
        app.screenshot("hidpi_window_scrolled")
        # The tray's 撤防 with a password: the dialog, with both its buttons on the screen.
        app.tray("arm")
        e2e.wait_for(lambda: not app.mapped(), 10, 0.05, "the window to hide")
        app.tray("disarm")
        e2e.wait_for(app.mapped, 10, 0.05, "the window to come back")
        app.wd.wait_js("return !document.getElementById('disarmModal').classList"
                       ".contains('hidden')", 10, "the dialog")
        self.assertTrue(app.wd.js(
            "return ['disarmConfirm', 'disarmCancel'].every((id) => "
            "document.getElementById(id).getBoundingClientRect().bottom <= innerHeight)"))
        app.screenshot("hidpi_dialog")
        # WebKitGTK's own keys: Tab stays inside the dialog with a ring on each control, and Esc
        # cancels it.
        app.wd.wait_js("return document.activeElement.id === 'disarmPasswordInput'", 5)
        seen = []
        for _ in range(4):
            app.x("xdotool", "key", "Tab")
            time.sleep(0.15)
            seen.append(app.wd.js(
                "const a = document.activeElement, s = getComputedStyle(a);"
                "return [a.id, s.outlineStyle, s.outlineWidth];"))
        self.assertEqual([x[0] for x in seen],
                         ["disarmConfirm", "disarmCancel", "disarmPasswordInput", "disarmConfirm"])
        for id_, style, width in seen:
            if id_ != "disarmPasswordInput":
                # 2 px, as the engine snaps it to the screen's pixels.
                self.assertEqual(style, "solid", id_)
                self.assertGreater(float(width.rstrip("px")), 1.5, id_)
        app.screenshot("hidpi_dialog_focus_ring")
        app.x("xdotool", "key", "Escape")
        app.wd.wait_js("return document.getElementById('disarmModal').classList"
                       ".contains('hidden')", 5, "Esc to close the dialog")
        self.assertEqual(app.invoke("disarm_guard", {"password": "abc"}), {"ok": None})

    def test_the_folder_chooser_is_the_desktops(self):
        app = e2e.Lidward(self, config={"alarmSound": False, "lockWindows": False})
        chosen = os.path.join(app.home, "照片")
        os.makedirs(os.path.join(chosen, "入侵"))
        app.wd.js("document.getElementById('btnChooseFolder').click()")
        dialog = e2e.wait_for(lambda: app.x("xdotool", "search", "--onlyvisible", "--name",
                                            "^选择照片文件夹$", check=False).split(), 15, 0.1,
                              "the folder chooser")[0]
        time.sleep(0.5)
        app.screenshot("folder_chooser")
        # Typed into its location field, as an owner may: the folder, then 选择.
        # No window manager here: the keys go where the pointer is.
        app.x("xdotool", "mousemove", "--window", dialog, "200", "200")
        app.x("xdotool", "windowfocus", "--sync", dialog, check=False)
        app.x("xdotool", "key", "ctrl+l")
        time.sleep(0.3)
        app.x("xdotool", "type", "--delay", "20", chosen + "/入侵/")
        time.sleep(0.5)
        app.x("xdotool", "key", "Return")
        app.wd.wait_js("return document.getElementById('photoSavePath').value === %s"
                       % json.dumps(chosen + "/入侵"), 15, "the chosen folder in the field")
        e2e.wait_for(lambda: app.config()["photoSavePath"] == chosen + "/入侵", 5, 0.1,
                     "the chosen folder saved")

    def test_the_no_tray_notice_goes_when_a_panel_starts_later(self):
        app = e2e.Lidward(self, config={"alarmSound": False, "lockWindows": False})
        app.wd.wait_js("return !document.getElementById('trayMissing').classList"
                       ".contains('hidden')", 10, "the no-tray notice")
        app.screenshot("no_tray_notice")
        app.start_tray_host()
        app.wd.wait_js("return document.getElementById('trayMissing').classList"
                       ".contains('hidden')", 15, "the notice to go")
        self.assertIn("a tray host appeared", app.log())
        e2e.wait_for(app.tray_icon, 10, 0.1, "our icon in the new panel")
        app.screenshot("tray_came_later")


if __name__ == "__main__":
    unittest.main(verbosity=2)
