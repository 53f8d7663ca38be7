"""The Wayland side of the end-to-end tests: a headless compositor of our own (sway or mutter) on
a private runtime folder, with its own session bus, the input an intruder would give it, and the
real program on it. Everything started here is ended here, by its own process id. A compositor
that cannot start here makes the test skip, saying why."""

import json
import os
import shutil
import subprocess
import tempfile
import time
import unittest

import e2e_support as e2e

BIN = e2e.BIN
VIRTUAL_INPUT = os.path.join(BIN, "lidward_test_virtual_input")
OTHER_WINDOW = os.path.join(BIN, "lidward_test_other_window")

# Kernel key codes (linux/input-event-codes.h).
KEY = {ch: code for code, ch in enumerate("1234567890", 2)}
KEY.update({ch: code for code, ch in enumerate("qwertyuiop", 16)})
KEY.update({ch: code for code, ch in enumerate("asdfghjkl", 30)})
KEY.update({ch: code for code, ch in enumerate("zxcvbnm", 44)})
KEY.update({"F5": 63, "Escape": 1, "Super": 125, "PageDown": 109, "PageUp": 104})
BTN_LEFT = 272


def _read_line(stream, timeout, what):
    """One line of a helper's output, waited for at most `timeout` seconds."""
    import select
    end = time.monotonic() + timeout
    buf = b""
    while not buf.endswith(b"\n"):
        left = end - time.monotonic()
        if left <= 0 or not select.select([stream], [], [], left)[0]:
            raise AssertionError("timed out waiting for " + what)
        chunk = os.read(stream.fileno(), 1)
        if not chunk:
            raise AssertionError(what + ": the helper ended")
        buf += chunk
    return buf.decode().strip()


class OtherWindow:
    """Another program's window, which takes the focus as it maps."""

    def __init__(self, compositor, title="Other"):
        self.p = compositor.procs.start([OTHER_WINDOW, title], env=compositor.env,
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.lines = []
        self.wait_for("mapped")

    def wait_for(self, line, timeout=10):
        while line not in self.lines:
            self.lines.append(_read_line(self.p.stdout, timeout, "the other window: " + line))

    def present(self):
        self.p.stdin.write(b"present\n")
        self.p.stdin.flush()


class Compositor:
    """What the sway and mutter sessions share: the folder, the bus, the processes."""

    name = "?"

    def __init__(self, test):
        self.test = test
        self.procs = e2e.Processes()
        test.addCleanup(self.close)
        self.tmp = tempfile.mkdtemp(prefix="lidward_wl_")
        self.runtime = os.path.join(self.tmp, "runtime")
        os.mkdir(self.runtime, 0o700)
        self.env = {k: v for k, v in os.environ.items()
                    if k not in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS",
                                 "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP", "GDK_BACKEND",
                                 "XAUTHORITY", "SWAYSOCK", "XDG_SESSION_ID")}
        self.env.update({"XDG_RUNTIME_DIR": self.runtime, "NO_AT_BRIDGE": "1",
                         "HOME": os.path.join(self.tmp, "home"),
                         "XDG_CONFIG_HOME": os.path.join(self.tmp, "home", ".config")})
        os.makedirs(self.env["XDG_CONFIG_HOME"])

    # What the session bus may start: the screenshot portal and what it needs. Not the
    # accessibility bus nor the document portal, whose processes (a bus of their own, a FUSE
    # mount) would outlive the test.
    SERVICES = ("org.freedesktop.portal.Desktop", "org.freedesktop.impl.portal.desktop.wlr",
                "org.freedesktop.impl.portal.desktop.gtk",
                "org.freedesktop.impl.portal.PermissionStore")

    def start_bus(self, name="bus", services=SERVICES):
        """A bus of our own, answered with its address; what it starts finds the compositor."""
        folder = os.path.join(self.tmp, name + "-services")
        os.mkdir(folder)
        for service in services:
            source = os.path.join("/usr/share/dbus-1/services", service + ".service")
            if os.path.exists(source):
                shutil.copy(source, folder)
        config = os.path.join(self.tmp, name + ".conf")
        with open(config, "w", encoding="utf-8") as f:
            f.write('<busconfig><type>session</type><listen>unix:path=%s</listen>'
                    '<servicedir>%s</servicedir><policy context="default">'
                    '<allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/>'
                    '<allow own="*"/></policy></busconfig>\n'
                    % (os.path.join(self.tmp, name), folder))
        r, w = os.pipe()
        try:
            self.procs.start(["dbus-daemon", "--config-file=" + config, "--nofork", "--nopidfile",
                              "--print-address=%d" % w], env=self.env, pass_fds=(w,))
        finally:
            os.close(w)
        with os.fdopen(r, "rb") as f:
            address = f.readline().decode().strip()
        if not address:
            raise unittest.SkipTest("dbus-daemon did not start")
        return address

    def wait_socket(self, proc, log):
        def there():
            if proc.poll() is not None:
                raise unittest.SkipTest("%s did not start here (exit %s): %s" % (
                    self.name, proc.returncode, self.log_tail(log)))
            return any(n.startswith("wayland-") and not n.endswith(".lock")
                       for n in os.listdir(self.runtime))
        e2e.wait_for(there, 20, 0.05, self.name + "'s Wayland socket")
        sock = [n for n in os.listdir(self.runtime)
                if n.startswith("wayland-") and not n.endswith(".lock")][0]
        self.env["WAYLAND_DISPLAY"] = sock

    @staticmethod
    def log_tail(path):
        try:
            with open(path, encoding="utf-8", errors="replace") as f:
                return f.read()[-600:]
        except OSError:
            return ""

    def other_window(self, title="Other"):
        """Another program's window, given the focus as the desktop gives it to a new one."""
        return OtherWindow(self, title)

    def close(self):
        started = list(self.procs.procs)
        self.procs.stop_all()
        for p in started:
            for pipe in (p.stdin, p.stdout):
                if pipe:
                    pipe.close()
        if not os.environ.get("LIDWARD_KEEP_TMP"):
            shutil.rmtree(self.tmp, ignore_errors=True)


