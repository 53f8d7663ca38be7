"""The alarm through lidward-headless: the photo step with the real interpreter and OpenCV, the
"guard-triggered" payload, the beep and lock effects, the screen verbs."""

import base64
import json
import os
import re
import struct
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from driver import CommandError, Driver  # noqa: E402
from e2e_support import Processes, start_xvfb  # noqa: E402


def poll(pred, timeout=30.0):
    """Waits for pred() by polling: log lines wake no one up."""
    deadline = time.monotonic() + timeout
    while not pred():
        if time.monotonic() > deadline:
            raise TimeoutError("condition not met in %.0f s" % timeout)
        time.sleep(0.02)


def write_config(d, **overrides):
    config = {
        "autoActivate": False, "photoSaveLocal": True,
        "photoSavePath": str(d.root / "photos 照片"), "photoSendEmail": False,
        "emailAddress": "", "sensitivity": 3, "alarmSound": True, "lockWindows": True,
        "disarmPassword": "", "disarmMode": 1, "pwWindowSecs": 3,
    }
    config.update(overrides)
    d.app_dir.mkdir(parents=True, exist_ok=True)
    (d.app_dir / "config.json").write_text(json.dumps(config, indent=2, ensure_ascii=False),
                                           encoding="utf-8")
    return config


def read_bmp(data):
    """An independent reader: (width, height, rows top first as lists of (b, g, r))."""
    assert data[:2] == b"BM"
    size, _, offset, info, width, height, planes, bpp, comp, image = struct.unpack_from(
        "<IIIIiiHHII", data, 2)
    assert (size, offset, info, planes, bpp, comp) == (len(data), 54, 40, 1, 24, 0)
    stride = (width * 3 + 3) & ~3
    assert image == stride * height
    rows = []
    for r in range(height):
        row = data[54 + r * stride:54 + (r + 1) * stride]
        assert row[width * 3:] == b"\0" * (stride - width * 3)
        rows.append([tuple(row[x * 3:x * 3 + 3]) for x in range(width)])
    rows.reverse()
    return width, height, rows


def photo_bytes(payload):
    url = payload["photo"]
    head, b64 = url.split(",", 1)
    return head, base64.b64decode(b64, validate=True)


