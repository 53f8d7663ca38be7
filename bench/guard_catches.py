"""Which intrusions the guard catches: lidward-headless on the X11 input adapter and real time, on
a private Xvfb, armed without a password at sensitivity 3 (threshold 30 px), one intrusion per
arming made by an XTest client through the server's input path, as a keyboard and a mouse make
them. An intrusion is caught when the monitor's trace gives the alarm's reason within a second
and a half of it; the last rows are movements the follow rule forgives, which must raise nothing.

Output: "guard-catches CASE: caught|missed" per row, then "guard-catches caught A of B, raised
C of D forgiven", for bench/compare.

Usage: guard_catches.py [BUILD_DIR]   (or LIDWARD_BIN=BUILD_DIR/bin)
"""

import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
if len(sys.argv) > 1 and "LIDWARD_BIN" not in os.environ:
    os.environ["LIDWARD_BIN"] = os.path.join(os.path.abspath(sys.argv[1]), "bin")
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tests", "integration"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from xtest import XTest  # noqa: E402
from driver import Driver  # noqa: E402
from e2e_support import Processes, start_xvfb  # noqa: E402

GRACE = 3.0
REASONS = ("鼠标移动检测", "鼠标累计移动检测", "无密码模式，按键触发警报")


def tap(x, name, held=0.0):
    def act():
        x.key_down(name)
        time.sleep(held)
        x.key_up(name)
    return act


def button(x, number):
    return lambda: x.button(number)


def moves(x, steps, dx, gap=0.0):
    def act():
        for _ in range(steps):
            x.move(dx, 0)
            time.sleep(gap)
    return act


def jump_and_back(x):
    def act():
        x.move(40, 0)
        time.sleep(0.005)
        x.move(-40, 0)
    return act


def cases(x):
    """(name, act, should be caught)"""
    return [
        ("key tapped", tap(x, "a"), True),
        ("key held 0.3 s", tap(x, "a", 0.3), True),
        ("Tab", tap(x, "Tab"), True),
        ("Space", tap(x, "space"), True),
        ("button", button(x, 1), True),
        ("wheel step", button(x, 5), True),
        ("jump of 40 px", moves(x, 1, 40), True),
        ("jump of 40 px and back within 5 ms", jump_and_back(x), True),
        ("20 px per 50 ms, twice", moves(x, 2, 20, 0.05), True),
        ("drift of 10 px per 60 ms to 130 px", moves(x, 13, 10, 0.06), True),
        ("drift of 14 px per 60 ms to 140 px", moves(x, 10, 14, 0.06), True),
        ("10 px once", moves(x, 1, 10), False),
        ("jitter of 5 px there and back, 10 times", lambda: [
            (x.move(5, 0), time.sleep(0.03), x.move(-5, 0), time.sleep(0.03)) for _ in range(10)],
         False),
    ]


def main():
    procs = Processes()
    rows = []
    try:
        display = start_xvfb(procs)
        x = XTest(display)
        with Driver(env={"DISPLAY": display}, timeout=30) as d:
            d.verb("input", "x11")
            d.verb("clock", "real")
            for name, act, expected in cases(x):
                x.warp(400, 400)
                d.invoke("arm_guard")
                time.sleep(GRACE + 0.3)
                seen_before = len(d.stderr)
                act()
                deadline = time.monotonic() + 1.5
                caught = False
                while time.monotonic() < deadline and not caught:
                    caught = any(r in d.stderr[seen_before:] for r in REASONS)
                    time.sleep(0.02)
                rows.append((name, caught, expected))
                d.invoke("disarm_guard", {})
                time.sleep(0.2)
        x.close()
    finally:
        procs.stop_all()
    for name, caught, _ in rows:
        print("guard-catches %s: %s" % (name, "caught" if caught else "missed"))
    should = [r for r in rows if r[2]]
    forgiven = [r for r in rows if not r[2]]
    print("guard-catches caught %d of %d, raised %d of %d forgiven" % (
        sum(r[1] for r in should), len(should), sum(r[1] for r in forgiven), len(forgiven)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
