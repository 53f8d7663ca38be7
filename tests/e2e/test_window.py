"""The real program's window: start-up, the page with the stored settings, saving, closing."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_support as e2e  # noqa: E402


class WindowTest(unittest.TestCase):
    def setUp(self):
        e2e.require_tools()

    def test_start_up_window_and_stored_settings(self):
        app = e2e.Lidward(self, config={"sensitivity": 5, "lockWindows": False,
                                        "alarmSound": True, "disarmPassword": "abc"})
        log = app.log()
        for line in ("] Corvelle starting...", "] setup: entering", "] setup: tray done"):
            self.assertIn(line, log)
        self.assertLess(log.index("setup: entering"), log.index("setup: tray done"))

        info = app.info()
        self.assertEqual((info["Width"], info["Height"]), ("480", "600"))
        # Centred on the 1920x1080 screen.
        self.assertEqual(int(info["Absolute upper-left X"]), (1920 - 480) // 2)
        self.assertEqual(int(info["Absolute upper-left Y"]), (1080 - 600) // 2)
        self.assertEqual(app.x("xdotool", "getwindowname", app.window).strip(), "Corvelle")
        self.assertTrue(app.focused())

        wd = app.wd
        self.assertEqual(wd.js("return document.title"), "Corvelle")
        self.assertTrue(wd.js("return location.href.startsWith('lidward://app/index.html')"))
        wd.wait_js("return document.getElementById('sensitivity').value === '5'", 10,
                   "the stored sensitivity")
        self.assertEqual(wd.js("return document.getElementById('disarmPassword').value"), "abc")
        self.assertFalse(wd.js("return document.getElementById('lockWindows').checked"))
        self.assertTrue(wd.js("return document.getElementById('alarmSound').checked"))
        self.assertEqual(wd.js("return document.getElementById('photoSavePath').value"),
                         app.photos)
        self.assertEqual(wd.js("return window.__SHELL__.platform.os"), "linux")
        self.assertEqual(app.invoke("shell:app_version"), {"ok": "0.1.0"})

        # A setting changed on the page lands in config.json.
        wd.js("document.getElementById('alarmSound').click()")
        e2e.wait_for(lambda: app.config().get("alarmSound") is False, 10, 0.1, "the saved setting")
        cfg = app.config()
        self.assertEqual(cfg["sensitivity"], 5)
        self.assertNotIn("abc", json.dumps(cfg))  # the password is kept protected
        self.assertIn("alarm_sound=false, lock_windows=false", app.log())

    def test_bridge_rejections(self):
        app = e2e.Lidward(self, config={})
        self.assertEqual(app.invoke("no_such_command"), {"error": "command no_such_command not found"})
        # A function among the arguments is dropped by the JSON text; the call still settles.
        r = app.wd.js_async(
            "const done = arguments[arguments.length - 1];"
            "window.__SHELL__.core.invoke('disarm_guard', {password: () => 1})"
            ".then(v => done({ok: v}), e => done({error: String(e)}));")
        self.assertIn("ok", r)  # no password stored: disarming needs none
        r = app.wd.js_async(
            "const done = arguments[arguments.length - 1];"
            "const a = {}; a.self = a;"
            "window.__SHELL__.core.invoke('get_config', a)"
            ".then(v => done({ok: v}), e => done({error: String(e)}));")
        self.assertIn("error", r)
        # The raw channel under the bridge: strict JSON text only, answered with a failure.
        for message, expected in (("'{\"cmd\":\"get_config\",\"cmd\":\"close_window\"}'",
                                   "duplicate key"),
                                  ("'{\"cmd\": \"get_config\"'", "invalid JSON"),
                                  ("'[1, 2]'", "not an object"),
                                  ("5", "expected JSON text")):
            reply = app.wd.js_async(
                "const done = arguments[arguments.length - 1];"
                "Promise.resolve(window.webkit.messageHandlers.lidward.postMessage(%s))"
                ".then(r => done(JSON.parse(r)), e => done({error: 'threw ' + e}));" % message)
            self.assertFalse(reply.get("ok"), message)
            self.assertIn(expected, reply.get("error", ""), message)
        self.assertIsNone(app.proc.poll())
        # Any other address is not shown in the window.
        app.wd.js("location.href = 'http://127.0.0.1:9/'")
        time.sleep(0.5)
        self.assertTrue(app.wd.js("return location.href.startsWith('lidward://app/')"))
        # The manual is served under its Chinese name.
        app.wd.js("location.href = 'lidward://app/Lidward_%E4%BD%BF%E7%94%A8%E8%AF%B4%E6%98%8E.html'")
        app.wd.wait_js("return document.readyState === 'complete' && "
                       "document.title.indexOf('使用说明') >= 0", 10, "the manual")

    def test_close_button_ends_through_the_page(self):
        app = e2e.Lidward(self, config={}, driver=False)
        time.sleep(0.8)  # the page registers its close listener once loaded
        app.close_button()
        self.assertEqual(app.wait_exit(10), 0)

    def test_close_request_before_the_page_has_loaded_is_kept(self):
        # The window shows before its page has loaded: the event waits for the page.
        app = e2e.Lidward(self, config={}, driver=False, automation=False)
        app.close_button()
        self.assertEqual(app.wait_exit(10), 0)
        self.assertIn("setup: tray done", app.log())

    def test_no_display_logs_the_build_error(self):
        tmp = tempfile.mkdtemp(prefix="lidward_e2e_")
        self.addCleanup(shutil.rmtree, tmp, True)
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env.update({"APPDATA": tmp, "HOME": tmp})
        r = subprocess.run([os.path.abspath(e2e.PROGRAM)], env=env, cwd=tmp, timeout=30,
                           capture_output=True)
        self.assertEqual(r.returncode, 0)
        with open(os.path.join(tmp, "lidward", "debug.log"), encoding="utf-8") as f:
            lines = [line.split("] ", 1)[1] for line in f.read().splitlines()]
        self.assertEqual(lines, ["Corvelle starting...",
                                 "run() error: cannot open the X display"])


if __name__ == "__main__":
    unittest.main()
