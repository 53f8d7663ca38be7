"""The guard on headless sway (wayland_guard.py has the tests). A machine where sway cannot start
skips them all, saying why."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_support as e2e  # noqa: E402
import wayland_guard  # noqa: E402
import wayland_support as wl  # noqa: E402


class SwayGuard(wayland_guard.WaylandGuard, unittest.TestCase):
    compositor = wl.Sway
    # sway 1.7 (wlroots 0.15, Debian 12) has the older protocol alone, sway 1.9 on the newer.
    activity_signals = ("ext-idle-notify-v1", "org_kde_kwin_idle")
    screenshot_state = "ok"
    decoy = "the decoy screenshot on it"

    # sway alone adds an output headless.
    def test_an_output_come_or_gone_alarms(self):
        app = wl.WaylandLidward(self, self.c)
        app.arm()
        self.c.add_output()
        e2e.wait_for(lambda: app.alarms() > 0, 10, 0.05, "the alarm")
        self.assertIn("显示器接入或移除", app.stderr())
        # The new output has its surface too.
        e2e.wait_for(lambda: "armed surface up on 2 output(s)" in app.log(), 10, 0.05,
                     "the surface on both outputs")


if __name__ == "__main__":
    unittest.main()
