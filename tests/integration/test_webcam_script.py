"""The built-in webcam script with the real interpreter and OpenCV, a video file standing in for the
camera (LIDWARD_CAMERA_SOURCE): the exposure settling, the dark frame refused; then the photo step
of lidward-headless on the same clips, and the modes of what it leaves."""

import json
import os
import pathlib
import re
import stat
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from driver import Driver  # noqa: E402

SOURCE_DIR = pathlib.Path(os.environ.get("LIDWARD_SOURCE_DIR",
                                         pathlib.Path(__file__).resolve().parents[2]))
# The interpreter the core finds first on Linux.
CORE_PYTHON = "/usr/bin/python3"
DARK = re.compile(r"^ERROR: Frame too dark \(mean brightness \d+\.\d of 255\)$")


def has_cv2(python):
    if not os.path.exists(python):
        return False
    return subprocess.run([python, "-c", "import cv2, numpy"], capture_output=True).returncode == 0


def script_text():
    header = (SOURCE_DIR / "src" / "alarm" / "webcam_script.h").read_text(encoding="utf-8")
    return re.search(r'R"PY\((.*?)\)PY"', header, re.S).group(1)


def write_clip(path, levels, size=(64, 48)):
    """An MJPG clip (no codec beyond OpenCV's own) of uniform gray frames, one per level."""
    import cv2
    import numpy
    writer = cv2.VideoWriter(str(path), cv2.VideoWriter_fourcc(*"MJPG"), 30, size)
    assert writer.isOpened()
    for level in levels:
        writer.write(numpy.full((size[1], size[0], 3), level, numpy.uint8))
    writer.release()


def mean_brightness(path):
    import cv2
    image = cv2.imread(str(path), cv2.IMREAD_GRAYSCALE)
    assert image is not None, path
    return float(image.mean())


# A webcam waking up: black while the exposure starts, then brightening, then steady.
WAKING = [0] * 8 + [30, 70, 110, 140] + [150] * 10
BLACK = [0] * 20


@unittest.skipUnless(has_cv2(sys.executable), "no OpenCV for " + sys.executable)
class WebcamScriptTest(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory(prefix="lidward-webcam-")
        self.addCleanup(tmp.cleanup)
        self.root = pathlib.Path(tmp.name)
        self.script = self.root / "webcam_capture.py"
        self.script.write_text(script_text(), encoding="utf-8")

    def run_script(self, source):
        out = self.root / "out 照片" / "shot.jpg"
        env = dict(os.environ, LIDWARD_CAMERA_SOURCE=source)
        env.pop("PYTHONPATH", None)
        r = subprocess.run([sys.executable, str(self.script), str(out)], env=env,
                           capture_output=True, text=True, timeout=60)
        return r, out

    def test_waking_camera_gives_the_bright_settled_frame(self):
        write_clip(self.root / "waking.avi", WAKING)
        r, out = self.run_script(str(self.root / "waking.avi"))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, "OK:%s size=%d\n" % (out, out.stat().st_size))
        self.assertGreater(mean_brightness(out), 140)

    def test_black_clip_is_no_photo(self):
        write_clip(self.root / "black.avi", BLACK)
        r, out = self.run_script(str(self.root / "black.avi"))
        self.assertEqual(r.returncode, 1)
        self.assertRegex(r.stderr.strip(), DARK)
        self.assertFalse(out.exists())
        self.assertFalse(out.parent.exists())

    def test_missing_camera_or_file_cannot_be_opened(self):
        sources = [str(self.root / "no such clip.avi"), str(self.root)]
        sources += [n for n in ("7", "63") if not os.path.exists("/dev/video" + n)]
        for source in sources:
            with self.subTest(source=source):
                r, out = self.run_script(source)
                self.assertEqual(r.returncode, 1)
                self.assertEqual(r.stderr.strip(), "ERROR: Cannot open webcam")
                self.assertFalse(out.exists())


@unittest.skipUnless(has_cv2(CORE_PYTHON), "no OpenCV for " + CORE_PYTHON)
class PhotoStepTest(unittest.TestCase):
    def alarm(self, levels):
        tmp = tempfile.TemporaryDirectory(prefix="lidward-clip-")
        self.addCleanup(tmp.cleanup)
        clip = pathlib.Path(tmp.name) / "camera.avi"
        write_clip(clip, levels)
        d = Driver(env={"PYTHONPATH": None, "LIDWARD_CAMERA_SOURCE": str(clip)}, timeout=30)
        self.addCleanup(d.cleanup)
        d.app_dir.mkdir(parents=True, exist_ok=True)
        d.app_dir.chmod(0o755)  # as an older version left it
        config = {
            "autoActivate": False, "photoSaveLocal": True, "photoSavePath": str(d.root / "photos"),
            "photoSendEmail": False, "emailAddress": "", "sensitivity": 3, "alarmSound": False,
            "lockWindows": False, "disarmPassword": "", "disarmMode": 1, "pwWindowSecs": 3,
        }
        (d.app_dir / "config.json").write_text(json.dumps(config), encoding="utf-8")
        start = len(d.events)
        self.assertIsNone(d.verb("trigger_alarm"))
        return d, d.wait_event("guard-triggered", start=start)

    def assert_private(self, d, photo):
        self.assertEqual(stat.S_IMODE(os.stat(photo).st_mode), 0o600)
        self.assertEqual(stat.S_IMODE(os.stat(d.app_dir).st_mode), 0o700)

    def test_waking_camera_gives_a_bright_jpeg_for_the_owner_alone(self):
        d, payload = self.alarm(WAKING)
        photo = payload["photo_path"]
        self.assertTrue(photo.endswith(".jpg"), d.log_messages())
        self.assertGreater(mean_brightness(photo), 140)
        self.assertIn("webcam photo saved: " + photo, d.log_messages())
        self.assert_private(d, photo)

    def test_black_camera_gives_way_to_the_screen(self):
        d, payload = self.alarm(BLACK)
        photo = payload["photo_path"]
        self.assertTrue(photo.endswith(".bmp"), d.log_messages())
        messages = d.log_messages()
        at = messages.index("falling back to screen capture")
        self.assertTrue(messages[at - 1].startswith("webcam capture failed: "), messages)
        self.assertRegex(messages[at - 1][len("webcam capture failed: "):], DARK)
        self.assert_private(d, photo)


if __name__ == "__main__":
    unittest.main()
