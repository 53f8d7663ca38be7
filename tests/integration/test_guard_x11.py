"""The guard on the real X11 input adapter: lidward-headless on a private Xvfb, input from
xdotool, time still virtual."""

import os
import shutil
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
from driver import CommandError, Driver  # noqa: E402
from e2e_support import Processes, start_xvfb  # noqa: E402


@unittest.skipUnless(shutil.which("Xvfb") and shutil.which("xdotool"), "needs Xvfb and xdotool")
class GuardX11Test(unittest.TestCase):
    def setUp(self):
        self.procs = Processes()
        self.addCleanup(self.procs.stop_all)
        self.display = start_xvfb(self.procs)

    def driver(self, **env):
        d = Driver(env=dict({"DISPLAY": self.display}, **env))
        self.addCleanup(d.cleanup)
        return d

    def xdotool(self, *args):
        subprocess.run(["xdotool"] + list(args), check=True, timeout=10,
                       env=dict(os.environ, DISPLAY=self.display))

    def trace(self, d):
        return [l for l in d.stderr.splitlines() if l.startswith("[Corvix]")]

    def test_key_pressed_on_the_display_raises_the_alarm(self):
        d = self.driver()
        self.assertIsNone(d.verb("input", "x11"))
        d.invoke("arm_guard")
        d.verb("advance_ms", 3000)
        d.verb("advance_ms", 100)
        self.xdotool("keydown", "a")
        try:
            d.verb("advance_ms", 50)
        finally:
            self.xdotool("keyup", "a")
        d.wait_event("guard-triggered", timeout=0)
        self.assertEqual(self.trace(d), ["[Corvix] 键入", "[Corvix] 无密码模式，按键触发警报！"])

    def test_pointer_moved_on_the_display_raises_the_alarm(self):
        d = self.driver()
        d.verb("input", "x11")
        self.xdotool("mousemove", "100", "100")
        d.invoke("arm_guard")
        d.verb("advance_ms", 3050)
        self.xdotool("mousemove", "160", "140")
        d.verb("advance_ms", 50)
        d.wait_event("guard-triggered", timeout=0)
        self.assertEqual(self.trace(d), ["[Corvix] 鼠标移动检测! distance=100"])

    def test_wayland_session_is_refused(self):
        d = self.driver(WAYLAND_DISPLAY="wayland-0")
        with self.assertRaises(CommandError) as e:
            d.verb("input", "x11")
        self.assertIn("Wayland", e.exception.text)


if __name__ == "__main__":
    unittest.main()
