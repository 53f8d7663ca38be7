"""How the program ends: a signal or the loss of the X display while armed leaves the session
locked first, and a guard killed or stopped outright is locked by its watchdog; a webcam script
that hangs ends with the program; --help and --version answer without a display."""

import os
import signal
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_support as e2e  # noqa: E402


class FakeLoginctl:
    """A loginctl first on PATH that records each call and succeeds."""

    def __init__(self, test):
        self.dir = tempfile.mkdtemp(prefix="lidward_loginctl_")
        test.addCleanup(shutil.rmtree, self.dir, True)
        self.calls_file = os.path.join(self.dir, "calls")
        path = os.path.join(self.dir, "loginctl")
        with open(path, "w") as f:
            f.write("#!/bin/sh\necho \"$*\" >> '%s'\nexit 0\n" % self.calls_file)
        os.chmod(path, 0o755)
        self.env = {"PATH": self.dir + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin")}

    def calls(self):
        try:
            with open(self.calls_file) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []


def watchdogs_of(app):
    """Pids of the arming watchdogs that use this test's app data folder."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/environ" % pid, "rb") as f:
                env = f.read().split(b"\0")
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                args = f.read().split(b"\0")
        except OSError:
            continue
        if e2e.WATCHDOG_OPTION in args and ("APPDATA=" + app.appdata).encode() in env and \
                e2e.alive(int(pid)):
            found.append(int(pid))
    return found


def end_x_clients(app):
    """Closes this test's own display connection, once: Xlib would end the test along with the
    server, and the cleanup must not close it again."""
    app.bells.close()
    app.bells.close = lambda: None


class ShutdownTest(unittest.TestCase):
    def setUp(self):
        e2e.require_tools()
        self.loginctl = FakeLoginctl(self)

    def start_armed(self):
        app = e2e.Lidward(self, config={"disarmPassword": "abc", "lockWindows": False},
                          extra_env=self.loginctl.env)
        app.wd.wait_js("return document.getElementById('disarmPassword').value === 'abc'", 10)
        app.wd.js("document.getElementById('btnArm').click()")
        # The window hides with the arming, and with it the page: the core's word for it.
        e2e.wait_for(lambda: "emitting guard-armed" in app.log(), 10, 0.1, "arming")
        e2e.wait_for(lambda: not app.mapped(), 10, 0.05, "the window to hide")
        return app

    def test_a_signal_while_armed_locks_the_session_before_the_end(self):
        for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
            with self.subTest(sig.name):
                app = self.start_armed()
                before = len(self.loginctl.calls())
                os.kill(app.proc.pid, sig)
                self.assertEqual(app.wait_exit(15), 128 + sig)
                log = app.log()
                self.assertIn("received %s while armed; locking the session" % sig.name, log)
                self.assertIn("session locked", log)
                self.assertEqual(self.loginctl.calls()[before:], ["lock-session"])
                end_x_clients(app)
                app.procs.stop_all()

    def test_a_killed_or_stopped_guard_is_locked_by_its_watchdog(self):
        cases = [(signal.SIGKILL, "the guard has gone"),
                 (signal.SIGSTOP, "the guard has been stopped")]
        for sig, reason in cases:
            with self.subTest(sig.name):
                app = self.start_armed()
                before = len(self.loginctl.calls())
                sent = time.monotonic()
                os.kill(app.proc.pid, sig)
                e2e.wait_for(lambda: len(self.loginctl.calls()) > before, 10, 0.02,
                             "the watchdog's lock")
                took = time.monotonic() - sent
                self.assertEqual(self.loginctl.calls()[before:], ["lock-session"])
                log = app.log()
                self.assertIn("watchdog: %s while armed; locking the session" % reason, log)
                e2e.wait_for(lambda: "watchdog: session locked" in app.log(), 5, 0.05,
                             "the watchdog's word")
                # A stop is seen at the watchdog's next look, within its two seconds.
                self.assertLess(took, 2.5 if sig == signal.SIGSTOP else 2)
                if sig == signal.SIGSTOP:
                    os.kill(app.proc.pid, signal.SIGKILL)
                app.wait_exit(10)
                # Its work done, the watchdog has gone, and no second lock follows.
                time.sleep(0.5)
                self.assertEqual(watchdogs_of(app), [])
                self.assertEqual(self.loginctl.calls()[before:], ["lock-session"])
                end_x_clients(app)
                app.procs.stop_all()

    def test_a_webcam_script_that_hangs_ends_with_the_program(self):
        app = self.start_armed()
        pid_file = os.path.join(app.tmp, "webcam.pid")
        e2e.hanging_webcam_script(app, pid_file)
        time.sleep(3.5)  # past the grace period
        app.x("xdotool", "mousemove_relative", "--", "80", "0")
        e2e.wait_for(lambda: os.path.exists(pid_file) and os.path.getsize(pid_file) > 0, 10,
                     0.05, "the webcam script")
        with open(pid_file) as f:
            script = int(f.read())
        self.assertTrue(e2e.alive(script))
        os.kill(app.proc.pid, signal.SIGTERM)
        self.assertEqual(app.wait_exit(15), 128 + signal.SIGTERM)
        e2e.wait_for(lambda: not e2e.alive(script), 5, 0.05, "the webcam script to end")

    def test_a_signal_while_disarmed_ends_the_program_as_usual(self):
        app = e2e.Lidward(self, config={}, extra_env=self.loginctl.env)
        os.kill(app.proc.pid, signal.SIGTERM)
        self.assertEqual(app.wait_exit(15), -signal.SIGTERM)
        self.assertNotIn("locking", app.log())
        self.assertEqual(self.loginctl.calls(), [])

    def test_losing_the_display_while_armed_locks_through_logind(self):
        app = self.start_armed()
        end_x_clients(app)
        xvfb = app.procs.procs[0]
        os.kill(xvfb.pid, signal.SIGKILL)
        xvfb.wait()
        self.assertEqual(app.wait_exit(15), 1)
        log = app.log()
        self.assertIn("X display connection lost while armed; locking through logind", log)
        self.assertIn("session locked through logind", log)
        self.assertIn("X display connection lost; exiting", log)
        self.assertEqual(self.loginctl.calls(), ["lock-session"])


class CommandLineTest(unittest.TestCase):
    def setUp(self):
        if not os.access(e2e.PROGRAM, os.X_OK):
            raise unittest.SkipTest("no program at " + e2e.PROGRAM)
        # No display at all: these must not need one. English unless a case asks otherwise.
        self.env = {k: v for k, v in os.environ.items()
                    if k not in ("DISPLAY", "WAYLAND_DISPLAY", "LC_ALL", "LC_MESSAGES", "LANGUAGE")}
        self.env["LANG"] = "C.UTF-8"

    def run_program(self, *args):
        return subprocess.run([e2e.PROGRAM, *args], env=self.env, capture_output=True,
                              text=True, timeout=20)

    def test_help_and_version_answer_on_standard_output(self):
        version = os.environ.get("LIDWARD_PROJECT_VERSION", "0.1.0")
        r = self.run_program("--version")
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, "Corvelle %s\n" % version, ""))
        for flag in ("--help", "-h"):
            r = self.run_program(flag)
            self.assertEqual(r.returncode, 0, flag)
            self.assertTrue(r.stdout.startswith("Usage: lidward"), r.stdout)
            self.assertIn("--version", r.stdout)
            self.assertEqual(r.stderr, "")

    def test_a_chinese_locale_gets_chinese(self):
        version = os.environ.get("LIDWARD_PROJECT_VERSION", "0.1.0")
        for name, value in (("LANG", "zh_CN.UTF-8"), ("LC_ALL", "zh_TW.UTF-8"),
                            ("LC_MESSAGES", "zh_CN.UTF-8")):
            self.env.update({name: value})
            r = self.run_program("--version")
            self.assertEqual((r.returncode, r.stdout), (0, "Corvelle 版本 %s\n" % version), name)
            r = self.run_program("--help")
            self.assertTrue(r.stdout.startswith("用法：lidward [--help | --version]\n"), r.stdout)
            r = self.run_program("--bogus")
            self.assertEqual(r.stderr.splitlines()[0], "lidward：未知的选项 '--bogus'")
            del self.env[name]
            self.env["LANG"] = "C.UTF-8"
        # A later setting that is not Chinese wins over LANG, as POSIX orders them.
        self.env.update({"LANG": "zh_CN.UTF-8", "LC_ALL": "en_US.UTF-8"})
        r = self.run_program("--help")
        self.assertTrue(r.stdout.startswith("Usage: lidward"), r.stdout)

    def test_anything_else_is_refused_with_the_usage(self):
        cases = [("--bogus", "lidward: unknown option '--bogus'"),
                 ("stray", "lidward: unexpected argument 'stray'")]
        for arg, first_line in cases:
            r = self.run_program(arg)
            self.assertEqual(r.returncode, 2, arg)
            self.assertEqual(r.stdout, "", arg)
            lines = r.stderr.splitlines()
            self.assertEqual(lines[0], first_line)
            self.assertTrue(lines[1].startswith("Usage: lidward"), r.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
