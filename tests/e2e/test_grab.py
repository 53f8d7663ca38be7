"""While the guard is armed, typed keys reach no other program: the guard holds the keyboard,
still sees every key itself and lets go once disarmed. A keyboard held by another program does
not stop the arming."""

import ctypes
import ctypes.util
import os
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_support as e2e  # noqa: E402

GRACE = 3.0
KeyPress = 2
ButtonPress = 4
KeyPressMask = 1 << 0
ButtonPressMask = 1 << 2
StructureNotifyMask = 1 << 17
MapNotify = 19
RevertToParent = 2
GrabModeAsync = 1
GrabSuccess = 0
AlreadyGrabbed = 1


def type_held(app, text, hold=0.12, gap=0.12):
    """Types like a person: each key stays down across several of the monitor's polls."""
    for ch in text:
        app.x("xdotool", "keydown", ch)
        time.sleep(hold)
        app.x("xdotool", "keyup", ch)
        time.sleep(gap)


class OtherProgram:
    """Another X client: a window of its own that takes the input focus and keeps the characters
    of the key presses it receives and counts the button presses (clicks, wheel steps) on it; it
    can also hold the keyboard, as a locker or a menu does."""

    def __init__(self, test, display):
        x = ctypes.CDLL(ctypes.util.find_library("X11"))
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XCreateSimpleWindow.restype = ctypes.c_ulong
        x.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int,
                                          ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                                          ctypes.c_uint, ctypes.c_ulong, ctypes.c_ulong]
        x.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
        x.XMapRaised.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        x.XSetInputFocus.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int,
                                     ctypes.c_ulong]
        x.XGrabKeyboard.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                    ctypes.c_int, ctypes.c_ulong]
        x.XUngrabKeyboard.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        x.XPending.argtypes = [ctypes.c_void_p]
        x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        x.XLookupString.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int,
                                    ctypes.c_void_p, ctypes.c_void_p]
        x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.x = x
        self.d = x.XOpenDisplay(display.encode())
        if not self.d:
            raise RuntimeError("cannot open " + display)
        self.lock = threading.Lock()  # Xlib is used from the test and from the reader
        self.win = x.XCreateSimpleWindow(self.d, x.XDefaultRootWindow(self.d), 20, 20, 300, 200,
                                         0, 0, 0xffffff)
        x.XSelectInput(self.d, self.win, KeyPressMask | ButtonPressMask | StructureNotifyMask)
        x.XMapRaised(self.d, self.win)
        x.XSync(self.d, 0)
        self.mapped = False
        self.typed = ""
        self.buttons = 0
        self.stopping = False
        self.thread = threading.Thread(target=self._loop, daemon=True)
        self.thread.start()
        test.addCleanup(self.close)
        e2e.wait_for(lambda: self.mapped, 5, 0.02, "the other program's window")

    def _loop(self):
        buf = ctypes.create_string_buffer(192)
        chars = ctypes.create_string_buffer(16)
        while not self.stopping:
            with self.lock:
                while self.x.XPending(self.d):
                    self.x.XNextEvent(self.d, buf)
                    etype = ctypes.c_int.from_buffer(buf, 0).value
                    if etype == MapNotify:
                        self.mapped = True
                    elif etype == KeyPress:
                        n = self.x.XLookupString(buf, chars, len(chars), None, None)
                        self.typed += chars.raw[:n].decode("latin-1")
                    elif etype == ButtonPress:
                        self.buttons += 1
            time.sleep(0.01)

    def focus(self):
        with self.lock:
            self.x.XSetInputFocus(self.d, self.win, RevertToParent, 0)
            self.x.XSync(self.d, 0)

    def grab_keyboard(self):
        with self.lock:
            status = self.x.XGrabKeyboard(self.d, self.win, 0, GrabModeAsync, GrabModeAsync, 0)
            self.x.XSync(self.d, 0)
        return status

    def keyboard_taken(self):
        """Whether some other client holds the keyboard (a grab that succeeds is let go at once)."""
        status = self.grab_keyboard()
        if status == GrabSuccess:
            self.ungrab_keyboard()
        return status == AlreadyGrabbed

    def ungrab_keyboard(self):
        with self.lock:
            self.x.XUngrabKeyboard(self.d, 0)
            self.x.XSync(self.d, 0)

    def received(self, text, timeout=3):
        """Waits until the window has received text (at its end)."""
        return e2e.wait_for(lambda: self.typed.endswith(text), timeout, 0.02,
                            "the other program to receive " + repr(text))

    def close(self):
        self.stopping = True
        self.thread.join()
        self.x.XCloseDisplay(self.d)


