"""The real program with a fake logind and a fake UPower on a private bus as its system bus
(tests/harness/power_bus.py): armed from the tray, it holds off sleep; closing the lid (logind's
PrepareForSleep) raises the alarm, locks the session and lets the machine sleep well within
logind's delay; the resume raises the alarm again, and the alarm screen says what fired. Each
round is timed from PrepareForSleep to the lock and to the inhibitor's release."""

import os
import statistics
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "harness"))
import e2e_support as e2e  # noqa: E402
from power_bus import PowerBus  # noqa: E402

GRACE = 3.0
DELAY = 5.0  # logind's InhibitDelayMaxSec default, as the fake announces it
ROUNDS = 5


class PowerTest(unittest.TestCase):
    def setUp(self):
        e2e.require_tools("trayer")

    def test_closing_the_lid_alarms_locks_and_lets_the_machine_sleep_in_time(self):
        bus = PowerBus(e2e.BIN)
        self.addCleanup(bus.close)
        locker = e2e.FakeLocker(self)
        env = dict(bus.env)
        env.update(locker.env)
        env["LIDWARD_DEBUG"] = "1"  # the monitor's trace on standard error, which this test reads
        app = e2e.Lidward(self, config={"alarmSound": False, "lockWindows": True},
                          tray_host=True, extra_env=env)
        to_lock, to_release = [], []
        for r in range(ROUNDS):
            alarms = app.log().count("trigger_alarm: photo_path=")
            start = bus.count()
            armings = app.armings()
            app.tray("arm")
            armed_at = app.armed_since(armings)
            taken = bus.wait(lambda m: "inhibit" in m, start=start, what="the inhibitor")
            self.assertEqual((taken["inhibit"]["what"], taken["inhibit"]["mode"]),
                             ("sleep", "delay"))
            time.sleep(max(0.0, armed_at + GRACE + 0.5 - time.monotonic()))

            locks = len(locker.calls())
            start = bus.count()
            bus.send(sleep=True)
            announced = bus.wait(lambda m: m.get("sleep") == "announced", start=start)
            suspended = bus.wait(lambda m: "suspended" in m, timeout=DELAY + 5, start=start)
            released = bus.wait(lambda m: "released" in m, start=start, what="the release")
            self.assertFalse(suspended["held_to_the_end"], "let go before logind's delay ran out")
            e2e.wait_for(lambda: len(locker.calls()) > locks, 5, 0.02, "the lock")
            lock_at, call = locker.timed_calls()[locks]
            self.assertEqual(call, "loginctl lock-session")
            e2e.wait_for(lambda: app.log().count("trigger_alarm: photo_path=") > alarms, 10,
                         0.05, "the alarm")
            to_lock.append((lock_at - announced["wall_us"] / 1e6) * 1000)
            to_release.append((released["wall_us"] - announced["wall_us"]) / 1000)

            # Back awake, still armed: the alarm again, and sleep held off again.
            start = bus.count()
            bus.send(resume=True)
            e2e.wait_for(lambda: app.log().count("trigger_alarm: photo_path=") > alarms + 1, 30,
                         0.05, "the alarm after the resume")
            bus.wait(lambda m: "inhibit" in m, start=start, what="the inhibitor again")
            if r == 0:
                # The alarm screen says what fired the last alarm.
                app.tray("show")
                e2e.wait_for(app.mapped, 5, 0.05, "the window to come back")
                app.wd.wait_js("return document.querySelector('#alarmSteps li') !== null", 10,
                               "the step lines")
                first = app.wd.js("const li = document.querySelector('#alarmSteps li');"
                                  "return [li.dataset.step, li.textContent];")
                self.assertEqual(first[0], "trigger")
                self.assertIn("触发原因：从休眠中恢复", first[1])
            start = bus.count()
            app.tray("disarm")
            bus.wait(lambda m: "released" in m, start=start, what="the release at the disarm")
            self.assertEqual(bus.held(), {})

        trace = app.stderr()
        self.assertIn("[Corvix] 系统即将休眠（合盖或睡眠），触发警报！", trace)
        self.assertIn("[Corvix] 从休眠中恢复，仍在布防，再次触发警报！", trace)
        print("PrepareForSleep to the lock (loginctl lock-session): median %.1f ms, max %.1f ms"
              % (statistics.median(to_lock), max(to_lock)))
        print("PrepareForSleep to the inhibitor's release: median %.1f ms, max %.1f ms"
              % (statistics.median(to_release), max(to_release)))
        print("rounds, to the lock / to the release (ms): " + ", ".join(
            "%.0f / %.0f" % pair for pair in zip(to_lock, to_release)))
        for ms in to_release:
            self.assertLess(ms, DELAY * 1000)


if __name__ == "__main__":
    unittest.main()
