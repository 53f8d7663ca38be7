"""Faults around the alarm: scripts that never end, a photo folder that cannot be written (the photo
goes to a private folder of the program's, and the event and the log say where)."""

import json
import os
import shutil
import signal
import stat
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from driver import Driver  # noqa: E402
from faults_common import IS_ROOT, processes_mentioning, write_config  # noqa: E402

# The webcam script's limit in the product; the test accepts the wait rather than a test hook.
WEBCAM_LIMIT_S = 20


def end_processes_mentioning(text):
    """Ends what a test's scripts left behind (their command lines name the test's own folder)."""
    for pid in processes_mentioning(text):
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass


def poll(pred, timeout):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if pred():
            return True
        time.sleep(0.05)
    return bool(pred())


class AlarmFaultTest(unittest.TestCase):
    def start(self):
        d = Driver(env={"PYTHONPATH": None}, timeout=60)
        self.addCleanup(d.cleanup)
        return d

    def alarm(self, d, timeout=None):
        start = len(d.events)
        self.assertIsNone(d.verb("trigger_alarm", timeout=timeout))
        return d.wait_event("guard-triggered", start=start, timeout=5)

    def test_hanging_webcam_script_is_killed_and_the_screen_is_used(self):
        d = self.start()
        write_config(d, lockWindows=True)
        marker = "lidward-hang-%d" % os.getpid()
        self.addCleanup(end_processes_mentioning, marker)
        # The script starts a helper of its own: the limit must end that one too.
        (d.app_dir / "webcam_capture.py").write_text(
            "import subprocess, sys, time\n"
            "subprocess.Popen([sys.executable, '-c', 'import time; time.sleep(3600)', %r])\n"
            "sys.stderr.write('camera driver stuck\\n')\n"
            "sys.stderr.flush()\n"
            "time.sleep(3600)  # %s\n" % (marker, marker))
        began = time.monotonic()
        payload = self.alarm(d, timeout=WEBCAM_LIMIT_S + 40)
        took = time.monotonic() - began
        self.assertGreaterEqual(took, WEBCAM_LIMIT_S - 1)
        self.assertLess(took, WEBCAM_LIMIT_S + 30)
        self.assertTrue(payload["photo_path"].endswith(".bmp"), payload)
        self.assertTrue(payload["photo"].startswith("data:image/bmp;base64,"))
        d.wait_effect(lambda e: e.get("effect") == "lock", timeout=10)
        messages = d.log_messages()
        self.assertIn("falling back to screen capture", messages)
        self.assertTrue(any(m.startswith("webcam capture failed: ") for m in messages), messages)
        self.assertTrue(poll(lambda: not processes_mentioning(marker), 5),
                        "the stuck script or its helper outlived the limit")
        self.assertEqual(processes_mentioning(str(d.app_dir / "webcam_capture.py")), [])

    def test_hanging_email_script_holds_nothing_up(self):
        d = self.start()
        write_config(d, photoSendEmail=True, emailAddress="owner@example.com", lockWindows=True)
        (d.app_dir / "webcam_capture.py").write_text("import sys\nsys.exit(1)\n")
        script = str(d.app_dir / "send_email.py")
        self.addCleanup(end_processes_mentioning, script)
        (d.app_dir / "send_email.py").write_text("import time\ntime.sleep(3600)\n")
        began = time.monotonic()
        self.assertTrue(self.alarm(d, timeout=30)["photo_path"].endswith(".bmp"))
        d.wait_effect(lambda e: e.get("effect") == "lock", timeout=10)
        self.assertTrue(poll(lambda: processes_mentioning(script), 10), "no e-mail script ran")
        # The page's commands and a second alarm are answered while the mail still hangs.
        self.assertIs(d.invoke("get_armed_status", timeout=5), False)
        self.assertTrue(self.alarm(d, timeout=30)["photo_path"].endswith(".bmp"))
        self.assertLess(time.monotonic() - began, 15)
        # Quitting does not wait for the e-mail thread either.
        self.assertEqual(d.invoke_until_exit(timeout=10), 0)

    def assert_kept_in_ours(self, d, payload, folder):
        """The photo in the app data folder's private photos folder, the event and log saying so."""
        path = payload["photo_path"]
        ours = d.app_dir / "photos"
        self.assertEqual(os.path.dirname(path), str(ours), payload.get("photo_fallback"))
        self.assertTrue(payload["photo"].startswith("data:image/bmp;base64,"))
        fallback = payload["photo_fallback"]
        self.assertEqual(fallback["folder"], folder + "/")
        self.assertTrue(fallback["reason"].strip(), fallback)
        self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o600)
        self.assertEqual(stat.S_IMODE(os.stat(ours).st_mode), 0o700)
        self.assertIn("the photo folder %s/ cannot take the photo (%s); it is saved in %s"
                      % (folder, fallback["reason"], path), d.log_messages())

    def test_unwritable_photo_folder_sends_the_photo_to_ours(self):
        d = self.start()
        blocker = d.root / "not-a-folder"
        blocker.write_text("a file where the photo folder should be")
        folders = [str(blocker / "photos")]
        if not IS_ROOT:  # modes mean nothing to root
            ro = d.root / "read-only"
            ro.mkdir()
            os.chmod(ro, 0o500)
            self.addCleanup(os.chmod, ro, 0o700)
            folders.append(str(ro))
        for folder in folders:
            with self.subTest(folder=folder):
                write_config(d, photoSavePath=folder, lockWindows=True)
                locks = sum(1 for e in d.effects if e.get("effect") == "lock")
                payload = self.alarm(d, timeout=30)
                self.assert_kept_in_ours(d, payload, folder)
                d.wait_until(lambda: sum(1 for e in d.effects if e.get("effect") == "lock")
                             > locks, timeout=10)
        self.assertEqual(blocker.read_text(), "a file where the photo folder should be")
        self.assertIs(d.invoke("get_armed_status"), False)

    def test_planted_pipes_and_links_are_passed_over(self):
        d = self.start()
        shared = d.root / "shared photos"
        shared.mkdir()
        os.chmod(shared, 0o777)
        victim = d.root / "victim.txt"
        victim.write_text("the owner's file")
        # Every name the next photos may get: the screenshots' are pipes nobody reads, the
        # webcam's lead to the owner's file.
        now = int(time.time())
        stems = ["intruder_" + time.strftime("%Y%m%d_%H%M%S", time.localtime(t))
                 for t in range(now - 1, now + 30)]
        for stem in stems:
            os.mkfifo(shared / (stem + ".bmp"))
            os.symlink(victim, shared / (stem + ".jpg"))
        write_config(d, photoSavePath=str(shared), lockWindows=True)
        (d.app_dir / "webcam_capture.py").write_text("import sys\nsys.exit(1)\n")
        payload = self.alarm(d, timeout=15)
        self.assertRegex(payload["photo_path"], r"/intruder_\d{8}_\d{6}_1\.bmp$")
        self.assertTrue(payload["photo"].startswith("data:image/bmp;base64,"))
        d.wait_effect(lambda e: e.get("effect") == "lock", timeout=10)

        (d.app_dir / "webcam_capture.py").write_text(
            "import json, os, stat, sys\n"
            "folder = os.path.dirname(sys.argv[1])\n"
            "json.dump([sys.argv[1], stat.S_IMODE(os.stat(folder).st_mode)],"
            " open(os.path.join(os.path.dirname(__file__), 'argv.json'), 'w'))\n"
            "open(sys.argv[1], 'wb').write(b'\\xff\\xd8\\xff\\xd9')\n")
        payload = self.alarm(d, timeout=15)
        self.assertRegex(payload["photo_path"], r"/intruder_\d{8}_\d{6}_1\.jpg$")
        with open(payload["photo_path"], "rb") as f:
            self.assertEqual(f.read(), b"\xff\xd8\xff\xd9")
        scratch, mode = json.loads((d.app_dir / "argv.json").read_text())
        self.assertEqual(os.path.dirname(scratch), str(d.app_dir / "webcam_tmp"))
        self.assertEqual(mode, 0o700)
        self.assertFalse(os.path.exists(scratch), "moved into the photo folder")

        self.assertEqual(victim.read_text(), "the owner's file")
        for stem in stems:
            self.assertTrue(stat.S_ISFIFO(os.lstat(shared / (stem + ".bmp")).st_mode))
            self.assertTrue(os.path.islink(shared / (stem + ".jpg")))
        leftovers = [n for n in os.listdir(shared) if n.startswith(".")]
        self.assertEqual(leftovers, [], "no temporary file is left in the photo folder")

    def test_full_photo_folder_sends_the_photo_to_ours(self):
        # A private mount namespace with a tiny tmpfs, filled up, as the photo folder.
        if not IS_ROOT or not shutil.which("unshare") or subprocess.run(
                ["unshare", "-m", "true"], stderr=subprocess.DEVNULL).returncode != 0:
            self.skipTest("needs root and mount namespaces for a full file system")
        d = Driver(env={"PYTHONPATH": None}, timeout=60, start=False, command_prefix=[
            "unshare", "-m", "sh", "-c",
            'mount -t tmpfs -o size=64k tmpfs "$0" || exit 97; '
            'dd if=/dev/zero of="$0/filler" bs=4k count=64 2>/dev/null; exec "$@"',
        ])
        self.addCleanup(d.cleanup)
        full = d.root / "full"
        full.mkdir(parents=True)
        d._prefix.append(str(full))
        d.start()
        write_config(d, photoSavePath=str(full), lockWindows=True)
        payload = self.alarm(d, timeout=30)
        self.assert_kept_in_ours(d, payload, str(full))
        self.assertIn("No space left on device", payload["photo_fallback"]["reason"])
        d.wait_effect(lambda e: e.get("effect") == "lock", timeout=10)
        self.assertIn("falling back to screen capture", d.log_messages())
        self.assertIs(d.invoke("get_armed_status"), False)
        # The part of the screenshot that fitted is not left to pass for a photo (the folder as
        # the program's mount namespace sees it).
        self.assertEqual(os.listdir("/proc/%d/root%s" % (d.proc.pid, full)), ["filler"])


if __name__ == "__main__":
    unittest.main()
