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
        # The closing question is answered only after the input before it: the input is in.
        subprocess.run(["xdotool"] + list(args) + ["getmouselocation"], check=True, timeout=10,
                       stdout=subprocess.DEVNULL, env=dict(os.environ, DISPLAY=self.display))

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
        # Through the server's input path, as a mouse moves it (a program's warp is seen within
        # the second of real time, which the virtual clock does not wait for).
        self.xdotool("mousemove_relative", "--", "60", "40")
        d.verb("advance_ms", 50)
        d.wait_event("guard-triggered", timeout=0)
        self.assertEqual(self.trace(d), ["[Corvix] 鼠标移动检测! distance=100"])

    def armed(self, **config):
        d = self.driver()
        d.verb("input", "x11")
        if config:
            c = d.invoke("get_config")
            c.update(config)
            d.invoke("save_guard_config", {"config": c})
        self.xdotool("mousemove", "320", "240")
        d.invoke("arm_guard")
        d.verb("advance_ms", 3050)
        return d

    def test_activity_between_polls_raises_the_alarm(self):
        cases = [
            (("key", "a"), ["[Corvix] 键入", "[Corvix] 无密码模式，按键触发警报！"]),
            (("key", "Tab"), ["[Corvix] 其他键", "[Corvix] 无密码模式，按键触发警报！"]),
            (("key", "Control_L"), ["[Corvix] 其他键", "[Corvix] 无密码模式，按键触发警报！"]),
            (("click", "1"), ["[Corvix] 鼠标按键", "[Corvix] 无密码模式，按键触发警报！"]),
            (("click", "5"), ["[Corvix] 鼠标按键", "[Corvix] 无密码模式，按键触发警报！"]),
            (("mousemove_relative", "--", "60", "0", "sleep", "0.005",
              "mousemove_relative", "--", "-60", "0"), ["[Corvix] 鼠标移动检测! distance=60"]),
        ]
        for action, trace in cases:
            with self.subTest(action=action):
                d = self.armed()
                self.xdotool(*action)
                d.verb("advance_ms", 50)
                d.wait_event("guard-triggered", timeout=0)
                self.assertEqual(self.trace(d), trace)
                d.invoke("disarm_guard", {})

    def test_lenient_mode_forgives_other_keys_but_not_clicks(self):
        d = self.armed(disarmPassword="4711", disarmMode=1, pwWindowSecs=3)
        for action in (("key", "Escape"), ("key", "Delete"), ("key", "Tab")):
            self.xdotool(*action)
            d.verb("advance_ms", 50)
        d.verb("advance_ms", 5000)
        self.assertNotIn("guard-triggered", [e for e, _ in d.events])
        self.assertEqual(self.trace(d), ["[Corvix] 其他键"] * 3)
        # A click or a wheel step reaches the window under the pointer: no mode forgives it.
        self.xdotool("click", "5")
        d.verb("advance_ms", 50)
        d.wait_event("guard-triggered", timeout=0)
        self.assertEqual(self.trace(d)[3:], ["[Corvix] 鼠标按键", "[Corvix] 鼠标按键，触发警报！"])
        for key in "4711":
            self.xdotool("key", key)
            d.verb("advance_ms", 50)
        self.assertIs(d.invoke("get_armed_status"), False)

    def test_wayland_session_is_refused(self):
        d = self.driver(WAYLAND_DISPLAY="wayland-0")
        with self.assertRaises(CommandError) as e:
            d.verb("input", "x11")
        self.assertIn("Wayland", e.exception.text)


class LatchedFakeInputTest(unittest.TestCase):
    """The fake's latching verbs, as the X11 adapter reports what happened between polls."""

    def setUp(self):
        self.d = Driver()
        self.addCleanup(self.d.cleanup)

    def trace(self):
        return [l for l in self.d.stderr.splitlines() if l.startswith("[Corvix]")]

    def test_tap_motion_and_presses(self):
        d = self.d
        cases = [
            ({"tap": [0x41]}, ["[Corvix] 键入", "[Corvix] 无密码模式，按键触发警报！"]),
            ({"press": "other_key"}, ["[Corvix] 其他键", "[Corvix] 无密码模式，按键触发警报！"]),
            ({"press": "button"}, ["[Corvix] 鼠标按键", "[Corvix] 无密码模式，按键触发警报！"]),
            ({"motion": 100}, ["[Corvix] 鼠标移动检测! distance=50"]),
        ]
        for verb, trace in cases:
            with self.subTest(verb=verb):
                before = len(self.trace())
                d.invoke("arm_guard")
                d.verb("advance_ms", 3050)
                (name, value), = verb.items()
                d.verb(name, value)
                d.verb("advance_ms", 50)
                self.assertEqual(self.trace()[before:], trace)
                d.invoke("disarm_guard", {})
                d.verb("advance_ms", 50)

    def test_bad_values_are_refused(self):
        for name, value in (("tap", [256]), ("tap", 3), ("motion", -1), ("press", "key")):
            with self.subTest(verb=name, value=value):
                with self.assertRaises(CommandError):
                    self.d.verb(name, value)


if __name__ == "__main__":
    unittest.main()
