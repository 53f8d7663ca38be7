"""Faults around the settings files: a folder, a huge file or invalid UTF-8 where config.json
should be, an app data folder that cannot be written, and a process killed while saving."""

import json
import os
import pathlib
import random
import shutil
import signal
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from driver import CommandError, Driver  # noqa: E402
from faults_common import GUARD, IS_ROOT, guard  # noqa: E402


class BadConfigFileTest(unittest.TestCase):
    def start(self, **kw):
        d = Driver(**kw)
        self.addCleanup(d.cleanup)
        return d

    def assert_defaults_everywhere(self, d):
        cfg = d.invoke("get_config")
        self.assertEqual(cfg["sensitivity"], 3)
        self.assertEqual(cfg["disarmPassword"], "")
        self.assertIs(cfg["autoActivate"], False)
        # The tray and the alarm read the file afresh: still no crash, still the defaults.
        self.assertIs(d.invoke("get_armed_status"), False)

    def test_config_json_is_a_folder(self):
        d = self.start(start=False)
        (d.app_dir / "config.json").mkdir(parents=True)
        (d.app_dir / "config.json" / "keep.txt").write_text("mine")
        d.start()
        self.assert_defaults_everywhere(d)
        with self.assertRaises(CommandError) as cm:
            d.invoke("save_guard_config", {"config": guard(d, sensitivity=5)})
        self.assertTrue(cm.exception.text.strip(), "a failed save needs a text")
        # The page's copy holds the new record; nothing of the user's was removed.
        self.assertEqual(d.invoke("get_config")["sensitivity"], 5)
        self.assertEqual((d.app_dir / "config.json" / "keep.txt").read_text(), "mine")

    def test_config_json_of_100_mb(self):
        d = self.start(start=False, timeout=60)
        d.app_dir.mkdir(parents=True)
        record = dict(GUARD, sensitivity=5, emailAddress="big@example.com")
        head = json.dumps(record)[:-1] + ', "padding": "'
        with open(d.app_dir / "config.json", "w", encoding="utf-8") as f:
            f.write(head)
            chunk = "x" * (1 << 20)
            for _ in range(100):
                f.write(chunk)
            f.write('"}')
        self.assertGreater((d.app_dir / "config.json").stat().st_size, 100 * 1000 * 1000)
        d.start()
        # No size limit: the record is read whole, the unknown key ignored.
        cfg = d.invoke("get_config")
        self.assertEqual((cfg["sensitivity"], cfg["emailAddress"]), (5, "big@example.com"))
        self.assertNotIn("padding", cfg)
        d.invoke("save_guard_config", {"config": cfg})
        self.assertLess((d.app_dir / "config.json").stat().st_size, 4096)
        del cfg["passwordSet"]  # the answer's flag, not part of the record
        self.assertEqual(json.loads((d.app_dir / "config.json").read_text("utf-8")), cfg)

    def test_config_json_of_invalid_utf8(self):
        d = self.start(start=False)
        d.app_dir.mkdir(parents=True)
        raw = json.dumps(dict(GUARD, sensitivity=5)).encode().replace(
            b'"emailAddress": ""', b'"emailAddress": "\xff\xfe\xc3("')
        (d.app_dir / "config.json").write_bytes(raw)
        d.start()
        self.assert_defaults_everywhere(d)
        self.assertEqual((d.app_dir / "config.json").read_bytes(), raw, "a loader wrote the file")

    def test_app_data_folder_cannot_be_written(self):
        if IS_ROOT:
            # Modes mean nothing to root: put a file where the app data base should be.
            d = self.start(start=False)
            d.appdata.parent.mkdir(parents=True, exist_ok=True)
            d.appdata.write_text("not a folder")
        else:
            d = self.start(start=False)
            d.appdata.mkdir(parents=True)
            os.chmod(d.appdata, 0o500)
            self.addCleanup(os.chmod, d.appdata, 0o700)
        d.start()
        self.assert_defaults_everywhere(d)
        with self.assertRaises(CommandError) as cm:
            d.invoke("save_guard_config", {"config": guard(d)})
        self.assertTrue(cm.exception.text.strip())
        with self.assertRaises(CommandError):
            d.invoke("save_smtp_config", {"smtpUser": "u@example.com", "smtpPass": "c"})
        # The alarm cannot write its script there: no photo, but it ends.
        start = len(d.events)
        d.verb("trigger_alarm", timeout=30)
        self.assertEqual(d.wait_event("guard-triggered", start=start, timeout=5),
                         {"photo_path": "", "photo": None})
        self.assertEqual(d.invoke_until_exit(), 0)


class KilledWhileSavingTest(unittest.TestCase):
    ROUNDS = 12

    def test_old_or_new_file_whole(self):
        root = pathlib.Path(tempfile.mkdtemp(prefix="lidward-kill-"))
        self.addCleanup(shutil.rmtree, root, True)
        # Two records of clearly different lengths, so a mix of them cannot parse as either.
        a = dict(GUARD, emailAddress="a" * 5, photoSavePath="/" + "A" * 200000)
        b = dict(GUARD, emailAddress="b" * 90000, sensitivity=1, photoSavePath="/B")
        path = root / "appdata" / "lidward" / "config.json"
        saved_rounds = 0
        for round_ in range(self.ROUNDS):
            d = Driver(root=root, timeout=20)
            try:
                for i in range(40):
                    d.send_line(json.dumps({"id": i, "invoke": "save_guard_config",
                                            "args": {"config": a if (i + round_) % 2 else b}}))
                time.sleep(random.uniform(0.0, 0.08))
                os.kill(d.proc.pid, signal.SIGKILL)
                d.proc.wait()
            finally:
                d.cleanup()
            if not path.exists():
                continue
            saved_rounds += 1
            self.assertIn(json.loads(path.read_text("utf-8")), (a, b),
                          "config.json is neither the old nor the new record")
            # And the program itself reads it back as one of them, not as the defaults.
            with Driver(root=root, timeout=20) as check:
                got = check.invoke("get_config")
                del got["passwordSet"]  # the answer's flag, not part of the record
                self.assertIn(got, (a, b))
        self.assertGreater(saved_rounds, 0, "no save ever reached the disk")


if __name__ == "__main__":
    unittest.main()
