"""The guard engine through lidward-headless: arming on fake input and virtual time, the alarm
it raises, the silent disarm, and the guard verbs' answers to bad values."""

import base64
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from driver import CommandError, Driver  # noqa: E402

VK_A = 0x41


def trace_lines(d):
    return [l for l in d.stderr.splitlines() if l.startswith("[Corvix]")]


class GuardTest(unittest.TestCase):
    def setUp(self):
        self.d = Driver()
        self.addCleanup(self.d.cleanup)

    def tearDown(self):
        self.assertEqual(self.d.bad_lines, [], "standard output carried a non-protocol line")

    def configure(self, **changes):
        cfg = self.d.invoke("get_config")
        cfg.update(changes)
        self.d.invoke("save_guard_config", {"config": cfg})

    def test_cursor_movement_raises_the_alarm_with_a_bmp_photo(self):
        d = self.d
        d.verb("cursor", [400, 300])
        self.assertIsNone(d.invoke("arm_guard"))
        armed = d.wait_event("guard-armed")
        self.assertIs(armed["armed"], True)
        warnings = ["readiness: %s: %s" % (i["id"], i["text"]) for i in armed["readiness"]["items"]
                    if i["state"] == "warning"]
        self.assertEqual(armed["readiness"]["ok"], not warnings)
        self.assertEqual(d.verb("window"), {"visible": False, "focused": False, "minimized": False})
        self.assertTrue((d.app_dir / "decoy_screenshot.bmp").read_bytes().startswith(b"BM"))
        # The monitor thread's own line about the keyboard may come at any point.
        arming_lines = [m for m in d.log_messages() if not m.startswith("keyboard grab")]
        self.assertEqual(arming_lines[-3 - len(warnings):], [
            "arm_guard called",
            "screenshot captured, %d bytes" % (d.app_dir / "decoy_screenshot.bmp").stat().st_size]
            + warnings + ["emitting guard-armed"])

        d.verb("cursor", [0, 0])  # during the grace period: not watched
        d.verb("advance_ms", 2999)
        d.verb("cursor", [400, 300])
        d.verb("advance_ms", 1)  # the first poll measures from here
        d.verb("advance_ms", 50)
        self.assertEqual([e for e, _ in d.events], ["guard-armed"])

        d.verb("cursor", [420, 315])
        d.verb("advance_ms", 50)  # answers once the alarm in this poll is over
        payload = d.wait_event("guard-triggered", timeout=0)
        self.assertTrue(payload["photo_path"].endswith(".bmp"), payload)
        prefix = "data:image/bmp;base64,"
        self.assertTrue(payload["photo"].startswith(prefix))
        self.assertTrue(base64.b64decode(payload["photo"][len(prefix):]).startswith(b"BM"))
        self.assertEqual(trace_lines(d), ["[Corvix] 鼠标移动检测! distance=35"])
        self.assertIs(d.invoke("get_armed_status"), True)

        # No second alarm from this monitor; key lines still appear.
        d.verb("keys", [VK_A])
        d.verb("advance_ms", 100)
        self.assertEqual([e for e, _ in d.events].count("guard-triggered"), 1)
        self.assertEqual(trace_lines(d)[-1], "[Corvix] 键入")

        self.assertIsNone(d.invoke("disarm_guard", {}))
        self.assertEqual(d.events[-1], ("guard-disarmed", ""))
        self.assertIs(d.invoke("get_armed_status"), False)

    def test_typing_the_password_blind_disarms_silently(self):
        d = self.d
        self.configure(disarmPassword="4711", disarmMode=2, pwWindowSecs=3)
        d.invoke("arm_guard")
        d.verb("advance_ms", 3000)
        for key in "4711":
            d.verb("keys", [ord(key)])
            d.verb("advance_ms", 50)
            d.verb("keys", [])
            d.verb("advance_ms", 50)
        self.assertEqual(d.events[-1], ("guard-disarmed", ""))
        self.assertNotIn("guard-triggered", [e for e, _ in d.events])
        self.assertEqual(d.verb("window"), {"visible": True, "focused": True, "minimized": False})
        self.assertEqual([e["op"] for e in d.effects if e.get("effect") == "window"],
                         ["hide", "restore", "show", "focus"])
        self.assertEqual(trace_lines(d), [
            "[Corvix] 键入", "[Corvix] 密码输入窗口开始，模式2，3秒", "[Corvix] 键入",
            "[Corvix] 键入", "[Corvix] 键入", "[Corvix] 密码匹配！静默撤防"])
        self.assertNotIn("4711", d.stderr)
        self.assertIs(d.invoke("get_armed_status"), False)

    def test_wrong_password_for_the_page_disarm(self):
        d = self.d
        self.configure(disarmPassword="abc")
        d.invoke("arm_guard")
        for i, args in enumerate(({}, {"password": None}, {"password": "ABC"},
                                  {"password": "abc "})):
            with self.assertRaises(CommandError) as e:
                d.invoke("disarm_guard", args)
            self.assertEqual(e.exception.text, "密码错误")
            # A try before the wait is over is not even looked at.
            with self.assertRaises(CommandError) as e:
                d.invoke("disarm_guard", {"password": "abc"})
            self.assertEqual(e.exception.text, "尝试次数过多，请 %d 秒后再试" % 2 ** i)
            d.verb("advance_ms", 1000 * 2 ** i)
        self.assertIs(d.invoke("get_armed_status"), True)
        self.assertIsNone(d.invoke("disarm_guard", {"password": "abc"}))
        self.assertIs(d.invoke("get_armed_status"), False)

    def test_guard_verbs_reject_bad_values(self):
        d = self.d
        bad = [("cursor", [1]), ("cursor", ["1", 2]), ("cursor", [2 ** 31, 0]),
               ("cursor_fails", 1), ("keys", [256]), ("keys", [-1]), ("keys", "a"),
               ("advance_ms", -1), ("advance_ms", 1.5), ("advance_ms", 10 ** 12),
               ("window", False), ("input", "wayland"), ("clock", "fast")]
        for verb, value in bad:
            with self.subTest(verb=verb, value=value):
                with self.assertRaises(CommandError) as e:
                    d.verb(verb, value)
                self.assertTrue(e.exception.text.startswith(verb + ":"), e.exception.text)
        # Still alive and answering.
        self.assertIsNone(d.verb("advance_ms", 0))

    def test_x11_input_without_a_display_is_refused(self):
        with self.assertRaises(CommandError) as e:
            self.d.verb("input", "x11")
        self.assertIn("DISPLAY", e.exception.text)

    def test_clock_switch_is_refused_while_a_monitor_runs(self):
        d = self.d
        d.invoke("arm_guard")
        with self.assertRaises(CommandError):
            d.verb("clock", "real")
        d.invoke("disarm_guard", {})
        d.verb("advance_ms", 3000)  # the monitor ends at the end of its grace period
        self.assertIsNone(d.verb("clock", "real"))
        with self.assertRaises(CommandError):
            d.verb("advance_ms", 50)


if __name__ == "__main__":
    unittest.main()