class Sway(Compositor):
    """sway, headless, with a keyboard and a pointer of our own (it has none) and the desktop
    portal's screenshots (xdg-desktop-portal-wlr, which wants PipeWire and grim)."""

    name = "sway"
    CONFIG = """output HEADLESS-1 resolution 1280x720
bindsym Mod4+2 workspace 2
bindsym Mod4+1 workspace 1
"""

    def __init__(self, test, portal=True):
        super().__init__(test)
        missing = [t for t in ("sway", "swaymsg", "wtype", "dbus-daemon") if not shutil.which(t)]
        if missing:
            raise unittest.SkipTest("missing tools: " + " ".join(missing))
        config = os.path.join(self.tmp, "sway.conf")
        with open(config, "w", encoding="utf-8") as f:
            f.write(self.CONFIG)
        self.env["XDG_CURRENT_DESKTOP"] = "sway"
        argv = ["sway", "-c", config]
        env = dict(self.env, WLR_BACKENDS="headless", WLR_LIBINPUT_NO_DEVICES="1",
                   WLR_RENDERER="pixman")
        if os.geteuid() == 0:
            # sway will not run as root: the compositor runs as nobody, the rest as we are.
            if not shutil.which("setpriv"):
                raise unittest.SkipTest("sway refuses root and there is no setpriv")
            os.chown(self.runtime, 65534, 65534)
            os.chmod(self.tmp, 0o755)
            os.chmod(config, 0o644)
            argv = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] + argv
        log = os.path.join(self.tmp, "sway.log")
        with open(log, "wb") as out:
            self.sway = self.procs.start(argv, env=env, stdout=out, stderr=out)
        self.wait_socket(self.sway, log)
        # After the compositor: what the bus starts (the portal) must find its display.
        self.env["DBUS_SESSION_BUS_ADDRESS"] = self.start_bus()
        e2e.wait_for(lambda: [n for n in os.listdir(self.runtime) if n.startswith("sway-ipc")],
                     10, 0.05, "sway's IPC socket")
        self.env["SWAYSOCK"] = os.path.join(
            self.runtime, [n for n in os.listdir(self.runtime) if n.startswith("sway-ipc")][0])
        if portal and shutil.which("pipewire"):
            self.procs.start(["pipewire"], env=self.env)
            e2e.wait_for(lambda: os.path.exists(os.path.join(self.runtime, "pipewire-0")), 10,
                         0.05, "PipeWire")
        self.input = self.procs.start([VIRTUAL_INPUT], env=self.env, stdin=subprocess.PIPE,
                                      stdout=subprocess.PIPE)
        self.test.assertEqual(_read_line(self.input.stdout, 10, "the virtual input"), "ready")

    def send(self, line):
        self.input.stdin.write(line.encode() + b"\n")
        self.input.stdin.flush()
        answer = _read_line(self.input.stdout, 10, "the virtual input: " + line)
        self.test.assertEqual(answer, "ok", line)

    def other_window(self, title="Other"):
        """sway keeps the focus on a full-screen window when another maps on its workspace: the
        intruder's shortcut to focus the other (here its command) takes it."""
        other = OtherWindow(self, title)
        e2e.wait_for(lambda: any(w[1] == title for w in self.windows()), 10, 0.05,
                     "sway to know the other window")
        self.msg('[title="^%s$"]' % title, "focus")
        return other

    def msg(self, *args, options=()):
        # After "--", a command's negative numbers are no options of swaymsg's.
        r = subprocess.run(["swaymsg"] + list(options) + ["--"] + list(args), env=self.env,
                           capture_output=True, text=True, timeout=20)
        if r.returncode != 0:
            raise AssertionError("swaymsg %s: %s%s" % (" ".join(args), r.stdout, r.stderr))
        return r.stdout

    def tree(self):
        return json.loads(self.msg(options=("-t", "get_tree", "-r")))

    def windows(self):
        """Every window: (app_id, title, fullscreen, focused, visible)."""
        out = []

        def walk(n):
            if n.get("type") in ("con", "floating_con") and n.get("pid"):
                out.append((n.get("app_id"), n.get("name"), bool(n.get("fullscreen_mode")),
                            bool(n.get("focused")), bool(n.get("visible"))))
            for c in n.get("nodes", []) + n.get("floating_nodes", []):
                walk(c)
        walk(self.tree())
        return out

    # -- what an intruder does
    def key(self, name, hold=0.0):
        self.send("key %d 1" % KEY[name])
        if hold:
            time.sleep(hold)
        self.send("key %d 0" % KEY[name])

    def type_text(self, text, hold=0.12, gap=0.12):
        for ch in text:
            self.key(ch, hold)
            time.sleep(gap)

    def tap(self, ch):
        """A key pressed and let go at once, typed by wtype on a keyboard (and keymap) of its own."""
        subprocess.run(["wtype", ch], env=self.env, check=True, timeout=20)

    def click(self):
        self.send("button %d 1" % BTN_LEFT)
        self.send("button %d 0" % BTN_LEFT)

    def wheel(self):
        self.send("wheel 1")

    def move(self):
        # Back and forth: a pointer pushed against the screen's edge would not move at all.
        self.moves = getattr(self, "moves", 0) + 1
        sign = "" if self.moves % 2 else "-"
        self.msg("seat", "seat0", "cursor", "move", sign + "200", sign + "150")

    def workspace_key(self):
        """The compositor's own shortcut to another workspace (Mod4+2 in our configuration)."""
        self.send("key %d 1" % KEY["Super"])
        self.send("key %d 1" % KEY["2"])
        self.send("key %d 0" % KEY["2"])
        self.send("key %d 0" % KEY["Super"])

    def back_to_first_workspace(self):
        self.msg("workspace", "1")

    def add_output(self):
        self.msg("create_output")


