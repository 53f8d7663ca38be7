"""The alarm's latency end to end: the real program on a private Xvfb, armed without a password,
a real pointer move by xdotool, until the page has drawn the alarm screen, seen from the page's
own clock. The program runs at debug level (LIDWARD_DEBUG=1): its "alarm-trace" lines in
debug.log give the parts on the monotonic clock, and the alarm event's script notes on the
page's clock (performance.timeOrigin + performance.now(), comparable with CLOCK_REALTIME) when its
handlers had run and when the next frame had been drawn. The webcam script fails fast (no
camera: LIDWARD_CAMERA_SOURCE names no file), so the photo is the screenshot.

Three ways, ROUNDS alarms each (armed anew for every one), medians printed:
  shown   the window shown again from the tray after arming, so the page sees the alarm live
  hidden  the alarm raised with the window hidden, then the window shown from the tray; measured
          from the show (the tray item chosen; the page process started, in the split program)
          to the alarm screen drawn
  lock    the window hidden, 锁屏 on, a fake locker first on PATH (loginctl, recording the wall
          clock of its call): from the pointer move to the locker's call

Output: one line per figure, "alarm-latency WAY PART MEDIAN_MS (runs: ...)", for bench/compare.

Usage: alarm_latency.py [BUILD_DIR] [ROUNDS] [WAYS]   (or LIDWARD_BIN=BUILD_DIR/bin; WAYS: a
comma-separated choice of shown, hidden, lock)
"""

import os
import random
import re
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
if len(sys.argv) > 1 and "LIDWARD_BIN" not in os.environ:
    os.environ["LIDWARD_BIN"] = os.path.join(os.path.abspath(sys.argv[1]), "bin")
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import e2e_support as e2e  # noqa: E402

ROUNDS = int(sys.argv[2]) if len(sys.argv) > 2 else 10
GRACE = 3.0
TRACE = re.compile(r"alarm-trace (\d+) (\S+) (\d+\.\d+)")
CONFIG = {"disarmPassword": "", "alarmSound": False, "lockWindows": False, "sensitivity": 3,
          "photoSendEmail": False}
ENV = {"LIDWARD_DEBUG": "1", "LIDWARD_CAMERA_SOURCE": "/nonexistent/camera.mp4"}
PAGE_TRACE = "return window.__LIDWARD_ALARM_TRACE__ || []"
# The page places the photo after the alarm screen's first frame: when it has been drawn.
PHOTO_WATCH = ("const img=document.getElementById('intruderPhoto');window.__photoDrawn=null;"
               "img.addEventListener('load',()=>requestAnimationFrame(()=>setTimeout(()=>{"
               "window.__photoDrawn=performance.timeOrigin+performance.now();},0)),{once:true});")


class Cleanups:
    def __init__(self):
        self.fns = []

    def addCleanup(self, fn, *args):  # noqa: N802 (the unittest name the helper expects)
        self.fns.append((fn, args))

    def run(self):
        while self.fns:
            fn, args = self.fns.pop()
            fn(*args)


def realtime_offset():
    """CLOCK_REALTIME - CLOCK_MONOTONIC in ms, to put the page's clock on the trace's."""
    best = None
    for _ in range(5):
        m0 = time.monotonic()
        r = time.time()
        m1 = time.monotonic()
        if best is None or m1 - m0 < best[0]:
            best = (m1 - m0, r * 1000.0 - (m0 + m1) / 2 * 1000.0)
    return best[1]


def trace_of(app, alarm_id):
    """{part: monotonic ms} of one alarm; the first line of a part counts."""
    parts = {}
    for m in TRACE.finditer(app.log()):
        if int(m.group(1)) == alarm_id:
            parts.setdefault(m.group(2), float(m.group(3)))
    return parts


def alarm_ids(app):
    return sorted({int(m.group(1)) for m in TRACE.finditer(app.log())})


def page_record(app, alarm_id, timeout=15):
    def seen():
        try:
            for e in app.wd.js(PAGE_TRACE):
                if e.get("id") == alarm_id and "drawn" in e:
                    return e
        except e2e.PageGone:
            return None
        return None
    return e2e.wait_for(seen, timeout, 0.05, "alarm %d drawn in the page" % alarm_id)


