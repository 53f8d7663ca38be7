"""Keys, buttons and pointer moves through the X server's input path, as a keyboard and a mouse
make them (XTest), each answered once the server has taken it: for the benchmarks' intruders."""

import ctypes
import ctypes.util
import time


class XTest:
    """A client of the X server that presses keys and moves the pointer through the server's input
    path, as a keyboard and a mouse do, and knows when the server has taken each."""

    def __init__(self, display):
        self.x = ctypes.CDLL(ctypes.util.find_library("X11"))
        self.t = ctypes.CDLL(ctypes.util.find_library("Xtst"))
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.x.XStringToKeysym.restype = ctypes.c_ulong
        self.x.XStringToKeysym.argtypes = [ctypes.c_char_p]
        self.x.XKeysymToKeycode.restype = ctypes.c_ubyte
        self.x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.t.XTestFakeRelativeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int,
                                                        ctypes.c_int, ctypes.c_ulong]
        self.t.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                             ctypes.c_ulong]
        self.t.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                                ctypes.c_ulong]
        self.t.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int,
                                                ctypes.c_int, ctypes.c_ulong]
        self.dpy = self.x.XOpenDisplay(display.encode())
        if not self.dpy:
            raise RuntimeError("cannot open " + display)

    def move(self, dx, dy):
        """Monotonic ms once the server has the move."""
        self.t.XTestFakeRelativeMotionEvent(self.dpy, dx, dy, 0)
        self.x.XSync(self.dpy, 0)
        return time.monotonic() * 1000.0

    def key(self, name):
        at = self.key_down(name)
        self.key_up(name)
        return at

    def _code(self, name):
        return self.x.XKeysymToKeycode(self.dpy, self.x.XStringToKeysym(name.encode()))

    def key_down(self, name):
        self.t.XTestFakeKeyEvent(self.dpy, self._code(name), 1, 0)
        self.x.XSync(self.dpy, 0)
        return time.monotonic() * 1000.0

    def key_up(self, name):
        self.t.XTestFakeKeyEvent(self.dpy, self._code(name), 0, 0)
        self.x.XSync(self.dpy, 0)

    def button(self, number):
        self.t.XTestFakeButtonEvent(self.dpy, number, 1, 0)
        self.t.XTestFakeButtonEvent(self.dpy, number, 0, 0)
        self.x.XSync(self.dpy, 0)

    def warp(self, x, y):
        """To (x, y), through the input path too."""
        self.t.XTestFakeMotionEvent(self.dpy, -1, x, y, 0)
        self.x.XSync(self.dpy, 0)

    def close(self):
        self.x.XCloseDisplay(self.dpy)
