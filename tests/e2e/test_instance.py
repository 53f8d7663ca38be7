"""One guard per user: a second start of the program shows the running one's window and ends,
over a session bus (a private one, and the one GLib autolaunches for the display), and with no
bus at all through the lock file in the app data folder."""

import os
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_support as e2e  # noqa: E402

QUIET = {"alarmSound": False, "lockWindows": False}


def guards_of(app):
    """Pids of the lidward programs (not the page, not an arming's watchdog) that use this test's
    app data folder."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            exe = os.path.basename(os.readlink("/proc/%s/exe" % pid))
            with open("/proc/%s/environ" % pid, "rb") as f:
                env = f.read().split(b"\0")
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                args = f.read().split(b"\0")
        except OSError:
            continue
        if exe == "lidward" and ("APPDATA=" + app.appdata).encode() in env and \
                e2e.WATCHDOG_OPTION not in args:
            found.append(int(pid))
    return found


class InstanceTest(unittest.TestCase):
    def setUp(self):
        e2e.require_tools("trayer")

    def private_bus(self):
        procs = e2e.Processes()
        self.addCleanup(procs.stop_all)
        bus = procs.start(["dbus-daemon", "--session", "--print-address", "--nofork"],
                          stdout=subprocess.PIPE)
        self.addCleanup(bus.stdout.close)
        return bus.stdout.readline().decode().strip()

    def second_start(self, app, bus_env):
        env = dict(app.env, **bus_env)
        began = time.monotonic()
        r = subprocess.run([os.path.abspath(e2e.PROGRAM)], env=env, cwd=app.tmp, timeout=30,
                           capture_output=True, text=True)
        return r, time.monotonic() - began

    def check_shows_the_first_window(self, bus_env):
        app = e2e.Lidward(self, config=QUIET, tray_host=True, extra_env=bus_env)
        app.wd.js("document.getElementById('btnArm').click()")  # the arming hides the window
        e2e.wait_for(lambda: not app.mapped(), 10, 0.05, "the window to hide")

        r, took = self.second_start(app, bus_env)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertLess(took, 10, "a second start ends at once")
        e2e.wait_for(app.mapped, 10, 0.05, "the first window to come back")
        e2e.wait_for(app.focused, 5, 0.05, "the focus")
        app.wd.wait_js("return document.getElementById('statusLabel').textContent === '已布防'",
                       10, "the armed display")
        self.assertIn("a later start asked for the window", app.log())
        self.assertEqual(app.log().count("Corvelle starting..."), 1)
        self.assertEqual(guards_of(app), [app.proc.pid])
        self.assertEqual(app.invoke("disarm_guard", {"password": ""}), {"ok": None})

    def test_second_start_on_a_private_session_bus(self):
        if not shutil.which("dbus-daemon"):
            self.skipTest("no dbus-daemon")
        self.check_shows_the_first_window({"DBUS_SESSION_BUS_ADDRESS": self.private_bus()})

    def test_second_start_on_the_bus_autolaunched_for_the_display(self):
        if not shutil.which("dbus-launch"):
            self.skipTest("no dbus-launch")
        self.check_shows_the_first_window({})  # the suite's environment has no bus address

    def test_without_a_session_bus_the_lock_file_decides(self):
        no_bus = {"DBUS_SESSION_BUS_ADDRESS": "disabled:"}
        app = e2e.Lidward(self, config=QUIET, tray_host=True, extra_env=no_bus)
        self.assertTrue(os.path.exists(app.file("lidward.lock")))

        r, took = self.second_start(app, no_bus)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertLess(took, 10)
        self.assertIn("Corvelle is already running", r.stderr)
        self.assertEqual(app.log().count("Corvelle starting..."), 1)
        self.assertEqual(guards_of(app), [app.proc.pid])
        self.assertTrue(app.mapped())

        # With the first gone, the next start is the guard.
        app.procs.stop(app.proc)
        env = dict(app.env, **no_bus)
        with open(os.path.join(app.tmp, "third.err"), "wb") as err:
            third = app.procs.start([os.path.abspath(e2e.PROGRAM)], env=env, cwd=app.tmp,
                                    stderr=err)
            e2e.wait_for(lambda: app.log().count("setup: tray done") == 2, 20, 0.1,
                         "the next guard")
        self.assertIsNone(third.poll())
        self.assertEqual(guards_of(app), [third.pid])


if __name__ == "__main__":
    unittest.main()