def armed(app):
    """Arms from the page; answers the monotonic time the monitor started, about."""
    app.x("xdotool", "mousemove", "200", "200")
    app.wd.js("document.getElementById('btnArm').click()")
    e2e.wait_for(lambda: "emitting guard-armed" in app.log()[app.log_mark:], 10, 0.01,
                 "the arming")
    at = time.monotonic()
    e2e.wait_for(lambda: not app.mapped(), 10, 0.02, "the window to hide")
    return at


def page_back(app):
    e2e.wait_for(app.mapped, 10, 0.02, "the window to come back")
    app.wd.wait_js("return document.readyState === 'complete' && !!window.__SHELL_INTERNALS__",
                   15, "the page")


def disarmed(app):
    r = app.invoke("disarm_guard", {})
    if "error" in r:
        raise RuntimeError("disarm failed: %s" % r)
    app.wd.wait_js("return document.getElementById('statusLabel').textContent === '未布防' && "
                   "document.getElementById('lockOverlay').classList.contains('hidden')", 10,
                   "the disarmed page")
    app.log_mark = len(app.log())


def new_alarm(app, before):
    ids = e2e.wait_for(lambda: [i for i in alarm_ids(app) if i not in before], 15, 0.02,
                       "the alarm's trace")
    return ids[0]


def move_intruder(app):
    """The intruder's move, at a random point of the monitor's 50 ms poll cycle; answers when
    xdotool had made it (the server has the new position by the time the tool returns). A
    relative move comes through the server's input path as a mouse's does (a warp would not:
    the guard sees one within the second)."""
    where = dict(kv.split(":") for kv in app.x("xdotool", "getmouselocation").split()[:2])
    dx = "300" if int(where["x"]) < 960 else "-300"
    dy = "200" if int(where["y"]) < 540 else "-200"
    time.sleep(random.uniform(0.0, 0.05))
    app.x("xdotool", "mousemove_relative", "--", dx, dy)
    return time.monotonic() * 1000.0


def round_shown(app):
    armed_at = armed(app)
    app.tray("show")
    page_back(app)
    app.wd.wait_js("return document.getElementById('statusLabel').textContent === '已布防'", 10)
    time.sleep(max(0.0, armed_at + GRACE + 0.5 - time.monotonic()))
    before = alarm_ids(app)
    app.wd.js(PHOTO_WATCH)
    moved = move_intruder(app)
    alarm_id = new_alarm(app, before)
    page = page_record(app, alarm_id)
    photo = e2e.wait_for(lambda: app.wd.js("return window.__photoDrawn"), 15, 0.05,
                         "the photo drawn")
    e2e.wait_for(lambda: "emit-end" in trace_of(app, alarm_id), 10, 0.05, "the emit's end")
    t = trace_of(app, alarm_id)
    off = realtime_offset()
    drawn, ran, frame = page["drawn"] - off, page["ran"] - off, page["frame"] - off
    photo -= off
    webcam = t["webcam-end"] - t["webcam-start"] if "webcam-start" in t else 0.0
    f = {
        "poll wait": t["poll"] - moved,
        "poll interval": t["poll"] - t["poll-before"],
        "poll to alarm start": t["alarm-start"] - t["poll"],
        "settings read": t["config-read"] - t["alarm-start"],
        "webcam script run": webcam,
        "capture": t["capture-end"] - t["capture-start"],
        "file write": t["write-end"] - t["write-start"],
        "data URL": t["data-url-end"] - t["data-url-start"],
        "screen data URL, beside the webcam script":
            t["screen-url-end"] - t["screen-url-start"] if "screen-url-end" in t else 0.0,
        "event script built": t["script-built"] - t["emit-start"],
        "event delivery": t["evaluate"] - t["emit-start"],
        "event run in page": ran - t["evaluate"],
        "page render": drawn - ran,
        "until the frame": frame - ran,
        "all but the webcam script": drawn - moved - webcam,
        "guard-triggered to alarm drawn": drawn - t["emit-start"],
        "guard-triggered to photo drawn": photo - t["emit-start"],
        "all but the webcam script, photo drawn": photo - moved - webcam,
    }
    if "entered" in page:  # a build whose page notes when the event's function began
        f["event into the page's script"] = page["entered"] - off - t["evaluate"]
        f["event handlers"] = ran - (page["entered"] - off)
    disarmed(app)
    return f


