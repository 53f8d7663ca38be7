"""Armed with a password, through lidward-headless: the settings cannot be changed, the page is
never handed the password, the program does not end, and a settings file spoiled while armed
changes nothing about what disarms."""

import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from driver import CommandError, Driver  # noqa: E402

PASSWORD = "开门4711"
SETTINGS_LOCKED = "布防中不能修改设置，请先撤防"
EXIT_LOCKED = "布防中不能退出，请先撤防"


class ArmedLockdownTest(unittest.TestCase):
    def setUp(self):
        self.d = Driver()
        self.addCleanup(self.d.cleanup)

    def tearDown(self):
        self.assertEqual(self.d.bad_lines, [], "standard output carried a non-protocol line")

    def arm_with_password(self):
        d = self.d
        cfg = d.invoke("get_config")
        self.assertIs(cfg.pop("passwordSet"), False)
        cfg.update(disarmPassword=PASSWORD, sensitivity=4)
        d.invoke("save_guard_config", {"config": cfg})
        d.invoke("save_smtp_config", {"smtpUser": "me@163.com", "smtpPass": "CODE"})
        self.assertIsNone(d.invoke("arm_guard"))
        return cfg

    def refused(self, name, args, text):
        with self.assertRaises(CommandError) as e:
            self.d.invoke(name, args)
        self.assertEqual(e.exception.text, text)

    def test_settings_are_locked_and_the_password_stays_in_the_core(self):
        d = self.d
        cfg = self.arm_with_password()
        config_file = (d.app_dir / "config.json").read_bytes()
        smtp_file = (d.app_dir / "smtp_config.json").read_bytes()

        shown = d.invoke("get_config")
        self.assertEqual(shown, dict(cfg, disarmPassword="", passwordSet=True))
        self.refused("save_guard_config", {"config": dict(cfg, disarmPassword="")},
                     SETTINGS_LOCKED)
        self.refused("save_smtp_config", {"smtpUser": "thief@163.com", "smtpPass": ""},
                     SETTINGS_LOCKED)
        self.assertEqual((d.app_dir / "config.json").read_bytes(), config_file)
        self.assertEqual((d.app_dir / "smtp_config.json").read_bytes(), smtp_file)
        self.assertEqual(d.invoke("get_smtp_config")["smtp_user"], "me@163.com")

        self.assertIsNone(d.invoke("disarm_guard", {"password": PASSWORD}))
        self.assertEqual(d.invoke("get_config"), dict(cfg, passwordSet=True))
        self.assertIsNone(d.invoke("save_guard_config", {"config": dict(cfg, sensitivity=2)}))
        self.assertEqual(d.invoke("get_config")["sensitivity"], 2)
        self.assertNotIn(PASSWORD, "\n".join(d.log_lines()) + d.stderr)

    def test_the_program_does_not_end_while_armed_with_a_password(self):
        d = self.d
        self.arm_with_password()
        self.refused("close_window", {}, EXIT_LOCKED)
        self.assertIs(d.invoke("get_armed_status"), True)
        # The tray's 退出 brings the window up for the page's disarm dialog.
        d.verb("tray", "quit")
        d.wait_event("tray_exit_ad")
        self.assertTrue(d.verb("window")["visible"])
        self.assertIsNone(d.verb("close_request"))
        d.wait_event("window_close_requested")
        self.assertIsNone(d.returncode)

        d.invoke("disarm_guard", {"password": PASSWORD})
        self.assertEqual(d.invoke_until_exit("close_window"), 0)

    def test_the_program_ends_at_once_when_armed_without_a_password(self):
        d = self.d
        d.invoke("arm_guard")
        self.assertEqual(d.invoke_until_exit("close_window"), 0)

    def test_the_trays_quit_ends_the_program_itself_without_a_password(self):
        # With the window hidden no page is there to answer: the core ends the program.
        d = self.d
        d.invoke("arm_guard")
        self.assertFalse(d.verb("window")["visible"])
        d.send_line(json.dumps({"id": 999, "tray": "quit"}))
        self.assertEqual(d.wait_exit(), 0)
        d.wait_until(lambda: d.exit_line is not None)
        self.assertEqual(d.exit_line, 0)
        self.assertNotIn("tray_exit_ad", [name for name, _ in d.events])

    def test_a_settings_file_spoiled_while_armed_does_not_remove_the_password(self):
        spoilers = {
            "damaged": lambda p: p.write_text("{ not json", encoding="utf-8"),
            "removed": lambda p: p.unlink(),
            "no password": lambda p: p.write_text(json.dumps({"disarmPassword": ""}),
                                                  encoding="utf-8"),
        }
        for name, spoil in spoilers.items():
            with self.subTest(name), Driver() as d:
                self.d = d
                self.arm_with_password()
                spoil(d.app_dir / "config.json")
                for i, args in enumerate(({}, {"password": ""}, {"password": "wrong"})):
                    with self.assertRaises(CommandError) as e:
                        d.invoke("disarm_guard", args)
                    self.assertEqual(e.exception.text, "密码错误")
                    d.verb("advance_ms", 1000 * 2 ** i)  # the wait a wrong try leaves
                # The tray's 撤防 still asks the page for the password.
                d.verb("tray", "disarm")
                d.wait_event("show-disarm-dialog")
                self.assertIs(d.invoke("get_armed_status"), True)
                self.assertIsNone(d.invoke("disarm_guard", {"password": PASSWORD}))
                self.assertIs(d.invoke("get_armed_status"), False)
                self.assertEqual(d.bad_lines, [])


if __name__ == "__main__":
    unittest.main()
