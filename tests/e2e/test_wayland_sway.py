"""The guard on headless sway (wayland_guard.py has the tests). A machine where sway cannot start
skips them all, saying why."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wayland_guard  # noqa: E402
import wayland_support as wl  # noqa: E402


class SwayGuard(wayland_guard.WaylandGuard, unittest.TestCase):
    compositor = wl.Sway
    activity_signal = "org_kde_kwin_idle"  # sway 1.7 (wlroots 0.15) has no ext-idle-notify-v1
    screenshot_state = "ok"
    decoy = "the decoy screenshot on it"


if __name__ == "__main__":
    unittest.main()
