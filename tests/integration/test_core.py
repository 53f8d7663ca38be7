"""The core through lidward-headless: start-up, the eight settings and window commands, the
driver's protocol."""

import base64
import json
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from driver import CommandError, Driver, ProtocolError  # noqa: E402

STARTUP = "Corvelle starting..."


def default_config(d):
    return {
        "autoActivate": False,
        "photoSaveLocal": True,
        "photoSavePath": str(d.home / "Pictures" / "Lidward") + "/",
        "photoSendEmail": False,
        "emailAddress": "",
        "sensitivity": 3,
        "alarmSound": True,
        "lockWindows": True,
        "disarmPassword": "",
        "disarmMode": 1,
        "pwWindowSecs": 3,
        "alarmOnLidClose": True,
        "alarmOnUnplug": True,
        "passwordSet": False,
    }


class CoreTest(unittest.TestCase):
    def setUp(self):
        self.d = Driver()
        self.addCleanup(self.d.cleanup)

    def tearDown(self):
        self.assertEqual(self.d.bad_lines, [], "standard output carried a non-protocol line")

    def test_fresh_start_logs_and_defaults_without_creating_files(self):
        d = self.d
        self.assertEqual(d.log_messages(), [STARTUP, "setup: entering", "setup: tray done"])
        self.assertEqual(d.invoke("get_config"), default_config(d))
        self.assertEqual(list(d.invoke("get_config")), list(default_config(d)))
        self.assertFalse((d.app_dir / "config.json").exists())
        self.assertFalse((d.app_dir / "smtp_config.json").exists())
        self.assertIs(d.invoke("get_armed_status"), False)

    def test_get_armed_status_logs_one_line_per_call(self):
        d = self.d
        before = d.log_messages().count("get_armed_status called")
        for _ in range(3):
            self.assertIs(d.invoke("get_armed_status"), False)
        self.assertEqual(d.log_messages().count("get_armed_status called"), before + 3)

    def test_save_guard_config_round_trips_and_survives_a_restart(self):
        d = self.d
        cfg = default_config(d)
        cfg.update(alarmSound=False, lockWindows=True, sensitivity=5, emailAddress="我@example.com",
                   disarmPassword="s3cret", disarmMode=2, pwWindowSecs=5, passwordSet=True)
        self.assertIsNone(d.invoke("save_guard_config", {"config": cfg}))
        self.assertEqual(d.invoke("get_config"), cfg)
        self.assertEqual(d.log_messages()[-1],
                         "save_guard_config called: alarm_sound=false, lock_windows=true")
        text = (d.app_dir / "config.json").read_text(encoding="utf-8")
        self.assertNotIn("s3cret", text)
        self.assertEqual(d.close(), 0)

        with Driver(root=d.root) as again:
            self.assertEqual(again.invoke("get_config"), cfg)

    def test_save_guard_config_without_lock_windows_is_rejected_and_changes_nothing(self):
        d = self.d
        cfg = default_config(d)
        cfg["alarmSound"] = False
        del cfg["lockWindows"]
        log_before = d.log_lines()
        with self.assertRaises(CommandError) as e:
            d.invoke("save_guard_config", {"config": cfg})
        self.assertIn("save_guard_config", e.exception.text)
        self.assertIn("config", e.exception.text)
        self.assertEqual(d.log_lines(), log_before)
        self.assertEqual(d.invoke("get_config"), default_config(d))
        self.assertFalse((d.app_dir / "config.json").exists())

    def test_smtp_settings_round_trip_and_empty_code_keeps_the_stored_one(self):
        d = self.d
        self.assertEqual(d.invoke("get_smtp_config"),
                         {"smtp_user": "", "smtp_pass": "", "smtp_host": "smtp.163.com",
                          "smtp_port": 465, "smtpHost": "smtp.163.com", "smtpPort": 465,
                          "smtpPassSet": False})
        self.assertIsNone(d.invoke("save_smtp_config", {"smtpUser": "a@163.com", "smtpPass": "CODE1"}))
        self.assertIsNone(d.invoke("save_smtp_config", {"smtpUser": "b@163.com", "smtpPass": ""}))
        got = d.invoke("get_smtp_config")
        self.assertEqual((got["smtp_user"], got["smtp_pass"]), ("b@163.com", "CODE1"))
        messages = d.log_messages()
        self.assertIn("save_smtp_config called: user=a@163.com", messages)
        self.assertEqual(messages[-1], "save_smtp_config called: user=b@163.com")
        self.assertFalse(any("CODE1" in m for m in messages))

    def test_show_photo(self):
        d = self.d
        folder = d.root / "照片"
        folder.mkdir()
        data = b"\xff\xd8\xff" + bytes(range(256)) * 3
        cases = [("a.jpg", data, "data:image/jpeg;base64," + base64.b64encode(data).decode()),
                 ("b.JPG", data, "data:image/bmp;base64," + base64.b64encode(data).decode()),
                 ("c.bmp", b"BM", "data:image/bmp;base64,Qk0=")]
        for name, content, expected in cases:
            with self.subTest(name=name):
                (folder / name).write_bytes(content)
                self.assertEqual(d.invoke("show_photo", {"path": str(folder / name)}), expected)
        for name, content in (("empty.jpg", b""), ("notes.jpg", bytes(range(256)))):
            (folder / name).write_bytes(content)
            with self.assertRaises(CommandError) as e:
                d.invoke("show_photo", {"path": str(folder / name)})
            self.assertEqual(e.exception.text, "不是照片文件 (BMP 或 JPEG): " + str(folder / name))
        missing = str(folder / "missing.jpg")
        with self.assertRaises(CommandError) as e:
            d.invoke("show_photo", {"path": missing})
        self.assertEqual(e.exception.text, "照片文件不存在: " + missing)

    def test_open_file_hands_the_text_over_unchanged(self):
        d = self.d
        for target in ("https://example.com/a?b=1&c=2", "/tmp/x; rm -rf ~ $(id) `id`"):
            with self.subTest(target=target):
                start = len(d.effects)
                self.assertIsNone(d.invoke("open_file", {"path": target}))
                self.assertEqual(d.effects[start:], [{"effect": "open", "path": target}])

    def test_unknown_and_mistyped_commands_are_rejected_with_nothing_logged(self):
        d = self.d
        log_before = d.log_lines()
        cases = [("Get_Config", {}, "Get_Config"),
                 ("GET_ARMED_STATUS", {}, "GET_ARMED_STATUS"),
                 ("no_such_command", {}, "no_such_command"),
                 ("show_photo", {"path": 5}, "path"),
                 ("show_photo", {}, "path"),
                 ("save_smtp_config", {"smtpUser": "u"}, "smtpPass"),
                 ("open_file", {"path": None}, "path"),
                 ("disarm_guard", {"password": 12}, "password"),
                 ("save_guard_config", {"config": "yes"}, "config"),
                 ("get_armed_status", [1], "get_armed_status")]
        for name, args, mentioned in cases:
            with self.subTest(name=name, args=args):
                reply = d.invoke_raw(name, args)
                self.assertIn("error", reply)
                self.assertIn(mentioned, reply["error"])
        self.assertEqual(d.log_lines(), log_before)
        self.assertEqual(d.effects, [])

    def test_app_version_is_built_in(self):
        # project(VERSION) in CMakeLists.txt, handed over by ctest.
        self.assertEqual(self.d.invoke("shell:app_version"),
                         os.environ.get("LIDWARD_PROJECT_VERSION", "0.1.0"))

    def test_close_window_prints_exit_and_ends_with_zero(self):
        d = self.d
        self.assertEqual(d.invoke_until_exit("close_window"), 0)
        self.assertEqual(d.exit_line, 0)
        self.assertEqual(d.lines[-1], {"exit": 0})

    def test_close_window_while_armed_next_start_is_disarmed(self):
        d = self.d
        try:
            d.invoke("arm_guard")
        except CommandError as e:
            self.skipTest("arming is not available here: " + e.text)
        self.assertIs(d.invoke("get_armed_status"), True)
        self.assertEqual(d.invoke_until_exit("close_window"), 0)
        with Driver(root=d.root) as again:
            self.assertIs(again.invoke("get_armed_status"), False)

    def test_end_of_input_exits_zero(self):
        d = self.d
        self.assertEqual(d.close(), 0)
        self.assertEqual(d.exit_line, 0)
        self.assertEqual(d.log_messages()[-1], "run() completed normally")

    def test_close_request_is_answered_and_the_driver_goes_on(self):
        d = self.d
        self.assertIsNone(d.verb("close_request", True))
        self.assertIs(d.invoke("get_armed_status"), False)

    def test_bad_lines_draw_an_error_and_the_driver_goes_on(self):
        d = self.d
        for line in ["garbage", "", "[1, 2]", "42", '"text"', '{"invoke": "get_config"}',
                     '{"id": 1}', '{"id": 2, "invoke": "get_config", "close_request": true}',
                     '{"id": 3, "no_such_verb": 1}', '{"id": {"a": 1}, "invoke": "get_config"}',
                     '{"id": 4, "close_request": true, "args": {}}', '{"id": 5, "invoke": "x"',
                     '{"id": 6, "invoke": "get_config"} trailing']:
            with self.subTest(line=line):
                self.assertIsInstance(d.protocol_error(line), str)
        self.assertEqual(d.invoke("get_config"), default_config(d))
        with self.assertRaises(ProtocolError):
            d.request({"id": 7, "tray_nonexistent_verb": True})

    def test_requests_accept_string_ids_and_echo_them(self):
        reply = self.d.request({"id": "abc", "invoke": "get_armed_status", "args": {}})
        self.assertEqual(reply, {"id": "abc", "ok": False})


