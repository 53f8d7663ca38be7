"""The lid and the power supply through lidward-headless with the Linux adapter against a fake
logind and a fake UPower on a private bus (tests/harness/power_bus.py): arming holds off sleep
with a delay inhibitor, a suspend raises the alarm before it and is let go within logind's delay,
the resume raises it again, the charger and the lid raise it, a disarmed guard and switched-off
switches hold nothing and raise nothing, and the readiness check says what the machine reports."""

import os
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "harness"))
from driver import Driver, driver_binary  # noqa: E402
from power_bus import PowerBus  # noqa: E402

BIN = str(driver_binary().parent)
GRACE = 3.0
# What logind gives a delay inhibitor at most, as the fake announces it (its default).
DELAY = 5.0


def trace_lines(d):
    return [line for line in d.stderr.splitlines() if line.startswith("[Corvix]")]


class PowerTest(unittest.TestCase):
    def start(self, logind=True, upower=True, **settings):
        self.bus = PowerBus(BIN, logind=logind, upower=upower)
        self.addCleanup(self.bus.close)
        self.d = Driver(env=self.bus.env)
        self.addCleanup(self.d.cleanup)
        self.d.verb("power", "system")
        self.d.verb("clock", "real")
        cfg = self.d.invoke("get_config")
        cfg.update({"lockWindows": True, "alarmSound": False})
        cfg.update(settings)
        self.d.invoke("save_guard_config", {"config": cfg})

    def tearDown(self):
        if hasattr(self, "d"):
            self.assertEqual(self.d.bad_lines, [], "standard output carried a non-protocol line")

    def arm(self, watched=True):
        """Arms, and waits out the grace period; the watch begins at its end, and says so in the
        log once it has read the lid and the power supply (`watched`: something is watched)."""
        start = len(self.d.events)
        watches = self.watches()
        self.d.invoke("arm_guard")
        self.d.wait_event("guard-armed", start=start)
        time.sleep(GRACE)
        if watched:
            self.d.wait_until(lambda: self.watches() > watches, timeout=10)
        else:
            time.sleep(0.3)

    def watches(self):
        return sum(m.startswith("power: watching") for m in self.d.log_messages())

    def alarms(self):
        return [p for e, p in self.d.events if e == "guard-triggered"]

    def triggers(self):
        return [p["text"] for e, p in self.d.events
                if e == "guard-alarm-step" and p.get("step") == "trigger"]

    def trigger(self, n):
        """The n-th alarm's trigger line (from 1), once it has come: it follows the alarm's event."""
        self.d.wait_until(lambda: len(self.triggers()) >= n, timeout=30)
        return self.triggers()[n - 1]

    def sleep_and_wait(self):
        """Sends the machine to sleep and waits for the fake's suspend; its messages."""
        start = self.bus.count()
        self.bus.send(sleep=True)
        announced = self.bus.wait(lambda m: m.get("sleep") == "announced", start=start)
        suspended = self.bus.wait(lambda m: "suspended" in m, timeout=DELAY + 5, start=start)
        return announced, suspended

    def test_a_suspend_alarms_before_it_lets_go_at_once_and_the_resume_alarms_again(self):
        self.start()
        self.arm()
        taken = self.bus.wait(lambda m: "inhibit" in m, what="the inhibitor")
        self.assertEqual(taken["inhibit"], {"what": "sleep", "who": "Corvelle",
                                            "why": "the alarm goes out before the machine sleeps",
                                            "mode": "delay"})
        self.assertEqual(len(self.bus.held()), 1)

        announced, suspended = self.sleep_and_wait()
        lock = self.d.wait_effect(lambda e: e["effect"] == "lock", timeout=5)
        self.assertIsNotNone(lock)
        payload = self.d.wait_event("guard-triggered", timeout=5)
        self.assertTrue(payload["photo_path"].endswith(".bmp"), payload)
        self.assertFalse(suspended["held_to_the_end"], "let go before logind's delay ran out")
        self.assertLess(suspended["waited_us"] / 1e6, DELAY)
        self.assertEqual(self.bus.held(), {})
        self.assertTrue(self.trigger(1).startswith("触发原因：系统即将休眠"), self.triggers())
        self.assertIn("[Corvix] 系统即将休眠（合盖或睡眠），触发警报！", trace_lines(self.d))
        print("PrepareForSleep to the inhibitor's release: %.1f ms"
              % (suspended["waited_us"] / 1000.0))
        self.assertIn("the screen alone: no time for the webcam", self.d.log_messages())

        # Awake and still armed: the alarm again at once, and sleep held off again.
        start = self.bus.count()
        self.bus.send(resume=True)
        self.d.wait_until(lambda: len(self.alarms()) == 2, timeout=30)
        self.assertTrue(self.trigger(2).startswith("触发原因：从休眠中恢复"), self.triggers())
        self.bus.wait(lambda m: "inhibit" in m, start=start, what="the inhibitor again")

        # The disarm lets go of it.
        start = self.bus.count()
        self.d.invoke("disarm_guard")
        self.bus.wait(lambda m: "released" in m, start=start, what="the release at the disarm")
        self.assertEqual(self.bus.held(), {})

    def test_pulling_the_charger_alarms(self):
        # UPower says it twice: the daemon's OnBattery and the line power device's Online.
        for name, request in (("OnBattery", {"on_battery": True}),
                              ("Online", {"line_online": False})):
            with self.subTest(name):
                self.start()
                self.arm()
                self.assertEqual(self.alarms(), [])
                self.bus.send(**request)
                self.d.wait_until(lambda: len(self.alarms()) == 1, timeout=10)
                self.assertTrue(self.trigger(1).startswith("触发原因：外接电源被拔掉"),
                                self.triggers())
                self.d.invoke("disarm_guard")
                self.d.close()
                self.bus.close()

    def test_a_closed_lid_that_logind_alone_reports_alarms(self):
        # No UPower: logind's LidClosed, which logind does not announce, is read every second.
        self.start(upower=False)
        self.arm()
        self.bus.send(lid_closed=True)
        self.d.wait_until(lambda: len(self.alarms()) == 1, timeout=10)
        self.assertTrue(self.trigger(1).startswith("触发原因：笔记本合盖检测"), self.triggers())

    def test_a_disarmed_guard_holds_nothing_and_raises_nothing(self):
        self.start()
        for moment in ("before any arming", "after a disarm"):
            with self.subTest(moment):
                if moment == "after a disarm":
                    self.arm()
                    self.bus.wait(lambda m: "inhibit" in m, what="the inhibitor")
                    start = self.bus.count()
                    self.d.invoke("disarm_guard")
                    self.bus.wait(lambda m: "released" in m, start=start)
                _, suspended = self.sleep_and_wait()
                self.assertLess(suspended["waited_us"], 100_000, "nothing held the suspend")
                self.bus.send(resume=True)
                self.bus.send(on_battery=True)
                self.bus.send(lid_closed=True)
                time.sleep(2.5)
                self.assertEqual(self.alarms(), [])
                self.assertEqual(self.bus.held(), {})
                self.bus.send(on_battery=False)
                self.bus.send(lid_closed=False)

    def test_switches_off_hold_nothing_and_fire_nothing(self):
        cases = (
            ("both off", {"alarmOnLidClose": False, "alarmOnUnplug": False}, 0),
            # The power supply is still watched: the charger raises the one alarm.
            ("lid off", {"alarmOnLidClose": False, "alarmOnUnplug": True}, 1),
        )
        for name, switches, alarms in cases:
            with self.subTest(name):
                self.start(**switches)
                self.arm(watched=alarms > 0)
                self.assertEqual(self.bus.held(), {})
                _, suspended = self.sleep_and_wait()
                self.assertLess(suspended["waited_us"], 100_000, "nothing held the suspend")
                self.bus.send(resume=True)
                self.bus.send(lid_closed=True)
                self.bus.send(on_battery=True)
                time.sleep(2.5)
                self.assertEqual(len(self.alarms()), alarms, self.triggers())
                self.assertEqual(self.bus.held(), {})
                self.d.invoke("disarm_guard")
                self.d.close()
                self.bus.close()

    def test_readiness_says_what_the_machine_reports(self):
        cases = (
            ("logind and UPower", {}, ("ok", "合盖或休眠时会报警"), ("ok", "拔掉电源时会报警")),
            ("logind alone", {"upower": False}, ("ok", "休眠时会报警（本机没有报告笔记本盖子）"),
             ("warning", "本机没有报告外接电源")),
            ("neither", {"logind": False, "upower": False},
             ("warning", "本机没有报告笔记本盖子，合盖时无法报警"),
             ("warning", "本机没有报告外接电源")),
        )
        for name, bus, lid, power in cases:
            with self.subTest(name):
                self.start(**bus)
                items = {i["id"]: i for i in self.d.invoke("get_readiness")["items"]}
                for item, (state, text) in (("lid", lid), ("power", power)):
                    self.assertEqual(items[item]["state"], state, items[item])
                    self.assertTrue(items[item]["text"].startswith(text), items[item])
                self.d.close()
                self.bus.close()


if __name__ == "__main__":
    unittest.main()
