"""Alarms while the window is hidden, with the real program on a private Xvfb: armed once from the
page, then a pointer move by xdotool at each end of the spacing between alarms, ALARMS alarms in
all (the webcam script failing fast, so each photo is the 6 MB screenshot). Then:

  memory  the proportional memory (PSS) of every process of ours, armed and hidden after the last
          alarm, once its scripts have ended
  photo   the window shown from the tray: a fresh page takes in what waited for it; from the
          alarm screen drawn to the photo drawn, on the page's clock

Output lines for bench/compare: "hidden-alarms pss after N alarms: MiB (PROCESS MiB, ...)" and
"hidden-alarms photo after the alarm screen: MS ms" (or "... photo: not seen").

Usage: hidden_alarms.py [BUILD_DIR] [ALARMS]   (or LIDWARD_BIN=BUILD_DIR/bin)
"""

import os
import re
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
if len(sys.argv) > 1 and "LIDWARD_BIN" not in os.environ:
    os.environ["LIDWARD_BIN"] = os.path.join(os.path.abspath(sys.argv[1]), "bin")
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
sys.path.insert(0, HERE)
import e2e_support as e2e  # noqa: E402
from bench_support import PHOTO_SEEN, Cleanups, command_name, descendants, memory_kib  # noqa: E402

ALARMS = int(sys.argv[2]) if len(sys.argv) > 2 else 10
GRACE = 3.0
SPACING = 30.0  # the guard's spacing between the alarms of one arming
TRACE = re.compile(r"alarm-trace (\d+) (\S+) (\d+\.\d+)")
CONFIG = {"disarmPassword": "", "alarmSound": False, "lockWindows": False, "sensitivity": 3,
          "photoSendEmail": False}
ENV = {"LIDWARD_DEBUG": "1", "LIDWARD_CAMERA_SOURCE": "/nonexistent/camera.mp4"}


def alarm_ids(app):
    return sorted({int(m.group(1)) for m in TRACE.finditer(app.log())})


def ended(app, alarm_id):
    return any(int(m.group(1)) == alarm_id and m.group(2) == "emit-end"
               for m in TRACE.finditer(app.log()))


def move_intruder(app):
    where = dict(kv.split(":") for kv in app.x("xdotool", "getmouselocation").split()[:2])
    dx = "300" if int(where["x"]) < 960 else "-300"
    dy = "200" if int(where["y"]) < 540 else "-200"
    app.x("xdotool", "mousemove_relative", "--", dx, dy)


def main():
    e2e.require_tools("trayer")
    c = Cleanups()
    try:
        app = e2e.Lidward(c, config=CONFIG, tray_host=True, extra_env=ENV)
        app.wd.wait_js("return document.getElementById('statusLabel').textContent === '未布防'",
                       10)
        app.x("xdotool", "mousemove", "200", "200")
        app.wd.js("document.getElementById('btnArm').click()")
        armed_at = app.armed_since(0)
        e2e.wait_for(lambda: not app.mapped(), 10, 0.05, "the window to hide")
        next_at = armed_at + GRACE + 0.5
        last = None
        for _ in range(ALARMS):
            time.sleep(max(0.0, next_at - time.monotonic()))
            before = alarm_ids(app)
            move_intruder(app)
            alarm_id = e2e.wait_for(lambda: [i for i in alarm_ids(app) if i not in before], 20,
                                    0.02, "the alarm's trace")[0]
            e2e.wait_for(lambda: ended(app, alarm_id), 20, 0.05, "the alarm's event")
            last = alarm_id
            next_at = time.monotonic() + SPACING + 0.3
        # The webcam scripts and their interpreters have ended by now; only ours are counted.
        time.sleep(2.0)
        procs = [(command_name(p), memory_kib(p, "Pss"))
                 for p in [app.proc.pid] + descendants(app.proc.pid)]
        total = sum(kib for _, kib in procs) / 1024
        print("hidden-alarms pss after %d alarms: %.1f MiB (%s)" % (
            ALARMS, total, ", ".join("%s %.1f MiB" % (n, k / 1024) for n, k in procs)))
        sys.stdout.flush()

        if last is None:
            return 0
        app.tray("show")
        e2e.wait_for(app.mapped, 10, 0.02, "the window to come back")
        app.wd.wait_js("return document.readyState === 'complete' && "
                       "!!window.__SHELL_INTERNALS__", 15, "the page")
        app.wd.js(PHOTO_SEEN)
        record = e2e.wait_for(lambda: next((e for e in (app.wd.js(
            "return window.__LIDWARD_ALARM_TRACE__ || []") or [])
            if e.get("id") == last and "drawn" in e), None), 15, 0.05, "the alarm screen")
        try:
            photo = e2e.wait_for(lambda: app.wd.js(PHOTO_SEEN), 10, 0.02, "the photo")
            print("hidden-alarms photo after the alarm screen: %.1f ms" %
                  (photo - record["drawn"]))
        except AssertionError:
            print("hidden-alarms photo: not seen")
    finally:
        c.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
