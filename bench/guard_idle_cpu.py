"""Idle cost of the guard: lidward-headless armed on the X11 input adapter and real time, with no
input, on a private Xvfb. Prints the CPU share of one core over 10 s, beside the same program
disarmed over the same span as the baseline.

Usage: guard_idle_cpu.py [BUILD_DIR]   (or LIDWARD_BIN=BUILD_DIR/bin)
"""

import glob
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
if len(sys.argv) > 1 and "LIDWARD_BIN" not in os.environ:
    os.environ["LIDWARD_BIN"] = os.path.join(os.path.abspath(sys.argv[1]), "bin")
sys.path.insert(0, os.path.join(HERE, "..", "tests", "integration"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from driver import Driver  # noqa: E402
from e2e_support import Processes, start_xvfb  # noqa: E402

SPAN = 10.0
LIMIT = 0.25  # per cent of one core


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    # utime and stime are fields 14 and 15 of the whole line; here 12 and 13 after the name.
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def run_ns(pid):
    """CPU time of all threads in nanoseconds (schedstat): finer than the clock ticks of stat."""
    total = 0
    for f in glob.glob("/proc/%d/task/*/schedstat" % pid):
        try:
            with open(f) as fh:
                total += int(fh.read().split()[0])
        except (OSError, ValueError, IndexError):
            pass
    return total


def share(pid, span):
    """(per cent from stat utime+stime, per cent from schedstat) of one core over span."""
    c0, n0, t0 = cpu_seconds(pid), run_ns(pid), time.monotonic()
    time.sleep(span)
    c1, n1, t1 = cpu_seconds(pid), run_ns(pid), time.monotonic()
    wall = t1 - t0
    return 100.0 * (c1 - c0) / wall, 100.0 * (n1 - n0) / 1e9 / wall


def main():
    procs = Processes()
    try:
        display = start_xvfb(procs)
        with Driver(env={"DISPLAY": display}) as d:
            d.verb("input", "x11")
            d.verb("clock", "real")
            baseline = share(d.proc.pid, SPAN)
            d.invoke("arm_guard")
            time.sleep(3.5)  # past the grace period: polling
            armed = share(d.proc.pid, SPAN)
            alarms = [e for e, _ in d.events].count("guard-triggered")
            d.invoke("disarm_guard", {})
    finally:
        procs.stop_all()
    tick = 100.0 / os.sysconf("SC_CLK_TCK") / SPAN
    print("guard idle CPU over %.0f s, per cent of one core (stat utime+stime, resolution %.2f; "
          "schedstat):" % (SPAN, tick))
    print("  disarmed (baseline)   %.3f  %.3f" % baseline)
    print("  armed, X11, no input  %.3f  %.3f   limit %.2f%s" % (
        armed + (LIMIT, "" if alarms == 0 else "; %d alarm(s) raised!" % alarms)))
    return 0 if armed[1] <= LIMIT and alarms == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
