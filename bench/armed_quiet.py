"""What an armed guard costs while nothing happens: the real program on a private Xvfb, armed from
its page, the window hidden, nothing touched for SPAN seconds. Counted from /proc over that span,
summed over every process of ours (the resident, its arming's watchdog, anything else it started)
and each of their threads: the context switches (a thread that wakes and sleeps again is one)
and the CPU time (schedstat), beside a process that only sleeps, 50 ms at a time (the old poll's
pace), measured over the same span.

Output lines for bench/compare:
  armed-quiet wakeups: W per second (PROCESS/THREAD N, ...)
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
import e2e_support as e2e  # noqa: E402

SPAN = float(sys.argv[2]) if len(sys.argv) > 2 else 60.0
GRACE = 3.0
CONFIG = {"disarmPassword": "", "alarmSound": False, "lockWindows": False, "photoSendEmail": False}


class Cleanups:
    def __init__(self):
        self.fns = []

    def addCleanup(self, fn, *args):  # noqa: N802 (the unittest name the helper expects)
        self.fns.append((fn, args))

    def run(self):
        while self.fns:
            fn, args = self.fns.pop()
            fn(*args)


def descendants(pid):
    out = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
        except OSError:
            continue
        if int(stat.rsplit(")", 1)[1].split()[1]) == pid:
            out.append(int(entry))
            out.extend(descendants(int(entry)))
    return out


def threads(pids):
    """{(pid, tid): (name, context switches, CPU ns)} of every thread of `pids`."""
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
            switches = 0
            for line in status.splitlines():
                if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                    switches += int(line.split()[1])
            out[(pid, int(tid))] = ("%s/%s" % (process, name), switches, ns)
    return out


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
        pids = [app.proc.pid] + descendants(app.proc.pid)
        before, floor_before, t0 = threads(pids), threads([floor.pid]), time.monotonic()
        time.sleep(SPAN)
        pids = sorted(set(pids + descendants(app.proc.pid)))
        after, floor_after, t1 = threads(pids), threads([floor.pid]), time.monotonic()
        wall = t1 - t0
        woke = []
        total_switches = 0
        total_ns = 0
        for key, (name, switches, ns) in after.items():
            s0, n0 = before.get(key, (name, 0, 0))[1:]
            total_switches += switches - s0
            total_ns += ns - n0
            if switches - s0:
                woke.append("%s %d" % (name, switches - s0))
        floor_ns = sum(v[2] - floor_before.get(k, v)[2] for k, v in floor_after.items())
        alarms = app.log().count("trigger_alarm")
        print("armed-quiet wakeups: %.2f per second (%s)%s" % (
            total_switches / wall, ", ".join(woke) or "none",
            "; %d alarm(s) raised!" % alarms if alarms else ""))
        print("armed-quiet cpu: %.4f %% of a core; sleep-only process: %.4f %% of a core" % (
            100.0 * total_ns / 1e9 / wall, 100.0 * floor_ns / 1e9 / wall))
    finally:
        c.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
