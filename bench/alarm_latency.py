"""The alarm's latency end to end: the real program on a private Xvfb, armed without a password,
a real pointer move by xdotool, until the page has drawn the alarm screen, seen from the page's
own clock. The program runs at debug level (LIDWARD_DEBUG=1): its "alarm-trace" lines in
debug.log give the parts on the monotonic clock, and the alarm event's script notes on the
page's clock (performance.timeOrigin + performance.now(), comparable with CLOCK_REALTIME) when its
handlers had run and when the next frame had been drawn. The webcam script fails fast (no
camera: LIDWARD_CAMERA_SOURCE names no file), so the photo is the screenshot.

Four ways, ROUNDS alarms each (armed anew for every one), medians printed:
  shown   the window shown again from the tray after arming, so the page sees the alarm live
  hidden  the alarm raised with the window hidden, then the window shown from the tray; measured
          from the show (the tray item chosen; the page process started, in the split program)
          to the alarm screen drawn, and on to the photo drawn
  lock    the window hidden, 锁屏 on, a fake locker first on PATH (loginctl, recording the wall
          clock of its call): from the pointer move to the locker's call
  key     the window hidden, a key pressed instead of a pointer move
The intruder's move and key come from an XTest client of the script's own, timed when the server
has taken them (its round trip back): "intrusion to alarm start" is the guard's own latency,
pooled over the lock and key ways in one more line ("xtest intrusion to alarm start").

Output: one line per figure, "alarm-latency WAY PART MEDIAN_MS (runs: ...)", for bench/compare.

Usage: alarm_latency.py [BUILD_DIR] [ROUNDS] [WAYS]   (or LIDWARD_BIN=BUILD_DIR/bin; WAYS: a
comma-separated choice of shown, hidden, lock, key)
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
sys.path.insert(0, HERE)
import e2e_support as e2e  # noqa: E402
from xtest import XTest  # noqa: E402
from bench_support import PHOTO_SEEN, Cleanups, command_name, descendants  # noqa: E402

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
    """The intruder's move, at a random point of a 50 ms poll cycle (today's build polls); answers
    when the server has it. A relative move comes through the server's input path as a mouse's
    does (a warp would not: the guard sees one at a later look)."""
    where = dict(kv.split(":") for kv in app.x("xdotool", "getmouselocation").split()[:2])
    dx = 300 if int(where["x"]) < 960 else -300
    dy = 200 if int(where["y"]) < 540 else -200
    time.sleep(random.uniform(0.0, 0.05))
    return app.xtest.move(dx, dy)


def press_intruder_key(app):
    """A key the intruder presses, at a random point of a poll cycle; answers when the server has
    the press."""
    time.sleep(random.uniform(0.0, 0.05))
    return app.xtest.key("q")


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
        "intrusion to alarm start": t["alarm-start"] - moved,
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


def armed_hidden(app, split):
    """Armed, the page process gone where it goes, the grace period over: the intruder may come."""
    armed_at = armed(app)
    if split:
        e2e.wait_for(lambda: "lidward-page" not in
                     [command_name(p) for p in descendants(app.proc.pid)], 10, 0.05,
                     "the page process to end")
    time.sleep(max(0.0, armed_at + GRACE + 0.5 - time.monotonic()))


def round_hidden(app, split):
    armed_hidden(app, split)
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
    try:
        photo = e2e.wait_for(lambda: app.wd.js(PHOTO_SEEN), 10, 0.02, "the photo drawn")
        f["alarm drawn to photo drawn"] = photo - page["drawn"]
    except AssertionError:
        pass
    if "page-start" in t:
        f["page process started to alarm drawn"] = drawn - t["page-start"]
        f["page process started to page loaded"] = t["page-loaded"] - t["page-start"]
        f["page loaded to event run"] = page["ran"] - off - t["page-loaded"]
        f["page loaded to alarm drawn"] = drawn - t["page-loaded"]
    disarmed(app)
    return f


def round_lock(app, split, locker):
    armed_hidden(app, split)
    before = alarm_ids(app)
    calls = len(locker.timed_calls())
    moved_mono = move_intruder(app)
    moved = time.time() * 1000.0 - (time.monotonic() * 1000.0 - moved_mono)  # the locker's clock
    alarm_id = new_alarm(app, before)
    called = e2e.wait_for(lambda: locker.timed_calls()[calls:], 10, 0.01, "the locker's call")
    e2e.wait_for(lambda: "lock-end" in trace_of(app, alarm_id), 10, 0.02, "the lock's end")
    t = trace_of(app, alarm_id)
    f = {
        "pointer move to the locker's call": called[0][0] * 1000.0 - moved,
        "intrusion to alarm start": t["alarm-start"] - moved_mono,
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


def round_key(app, split):
    armed_hidden(app, split)
    before = alarm_ids(app)
    pressed = press_intruder_key(app)
    alarm_id = new_alarm(app, before)
    e2e.wait_for(lambda: "alarm-start" in trace_of(app, alarm_id), 10, 0.02, "the alarm's start")
    t = trace_of(app, alarm_id)
    f = {"intrusion to alarm start": t["alarm-start"] - pressed,
         "poll wait": t["poll"] - pressed}
    e2e.wait_for(lambda: "emit-end" in trace_of(app, alarm_id), 15, 0.05, "the alarm's event")
    app.tray("show")
    page_back(app)
    disarmed(app)
    return f


def start(c, way):
    config, env, locker = CONFIG, ENV, None
    if way == "lock":
        locker = e2e.FakeLocker(c)
        config = dict(CONFIG, lockWindows=True)
        env = dict(ENV, **locker.env)
    app = e2e.Lidward(c, config=config, tray_host=True, extra_env=env)
    app.xtest = XTest(app.display)
    c.addCleanup(app.xtest.close)
    app.wd.wait_js("return document.getElementById('statusLabel').textContent === '未布防'", 10)
    app.log_mark = len(app.log())
    return app, locker


def run(way):
    """The way's rounds. A round that the desktop's tools fail (a tray menu that did not open on a
    busy host, say) is said on standard error and run again with the program started anew, three
    times at most."""
    split = os.access(os.path.join(e2e.BIN, "lidward-page"), os.X_OK)
    rounds = []
    failures = 0
    while len(rounds) < ROUNDS:
        c = Cleanups()
        try:
            app, locker = start(c, way)
            while len(rounds) < ROUNDS:
                if way == "shown":
                    rounds.append(round_shown(app))
                elif way == "hidden":
                    rounds.append(round_hidden(app, split))
                elif way == "key":
                    rounds.append(round_key(app, split))
                else:
                    rounds.append(round_lock(app, split, locker))
        except (AssertionError, RuntimeError, KeyError, e2e.PageGone) as e:
            failures += 1
            sys.stderr.write("alarm-latency %s: round %d failed (%r); the program starts anew\n"
                             % (way, len(rounds) + 1, e))
            if failures >= 3:
                raise
        finally:
            c.run()
    return rounds


def main():
    e2e.require_tools("trayer")
    ways = sys.argv[3].split(",") if len(sys.argv) > 3 else ["shown", "hidden", "lock", "key"]
    pooled = []
    for way in ways:
        rounds = run(way)
        parts = []
        for r in rounds:
            parts.extend(p for p in r if p not in parts)
        for part in parts:
            runs = [r[part] for r in rounds if part in r]
            print("alarm-latency %s %s: %.1f ms (runs: %s)" %
                  (way, part, statistics.median(runs), ", ".join("%.1f" % v for v in runs)))
        if way in ("lock", "key"):
            pooled.extend(r["intrusion to alarm start"] for r in rounds)
        sys.stdout.flush()
    if pooled:
        print("alarm-latency xtest intrusion to alarm start: %.1f ms (runs: %s)" %
              (statistics.median(pooled), ", ".join("%.1f" % v for v in pooled)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
