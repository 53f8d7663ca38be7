"""Shared pieces of the end-to-end tests: a private X server, the real program, WebDriver in
attach mode, X bell counting, the tray host and screenshots. Everything started here is ended
here, by its own process id."""

import base64
import ctypes
import ctypes.util
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.error
import urllib.request

BIN = os.environ.get("LIDWARD_BIN", "build/bin")
SOURCE = os.environ.get("LIDWARD_SOURCE_DIR", ".")
PROGRAM = os.path.join(BIN, "lidward")
SHOTS = os.environ.get("LIDWARD_SCREENSHOT_DIR")  # keep screenshots here when set

# The argument an arming's watchdog (the program again) is started with.
WATCHDOG_OPTION = b"--guard-watchdog"

MISSING = [t for t in ("Xvfb", "xdotool", "xwininfo", "WebKitWebDriver") if not shutil.which(t)]


def require_tools(*extra):
    missing = MISSING + [t for t in extra if not shutil.which(t)]
    if missing:
        raise unittest.SkipTest("missing tools: " + " ".join(missing))
    if not os.access(PROGRAM, os.X_OK):
        raise unittest.SkipTest("no program at " + PROGRAM)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(pred, timeout=10.0, step=0.05, what="condition"):
    end = time.monotonic() + timeout
    last = None
    while time.monotonic() < end:
        last = pred()
        if last:
            return last
        time.sleep(step)
    raise AssertionError("timed out waiting for " + what)