class StartupFilesTest(unittest.TestCase):
    def test_invalid_config_file_means_defaults_silently_and_stays(self):
        with tempfile.TemporaryDirectory() as root:
            app_dir = os.path.join(root, "appdata", "lidward")
            os.makedirs(app_dir)
            bad = '{"autoActivate": tru'
            with open(os.path.join(app_dir, "config.json"), "w", encoding="utf-8") as f:
                f.write(bad)
            with Driver(root=root) as d:
                self.assertEqual(d.invoke("get_config"), default_config(d))
                self.assertEqual(d.log_messages()[0], STARTUP)
                self.assertFalse(any("config" in m.lower() for m in d.log_messages()))
                with open(os.path.join(app_dir, "config.json"), encoding="utf-8") as f:
                    self.assertEqual(f.read(), bad)

    def test_app_data_folder_that_cannot_be_created(self):
        with tempfile.TemporaryDirectory() as root:
            os.makedirs(os.path.join(root, "appdata"))
            with open(os.path.join(root, "appdata", "lidward"), "w") as f:
                f.write("in the way")
            with Driver(root=root) as d:
                self.assertEqual(d.invoke("get_config"), default_config(d))
                self.assertIs(d.invoke("get_armed_status"), False)
                with self.assertRaises(CommandError) as e:
                    d.invoke("save_guard_config", {"config": default_config(d)})
                self.assertTrue(e.exception.text)
                self.assertEqual(d.close(), 0)
            with open(os.path.join(root, "appdata", "lidward")) as f:
                self.assertEqual(f.read(), "in the way")


if __name__ == "__main__":
    unittest.main()
