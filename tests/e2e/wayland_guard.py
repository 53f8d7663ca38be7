"""The guard on a Wayland desktop, as test_wayland_sway.py and test_wayland_mutter.py run it on
their compositor: the program starts with no X display and shows its window; arming puts up our
armed surface; what an intruder does on it or to it raises the alarm (a key tapped or held, a
click, the wheel, a move, another window taking the focus, the compositor's shortcut to another
workspace); the compositor's activity signal sees input that goes elsewhere; the blind password
disarms silently; readiness names the sensors. LIDWARD_E2E_TRIES=N tries each row of the
intruder table, and the blind password, N times (default 1)."""

import os
import time
import unittest

import e2e_support as e2e
import wayland_support as wl

TRIES = int(os.environ.get("LIDWARD_E2E_TRIES", "1"))


def require_program():
    missing = [p for p in (e2e.PROGRAM, wl.VIRTUAL_INPUT, wl.OTHER_WINDOW)
               if not os.access(p, os.X_OK)]
    if missing:
        raise unittest.SkipTest("not built: " + " ".join(missing))
    if not e2e.shutil.which("WebKitWebDriver"):
        raise unittest.SkipTest("missing tools: WebKitWebDriver")


class Intruder:
    """The rows of the intruder table: what each does, and what it leaves to tidy."""

    def __init__(self, c):
        self.c = c
        self.other = None

    def tap(self):
        self.c.tap("q")

    def key(self):
        self.c.key("k", hold=0.3)

    def click(self):
        self.c.click()

    def wheel(self):
        self.c.wheel()

    def move(self):
        self.c.move()

    def focus_change(self):
        self.other = self.c.other_window()

    def workspace_switch(self):
        self.c.workspace_key()

    def tidy(self, row):
        if row == "focus_change" and self.other:
            self.c.procs.stop(self.other.p)
            self.other = None
        if row == "workspace_switch":
            self.c.back_to_first_workspace()


ROWS = ["tap", "key", "click", "wheel", "move", "focus_change", "workspace_switch"]


class WaylandGuard:
    compositor = None  # the class of the session to start

    def setUp(self):
        require_program()
        self.c = self.compositor(self)

    def test_starts_without_x_and_guards(self):
        app = wl.WaylandLidward(self, self.c)
        self.assertNotIn("DISPLAY", app.env)
        self.assertIn("page loaded", app.log())
        if isinstance(self.c, wl.Sway):
            e2e.wait_for(lambda: ("lidward", "Corvelle", False, True, True) in self.c.windows(),
                         10, 0.05, "the window, shown and focused")
        # Readiness names the sensors this compositor gives.
        items = {i["id"]: i for i in app.invoke("get_readiness")["ok"]["items"]}
        self.assertEqual(items["input"]["state"], "ok", items["input"])
        self.assertIn("布防界面（键盘焦点）", items["input"]["text"])
        self.assertIn("合成器的活动信号", items["input"]["text"])
        self.assertTrue(any(a in items["input"]["detail"] for a in self.activity_signals),
                        items["input"])
        self.assertEqual(items["screenshot"]["state"], self.screenshot_state, items["screenshot"])

        app.arm()
        if isinstance(self.c, wl.Sway):
            shown = [w for w in self.c.windows() if w[0] == "lidward"]
            self.assertEqual(shown, [("lidward", "Corvelle", True, True, True)], shown)
        self.assertIn("armed surface up on 1 output(s), " + self.decoy, app.log())
        self.assertNotIn("keyboard grab failed", app.log())
        # The alarm's photo: no webcam here, so the portal's screenshot where there is one.
        self.c.key("z")
        e2e.wait_for(lambda: app.alarms() > 0, 10, 0.05, "the alarm")
        photo = app.log().split("trigger_alarm: photo_path=", 1)[1].split("\n", 1)[0]
        if self.screenshot_state == "ok":
            with open(photo, "rb") as f:
                self.assertEqual(f.read(2), b"BM")
        else:
            self.assertEqual(photo, "")
        self.assertNotIn("CRITICAL", app.stderr())

    def test_intruder_table(self):
        app = wl.WaylandLidward(self, self.c)
        intruder = Intruder(self.c)
        missed = {}
        for row in ROWS:
            for _ in range(TRIES):
                app.arm()
                before = app.alarms()
                getattr(intruder, row)()
                try:
                    e2e.wait_for(lambda: app.alarms() > before, 10, 0.05, "the alarm: " + row)
                except AssertionError:
                    missed[row] = missed.get(row, 0) + 1
                    print("missed %s; the log and the trace end:\n%s\n%s" % (
                        row, app.log()[-1200:], app.stderr()[-600:]))
                intruder.tidy(row)
                app.disarm()
        print("intruder table on %s (alarms/tries): %s" % (self.c.name, ", ".join(
            "%s %d/%d" % (row, TRIES - missed.get(row, 0), TRIES) for row in ROWS)))
        self.assertEqual(missed, {})

    def test_blind_password_disarms_silently(self):
        app = wl.WaylandLidward(self, self.c, config={"disarmPassword": "abc"})
        for _ in range(TRIES):
            alarms = app.alarms()
            app.arm()
            self.c.type_text("abc")
            e2e.wait_for(lambda: "密码匹配！静默撤防" in app.stderr(), 5, 0.05, "the silent disarm")
            app.wd.wait_js("return document.getElementById('statusLabel').textContent === '未布防'",
                           10, "the page, disarmed")
            self.assertEqual(app.invoke("get_armed_status"), {"ok": False})
            time.sleep(0.5)
            self.assertEqual(app.alarms(), alarms)
            app.err.flush()
            with open(os.path.join(app.tmp, "stderr.txt"), "wb"):
                pass  # the next try's disarm is its own

    def test_activity_signal_sees_input_elsewhere(self):
        app = wl.WaylandLidward(self, self.c)
        armings = app.log().count("emitting guard-armed")
        app.wd.js("setTimeout(() => document.getElementById('btnArm').click(), 0)")
        e2e.wait_for(lambda: app.surfaces_up() > 0, 10, 0.05, "the armed surface")
        # Within the grace period another window takes the focus, which is forgiven; what is
        # typed into it afterwards reaches us only as the compositor's activity.
        other = self.c.other_window()
        other.wait_for("focus 1")
        self.assertGreater(app.log().count("emitting guard-armed"), armings)
        time.sleep(wl.GRACE + 0.5)
        self.assertEqual(app.alarms(), 0)
        self.c.key("x")
        other.wait_for("key x")
        e2e.wait_for(lambda: app.alarms() > 0, 10, 0.05, "the alarm")
        self.assertIn("合成器报告了输入，而布防界面没有键盘焦点", app.stderr())

    def test_session_made_inactive_alarms(self):
        logind = wl.FakeLogind(self.c)
        app = wl.WaylandLidward(self, self.c, extra_env={"DBUS_SYSTEM_BUS_ADDRESS": logind.address})
        items = {i["id"]: i for i in app.invoke("get_readiness")["ok"]["items"]}
        self.assertIn("登录会话", items["input"]["text"])
        self.assertIn("session: logind /org/freedesktop/login1/session/_31", items["input"]["detail"])
        app.arm()
        logind.deactivate()
        e2e.wait_for(lambda: app.alarms() > 0, 10, 0.05, "the alarm")
        self.assertIn("登录会话不再活动", app.stderr())