def round_hidden(app, split):
    armed_at = armed(app)
    if split:
        e2e.wait_for(lambda: "lidward-page" not in children_names(app.proc.pid), 10, 0.05,
                     "the page process to end")
    time.sleep(max(0.0, armed_at + GRACE + 0.5 - time.monotonic()))
    before = alarm_ids(app)
    move_intruder(app)
    alarm_id = new_alarm(app, before)
    e2e.wait_for(lambda: "emit-end" in trace_of(app, alarm_id), 10, 0.05, "the alarm's event")
    time.sleep(0.5)
    app.tray("show")
    shown = time.monotonic() * 1000.0  # the tray item has been chosen
    page_back(app)
    page = page_record(app, alarm_id)
    t = trace_of(app, alarm_id)
    off = realtime_offset()
    drawn = page["drawn"] - off
    f = {"tray item chosen to alarm drawn": drawn - shown}
    if "page-start" in t:
        f["page process started to alarm drawn"] = drawn - t["page-start"]
        f["page process started to page loaded"] = t["page-loaded"] - t["page-start"]
        f["page loaded to event run"] = page["ran"] - off - t["page-loaded"]
        f["page loaded to alarm drawn"] = drawn - t["page-loaded"]
    disarmed(app)
    return f


def round_lock(app, split, locker):
    armed_at = armed(app)
    if split:
        e2e.wait_for(lambda: "lidward-page" not in children_names(app.proc.pid), 10, 0.05,
                     "the page process to end")
    time.sleep(max(0.0, armed_at + GRACE + 0.5 - time.monotonic()))
    before = alarm_ids(app)
    calls = len(locker.timed_calls())
    move_intruder(app)
    moved = time.time() * 1000.0  # the wall clock the locker records by
    moved_mono = time.monotonic() * 1000.0
    alarm_id = new_alarm(app, before)
    called = e2e.wait_for(lambda: locker.timed_calls()[calls:], 10, 0.01, "the locker's call")
    e2e.wait_for(lambda: "lock-end" in trace_of(app, alarm_id), 10, 0.02, "the lock's end")
    t = trace_of(app, alarm_id)
    f = {
        "pointer move to the locker's call": called[0][0] * 1000.0 - moved,
        "poll wait": t["poll"] - moved_mono,
        "poll to the lock's start": t["lock-start"] - t["poll"],
        "capture": t["capture-end"] - t["capture-start"],
        "the locker's run (loginctl)": t["lock-end"] - t["lock-start"],
    }
    e2e.wait_for(lambda: "emit-end" in trace_of(app, alarm_id), 15, 0.05, "the alarm's event")
    app.tray("show")
    page_back(app)
    disarmed(app)
    return f


def children_names(pid):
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
            out.append(stat[stat.index("(") + 1:stat.rindex(")")])
    return out


def run(way):
    c = Cleanups()
    try:
        config, env, locker = CONFIG, ENV, None
        if way == "lock":
            locker = e2e.FakeLocker(c)
            config = dict(CONFIG, lockWindows=True)
            env = dict(ENV, **locker.env)
        app = e2e.Lidward(c, config=config, tray_host=True, extra_env=env)
        app.wd.wait_js("return document.getElementById('statusLabel').textContent === '未布防'",
                       10)
        app.log_mark = len(app.log())
        split = os.access(os.path.join(e2e.BIN, "lidward-page"), os.X_OK)
        rounds = []
        for _ in range(ROUNDS):
            if way == "shown":
                rounds.append(round_shown(app))
            elif way == "hidden":
                rounds.append(round_hidden(app, split))
            else:
                rounds.append(round_lock(app, split, locker))
        return rounds
    finally:
        c.run()


def main():
    e2e.require_tools("trayer")
    ways = sys.argv[3].split(",") if len(sys.argv) > 3 else ["shown", "hidden", "lock"]
    for way in ways:
        rounds = run(way)
        for part in rounds[0]:
            runs = [r[part] for r in rounds if part in r]
            print("alarm-latency %s %s: %.1f ms (runs: %s)" %
                  (way, part, statistics.median(runs), ", ".join("%.1f" % v for v in runs)))
        sys.stdout.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main())
