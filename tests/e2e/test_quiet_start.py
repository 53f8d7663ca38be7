"""A normal start under an XEmbed tray host, an alarm that beeps on a machine without sound, and
a start without a session bus: the terminal stays clear of the toolkit's known noise and of the
sound and tray libraries'."""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_support as e2e  # noqa: E402

GRACE = 3.0
NOISE = ("Gdk-CRITICAL", "gdk_window_thaw_toplevel_updates", "ALSA lib",
         "Disabled hardware acceleration")


class QuietStartTest(unittest.TestCase):
    def setUp(self):
        e2e.require_tools("trayer")

    def test_stderr_carries_no_known_noise(self):
        app = e2e.Lidward(self, config={"alarmSound": True, "lockWindows": False},
                          tray_host=True)
        e2e.wait_for(app.tray_icon, 10, 0.1, "the tray icon")
        # Whether the toolkit's message comes depends on the tray host's timing; when it does, it
        # goes to the log only (the filter itself is proven by the unit tests).

        app.x("xdotool", "mousemove", "200", "200")
        app.wd.js("document.getElementById('btnArm').click()")
        e2e.wait_for(lambda: "emitting guard-armed" in app.log(), 10, 0.05, "the guard armed")
        time.sleep(GRACE + 0.5)  # counted from the arming, which the log line follows
        app.x("xdotool", "mousemove", "900", "700")
        # Each beep tried the desktop's sound first, and with no sound card fell back to the bell.
        e2e.wait_for(lambda: app.bells.count() >= 3, 30, 0.1, "three beeps")

        err = app.stderr()
        for noise in NOISE:
            self.assertNotIn(noise, err)
        self.assertIsNone(app.proc.poll())

    def test_no_session_bus_says_nothing_on_the_terminal(self):
        # A desktop that runs no session bus: the tray falls back to XEmbed on its own.
        app = e2e.Lidward(self, config={}, tray_host=True, extra_env={
            "DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent/lidward-no-bus"})
        e2e.wait_for(app.tray_icon, 10, 0.1, "the tray icon")
        e2e.wait_for(lambda: "session bus" in app.log(), 10, 0.1, "the missing bus in the log")
        err = app.stderr()
        self.assertNotIn("session bus", err)
        self.assertNotIn("deprecated", err)
        self.assertIsNone(app.proc.poll())


if __name__ == "__main__":
    unittest.main()
