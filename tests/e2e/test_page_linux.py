"""The control page in the real program on Linux: texts true to the system, the version from the
shell, the manual's Linux guide and back, and the header strip that moves the window only while
the button is held."""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_support as e2e  # noqa: E402


def origin(app):
    info = app.info()
    return int(info["Absolute upper-left X"]), int(info["Absolute upper-left Y"])


def glide(app, x0, y0, dx, dy, steps=10):
    for i in range(1, steps + 1):
        app.x("xdotool", "mousemove", str(x0 + dx * i // steps), str(y0 + dy * i // steps))
        time.sleep(0.03)


class PageOnLinuxTest(unittest.TestCase):
    def setUp(self):
        e2e.require_tools()

    def start(self):
        app = e2e.Lidward(self, config={"lockWindows": True})
        app.wd.wait_js("return document.getElementById('lockWindows').checked === true", 10,
                       "the stored settings")
        return app

    def test_texts_version_and_manual(self):
        app = self.start()
        wd = app.wd
        self.assertEqual(wd.js("return document.getElementById('lockCaption').textContent"),
                         "触发后锁定屏幕")
        self.assertEqual(wd.js("return document.getElementById('photoSavePath').value"),
                         app.photos)
        self.assertNotIn("E:\\", wd.js("return document.documentElement.outerHTML"))
        version = os.environ.get("LIDWARD_PROJECT_VERSION", "")
        wd.wait_js("return !document.getElementById('appVersion').classList.contains('hidden')",
                   10, "the version badge")
        shown = wd.js("return document.getElementById('appVersion').textContent")
        self.assertRegex(shown, r"^v\d")
        if version:
            self.assertEqual(shown, "v" + version)
        self.assertTrue(wd.js("return document.getElementById('manualLink').getAttribute('href')"
                              ".endsWith('#linux')"))

        wd.click("#manualLink")
        wd.wait_js("return location.href.startsWith('lidward://app/') && "
                   "location.hash === '#linux' && document.readyState === 'complete'", 10,
                   "the manual")
        text = wd.js("return document.body.innerText")
        self.assertIn("loginctl lock-session", text)
        self.assertNotIn("WebView2", text)
        wd.click(".back a")
        wd.wait_js("return location.href === 'lidward://app/index.html' && "
                   "!!window.__SHELL_INTERNALS__ && "
                   "document.getElementById('lockWindows').checked === true", 15,
                   "the control page again")

    def test_header_moves_the_window_only_while_held(self):
        app = self.start()
        x, y = origin(app)
        # An empty spot of the header strip, clear of the brand icon.
        hx, hy = x + 300, y + 24
        app.x("xdotool", "mousemove", str(hx), str(hy))
        time.sleep(0.2)
        app.x("xdotool", "click", "1")
        time.sleep(0.5)
        glide(app, hx, hy, 150, 120)
        time.sleep(0.5)
        self.assertEqual(origin(app), (x, y), "a click released at once moves nothing")

        app.x("xdotool", "mousemove", str(hx), str(hy))
        time.sleep(0.2)
        app.x("xdotool", "mousedown", "1")
        try:
            time.sleep(0.2)
            glide(app, hx, hy, 120, 80, steps=24)
            time.sleep(0.3)
        finally:
            app.x("xdotool", "mouseup", "1")
        moved = e2e.wait_for(lambda: origin(app) if origin(app)[0] > x + 60 else None, 5, 0.1,
                             "the window to follow the drag")
        self.assertGreater(moved[1], y + 30)
        # Released: the window stays where the drag left it.
        after = origin(app)
        glide(app, hx + 120, hy + 80, -200, -100)
        time.sleep(0.5)
        self.assertEqual(origin(app), after)


if __name__ == "__main__":
    unittest.main()