class GrabTest(unittest.TestCase):
    def setUp(self):
        e2e.require_tools()

    def start(self, **extra):
        config = {"disarmPassword": "abc", "alarmSound": False, "lockWindows": False}
        config.update(extra)
        app = e2e.Lidward(self, config=config)
        app.wd.wait_js("return document.getElementById('disarmPassword').value === 'abc'", 10)
        app.x("xdotool", "mousemove", "300", "300")
        return app

    def arm(self, app):
        armings = app.armings()
        app.wd.js("document.getElementById('btnArm').click()")
        # No page while the window is hidden: the core's word for it.
        armed_at = app.armed_since(armings)
        e2e.wait_for(lambda: not app.mapped(), 10, 0.05, "the window to hide")
        return armed_at

    def wait_log(self, app, text, timeout=5):
        e2e.wait_for(lambda: text in app.log(), timeout, 0.05, repr(text) + " in the log")

    def test_keys_typed_while_armed_reach_no_other_program(self):
        app = self.start()
        other = OtherProgram(self, app.display)
        other.focus()
        app.x("xdotool", "type", "q")
        other.received("q")

        armed_at = self.arm(app)
        # A grab that works goes unsaid in the log: the other program sees it taken.
        e2e.wait_for(other.keyboard_taken, 5, 0.05, "the keyboard to be taken")
        other.focus()  # the program the owner was typing into keeps the focus
        time.sleep(max(0.0, armed_at + GRACE + 0.5 - time.monotonic()))
        # The owner types the password blind: the guard sees it and disarms; the program with
        # the focus sees nothing of it.
        type_held(app, "abc")
        app.wd.wait_js("return document.getElementById('statusLabel').textContent === '未布防'", 5)
        self.assertEqual(app.invoke("get_armed_status"), {"ok": False})
        time.sleep(0.3)
        self.assertEqual(other.typed, "q")

        # Disarmed, the keyboard is everybody's again.
        other.focus()
        app.x("xdotool", "type", "z")
        other.received("qz")
        self.assertNotIn("keyboard grab failed", app.log())

    def test_a_keyboard_held_elsewhere_does_not_stop_the_arming(self):
        app = self.start()
        other = OtherProgram(self, app.display)
        other.focus()
        self.assertEqual(other.grab_keyboard(), GrabSuccess)

        armed_at = self.arm(app)
        self.wait_log(app, "keyboard grab failed")
        self.assertIn("another program holds the keyboard", app.log())
        self.assertNotIn("keyboard grab: held", app.log())

        # The guard's own view of the keys does not depend on the grab: the password typed into
        # the other program's grab still disarms.
        time.sleep(max(0.0, armed_at + GRACE + 0.5 - time.monotonic()))
        type_held(app, "abc")
        other.received("abc")
        app.wd.wait_js("return document.getElementById('statusLabel').textContent === '未布防'", 5)
        self.assertEqual(app.invoke("get_armed_status"), {"ok": False})

    def test_the_keyboard_is_taken_once_the_other_program_lets_go(self):
        app = self.start()
        other = OtherProgram(self, app.display)
        other.focus()
        self.assertEqual(other.grab_keyboard(), GrabSuccess)
        armed_at = self.arm(app)
        self.wait_log(app, "keyboard grab failed")

        other.ungrab_keyboard()
        self.wait_log(app, "keyboard grab: held", 5)
        time.sleep(max(0.0, armed_at + GRACE + 0.5 - time.monotonic()))
        type_held(app, "abc")
        app.wd.wait_js("return document.getElementById('statusLabel').textContent === '未布防'", 5)
        time.sleep(0.3)
        self.assertEqual(other.typed, "")


    def test_clicks_and_wheel_steps_while_armed_reach_no_other_program_and_raise_the_alarm(self):
        app = self.start()
        other = OtherProgram(self, app.display)
        # The pointer rests on the other program's window from before the arming on.
        app.x("xdotool", "mousemove", "--window", str(other.win), "150", "100", "click", "1")
        e2e.wait_for(lambda: other.buttons == 1, 3, 0.02, "the click before the arming")
        armed_at = self.arm(app)
        time.sleep(max(0.0, armed_at + GRACE + 0.5 - time.monotonic()))
        # Lenient mode (the default with a password) forgives keys, never the pointer.
        app.x("xdotool", "click", "1", "click", "5", "click", "4")
        self.wait_log(app, "trigger_alarm: photo_path=", 10)
        time.sleep(0.3)
        self.assertEqual(other.buttons, 1, "a click or a wheel step reached the other program")
        type_held(app, "abc")
        app.wd.wait_js("return document.getElementById('statusLabel').textContent === '未布防'", 5)
        # Disarmed, the pointer is everybody's again.
        app.x("xdotool", "mousemove", "--window", str(other.win), "150", "100", "click", "1")
        e2e.wait_for(lambda: other.buttons == 2, 3, 0.02, "the click after the disarm")

    def test_no_key_arrives_after_a_tray_menu_closes_while_armed(self):
        e2e.require_tools("trayer")
        app = e2e.Lidward(self, config={"disarmPassword": "abc", "alarmSound": False,
                                        "lockWindows": False}, tray_host=True,
                          window_manager=True)
        app.wd.wait_js("return document.getElementById('disarmPassword').value === 'abc'", 10)
        other = OtherProgram(self, app.display)
        app.tray("arm")
        e2e.wait_for(lambda: not app.mapped(), 10, 0.05, "the window to hide")
        e2e.wait_for(other.keyboard_taken, 5, 0.05, "the keyboard to be taken")
        for attempt in range(5):
            other.focus()
            before = app._menu_candidates()
            # The alarm a click raises swaps the icon: it may be gone for a moment.
            pos = e2e.wait_for(app.tray_icon, 10, 0.05, "the tray icon")
            app.x("xdotool", "mousemove", str(pos[0]), str(pos[1]), "click", "3")
            e2e.wait_for(lambda: app._menu_candidates() - before, 5, 0.02, "the tray menu")
            app.x("xdotool", "key", "Escape")
            e2e.wait_for(lambda: not app._menu_candidates() - before, 5, 0.01,
                         "the tray menu to close")
            # At once: the guard's own check comes only once a second.
            app.x("xdotool", "type", "--delay", "15", "xyz")
        time.sleep(0.3)
        self.assertEqual(other.typed, "")

    def test_no_key_reaches_the_focused_program_while_a_hanging_webcam_holds_the_alarm(self):
        locker = e2e.FakeLocker(self, exit_code=1)  # no lock takes the keyboard
        app = e2e.Lidward(self, config={"disarmPassword": "abc", "alarmSound": False,
                                        "lockWindows": True}, window_manager=True,
                          extra_env=locker.env)
        app.wd.wait_js("return document.getElementById('disarmPassword').value === 'abc'", 10)
        pid_file = os.path.join(app.tmp, "webcam.pid")
        e2e.hanging_webcam_script(app, pid_file)
        app.x("xdotool", "mousemove", "300", "300")
        other = OtherProgram(self, app.display)
        armed_at = self.arm(app)
        e2e.wait_for(other.keyboard_taken, 5, 0.05, "the keyboard to be taken")
        other.focus()
        time.sleep(max(0.0, armed_at + GRACE + 0.5 - time.monotonic()))
        app.x("xdotool", "mousemove_relative", "--", "80", "0")
        self.wait_log(app, "trigger_alarm: the session was not locked", 5)
        e2e.wait_for(lambda: os.path.exists(pid_file), 5, 0.05, "the webcam script")
        started = time.monotonic()
        while time.monotonic() - started < 3:
            other.focus()
            app.x("xdotool", "type", "--delay", "20", "hello")
        self.assertNotIn("trigger_alarm: photo_path=", app.log(), "the webcam still hangs")
        time.sleep(0.3)
        self.assertEqual(other.typed, "")
        self.assertIn("loginctl lock-session", locker.calls())

    def test_our_own_window_still_gets_the_keys(self):
        e2e.require_tools("trayer")
        app = e2e.Lidward(self, config={"disarmPassword": "abc", "alarmSound": False,
                                        "lockWindows": False}, tray_host=True)
        wd = app.wd
        wd.wait_js("return document.getElementById('disarmPassword').value === 'abc'", 10)
        other = OtherProgram(self, app.display)
        app.tray("arm")
        e2e.wait_for(lambda: not app.mapped(), 10, 0.05, "the window to hide")
        # Within the grace period, so that the way to the tray raises no alarm.
        app.tray("disarm")
        e2e.wait_for(app.mapped, 5, 0.05, "the window to come back")
        wd.wait_js("return !document.getElementById('disarmModal').classList.contains('hidden')",
                   5, "the password dialog")
        # The tray menu had the keyboard for a moment; the guard takes it back within a second.
        e2e.wait_for(other.keyboard_taken, 3, 0.2, "the guard's grab")
        wd.js("document.getElementById('disarmPasswordInput').focus()")
        app.x("xdotool", "type", "--delay", "60", "abc")
        wd.wait_js("return document.getElementById('disarmPasswordInput').value === 'abc'", 5,
                   "the password typed into the dialog")
        self.assertEqual(other.typed, "")
        if wd.js("return document.getElementById('statusLabel').textContent") != "未布防":
            wd.js("document.getElementById('disarmConfirm').click()")
        wd.wait_js("return document.getElementById('statusLabel').textContent === '未布防'", 5)
        self.assertEqual(app.invoke("get_armed_status"), {"ok": False})


if __name__ == "__main__":
    unittest.main()