class FakeLocker:
    """loginctl and xdg-screensaver first on PATH: each records its call, with the wall-clock
    time in nanoseconds, and exits with `exit_code` (0: the session counts as locked)."""

    def __init__(self, test, exit_code=0):
        self.dir = tempfile.mkdtemp(prefix="lidward_locker_")
        test.addCleanup(shutil.rmtree, self.dir, True)
        self.calls_file = os.path.join(self.dir, "calls")
        for name in ("loginctl", "xdg-screensaver"):
            path = os.path.join(self.dir, name)
            with open(path, "w") as f:
                f.write("#!/bin/sh\necho \"$(date +%%s%%N) %s $*\" >> '%s'\nexit %d\n"
                        % (name, self.calls_file, exit_code))
            os.chmod(path, 0o755)
        self.env = {"PATH": self.dir + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin")}

    def timed_calls(self):
        """[(seconds since the epoch, "loginctl lock-session"), ...] in call order."""
        try:
            with open(self.calls_file) as f:
                lines = f.read().splitlines()
        except FileNotFoundError:
            return []
        out = []
        for line in lines:
            ns, _, call = line.partition(" ")
            out.append((int(ns) / 1e9, call))
        return out

    def calls(self):
        return [call for _, call in self.timed_calls()]


def alive(pid):
    """Whether the process runs (a zombie counts as ended)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (OSError, IndexError):
        return False


def hanging_webcam_script(app, pid_file):
    """A webcam script in the app data folder that writes its pid and then never answers."""
    with open(app.file("webcam_capture.py"), "w") as f:
        f.write("import os, sys, time\n"
                "with open(%r, 'w') as f: f.write(str(os.getpid()))\n"
                "time.sleep(120)\n" % pid_file)


class Processes:
    """Processes this test started; ended by pid, in reverse order."""

    def __init__(self):
        self.procs = []

    def start(self, argv, **kw):
        kw.setdefault("stdin", subprocess.DEVNULL)
        kw.setdefault("stdout", subprocess.DEVNULL)
        kw.setdefault("stderr", subprocess.DEVNULL)
        p = subprocess.Popen(argv, start_new_session=True, **kw)
        self.procs.append(p)
        return p

    def stop(self, p, timeout=5):
        if p.poll() is None:
            try:
                os.kill(p.pid, signal.SIGTERM)
                p.wait(timeout=timeout)
            except (subprocess.TimeoutExpired, ProcessLookupError):
                try:
                    os.kill(p.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                p.wait()

    def stop_all(self):
        for p in reversed(self.procs):
            self.stop(p)
        self.procs = []


def start_xvfb(procs, geometry="1920x1080x24"):
    """Xvfb -noreset on a display it chose itself."""
    return start_xvfb_process(procs, geometry)[1]


def start_xvfb_process(procs, geometry="1920x1080x24"):
    """The same, answering (the Xvfb process, its display), for tests that end the server."""
    # The server picks a free number and writes it once it listens: a number chosen here could
    # be won by another test's server between the check and the start.
    r, w = os.pipe()
    try:
        p = procs.start(["Xvfb", "-noreset", "-nolisten", "tcp", "-screen", "0", geometry,
                         "-displayfd", str(w)], pass_fds=(w,))
    finally:
        os.close(w)
    try:
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(r, 16)
            if not chunk:
                break
            number += chunk
    finally:
        os.close(r)
    if not number.strip():
        procs.stop(p)
        raise RuntimeError("Xvfb did not start (exit %s)" % p.poll())
    return p, ":" + number.decode().strip()


class BellCounter:
    """Counts XKB bell notifications on a display (what XBell produces), through libX11."""

    XkbUseCoreKbd = 0x0100
    XkbBellNotify = 8
    XkbBellNotifyMask = 1 << 8

    def __init__(self, display):
        self.x = ctypes.CDLL(ctypes.util.find_library("X11"))
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XPending.argtypes = [ctypes.c_void_p]
        self.x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        self.x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.x.XkbQueryExtension.argtypes = [ctypes.c_void_p] + [ctypes.POINTER(ctypes.c_int)] * 5
        self.x.XkbSelectEvents.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_ulong,
                                           ctypes.c_ulong]
        self.x.XFlush.argtypes = [ctypes.c_void_p]
        self.d = self.x.XOpenDisplay(display.encode())
        if not self.d:
            raise RuntimeError("cannot open " + display)
        op, ev, err, major, minor = (ctypes.c_int(), ctypes.c_int(), ctypes.c_int(),
                                     ctypes.c_int(1), ctypes.c_int(0))
        if not self.x.XkbQueryExtension(self.d, ctypes.byref(op), ctypes.byref(ev),
                                        ctypes.byref(err), ctypes.byref(major),
                                        ctypes.byref(minor)):
            raise RuntimeError("no XKB on " + display)
        self.event_base = ev.value
        self.x.XkbSelectEvents(self.d, self.XkbUseCoreKbd, self.XkbBellNotifyMask,
                               self.XkbBellNotifyMask)
        self.x.XFlush(self.d)
        self.times = []
        self.stopping = False
        self.thread = threading.Thread(target=self._loop, daemon=True)
        self.thread.start()

    def _loop(self):
        buf = ctypes.create_string_buffer(192)
        while not self.stopping:
            while self.x.XPending(self.d):
                self.x.XNextEvent(self.d, buf)
                etype = ctypes.c_int.from_buffer(buf, 0).value
                xkb_type = ctypes.c_int.from_buffer(buf, 40).value  # XkbAnyEvent.xkb_type
                if etype == self.event_base and xkb_type == self.XkbBellNotify:
                    self.times.append(time.monotonic())
            time.sleep(0.01)

    def count(self):
        return len(self.times)

    def close(self):
        """Once only: a display closed twice is freed memory read again."""
        self.stopping = True
        self.thread.join()
        if self.d:
            self.x.XCloseDisplay(self.d)
            self.d = None


class PageGone(AssertionError):
    """No page to talk to: the window, and with it the page process, is not there now."""


class WebDriver:
    """Plain HTTP WebDriver against WebKitWebDriver attached to the running program. The page
    lives only while the window is shown, each time in a new page process: a call after the page
    came back attaches a new session to it."""

    CAPS = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {}}}}

    def __init__(self, procs, inspector_port):
        self.port = free_port()
        self.proc = procs.start(["WebKitWebDriver", "--port=%d" % self.port,
                                 "--target=127.0.0.1:%d" % inspector_port])
        self.base = "http://127.0.0.1:%d" % self.port
        wait_for(self._up, 10, what="WebKitWebDriver")
        r = self._call("POST", "/session", self.CAPS, timeout=30)
        self.session = r["sessionId"]

    def _reattach(self):
        try:
            r = self._call("POST", "/session", self.CAPS, timeout=10, retry=False)
        except (AssertionError, OSError) as e:
            raise PageGone("no page to attach to: %s" % e)
        self.session = r["sessionId"]

    def _up(self):
        try:
            with urllib.request.urlopen(self.base + "/status", timeout=1) as r:
                return json.load(r)["value"].get("ready", True)
        except (OSError, ValueError):
            return False

    def _call(self, method, path, body=None, timeout=20, retry=True):
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as r:
                return json.load(r)["value"]
        except urllib.error.HTTPError as e:
            text = e.read().decode()
            if retry and "invalid session id" in text and path.startswith("/session/"):
                # The page process this session knew has ended; a shown window has a new one.
                old = self.session
                self._reattach()
                return self._call(method, path.replace(old, self.session, 1), body, timeout,
                                  retry=False)
            raise AssertionError("WebDriver %s %s: %s" % (method, path, text))

    def js(self, script, *args):
        return self._call("POST", "/session/%s/execute/sync" % self.session,
                          {"script": script, "args": list(args)})

    def js_async(self, script, *args):
        return self._call("POST", "/session/%s/execute/async" % self.session,
                          {"script": script, "args": list(args)})

    def click(self, css):
        """A click as the user's: WebDriver's element click is real input to the page."""
        found = self._call("POST", "/session/%s/element" % self.session,
                           {"using": "css selector", "value": css})
        element = next(iter(found.values()))
        self._call("POST", "/session/%s/element/%s/click" % (self.session, element), {})

    def wait_js(self, script, timeout=10, what=None):
        def attempt():
            try:
                return self.js(script)
            except PageGone:
                return False  # the window is on its way back
            except AssertionError as e:
                if '"no such frame"' in str(e):
                    return False  # the poll met the old page's unload: a navigation is under way
                raise
        return wait_for(attempt, timeout, 0.1, what or script)


class Lidward:
    """The real program on a private X server, with its app data in a temporary folder."""

    def __init__(self, test, config=None, tray_host=False, driver=True, extra_env=None,
                 automation=True, window_manager=False, after=None, geometry="1920x1080x24"):
        """after: an earlier Lidward whose program was stopped (stop()): this one starts again
        on its app data, home and photos, as a restart of the program would."""
        self.test = test
        self.procs = Processes()
        test.addCleanup(self.close)
        self.tmp = after.tmp if after else tempfile.mkdtemp(prefix="lidward_e2e_")
        self.appdata = os.path.join(self.tmp, "appdata")
        self.home = os.path.join(self.tmp, "home")
        self.photos = os.path.join(self.tmp, "photos") + "/"
        os.makedirs(os.path.join(self.appdata, "lidward"), exist_ok=True)
        os.makedirs(self.home, exist_ok=True)
        if config is not None:
            # Every key: the settings reader refuses a record with one missing.
            cfg = {"sensitivity": 3, "disarmPassword": "", "lockWindows": False,
                   "alarmSound": True, "photoSaveLocal": True, "photoSavePath": self.photos,
                   "photoSendEmail": False, "emailAddress": "", "autoActivate": False,
                   "disarmMode": 1, "pwWindowSecs": 3}
            cfg.update(config)
            with open(self.file("config.json"), "w", encoding="utf-8") as f:
                json.dump(cfg, f, ensure_ascii=False, indent=2)
        self.display = start_xvfb(self.procs, geometry)
        self.env = dict(os.environ)
        # Nothing of a Wayland session the tests run in: the program would take it for its own.
        for k in ("DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR",
                  "XDG_SESSION_TYPE"):
            self.env.pop(k, None)
        self.env.update({"DISPLAY": self.display, "APPDATA": self.appdata, "HOME": self.home,
                         "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
                         "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"),
                         "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
                         "GDK_BACKEND": "x11", "NO_AT_BRIDGE": "1",
                         # The machine's own logind and UPower are not the test's: a test that
                         # wants them brings its own (tests/harness/power_bus.py).
                         "DBUS_SYSTEM_BUS_ADDRESS":
                             "unix:path=" + os.path.join(self.tmp, "no-system-bus")})
        self.bells = BellCounter(self.display)
        if window_manager:
            # Minimising is the window manager's: without one a window cannot be iconified.
            if not shutil.which("openbox"):
                raise unittest.SkipTest("missing tools: openbox")
            self.wm = self.procs.start(["openbox", "--sm-disable"], env=self.env)
            wait_for(lambda: "_NET_SUPPORTING_WM_CHECK(WINDOW)" in self.x(
                "xprop", "-root", "_NET_SUPPORTING_WM_CHECK", check=False), 10, 0.05,
                "the window manager")
        if tray_host:
            self.start_tray_host()
            time.sleep(0.3)
        self.inspector = free_port()
        env = dict(self.env)
        if automation:
            env.update({"LIDWARD_AUTOMATION": "1",
                        "WEBKIT_INSPECTOR_SERVER": "127.0.0.1:%d" % self.inspector})
        env.update(extra_env or {})
        self.out = open(os.path.join(self.tmp, "stdout.txt"), "wb")
        self.err = open(os.path.join(self.tmp, "stderr.txt"), "wb")
        self.started = time.monotonic()
        self.proc = self.procs.start([os.path.abspath(PROGRAM)], env=env, cwd=self.tmp,
                                     stdout=self.out, stderr=self.err)
        self.window = wait_for(self._find_window, 20, 0.05, "the main window")
        self.wd = None
        if driver and automation:
            self.wd = WebDriver(self.procs, self.inspector)
            self.wd.wait_js("return document.readyState === 'complete' && "
                            "!!window.__SHELL_INTERNALS__", 15, "the control page")
            self.settle()

    def settle(self):
        """Waits for the core's UI thread to answer the page. The page in its own process is
        ready before the core has run the commands it sent at load (the readiness check waits
        for the camera's Python), and until then a click on the tray or an arming waits too."""
        if self.wd:
            self.invoke("get_armed_status")

    # -- files
    def file(self, name):
        return os.path.join(self.appdata, "lidward", name)

    def log(self):
        try:
            with open(self.file("debug.log"), encoding="utf-8") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def armings(self):
        """How many armings the log has seen."""
        return self.log().count("emitting guard-armed")

    def armed_since(self, armings):
        """Waits for the arming after the first `armings` and returns the moment it was seen. The
        grace period runs from there: a click or tray item may wait for the core (a slow camera
        probe at the arming)."""
        wait_for(lambda: self.armings() > armings, 10, 0.05, "the arming")
        return time.monotonic()

    def config(self):
        with open(self.file("config.json"), encoding="utf-8") as f:
            return json.load(f)

    def stderr(self):
        self.err.flush()
        with open(os.path.join(self.tmp, "stderr.txt"), encoding="utf-8", errors="replace") as f:
            return f.read()

    # -- X
    def x(self, *args, check=True):
        r = subprocess.run(list(args), env=self.env, capture_output=True, text=True, timeout=20)
        if check and r.returncode != 0:
            raise AssertionError("%s failed: %s" % (" ".join(args), r.stderr))
        return r.stdout

    def _find_window(self):
        """The main window while it is shown. Each showing may be a new window of a new page
        process, and the tray icon (a small window) may carry the same name."""
        r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Corvelle$"],
                           env=self.env, capture_output=True, text=True)
        for wid in r.stdout.split():
            out = self.x("xwininfo", "-id", wid, check=False)
            width = [line.split(":", 1)[1] for line in out.splitlines()
                     if line.strip().startswith("Width:")]
            if width and int(width[0]) >= 200:
                return wid
        return None

    def info(self):
        """xwininfo of the main window as it is now; a window that is gone is reported as not
        mapped."""
        self.window = self._find_window() or self.window
        r = subprocess.run(["xwininfo", "-id", self.window], env=self.env, capture_output=True,
                           text=True, timeout=20)
        if r.returncode != 0:
            return {"Map State": "IsUnMapped"}
        out = r.stdout
        vals = {}
        for line in out.splitlines():
            if ":" in line:
                k, v = line.strip().split(":", 1)
                vals[k.strip()] = v.strip()
        return vals

    def mapped(self):
        return self.info().get("Map State") == "IsViewable"

    def focused(self):
        self.window = self._find_window() or self.window
        return self.x("xdotool", "getwindowfocus", check=False).strip() == self.window

    def close_button(self):
        """What the title bar's close button sends: WM_DELETE_WINDOW."""
        x = ctypes.CDLL(ctypes.util.find_library("X11"))
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XInternAtom.restype = ctypes.c_ulong
        x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                 ctypes.c_void_p]
        x.XFlush.argtypes = [ctypes.c_void_p]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.window = self._find_window() or self.window
        d = x.XOpenDisplay(self.display.encode())
        protocols = x.XInternAtom(d, b"WM_PROTOCOLS", 0)
        delete = x.XInternAtom(d, b"WM_DELETE_WINDOW", 0)

        class ClientMessage(ctypes.Structure):
            _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                        ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                        ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                        ("format", ctypes.c_int), ("l", ctypes.c_long * 5),
                        ("pad", ctypes.c_char * 96)]

        ev = ClientMessage()
        ev.type = 33  # ClientMessage
        ev.window = int(self.window)
        ev.message_type = protocols
        ev.format = 32
        ev.l[0] = delete
        ev.l[1] = 0  # CurrentTime
        x.XSendEvent(d, int(self.window), 0, 0, ctypes.byref(ev))
        x.XFlush(d)
        x.XCloseDisplay(d)

    def screenshot(self, name):
        """The whole screen as PNG (the window sits in the middle of it)."""
        if self.wd:
            # Let the page paint what it shows now: a re-shown window first shows its old frame.
            self.wd.js_async("const done = arguments[arguments.length - 1];"
                             "requestAnimationFrame(() => requestAnimationFrame(() => done(1)));")
        time.sleep(0.7)
        folder = SHOTS or self.tmp
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, name + ".png")
        xwd = os.path.join(self.tmp, name + ".xwd")
        self.x("xwd", "-root", "-silent", "-out", xwd)
        subprocess.run(["/usr/bin/convert", xwd, path], capture_output=True,
                       env=dict(self.env, MAGICK_TMPDIR=self.tmp, TMPDIR=self.tmp))
        return path

    # -- tray (XEmbed through trayer)
    def tray_icon_window(self):
        """Our icon inside the tray host (the embedded window named by the app id), as
        (window id, x, y, width, height) on the screen; None while there is none."""
        ids = self.x("xdotool", "search", "--classname", "^org\\.tesmarin\\.lidward$",
                     check=False).split()
        for wid in ids:
            info = self.x("xwininfo", "-id", wid, check=False)
            vals = {}
            for line in info.splitlines():
                if ":" in line:
                    k, v = line.strip().split(":", 1)
                    vals[k.strip()] = v.strip()
            if vals.get("Map State") != "IsViewable":
                continue
            x0, y0 = int(vals["Absolute upper-left X"]), int(vals["Absolute upper-left Y"])
            w, h = int(vals["Width"]), int(vals["Height"])
            if w > 4 and h > 4:
                return wid, x0, y0, w, h
        return None

    def tray_icon(self):
        """Centre of our icon inside the tray host."""
        found = self.tray_icon_window()
        return (found[1] + found[3] // 2, found[2] + found[4] // 2) if found else None

    def tray_title(self):
        """The tray icon's title, what the host shows as its tooltip ("" without an icon)."""
        found = self.tray_icon_window()
        if not found:
            return ""
        out = self.x("xprop", "-id", found[0], "_NET_WM_NAME", check=False)
        return out.split("=", 1)[1].strip().strip('"') if "=" in out else ""

    def tray_pixels(self):
        """The tray icon as the screen shows it: raw RGB bytes (None without an icon)."""
        found = self.tray_icon_window()
        if not found:
            return None
        _, x0, y0, w, h = found
        xwd = os.path.join(self.tmp, "tray.xwd")
        self.x("xwd", "-root", "-silent", "-out", xwd)
        r = subprocess.run(["/usr/bin/convert", xwd, "-crop", "%dx%d+%d+%d" % (w, h, x0, y0),
                            "+repage", "rgb:-"], capture_output=True,
                           env=dict(self.env, MAGICK_TMPDIR=self.tmp, TMPDIR=self.tmp))
        return r.stdout if r.returncode == 0 and r.stdout else None

    def tray_disabled(self, title=None):
        """The menu items greyed now, as the tray's title tells the guard's state: the keys
        below skip them. None while the title tells no state (no icon yet, or the icon being
        swapped)."""
        title = self.tray_title() if title is None else title
        if "未布防" in title:
            return {"disarm"}
        if "已布防" in title or "警报" in title:
            return {"arm"}
        return None

    def _menu_candidates(self):
        """Visible windows of the program's class: the tray menu is the one a click adds."""
        out = self.x("xdotool", "search", "--onlyvisible", "--classname", "^lidward$",
                     check=False)
        return set(out.split())

    def tray(self, item, button=3):
        """Opens the tray menu with a click on the icon and chooses an item by its position
        among the items that are not greyed. Waits until the tray tells a state in which the
        item applies: a position counted from a stale or missing title picks its neighbour."""
        def offered():
            disabled = self.tray_disabled()
            return (disabled,) if disabled is not None and item not in disabled else None
        (disabled,) = wait_for(offered, 10, 0.05, "the tray to offer " + item)
        order = [i for i in ["show", "arm", "disarm", "quit"] if i not in disabled]
        pos = wait_for(self.tray_icon, 10, 0.1, "the tray icon")
        if self.wd and self._find_window():
            # A click while the core's UI thread is busy opens the menu after the keys below.
            try:
                self.settle()
            except AssertionError:
                pass
        before = self._menu_candidates()
        self.x("xdotool", "mousemove", str(pos[0]), str(pos[1]), "click", str(button))
        # Keys sent before the menu is there go to whatever has the keyboard: wait for the menu's
        # window (the program's class, new since the click) on a machine that may be slow.
        wait_for(lambda: self._menu_candidates() - before, 10, 0.05, "the tray menu to open")
        time.sleep(0.15)  # mapped, and now taking the keyboard
        downs = order.index(item) + 1
        self.x("xdotool", "key", *(["Down"] * downs), "Return")

    # -- page
    def wait_photo_drawn(self, timeout=5):
        """Waits until the alarm screen's photo has been drawn on the page."""
        self.wd.wait_js("return document.getElementById('intruderPhoto').dataset.drawnAt "
                        "!== undefined", timeout, "the photo drawn")

    def shown_photo(self):
        """The bytes of the photo the alarm screen drew, read from where the page read them (a
        staged photo at the page process's address, or a data URL)."""
        src = self.wd.js("return document.getElementById('intruderPhoto').dataset.src || ''")
        if not src.startswith("data:"):
            src = self.wd.js_async(
                "const done = arguments[arguments.length - 1];"
                "fetch(arguments[0]).then((r) => r.blob()).then((b) => {"
                "const f = new FileReader(); f.onload = () => done(f.result);"
                "f.readAsDataURL(b); }, (e) => done('error: ' + e));", src)
        if "," not in src:
            raise AssertionError("no photo: " + src[:200])
        return base64.b64decode(src.split(",", 1)[1])

    def invoke(self, cmd, args=None):
        return self.wd.js_async(
            "const done = arguments[arguments.length - 1];"
            "window.__SHELL__.core.invoke(arguments[0], arguments[1])"
            ".then(v => done({ok: v === undefined ? null : v}), e => done({error: String(e)}));",
            cmd, args if args is not None else {})

    def disarm_in_the_password_dialog(self, password, timeout=5):
        """Waits for the page's password dialog, finds the guard still armed, types the password
        and sees the guard disarmed."""
        self.wd.wait_js("return !document.getElementById('disarmModal').classList"
                        ".contains('hidden')", timeout, "the password dialog")
        self.test.assertEqual(self.invoke("get_armed_status"), {"ok": True})
        self.wd.js("document.getElementById('disarmPasswordInput').value = arguments[0];"
                   "document.getElementById('disarmConfirm').click()", password)
        self.wd.wait_js("return document.getElementById('statusLabel').textContent === '未布防'",
                        5)
        self.test.assertEqual(self.invoke("get_armed_status"), {"ok": False})

    def wait_exit(self, timeout=10):
        return self.proc.wait(timeout=timeout)

    def stop(self):
        """Ends the program and its X server, keeping the files for a Lidward(after=self)."""
        try:
            self.bells.close()
        except Exception:
            pass
        self.procs.stop_all()

    def start_tray_host(self):
        """A panel that starts after the program, as at autostart."""
        self.trayer = self.procs.start(
            ["trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
             "--height", "32", "--SetDockType", "false", "--transparent", "false"],
            env=self.env)

    def close(self):
        try:
            self.bells.close()
        except Exception:
            pass
        self.procs.stop_all()
        self.out.close()
        self.err.close()
        if not os.environ.get("LIDWARD_KEEP_TMP"):
            shutil.rmtree(self.tmp, ignore_errors=True)
