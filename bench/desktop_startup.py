"""The desktop program on a private Xvfb: time from start to the control page loaded (the page's
first command reaching the core), median of 7 starts (each beside one of another build, in turn,
when LIDWARD_STARTUP_BESIDE names its bin folder), beside the time to the window being mapped
as the baseline of the same runs; then the resident memory of the whole program (the main process,
the page process and WebKit's helper processes while they exist) while armed: 4 s after arming,
and process by process 60 s after arming, the window hidden all along; and process by process
with the window shown, disarmed, 10 s after the page loaded.

Usage: desktop_startup.py [BUILD_DIR]   (or LIDWARD_BIN=BUILD_DIR/bin)
"""

import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
if len(sys.argv) > 1 and "LIDWARD_BIN" not in os.environ:
    os.environ["LIDWARD_BIN"] = os.path.join(os.path.abspath(sys.argv[1]), "bin")
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
sys.path.insert(0, HERE)
import e2e_support as e2e  # noqa: E402
from bench_support import Cleanups, command_name, memory_kib  # noqa: E402
from bench_support import descendants as children  # noqa: E402

OWN = (e2e.BIN, e2e.PROGRAM)

RUNS = 7
# Another build's bin folder (LIDWARD_STARTUP_BESIDE): its starts alternate with ours.
BESIDE = os.environ.get("LIDWARD_STARTUP_BESIDE")
GOAL = 1.0  # seconds to the page loaded
SETTLED = 60.0  # seconds after arming for the per-process figures
SHOWN_SETTLED = 10.0  # seconds after the page loaded for the shown figures


def one_start(bin_dir=None):
    c = Cleanups()
    if bin_dir:
        e2e.BIN, e2e.PROGRAM = bin_dir, os.path.join(bin_dir, "lidward")
    try:
        app = e2e.Lidward(c, config={}, driver=False, automation=False)
        mapped = time.monotonic() - app.started
        loaded = e2e.wait_for(lambda: "get_armed_status called" in app.log() and
                              time.monotonic(), 20, 0.005, "the page") - app.started
        return mapped, loaded
    finally:
        c.run()
        e2e.BIN, e2e.PROGRAM = OWN


def started_with_page(c):
    """The program as on a desktop, with a tray host, once its page has loaded."""
    app = e2e.Lidward(c, config={"alarmSound": False, "lockWindows": False},
                      driver=False, automation=False, tray_host=True)
    e2e.wait_for(lambda: "get_armed_status called" in app.log(), 20, 0.02, "the page")
    return app


def pss_by_process(app):
    return [(command_name(p), p, memory_kib(p, "Pss"))
            for p in [app.proc.pid] + children(app.proc.pid)]


def armed_memory():
    c = Cleanups()
    try:
        # With a tray host: without one the page's notice moves the arm button.
        app = started_with_page(c)
        time.sleep(0.5)
        info = app.info()
        x = int(info["Absolute upper-left X"]) + 240
        y = int(info["Absolute upper-left Y"]) + 209  # the arm button
        app.x("xdotool", "mousemove", str(x), str(y), "click", "1")
        e2e.wait_for(lambda: not app.mapped(), 10, 0.05, "arming")
        time.sleep(4.0)  # past the grace period: the monitor is polling
        armed_at = time.monotonic() - 4.0
        pids = [app.proc.pid] + children(app.proc.pid)
        rss = sum(memory_kib(p, "VmRSS") for p in pids)
        pss = sum(memory_kib(p, "Pss") for p in pids)
        main_rss = memory_kib(app.proc.pid, "VmRSS")
        time.sleep(max(0.0, armed_at + SETTLED - time.monotonic()))
        return len(pids), rss, pss, main_rss, pss_by_process(app)
    finally:
        c.run()


def shown_memory():
    """[(name, pid, PSS KiB)] of every process of ours, disarmed with the window shown."""
    c = Cleanups()
    try:
        app = started_with_page(c)
        time.sleep(SHOWN_SETTLED)
        return pss_by_process(app)
    finally:
        c.run()


def print_census(head, procs):
    print("%s: %d processes, proportional %.1f MiB in all: %s" %
          (head, len(procs), sum(p[2] for p in procs) / 1024,
           ", ".join("%s %.1f MiB" % (name, kib / 1024) for name, _, kib in procs)))


def main():
    e2e.require_tools()
    if BESIDE:
        # Turn about with the other build, so that both see the same machine: start times here
        # drift by a tenth of a second over minutes.
        runs, beside = [], []
        for i in range(RUNS):
            for which in ((None, BESIDE) if i % 2 == 0 else (BESIDE, None)):
                (beside if which else runs).append(one_start(which))
        print("beside %s: start to page loaded: median %.3f s; runs: %s" %
              (BESIDE, statistics.median(r[1] for r in beside),
               ", ".join("%.3f" % r[1] for r in beside)))
    else:
        runs = [one_start() for _ in range(RUNS)]
    mapped = statistics.median(r[0] for r in runs)
    loaded = statistics.median(r[1] for r in runs)
    print("start to window mapped (baseline): median %.3f s; start to page loaded: median "
          "%.3f s (goal <= %.1f s; ratio %.2f); runs: %s" %
          (mapped, loaded, GOAL, loaded / mapped if mapped else 0.0,
           ", ".join("%.3f" % r[1] for r in runs)))
    n, rss, pss, main_rss, late = armed_memory()
    print("armed: %d processes, resident %.1f MiB in all (proportional %.1f MiB), main process "
          "%.1f MiB" % (n, rss / 1024, pss / 1024, main_rss / 1024))
    print_census("armed %.0f s, hidden" % SETTLED, late)
    print_census("shown %.0f s, disarmed" % SHOWN_SETTLED, shown_memory())
    return 0 if loaded <= GOAL else 1


if __name__ == "__main__":
    sys.exit(main())
