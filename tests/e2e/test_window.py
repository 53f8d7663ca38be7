"""The real program's window: start-up, the page with the stored settings, saving, closing."""

import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_support as e2e  # noqa: E402


def port_open(port):
    with socket.socket() as s:
        return s.connect_ex(("127.0.0.1", port)) == 0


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
        # The raw channel under the bridge answers the bridge script alone: whatever else posts
        # to it (a frame, a script of the page that goes round the bridge) is refused.
        for message in ("'{\"cmd\":\"get_config\"}'", "'{\"cmd\": \"get_config\"'", "'[1, 2]'",
                        "5"):
            reply = app.wd.js_async(
                "const done = arguments[arguments.length - 1];"
                "Promise.resolve(window.webkit.messageHandlers.lidward.postMessage(%s))"
                ".then(r => done(JSON.parse(r)), e => done({error: 'threw ' + e}));" % message)
            self.assertFalse(reply.get("ok"), message)
            self.assertEqual(reply.get("error"), "the command bridge serves only the top document "
                             "of the embedded pages", message)
        self.assertIsNone(app.proc.poll())
        # Any other address is not shown in the window.
        app.wd.js("location.href = 'http://127.0.0.1:9/'")
        time.sleep(0.5)
        self.assertTrue(app.wd.js("return location.href.startsWith('lidward://app/')"))
        # The manual is served under its Chinese name.
        app.wd.js("location.href = 'lidward://app/Lidward_%E4%BD%BF%E7%94%A8%E8%AF%B4%E6%98%8E.html'")
        app.wd.wait_js("return document.readyState === 'complete' && "
                       "document.title.indexOf('使用说明') >= 0", 10, "the manual")

    def test_frames_are_refused_and_cannot_reach_the_bridge(self):
        app = e2e.Lidward(self, config={"disarmPassword": "abc"})
        # Our own page in a frame: the policy forbids loading it at all.
        app.wd.js("const f = document.createElement('iframe'); f.id = 'ours';"
                  "f.src = 'lidward://app/index.html'; document.body.appendChild(f);")
        time.sleep(1.0)
        self.assertFalse(app.wd.js(
            "const w = document.getElementById('ours').contentWindow;"
            "try { return !!w.__SHELL_INTERNALS__ || w.document.title === 'Corvelle'; }"
            "catch (e) { return false; }"))
        # A frame without an address has the message handler, but not the bridge's token.
        reply = app.wd.js_async(
            "const done = arguments[arguments.length - 1];"
            "const f = document.createElement('iframe'); document.body.appendChild(f);"
            "const w = f.contentWindow;"
            "if (w.__SHELL_INTERNALS__) { done({error: 'the bridge is in the frame'}); return; }"
            "Promise.resolve(w.webkit.messageHandlers.lidward.postMessage("
            "'{\"cmd\":\"get_config\",\"args\":{}}'))"
            ".then(r => done(JSON.parse(r)), e => done({error: 'threw ' + e}));")
        self.assertEqual(reply, {"ok": False, "error": "the command bridge serves only the top "
                                 "document of the embedded pages"})

    def test_only_clicked_web_addresses_leave_for_the_opener(self):
        bin_dir = tempfile.mkdtemp(prefix="lidward_opener_")
        self.addCleanup(shutil.rmtree, bin_dir, True)
        opened = os.path.join(bin_dir, "opened.txt")
        with open(os.path.join(bin_dir, "xdg-open"), "w") as f:
            f.write('#!/bin/sh\nprintf "%%s\\n" "$1" >> %s\n' % opened)
        os.chmod(os.path.join(bin_dir, "xdg-open"), 0o755)
        app = e2e.Lidward(self, config={},
                          extra_env={"PATH": bin_dir + os.pathsep + os.environ["PATH"]})

        def read_opened():
            try:
                with open(opened) as f:
                    return f.read().splitlines()
            except FileNotFoundError:
                return []

        targets = ["data:text/html,<b>x</b>", "file:///etc/passwd", "ssh://example.com/",
                   "lidward://evil/index.html", "https://example.com/clicked"]
        app.wd.js("for (const [i, href] of arguments[0].entries()) {"
                  "  const a = document.createElement('a'); a.id = 'link' + i; a.href = href;"
                  "  a.textContent = 'link ' + i;"
                  "  document.body.prepend(a);"
                  "}", targets)
        # Without a click: neither a web address nor any other reaches the opener. One at a time:
        # a navigation scheduled before the last one was decided replaces it unseen.
        for target, line in (("https://example.com/scripted",
                              "navigation refused: https without a click"),
                             ("ssh://example.com/", "navigation refused: ssh address")):
            seen = app.log().count(line)
            app.wd.js("location.href = arguments[0]", target)
            e2e.wait_for(lambda: app.log().count(line) > seen, 10, 0.05, repr(line))
        app.wd.js("window.open('https://example.com/popup', '_blank')")
        for i in range(len(targets)):
            app.wd.click("#link%d" % i)
        e2e.wait_for(lambda: read_opened(), 10, 0.1, "the opener")
        time.sleep(1.0)  # anything refused would have arrived by now
        self.assertEqual(read_opened(), ["https://example.com/clicked"])
        self.assertTrue(app.wd.js("return location.href.startsWith('lidward://app/index.html')"))
        self.assertIn("navigation refused: https without a click", app.log())
        self.assertIn("navigation refused: data address", app.log())  # file: WebKit stops itself

    def test_a_slow_command_holds_up_no_other(self):
        """The command rule of every shell (the Windows one is held to it too): the test e-mail,
        whose script takes its time, answers from a thread of its own while the page's next
        command is answered."""
        app = e2e.Lidward(self, config={"emailAddress": "owner@example.com"})
        with open(app.file("send_email.py"), "w") as f:
            f.write("import time\ntime.sleep(1.5)\n")
        order = app.wd.js_async(
            "const done = arguments[arguments.length - 1];"
            "const core = window.__SHELL__.core, order = [];"
            "const note = (name) => () => { order.push(name); };"
            "Promise.all([core.invoke('send_test_email', {}).then(note('send_test_email'),"
            "                                                   note('send_test_email')),"
            "             core.invoke('get_armed_status', {}).then(note('get_armed_status'))])"
            ".then(() => done(order));")
        self.assertEqual(order, ["get_armed_status", "send_test_email"])
        self.assertIn("Sending a test email to owner@example.com...", app.log())

    def test_inspector_servers_need_the_automation_switch(self):
        for name in ("WEBKIT_INSPECTOR_SERVER", "WEBKIT_INSPECTOR_HTTP_SERVER"):
            for automation in (False, True):
                with self.subTest(name=name, automation=automation):
                    port = e2e.free_port()
                    env = {name: "127.0.0.1:%d" % port}
                    if automation:
                        env["LIDWARD_AUTOMATION"] = "1"
                    app = e2e.Lidward(self, config={}, driver=False, automation=False,
                                      extra_env=env)  # the window within its 20 s: no hang
                    listening = e2e.wait_for(lambda: port_open(port) or None, 5, 0.1,
                                             "the inspector") if automation else None
                    time.sleep(0.5 if automation else 2.0)
                    self.assertEqual(port_open(port), automation)
                    self.assertTrue(listening or not automation)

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
