"""The resident guard without a web view: the page process (lidward-page) and WebKit's helpers
exist only while the window is shown. A page that comes back is whole: the armed state, the
settings, the window where it was, and whatever happened while it was gone."""

import glob
import os
import shutil
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_support as e2e  # noqa: E402

GRACE = 3.0


def descendants(pid):
    """(pid, command name) of every process below pid."""
    parents = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        ppid = int(stat.rsplit(")", 1)[1].split()[1])
        parents.setdefault(ppid, []).append((int(entry), name))
    out, todo = [], [pid]
    while todo:
        for child in parents.get(todo.pop(), []):
            out.append(child)
            todo.append(child[0])
    return out


def type_held(app, text, hold=0.12, gap=0.12):
    """Types like a person: each key stays down across several of the monitor's polls."""
    for ch in text:
        app.x("xdotool", "keydown", ch)
        time.sleep(hold)
        app.x("xdotool", "keyup", ch)
        time.sleep(gap)


class PageProcessTest(unittest.TestCase):
    def setUp(self):
        e2e.require_tools("trayer")

    def start(self, extra_env=None, **config):
        cfg = {"disarmPassword": "abc", "alarmSound": False, "lockWindows": False,
               "sensitivity": 5}
        cfg.update(config)
        app = e2e.Lidward(self, config=cfg, tray_host=True, extra_env=extra_env)
        app.wd.wait_js("return document.getElementById('disarmPassword').value === 'abc'", 10)
        return app

    def page_processes(self, app):
        return [name for _, name in descendants(app.proc.pid)
                if name == "lidward-page" or name.startswith("WebKit")]

    def arm_and_wait_gone(self, app, from_tray=True):
        armings = app.armings()
        if from_tray:
            app.tray("arm")
        else:
            app.wd.js("document.getElementById('btnArm').click()")
        armed_at = app.armed_since(armings)
        e2e.wait_for(lambda: not app.mapped(), 10, 0.05, "the window to hide")
        e2e.wait_for(lambda: not self.page_processes(app), 10, 0.05, "the page process to end")
        return armed_at

    def test_what_the_page_process_passes_to_webkit(self):
        """The page's font rules to the page process and WebKit's processes, not to the tray;
        the starting theme and a GL vendor list naming nothing to the page process alone; and
        where the web process loads LLVM (Mesa's GL), LLVM first among its preloads, while the
        network process, which draws nothing, loads none."""
        app = self.start()
        rules = os.path.realpath(os.path.join(e2e.BIN, "..", "share", "lidward",
                                              "page-fonts.conf"))
        seen = {}
        for pid, name in [(app.proc.pid, "lidward")] + descendants(app.proc.pid):
            try:
                with open("/proc/%d/environ" % pid, "rb") as f:
                    env = dict(v.split(b"=", 1) for v in f.read().split(b"\0") if b"=" in v)
                with open("/proc/%d/maps" % pid) as f:
                    llvm = sorted({line.split("/")[-1].strip() for line in f
                                   if "/libLLVM" in line})
            except OSError:
                continue
            seen[name] = (env.get(b"FONTCONFIG_FILE", b"").decode(),
                          env.get(b"LD_PRELOAD", b"").decode().split(), llvm,
                          env.get(b"GTK_THEME"), env.get(b"__EGL_VENDOR_LIBRARY_FILENAMES"))
        # /proc shows each environment as its process began: none of them changes its own.
        self.assertEqual(seen["lidward"][0], "")
        page = seen["lidward-page"]
        self.assertEqual(os.path.realpath(page[0]), rules)
        self.assertEqual(page[3], b"LidwardStarting")
        self.assertTrue(page[4].startswith(b"/nonexistent/"), page[4])
        self.assertEqual(page[2], [])
        web = seen["WebKitWebProces"]  # the kernel's 15 characters
        network = seen["WebKitNetworkPr"]
        for fonts, _, _, theme, vendors in (web, network):
            self.assertEqual(os.path.realpath(fonts), rules)
            self.assertIsNone(theme)
            self.assertIsNone(vendors)
        self.assertEqual(network[2], [])
        if web[2]:
            self.assertEqual(web[1][0], web[2][0])

    def test_the_page_process_never_changes_its_environment(self):
        """A library thread of WebKit's runs before the page process's main, and a getenv
        racing a setenv can read freed memory: what it needs comes with its start, what WebKit's
        processes need with theirs. Seen through every call that could change it, over a page
        that goes and comes back."""
        writes = os.path.join(tempfile.mkdtemp(prefix="lidward_env_"), "writes.txt")
        self.addCleanup(shutil.rmtree, os.path.dirname(writes), True)
        shim = os.path.join(e2e.BIN, "..", "lib", "env_writes.so")
        app = self.start(extra_env={"LD_PRELOAD": os.path.abspath(shim),
                                    "LIDWARD_TEST_ENV_WRITES": writes,
                                    "DESKTOP_STARTUP_ID": "lidward-test_TIME0"})
        self.arm_and_wait_gone(app)
        app.tray("show")
        e2e.wait_for(app.mapped, 10, 0.05, "the window to come back")
        app.wd.wait_js("return document.readyState === 'complete' && !!window.__SHELL__", 15,
                       "the new page")
        self.assertIn("lidward-page", self.page_processes(app))
        with open(writes) as f:
            lines = [line.split() for line in f.read().splitlines()]
        # The watch is on: the resident's own setting, made before its first thread, is seen.
        self.assertIn(["lidward", "setenv", "GDK_GL", "1"], lines)
        self.assertEqual([line for line in lines if line[0] == "lidward-page"], [])

    def test_the_page_comes_back_whole(self):
        app = self.start()
        self.assertIn("lidward-page", self.page_processes(app))
        # A setting changed on the page, and the window moved by its owner.
        app.wd.js("document.getElementById('alarmSound').click()")
        e2e.wait_for(lambda: app.config()["alarmSound"] is True, 5, 0.05, "the saved setting")
        app.x("xdotool", "windowmove", app.window, "300", "200")
        e2e.wait_for(lambda: app.info()["Absolute upper-left X"] == "300", 5, 0.05, "the move")
        before = app.info()

        self.arm_and_wait_gone(app)
        self.assertEqual(app.proc.poll(), None)
        time.sleep(1.0)
        self.assertEqual(self.page_processes(app), [])

        # Within the grace period, so that the way to the tray raises no alarm.
        app.tray("show")
        e2e.wait_for(app.mapped, 10, 0.05, "the window to come back")
        e2e.wait_for(app.focused, 5, 0.05, "the focus")
        wd = app.wd
        wd.wait_js("return document.getElementById('statusLabel').textContent === '已布防'", 10,
                   "the armed state")
        wd.wait_js("return document.getElementById('sensitivity').value === '5'", 5)
        self.assertTrue(wd.js("return document.getElementById('alarmSound').checked"))
        self.assertEqual(wd.js("return document.title"), "Corvelle")
        after = app.info()
        for key in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"):
            self.assertEqual(after[key], before[key], key)
        self.assertEqual(app.invoke("get_armed_status"), {"ok": True})

        # The close button still travels to the core, which asks the page for the password.
        app.close_button()
        wd.wait_js("return !document.getElementById('disarmModal').classList.contains('hidden')",
                   5, "the password dialog")
        wd.js("document.getElementById('disarmPasswordInput').value = 'abc';"
              "document.getElementById('disarmConfirm').click()")
        self.assertEqual(app.wait_exit(10), 0)

    def test_a_tray_disarm_while_the_page_is_gone_asks_the_new_page_for_the_password(self):
        # The event's handler reads the settings the new page asks for first: before their
        # answer it would take the guard for one without a password and try to disarm.
        app = self.start()
        self.arm_and_wait_gone(app)
        app.tray("disarm")
        e2e.wait_for(app.mapped, 10, 0.05, "the window to come back")
        app.disarm_in_the_password_dialog("abc", timeout=10)

    def test_an_alarm_while_the_page_is_gone_is_on_screen_when_it_comes_back(self):
        app = self.start(sensitivity=3)
        app.x("xdotool", "mousemove", "200", "200")
        self.arm_and_wait_gone(app, from_tray=False)
        e2e.wait_for(lambda: "emitting guard-armed" in app.log(), 10, 0.05, "the arming")
        app.x("xsetroot", "-solid", "#3a6ea5", check=False)
        time.sleep(GRACE + 0.5)
        # The intruder goes on moving the mouse until the guard takes a photo.
        end = time.monotonic() + 30
        spots = [("900", "700"), ("300", "300")]
        while not glob.glob(os.path.join(app.photos, "intruder_*")):
            self.assertLess(time.monotonic(), end, "no intruder photo")
            app.x("xdotool", "mousemove", *spots[0])
            spots.reverse()
            time.sleep(1.0)
        e2e.wait_for(lambda: "trigger_alarm: photo_path=" in app.log(), 10, 0.1,
                     "the alarm event")
        self.assertEqual(self.page_processes(app), [])

        app.tray("show")
        e2e.wait_for(app.mapped, 10, 0.05, "the window to come back")
        wd = app.wd
        wd.wait_js("return !document.getElementById('lockOverlay').classList.contains('hidden')",
                   10, "the alarm screen")
        self.assert_photo_is(app, wd)
        # It came after the screen's frame, and nothing is left waiting for it.
        self.assertEqual(wd.js("const m = window.__LIDWARD_LATE__; return m ? m.size : -1"), 0)
        self.assertEqual(app.invoke("get_armed_status"), {"ok": True})

    def assert_photo_is(self, app, wd):
        """The alarm screen's photo (placed a frame after the screen) is the saved screenshot,
        whole: its data URL went ahead of the event, and the page process served its bytes."""
        app.wait_photo_drawn()
        (photo,) = glob.glob(os.path.join(app.photos, "intruder_*.bmp"))
        with open(photo, "rb") as f:
            expected = f.read()
        shown = app.shown_photo()
        self.assertEqual(len(shown), len(expected))
        self.assertTrue(shown == expected, "the photo shown differs from the saved file")
        self.assertTrue(wd.js("return document.getElementById('intruderPhoto').dataset.src"
                              ".startsWith('lidward://app/__photo/')"))

    def test_an_alarm_while_the_page_is_shown_brings_its_photo(self):
        app = self.start(sensitivity=3)
        app.x("xdotool", "mousemove", "200", "200")
        armed_at = self.arm_and_wait_gone(app)
        # Back within the grace period, so the page is there when the alarm goes off.
        app.tray("show")
        e2e.wait_for(app.mapped, 10, 0.05, "the window to come back")
        wd = app.wd
        wd.wait_js("return document.getElementById('statusLabel').textContent === '已布防'", 10,
                   "the armed page")
        time.sleep(max(0.0, armed_at + GRACE + 0.5 - time.monotonic()))
        app.x("xdotool", "mousemove", "900", "700")
        wd.wait_js("return !document.getElementById('lockOverlay').classList.contains('hidden')",
                   30, "the alarm screen")
        self.assert_photo_is(app, wd)
        # What went ahead is let go once the event has it.
        self.assertIsNone(wd.js("return window.__LIDWARD_STAGED__ === undefined ? null : 1"))

    def test_what_happened_while_the_page_was_gone_arrives_in_order(self):
        app = self.start()
        app.x("xdotool", "mousemove", "200", "200")
        armed_at = self.arm_and_wait_gone(app)
        # Disarmed blind, then armed again from the tray: two events for a page that is not
        # there or still loading (the blind disarm brings the window back, the arming hides it
        # again), the last one deciding what it must show.
        time.sleep(max(0.0, armed_at + GRACE + 0.5 - time.monotonic()))
        type_held(app, "abc")
        time.sleep(1.0)
        app.tray("arm")
        e2e.wait_for(lambda: app.log().count("emitting guard-armed") == 2, 10, 0.1,
                     "the second arming")
        # The page process of the disarm's show ends after the hide, not with it.
        e2e.wait_for(lambda: not app.mapped(), 10, 0.05, "the window to hide")
        e2e.wait_for(lambda: not self.page_processes(app), 10, 0.05, "the page process to end")

        app.tray("show")
        e2e.wait_for(app.mapped, 10, 0.05, "the window to come back")
        wd = app.wd
        wd.wait_js("return document.getElementById('statusLabel').textContent === '已布防'", 10,
                   "the state of the last event")
        time.sleep(0.5)  # every queued event has been handed over by now
        self.assertEqual(wd.js("return document.getElementById('statusLabel').textContent"),
                         "已布防")
        self.assertEqual(app.invoke("get_armed_status"), {"ok": True})


if __name__ == "__main__":
    unittest.main(verbosity=2)
