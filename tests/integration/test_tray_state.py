"""What the desktop shows of the guard, through lidward-headless: the tray's icon, words and greyed
items across the page's arming, a real alarm and the disarm; the switch the page saves arming on
a minimise; the start-up notice without a tray host."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from driver import CommandError, Driver  # noqa: E402

DISARMED = {"icon": "lidward", "tooltip": "Corvelle - 未布防", "disabled": ["disarm"]}
ARMED = {"icon": "lidward-armed", "tooltip": "Corvelle - 已布防", "disabled": ["arm"]}
ALARM = {"icon": "lidward-alarm", "tooltip": "Corvelle - 警报触发", "disabled": ["arm"]}
REVIEW = {"icon": "lidward-alarm", "tooltip": "Corvelle - 未布防，有警报待查看",
          "disabled": ["disarm"]}


class TrayStateTest(unittest.TestCase):
    def setUp(self):
        self.d = Driver()
        self.addCleanup(self.d.cleanup)

    def tearDown(self):
        self.assertEqual(self.d.bad_lines, [], "standard output carried a non-protocol line")

    def configure(self, **changes):
        cfg = self.d.invoke("get_config")
        cfg.update(changes)
        self.d.invoke("save_guard_config", {"config": cfg})

    def test_the_tray_follows_the_page_arming_the_alarm_and_the_disarm(self):
        d = self.d
        self.configure(alarmSound=False, lockWindows=False)
        self.assertEqual(d.tray_state(), DISARMED)
        d.verb("cursor", [400, 300])
        d.invoke("arm_guard")
        self.assertEqual(d.tray_state(), ARMED)
        # Greyed: the tray cannot arm twice.
        with self.assertRaises(CommandError):
            d.verb("tray", "arm")
        d.verb("advance_ms", 3050)
        d.verb("cursor", [500, 400])
        d.verb("advance_ms", 50)
        d.wait_event("guard-triggered")
        self.assertEqual(d.tray_state(), ALARM)
        d.verb("advance_ms", 60000)
        self.assertEqual(d.tray_state(), ALARM, "the alarm shows until the disarm")
        d.verb("tray", "disarm")
        self.assertEqual(d.events[-1], ("guard-disarmed", ""))
        # Disarmed, with an alarm the owner has not looked at: until the summary is dismissed.
        self.assertEqual(d.tray_state(), REVIEW)
        self.assertEqual(d.invoke("get_away_summary")["count"], 1)
        self.assertIsNone(d.invoke("dismiss_away_summary"))
        self.assertEqual(d.tray_state(), DISARMED)
        # The page's arming and the alarm said nothing on the desktop.
        self.assertEqual(d.notifications(), [])
        # Greyed while disarmed: no dialog, nothing asked.
        with self.assertRaises(CommandError):
            d.verb("tray", "disarm")

    def test_the_saved_switch_arms_on_a_minimise_and_says_so(self):
        d = self.d
        d.minimize()
        self.assertIs(d.invoke("get_armed_status"), False, "the switch is off")
        self.configure(autoActivate=True)
        d.verb("tray", "show")
        d.minimize()
        d.wait_event("guard-armed")
        self.assertIs(d.invoke("get_armed_status"), True)
        self.assertFalse(d.verb("window")["visible"])
        self.assertEqual(d.tray_state(), ARMED)
        self.assertEqual(d.notifications(), [{"title": "Corvelle", "body": "已布防，窗口已隐藏"}])
        self.assertIn("auto-arm: the window was minimised", d.log_messages())
        # Armed already: a second minimise arms nothing again.
        d.minimize()
        self.assertEqual([e for e, _ in d.events].count("guard-armed"), 1)

    def test_the_tray_arming_notifies(self):
        d = self.d
        d.verb("tray", "arm")
        self.assertEqual(d.tray_state(), ARMED)
        self.assertEqual(d.notifications(), [{"title": "Corvelle", "body": "已布防，窗口已隐藏"}])

    def test_without_a_tray_host_the_page_is_told_at_start(self):
        for available, env in ((True, {}), (False, {"LIDWARD_HEADLESS_TRAY": "0"})):
            with self.subTest(available=available), Driver(env=env) as d:
                d.invoke("get_armed_status")
                names = [e for e, _ in d.events]
                self.assertEqual("tray-unavailable" in names, not available)
                self.assertEqual("setup: no tray host" in d.log_messages(), not available)


if __name__ == "__main__":
    unittest.main()