class Mutter(Compositor):
    """mutter, headless with one virtual monitor, its input through its remote desktop
    interface. No portal answers screenshots here (GNOME's wants gnome-shell)."""

    name = "mutter"

    def __init__(self, test):
        super().__init__(test)
        missing = [t for t in ("mutter", "dbus-daemon") if not shutil.which(t)]
        if missing:
            raise unittest.SkipTest("missing tools: " + " ".join(missing))
        try:
            import gi  # noqa: F401
            from gi.repository import Gio, GLib  # noqa: F401
        except ImportError:
            raise unittest.SkipTest("no GObject introspection for Python (python3-gi)")
        # Four fixed workspaces, and its shortcuts, from a settings file of our own.
        settings = os.path.join(self.env["XDG_CONFIG_HOME"], "glib-2.0", "settings")
        os.makedirs(settings)
        with open(os.path.join(settings, "keyfile"), "w", encoding="utf-8") as f:
            f.write("[org/gnome/mutter]\ndynamic-workspaces=false\n\n"
                    "[org/gnome/desktop/wm/preferences]\nnum-workspaces=4\n")
        self.env.update({"GSETTINGS_BACKEND": "keyfile", "XDG_CURRENT_DESKTOP": "GNOME"})
        self.env["DBUS_SESSION_BUS_ADDRESS"] = self.start_bus()
        log = os.path.join(self.tmp, "mutter.log")
        with open(log, "wb") as out:
            self.mutter = self.procs.start(
                ["mutter", "--headless", "--virtual-monitor", "1280x720", "--wayland",
                 "--no-x11"], env=self.env, stdout=out, stderr=out)
        self.wait_socket(self.mutter, log)
        from gi.repository import Gio, GLib
        self.GLib = GLib
        self.dbus = Gio.DBusConnection.new_for_address_sync(
            self.env["DBUS_SESSION_BUS_ADDRESS"],
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT |
            Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
        e2e.wait_for(lambda: self._has("org.gnome.Mutter.RemoteDesktop"), 10, 0.1,
                     "mutter's remote desktop")
        path = self._call("org.gnome.Mutter.RemoteDesktop", "/org/gnome/Mutter/RemoteDesktop",
                          "org.gnome.Mutter.RemoteDesktop", "CreateSession", None)[0]
        self.session = path
        self._session("Start")
        # Its virtual keyboard and pointer come with their first use: here, not with the
        # intruder's first key, which would reach no client that has bound them by then.
        self.send_key(42, True)  # Shift
        self.send_key(42, False)
        self._session("NotifyPointerMotionRelative", self.GLib.Variant("(dd)", (0.0, 0.0)))

    def _has(self, name):
        return self._call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                          "org.freedesktop.DBus", "NameHasOwner",
                          self.GLib.Variant("(s)", (name,)))[0]

    def _call(self, name, path, iface, method, args):
        from gi.repository import Gio
        r = self.dbus.call_sync(name, path, iface, method, args, None, Gio.DBusCallFlags.NONE,
                                5000, None)
        return r.unpack() if r is not None else None

    def _session(self, method, args=None):
        return self._call("org.gnome.Mutter.RemoteDesktop", self.session,
                          "org.gnome.Mutter.RemoteDesktop.Session", method, args)

    # -- what an intruder does
    def send_key(self, code, down):
        self._session("NotifyKeyboardKeycode", self.GLib.Variant("(ub)", (code, down)))

    def key(self, name, hold=0.0):
        self.send_key(KEY[name], True)
        if hold:
            time.sleep(hold)
        self.send_key(KEY[name], False)

    def type_text(self, text, hold=0.12, gap=0.12):
        for ch in text:
            self.key(ch, hold)
            time.sleep(gap)

    def tap(self, ch):
        self.key(ch)

    def click(self):
        self._session("NotifyPointerButton", self.GLib.Variant("(ib)", (BTN_LEFT, True)))
        self._session("NotifyPointerButton", self.GLib.Variant("(ib)", (BTN_LEFT, False)))

    def wheel(self):
        self._session("NotifyPointerAxisDiscrete", self.GLib.Variant("(ui)", (0, 1)))

    def move(self):
        # Back and forth: a pointer pushed against the screen's edge would not move at all.
        self.moves = getattr(self, "moves", 0) + 1
        sign = 1.0 if self.moves % 2 else -1.0
        self._session("NotifyPointerMotionRelative",
                      self.GLib.Variant("(dd)", (sign * 120.0, sign * 90.0)))

    def workspace_key(self):
        """mutter's own shortcut to the next workspace down (Super+Page Down)."""
        self.send_key(KEY["Super"], True)
        self.send_key(KEY["PageDown"], True)
        self.send_key(KEY["PageDown"], False)
        self.send_key(KEY["Super"], False)

    def back_to_first_workspace(self):
        self.send_key(KEY["Super"], True)
        for _ in range(3):
            self.send_key(KEY["PageUp"], True)
            self.send_key(KEY["PageUp"], False)
        self.send_key(KEY["Super"], False)

    def close(self):
        try:
            self._session("Stop")
        except Exception:
            pass
        super().close()


