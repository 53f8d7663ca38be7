"""The X server going away while the guard is armed on it: the program either ends with a clear
message or keeps guarding, and never spins the CPU."""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from driver import Driver  # noqa: E402
from e2e_support import Processes, start_xvfb_process  # noqa: E402


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class XServerGoneTest(unittest.TestCase):
    def test_server_gone_while_armed(self):
        procs = Processes()
        self.addCleanup(procs.stop_all)
        xvfb, display = start_xvfb_process(procs, "320x200x24")
        d = Driver(env={"DISPLAY": display}, timeout=20)
        self.addCleanup(d.cleanup)
        d.verb("input", "x11")
        d.verb("clock", "real")
        d.verb("screen", "x11")
        d.invoke("arm_guard")
        time.sleep(3.3)  # past the grace period: polling the server
        xvfb.kill()
        xvfb.wait()
        time.sleep(1.0)
        if d.returncode is None:
            c0 = cpu_seconds(d.proc.pid)
            time.sleep(3.0)
            if d.returncode is None:
                used = cpu_seconds(d.proc.pid) - c0
                self.assertLess(used, 0.3, "%.2f s of CPU in 3 s without a server" % used)
                # Still answering the page.
                self.assertIn(d.invoke("get_armed_status"), (True, False))
                return
        # It ended: with a line in the log that says why.
        self.assertIn("X display connection lost; exiting", d.log_messages(),
                      "the program ended without saying why:\n" + d.stderr[-2000:])


if __name__ == "__main__":
    unittest.main()
