"""What an armed guard costs while nothing happens: the real program on a private Xvfb, armed from
its page, the window hidden, nothing touched for SPAN seconds. Counted from /proc over that span,
summed over every process of ours (the resident, its arming's watchdog, anything else it started)
and each of their threads, read every second (a thread that ends meanwhile keeps what it did
until then): the wake-ups (voluntary context switches: a thread that wakes and sleeps again makes
one; the switches a busy host forces on a running thread are counted apart) and the CPU time
(schedstat), beside a process that only sleeps, 50 ms at a time (the old poll's pace), measured
over the same span.

Output lines for bench/compare:
  armed-quiet wakeups: W per second (PROCESS/THREAD N, ...); preempted P
  armed-quiet cpu: C % of a core; sleep-only process: F % of a core

Usage: armed_quiet.py [BUILD_DIR] [SPAN]   (or LIDWARD_BIN=BUILD_DIR/bin; the sleep-only helper
comes from LIDWARD_SLEEPER, else BUILD_DIR/bin/bench_compare_helpers)
"""

import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
if len(sys.argv) > 1 and "LIDWARD_BIN" not in os.environ:
    os.environ["LIDWARD_BIN"] = os.path.join(os.path.abspath(sys.argv[1]), "bin")
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
sys.path.insert(0, HERE)
import e2e_support as e2e  # noqa: E402
from bench_support import Cleanups, descendants  # noqa: E402

SPAN = float(sys.argv[2]) if len(sys.argv) > 2 else 60.0
GRACE = 3.0
CONFIG = {"disarmPassword": "", "alarmSound": False, "lockWindows": False, "photoSendEmail": False}


def threads(pids):
    """{(pid, tid): (name, voluntary switches, forced switches, CPU ns)} of every thread of
    `pids`."""
    out = {}
    for pid in pids:
        try:
            tids = os.listdir("/proc/%d/task" % pid)
        except OSError:
            continue
        for tid in tids:
            base = "/proc/%d/task/%s/" % (pid, tid)
            try:
                with open(base + "status") as f:
                    status = f.read()
                with open(base + "schedstat") as f:
                    ns = int(f.read().split()[0])
                with open("/proc/%d/comm" % pid) as f:
                    process = f.read().strip()
                with open(base + "comm") as f:
                    name = f.read().strip()
            except (OSError, ValueError, IndexError):
                continue
            voluntary = forced = 0
            for line in status.splitlines():
                if line.startswith("voluntary_ctxt_switches"):
                    voluntary = int(line.split()[1])
                elif line.startswith("nonvoluntary_ctxt_switches"):
                    forced = int(line.split()[1])
            out[(pid, int(tid))] = ("%s/%s" % (process, name), voluntary, forced, ns)
    return out


class Tally:
    """What the threads of some processes did since the first reading, read after reading."""

    def __init__(self, pids_now):
        self.pids_now = pids_now
        self.last = threads(pids_now())
        self.sums = {}  # (pid, tid) -> [name, voluntary, forced, ns]

    def read(self):
        now = threads(self.pids_now())
        for key, (name, voluntary, forced, ns) in now.items():
            # A thread born since the last reading did all it did within the span.
            was = self.last.get(key, (name, 0, 0, 0))
            s = self.sums.setdefault(key, [name, 0, 0, 0])
            s[1] += voluntary - was[1]
            s[2] += forced - was[2]
            s[3] += ns - was[3]
        self.last.update(now)

    def totals(self):
        return (sum(v[1] for v in self.sums.values()), sum(v[2] for v in self.sums.values()),
                sum(v[3] for v in self.sums.values()))

    def who(self):
        return ", ".join("%s %d" % (v[0], v[1]) for v in self.sums.values() if v[1]) or "none"


def main():
    bin_dir = os.environ["LIDWARD_BIN"]
    sleeper = os.environ.get("LIDWARD_SLEEPER", os.path.join(bin_dir, "bench_compare_helpers"))
    c = Cleanups()
    try:
        app = e2e.Lidward(c, config=CONFIG, tray_host=True)
        app.wd.wait_js("return document.getElementById('statusLabel').textContent === '未布防'",
                       10)
        app.x("xdotool", "mousemove", "200", "200")
        app.wd.js("document.getElementById('btnArm').click()")
        armed_at = app.armed_since(0)
        e2e.wait_for(lambda: not app.mapped(), 10, 0.05, "the window to hide")
        # Past the grace period, the page process gone and the arming's first checks done.
        time.sleep(max(0.0, armed_at + GRACE + 2.0 - time.monotonic()))
        floor = subprocess.Popen([sleeper, "--sleep-floor", str(SPAN + 5)])
        c.addCleanup(floor.kill)
        time.sleep(1.0)
        ours = Tally(lambda: [app.proc.pid] + descendants(app.proc.pid))
        sleeping = Tally(lambda: [floor.pid])
        t0 = time.monotonic()
        while time.monotonic() < t0 + SPAN:
            time.sleep(min(1.0, t0 + SPAN - time.monotonic()))
            ours.read()
            sleeping.read()
        wall = time.monotonic() - t0
        woke, forced, ns = ours.totals()
        floor_ns = sleeping.totals()[2]
        alarms = app.log().count("trigger_alarm")
        print("armed-quiet wakeups: %.2f per second (%s); preempted %d%s" % (
            woke / wall, ours.who(), forced,
            "; %d alarm(s) raised!" % alarms if alarms else ""))
        print("armed-quiet cpu: %.4f %% of a core; sleep-only process: %.4f %% of a core" % (
            100.0 * ns / 1e9 / wall, 100.0 * floor_ns / 1e9 / wall))
    finally:
        c.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