GRACE = 3.0


class WaylandLidward:
    """The real program on a compositor of ours, with no X display, its app data in a temporary
    folder and WebDriver on its page while the window is shown."""

    def __init__(self, test, compositor, config=None, extra_env=None):
        self.test = test
        self.c = compositor
        self.tmp = os.path.join(compositor.tmp, "app")
        self.appdata = os.path.join(self.tmp, "appdata")
        self.photos = os.path.join(self.tmp, "photos") + "/"
        os.makedirs(os.path.join(self.appdata, "lidward"))
        cfg = {"sensitivity": 3, "disarmPassword": "", "lockWindows": False,
               "alarmSound": False, "photoSaveLocal": True, "photoSavePath": self.photos,
               "photoSendEmail": False, "emailAddress": "", "autoActivate": False,
               "disarmMode": 1, "pwWindowSecs": 3}
        cfg.update(config or {})
        with open(self.file("config.json"), "w", encoding="utf-8") as f:
            json.dump(cfg, f, ensure_ascii=False, indent=2)
        self.inspector = e2e.free_port()
        # LIDWARD_DEBUG: the monitor's trace on standard error, which the tests read.
        self.env = dict(compositor.env, APPDATA=self.appdata, LIDWARD_AUTOMATION="1",
                        LIDWARD_DEBUG="1",
                        WEBKIT_INSPECTOR_SERVER="127.0.0.1:%d" % self.inspector,
                        # The webcam script fails at once: no camera here.
                        LIDWARD_CAMERA_SOURCE=os.path.join(self.tmp, "no-camera.avi"))
        self.env.update(extra_env or {})
        self.err = open(os.path.join(self.tmp, "stderr.txt"), "wb")
        test.addCleanup(self.err.close)
        self.proc = compositor.procs.start([os.path.abspath(e2e.PROGRAM)], env=self.env,
                                           cwd=self.tmp, stdout=self.err, stderr=self.err)
        self.wd = e2e.WebDriver(compositor.procs, self.inspector)
        self.wd.wait_js("return document.readyState === 'complete' && "
                        "!!window.__SHELL_INTERNALS__", 15, "the control page")
        self.invoke("get_armed_status")

    def file(self, name):
        return os.path.join(self.appdata, "lidward", name)

    def log(self):
        try:
            with open(self.file("debug.log"), encoding="utf-8") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def stderr(self):
        self.err.flush()
        with open(os.path.join(self.tmp, "stderr.txt"), encoding="utf-8", errors="replace") as f:
            return f.read()

    def invoke(self, cmd, args=None):
        return self.wd.js_async(
            "const done = arguments[arguments.length - 1];"
            "window.__SHELL__.core.invoke(arguments[0], arguments[1])"
            ".then(v => done({ok: v === undefined ? null : v}), e => done({error: String(e)}));",
            cmd, args if args is not None else {})

    def alarms(self):
        return self.log().count("trigger_alarm: photo_path=")

    def surfaces_up(self):
        return self.log().count("armed surface up")

    def arm(self):
        """Arms from the page; answers once the grace period has passed with the surface up."""
        ups = self.surfaces_up()
        armings = self.log().count("emitting guard-armed")
        # As the owner does. The page goes with the window: the click comes after WebDriver's
        # answer, which a page already gone could not give.
        self.wd.js("setTimeout(() => document.getElementById('btnArm').click(), 0)")
        e2e.wait_for(lambda: self.log().count("emitting guard-armed") > armings, 10, 0.05,
                     "the arming")
        armed_at = time.monotonic()
        e2e.wait_for(lambda: self.surfaces_up() > ups, 10, 0.05, "the armed surface")
        time.sleep(max(0.0, armed_at + GRACE + 0.4 - time.monotonic()))

    def show_window(self):
        """A second start shows the running guard's window, as on a desktop without a tray."""
        subprocess.run([os.path.abspath(e2e.PROGRAM)], env=self.env, timeout=20,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.wd.wait_js("return document.readyState === 'complete' && "
                        "!!window.__SHELL_INTERNALS__", 15, "the control page again")

    def disarm(self, password=None):
        self.show_window()
        r = self.invoke("disarm_guard", {"password": password} if password else {})
        self.test.assertEqual(r, {"ok": None}, r)

    def armed(self):
        self.show_window()
        return self.invoke("get_armed_status") == {"ok": True}


class FakeLogind:
    """logind as the guard asks it, on a system bus of our own: one session, the caller's, whose
    Active property the test turns off as a switch to another terminal does."""

    SERVICE = r'''
import sys
from gi.repository import Gio, GLib
XML = """<node>
  <interface name="org.freedesktop.login1.Manager">
    <method name="GetSessionByPID"><arg type="u" direction="in"/><arg type="o" direction="out"/></method>
    <method name="GetSession"><arg type="s" direction="in"/><arg type="o" direction="out"/></method>
  </interface>
</node>"""
PATH = "/org/freedesktop/login1/session/_31"
bus = Gio.DBusConnection.new_for_address_sync(sys.argv[1],
    Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
    None, None)
def call(conn, sender, path, iface, method, params, inv):
    inv.return_value(GLib.Variant("(o)", (PATH,)))
bus.register_object("/org/freedesktop/login1", Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0],
                    call, None, None)
bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
              "RequestName", GLib.Variant("(su)", ("org.freedesktop.login1", 4)), None, 0, -1, None)
def on_line(ch, cond):
    line = sys.stdin.readline()
    if not line:
        loop.quit()
        return False
    bus.emit_signal(None, PATH, "org.freedesktop.DBus.Properties", "PropertiesChanged",
                    GLib.Variant("(sa{sv}as)", ("org.freedesktop.login1.Session",
                                                {"Active": GLib.Variant("b", False)}, [])))
    bus.flush_sync(None)
    print("sent", flush=True)
    return True
GLib.io_add_watch(GLib.IOChannel.unix_new(0), GLib.IO_IN | GLib.IO_HUP, on_line)
print("ready", flush=True)
loop = GLib.MainLoop()
loop.run()
'''

    def __init__(self, compositor):
        self.address = compositor.start_bus("system_bus", services=())
        self.p = compositor.procs.start(["/usr/bin/python3", "-c", self.SERVICE, self.address],
                                        env=compositor.env, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE)
        compositor.test.assertEqual(_read_line(self.p.stdout, 10, "the fake logind"), "ready")

    def deactivate(self):
        self.p.stdin.write(b"x\n")
        self.p.stdin.flush()
        _read_line(self.p.stdout, 10, "the fake logind's signal")
