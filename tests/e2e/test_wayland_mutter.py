"""The guard on headless mutter (wayland_guard.py has the tests): GNOME's idle monitor is the
activity signal, and no portal gives screenshots (GNOME's wants gnome-shell). A machine where
mutter cannot start skips them all, saying why."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wayland_guard  # noqa: E402
import wayland_support as wl  # noqa: E402


class MutterGuard(wayland_guard.WaylandGuard, unittest.TestCase):
    compositor = wl.Mutter
    activity_signals = ("org.gnome.Mutter.IdleMonitor",)
    screenshot_state = "warning"
    decoy = "dark"


if __name__ == "__main__":
    unittest.main()