class AlarmTest(unittest.TestCase):
    def start(self, **env):
        d = Driver(env=dict({"PYTHONPATH": None}, **env), timeout=30)
        self.addCleanup(d.cleanup)
        return d

    def alarm(self, d):
        start = len(d.events)
        self.assertIsNone(d.verb("trigger_alarm"))
        return d.wait_event("guard-triggered", start=start)

    def test_no_camera_falls_back_to_the_screen_then_beeps_and_locks(self):
        d = self.start()
        config = write_config(d)
        payload = self.alarm(d)
        path = payload["photo_path"]
        self.assertRegex(path, "^" + re.escape(config["photoSavePath"] + "/")
                         + r"intruder_\d{8}_\d{6}\.bmp$")
        head, data = photo_bytes(payload)
        self.assertEqual(head, "data:image/bmp;base64")
        with open(path, "rb") as f:
            self.assertEqual(f.read(), data)
        width, height, rows = read_bmp(data)
        self.assertEqual((width, height), (64, 48))  # the driver's default screen
        self.assertEqual({px for row in rows for px in row}, {(128, 128, 128)})
        d.wait_until(lambda: len(d.effects) == 4, timeout=5)
        self.assertEqual(sorted(e["effect"] for e in d.effects), ["beep", "beep", "beep", "lock"])
        script = str(d.app_dir / "webcam_capture.py")
        self.assertTrue(os.path.exists(script))
        # On a slow machine the interpreter may outlast the lock's limit: the lock then comes first.
        messages = [m for m in d.log_messages()
                    if m != "trigger_alarm: the photo step is still running; locking first"]
        at = next(i for i, m in enumerate(messages) if m.startswith("capture_webcam: python="))
        self.assertEqual(messages[at:at + 4], [
            "capture_webcam: python=/usr/bin/python3, script=" + script,
            "webcam capture failed: ERROR: Cannot open webcam",
            "falling back to screen capture",
            "trigger_alarm: photo_path=" + path,
        ])

    def test_screen_verb_shapes_the_bmp(self):
        d = self.start()
        write_config(d, alarmSound=False, lockWindows=False)
        self.assertIsNone(d.verb("screen", {"width": 1366, "height": 3, "pixel": [0, 0, 255]}))
        width, height, rows = read_bmp(photo_bytes(self.alarm(d))[1])
        self.assertEqual((width, height), (1366, 3))
        self.assertEqual({px for row in rows for px in row}, {(0, 0, 255)})
        self.assertEqual(d.effects, [])

    def test_failing_capture_gives_no_photo(self):
        d = self.start()
        write_config(d, alarmSound=False, lockWindows=False, photoSendEmail=True,
                     emailAddress="owner@example.com")
        for screen in ({"fail": True}, {"width": 0, "height": 10, "pixel": [1, 2, 3]}):
            self.assertIsNone(d.verb("screen", screen))
            self.assertEqual(self.alarm(d), {"photo_path": "", "photo": None})
        self.assertEqual(d.log_messages().count("trigger_alarm: photo_path="), 2)
        self.assertFalse(any(m.startswith("Sending email") for m in d.log_messages()))

    def test_bad_screen_values_are_refused(self):
        d = self.start()
        for value in ("nonsense", 5, {"width": -1, "height": 2, "pixel": [0, 0, 0]},
                      {"width": 2, "height": 2, "pixel": [0, 0]},
                      {"width": 2, "height": 2, "pixel": [0, 0, 256]},
                      {"width": 2.5, "height": 2, "pixel": [0, 0, 0]},
                      {"width": 100000, "height": 2, "pixel": [0, 0, 0]},
                      {"fail": "yes"}):
            with self.assertRaises(CommandError, msg=repr(value)) as cm:
                d.verb("screen", value)
            self.assertTrue(cm.exception.text.startswith("screen: "), cm.exception.text)

    def test_hand_placed_script_gives_the_jpeg_and_the_email_job(self):
        d = self.start()
        write_config(d, alarmSound=False, lockWindows=False, photoSendEmail=True,
                     emailAddress=" owner@example.com")
        (d.app_dir / "webcam_capture.py").write_text(
            "import sys\nopen(sys.argv[1], 'wb').write(b'\\xff\\xd8\\xff\\xd9')\n")
        (d.app_dir / "send_email.py").write_text(
            "import json, os, sys\n"
            "json.dump(sys.argv[1:], open(os.path.join(os.path.dirname(__file__), 'argv.json'),"
            " 'w'))\n")
        payload = self.alarm(d)
        self.assertTrue(payload["photo_path"].endswith(".jpg"))
        self.assertEqual(photo_bytes(payload), ("data:image/jpeg;base64", b"\xff\xd8\xff\xd9"))
        poll(lambda: "Email sent successfully" in d.log_messages())
        argv = json.loads((d.app_dir / "argv.json").read_text())
        self.assertEqual(argv[:2], [" owner@example.com", payload["photo_path"]])
        self.assertRegex(argv[2], r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$")
        self.assertIn("Sending email to  owner@example.com...", d.log_messages())

    def test_x11_screen(self):
        procs = Processes()
        self.addCleanup(procs.stop_all)
        display = start_xvfb(procs, "96x40x24")
        subprocess.run(["xsetroot", "-display", display, "-solid", "#102030"], check=True)
        d = self.start(DISPLAY=display)
        write_config(d, alarmSound=False, lockWindows=False)
        self.assertIsNone(d.verb("screen", "x11"))
        width, height, rows = read_bmp(photo_bytes(self.alarm(d))[1])
        self.assertEqual((width, height), (96, 40))
        self.assertEqual({px for row in rows for px in row}, {(0x30, 0x20, 0x10)})


if __name__ == "__main__":
    unittest.main()
