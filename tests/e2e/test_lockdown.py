"""Armed with a password, the real program and page: the tray's 退出 and the close button lead
to the disarm dialog, the settings are locked, and the program ends only after the disarm."""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_support as e2e  # noqa: E402

DIALOG_OPEN = "return !document.getElementById('disarmModal').classList.contains('hidden')"


class LockdownTest(unittest.TestCase):
    def setUp(self):
        e2e.require_tools("trayer")

    def armed_app(self):
        app = e2e.Lidward(self, config={"disarmPassword": "abc", "alarmSound": False,
                                        "lockWindows": False}, tray_host=True)
        app.wd.wait_js("return document.getElementById('disarmPassword').value === 'abc'", 10)
        app.tray("arm")
        e2e.wait_for(lambda: not app.mapped(), 10, 0.05, "the window to hide")
        # No page while the window is hidden: the core's word for it. The locked settings are
        # seen once the window is back.
        e2e.wait_for(lambda: "emitting guard-armed" in app.log(), 5, 0.05, "the guard armed")
        return app

    def assert_locked_page(self, app):
        wd = app.wd
        wd.wait_js("return document.getElementById('sensitivity').disabled", 5,
                   "the locked settings")
        self.assertEqual(wd.js("return document.getElementById('disarmPassword').value"), "")
        self.assertTrue(wd.js(
            "return [...document.querySelectorAll('.settings-section input')]"
            ".every((c) => c.disabled)"))
        self.assertTrue(wd.js("return !document.getElementById('disarmQuitHint')"
                              ".classList.contains('hidden')"))

    def test_tray_quit_asks_for_the_password_and_ends_after_the_disarm(self):
        app = self.armed_app()
        app.tray("quit")
        e2e.wait_for(app.mapped, 5, 0.05, "the window to come back")
        app.wd.wait_js(DIALOG_OPEN, 5, "the password dialog")
        self.assert_locked_page(app)
        self.assertEqual(app.invoke("close_window"), {"error": "布防中不能退出，请先撤防"})
        time.sleep(0.5)
        self.assertIsNone(app.proc.poll(), "the program must not end while armed")
        self.assertEqual(app.invoke("get_armed_status"), {"ok": True})
        app.screenshot("quit_while_armed")

        # The program ends on the disarm: the click comes after the script has answered, so the
        # WebDriver call does not race the end of the page.
        app.wd.js("document.getElementById('disarmPasswordInput').value = 'abc';"
                  "setTimeout(() => document.getElementById('disarmConfirm').click(), 50)")
        self.assertEqual(app.wait_exit(10), 0)

    def test_close_button_asks_for_the_password_and_cancel_keeps_running(self):
        app = self.armed_app()
        app.tray("show")
        e2e.wait_for(app.mapped, 5, 0.05, "the window to come back")
        app.close_button()
        app.wd.wait_js(DIALOG_OPEN, 5, "the password dialog")
        self.assert_locked_page(app)
        app.wd.js("document.getElementById('disarmCancel').click()")
        time.sleep(0.5)
        self.assertIsNone(app.proc.poll(), "the program must not end while armed")
        self.assertEqual(app.invoke("get_armed_status"), {"ok": True})
        # After a disarm the settings come back, with the real password.
        app.tray("disarm")
        app.wd.wait_js(DIALOG_OPEN, 5, "the password dialog")
        app.wd.js("document.getElementById('disarmPasswordInput').value = 'abc';"
                  "document.getElementById('disarmConfirm').click()")
        app.wd.wait_js("return document.getElementById('disarmPassword').value === 'abc' && "
                       "!document.getElementById('sensitivity').disabled", 5, "the settings")
        app.close_button()
        self.assertEqual(app.wait_exit(10), 0)


if __name__ == "__main__":
    unittest.main()
