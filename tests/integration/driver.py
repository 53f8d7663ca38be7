"""Run lidward-headless as a subprocess and talk to it, for the integration tests.

The program is $LIDWARD_BIN/lidward-headless ($LIDWARD_BIN may also name the program itself);
without LIDWARD_BIN, build/bin/ of this work tree. Each Driver gets its own folder: APPDATA,
HOME, XDG_CONFIG_HOME, XDG_DATA_HOME and the working folder all point into it, DISPLAY and the
session bus are removed, so a test touches nothing of the user's and tests run in parallel.

API (kept stable; add, do not change):

    Driver(root=None, env=None, start=True, timeout=10.0, command_prefix=None)
        command_prefix  a list run in front of the program (e.g. a namespace wrapper)
        root    folder to live in; None: a new temporary folder, removed when the with block
                (or cleanup()) ends.
                Pass the same root to two Drivers one after the other to test a restart.
        env     extra environment entries; a value of None removes the variable.
        timeout default seconds for every wait below.
        Starts the program and waits for {"ready": true} (start=False: call start() yourself).
    with Driver() as d: ...            close() and cleanup() on leaving the block

    d.invoke(name, args=None)          the command's "ok" value; raises CommandError(.text) on
                                       {"id", "error"}; args None sends {}
    d.invoke_raw(name, args=None)      the reply object itself ({"id", "ok"} or {"id", "error"});
                                       args may be any JSON value (to test rejections)
    d.verb(name, value=True)           any other verb (close_request, window, cursor, ...):
                                       "ok" value, or CommandError
    d.request(obj)                     sends obj (an "id" is added when missing) and returns the
                                       reply object
    d.tray_state()                     what the tray shows: {"icon", "tooltip", "disabled"} or None
    d.notifications()                  the desktop notifications so far: [{"title", "body"}, ...]
    d.minimize()                       the main window's minimise button (its window hook hears it)
    Driver(env={"LIDWARD_HEADLESS_TRAY": "0"})   a desktop without a tray host
    d.invoke_until_exit(name="close_window", args=None)
                                       sends the command, waits for the process to end and
                                       returns its exit code (check d.exit_line too)
    d.send_line(text)                  writes one raw line (no reply is awaited)
    d.protocol_error(text_line)        writes one raw line and returns the text of the
                                       {"error": TEXT} it must draw; raises if it draws anything else

    d.events                           [(name, payload), ...] in arrival order
    d.effects                          [{"effect": ..., ...}, ...] in arrival order
    d.lines                            every stdout line, parsed, in arrival order
    d.wait_event(name, timeout=None, start=0)   payload of the first event `name` at index >= start
                                                of d.events (waits for it)
    d.wait_effect(pred, timeout=None, start=0)  first effect dict with pred(effect) true
    d.wait_until(pred, timeout=None)            waits until pred() is true (called under the
                                                lock at every line and every 50 ms)

    d.close(timeout=None)              ends input, waits for the process, returns its exit code
                                       (kills it after the timeout and raises); idempotent;
                                       the folders stay, so the log can be read afterwards
    d.cleanup()                        kills the process if still running, removes an own root
    d.wait_exit(timeout=None)          waits for the process to end by itself, returns the code
    d.exit_line                        the N of {"exit": N}, or None
    d.returncode                       the process's exit code once it ended, else None
    d.stderr                           everything written to standard error so far (text)
    d.bad_lines                        stdout lines that were not JSON (should stay empty)

    d.root, d.appdata, d.home          pathlib.Path folders
    d.app_dir                          the app data folder (appdata / "lidward")
    d.log_lines()                      lines of debug.log, without line feeds ([] when absent)
    d.log_messages()                   the same with the "[HH:MM:SS] " prefix removed

Exceptions: CommandError (a command's or verb's failure text), ProtocolError (the driver answered
{"error": TEXT} to a request), DriverExited (the process ended while an answer was awaited).
"""

import json
import os
import pathlib
import re
import select
import shutil
import subprocess
import tempfile
import threading
import time

__all__ = ["Driver", "CommandError", "ProtocolError", "DriverExited", "driver_binary"]

_HERE = pathlib.Path(__file__).resolve().parent
_LOG_PREFIX = re.compile(r"^\[\d\d:\d\d:\d\d\] ")


class CommandError(Exception):
    def __init__(self, text):
        super().__init__(text)
        self.text = text


class ProtocolError(Exception):
    def __init__(self, text):
        super().__init__(text)
        self.text = text


class DriverExited(Exception):
    pass


def driver_binary():
    base = os.environ.get("LIDWARD_BIN")
    if base:
        p = pathlib.Path(base)
        return p if p.is_file() else p / "lidward-headless"
    return _HERE.parent.parent / "build" / "bin" / "lidward-headless"


class Driver:
    def __init__(self, root=None, env=None, start=True, timeout=10.0, command_prefix=None):
        self.timeout = timeout
        self._prefix = list(command_prefix or [])
        self._own_root = root is None
        self.root = pathlib.Path(tempfile.mkdtemp(prefix="lidward-it-") if root is None else root)
        self.appdata = self.root / "appdata"
        self.home = self.root / "home"
        self.app_dir = self.appdata / "lidward"
        self._extra_env = dict(env or {})
        self._cond = threading.Condition()
        self._next_id = 0
        self.lines = []
        self.events = []
        self.effects = []
        self.bad_lines = []
        self._replies = {}
        self._protocol_errors = []
        self._ready = False
        self._eof = False
        self.exit_line = None
        self._err_lock = threading.Lock()
        self._err_bytes = bytearray()
        self._err_eof = False
        self.proc = None
        self._closed = False
        if start:
            self.start()

    # -- process -------------------------------------------------------------------------------

    def environment(self):
        env = dict(os.environ)
        for k in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"):
            env.pop(k, None)
        env.update({
            "APPDATA": str(self.appdata),
            "HOME": str(self.home),
            "XDG_CONFIG_HOME": str(self.home / ".config"),
            "XDG_DATA_HOME": str(self.home / ".local" / "share"),
        })
        for k, v in self._extra_env.items():
            if v is None:
                env.pop(k, None)
            else:
                env[k] = str(v)
        return env

    def start(self):
        self.home.mkdir(parents=True, exist_ok=True)
        self.proc = subprocess.Popen(
            self._prefix + [str(driver_binary())], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, cwd=str(self.root), env=self.environment())
        self._readers = [threading.Thread(target=self._read_stdout, daemon=True),
                         threading.Thread(target=self._read_stderr, daemon=True)]
        for t in self._readers:
            t.start()
        with self._cond:
            if not self._cond.wait_for(lambda: self._ready or self._eof, self.timeout):
                raise TimeoutError("lidward-headless did not get ready\n" + self.stderr)
            if not self._ready:
                raise DriverExited("lidward-headless ended before it was ready: exit line %r\n%s"
                                   % (self.exit_line, self.stderr))
        return self

    def _read_stdout(self):
        for raw in self.proc.stdout:
            text = raw.decode("utf-8", "replace").rstrip("\n")
            with self._cond:
                try:
                    obj = json.loads(text)
                except ValueError:
                    self.bad_lines.append(text)
                    self._cond.notify_all()
                    continue
                self.lines.append(obj)
                if isinstance(obj, dict):
                    if "id" in obj:
                        self._replies[obj["id"]] = obj
                    elif "event" in obj:
                        self.events.append((obj["event"], obj.get("payload")))
                    elif "effect" in obj:
                        self.effects.append(obj)
                    elif "exit" in obj:
                        self.exit_line = obj["exit"]
                    elif obj.get("ready") is True:
                        self._ready = True
                    elif "error" in obj:
                        self._protocol_errors.append(obj["error"])
                    else:
                        self.bad_lines.append(text)
                else:
                    self.bad_lines.append(text)
                self._cond.notify_all()
        with self._cond:
            self._eof = True
            self._cond.notify_all()

    def _read_stderr(self):
        fd = self.proc.stderr.fileno()
        try:
            while True:
                select.select([fd], [], [], 0.1)
                with self._err_lock:
                    if self._drain_stderr():
                        return
        except (OSError, ValueError):  # closed by cleanup() while a grandchild keeps it open
            return

    def _drain_stderr(self):
        """Takes what standard error holds right now (under _err_lock); True at its end."""
        if self._err_eof:
            return True
        fd = self.proc.stderr.fileno()
        while select.select([fd], [], [], 0)[0]:
            data = os.read(fd, 65536)
            if not data:
                self._err_eof = True
                return True
            self._err_bytes.extend(data)
        return False

    @property
    def stderr(self):
        # Read on demand too: whatever the program wrote to standard error before a stdout line
        # we have seen is in the pipe by now, even if the reader thread has not taken it yet.
        with self._err_lock:
            if self.proc is not None:
                self._drain_stderr()
            return self._err_bytes.decode("utf-8", "replace")

    @property
    def returncode(self):
        return None if self.proc is None else self.proc.poll()

    def wait_exit(self, timeout=None):
        timeout = self.timeout if timeout is None else timeout
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise TimeoutError("lidward-headless did not end\n" + self.stderr) from None

    def close(self, timeout=None):
        if self.proc is None:
            return None
        if not self._closed:
            self._closed = True
            try:
                self.proc.stdin.close()
            except OSError:
                pass
            try:
                self.proc.wait(self.timeout if timeout is None else timeout)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
                raise TimeoutError("lidward-headless did not end after its input closed\n"
                                   + self.stderr) from None
            # The exit line is the last thing on standard output: read up to its end (a child
            # that still holds the pipe only delays this by a moment).
            with self._cond:
                self._cond.wait_for(lambda: self._eof, 5)
        return self.proc.returncode

    def cleanup(self):
        if self.proc is not None:
            if self.proc.poll() is None:
                self.proc.kill()
                self.proc.wait()
            # A child left running (a hung script) may hold standard error open: do not wait
            # for its end beyond a moment.
            for t in self._readers:
                t.join(0.5)
            with self._err_lock:
                self._err_eof = True
            for f in (self.proc.stdin, self.proc.stdout, self.proc.stderr):
                try:
                    f.close()
                except OSError:
                    pass
        if self._own_root:
            shutil.rmtree(self.root, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        try:
            self.close()
        finally:
            self.cleanup()
        return False

    # -- requests ------------------------------------------------------------------------------

    def send_line(self, text):
        try:
            self.proc.stdin.write(text.encode("utf-8") + b"\n")
            self.proc.stdin.flush()
        except (BrokenPipeError, ValueError):
            raise DriverExited("lidward-headless no longer reads its input (exit line %r)"
                               % (self.exit_line,)) from None

    def request(self, obj, timeout=None):
        obj = dict(obj)
        if "id" not in obj:
            self._next_id += 1
            obj["id"] = self._next_id
        rid = obj["id"]
        with self._cond:
            errors_before = len(self._protocol_errors)
        self.send_line(json.dumps(obj, ensure_ascii=False))
        timeout = self.timeout if timeout is None else timeout
        with self._cond:
            done = self._cond.wait_for(
                lambda: rid in self._replies or len(self._protocol_errors) > errors_before
                or self._eof, timeout)
            if rid in self._replies:
                return self._replies.pop(rid)
            if len(self._protocol_errors) > errors_before:
                raise ProtocolError(self._protocol_errors[errors_before])
            if not done:
                raise TimeoutError("no answer to %r\n%s" % (obj, self.stderr))
            raise DriverExited("lidward-headless ended before answering %r (exit line %r)"
                               % (obj, self.exit_line))

    @staticmethod
    def _value(reply):
        if "error" in reply:
            raise CommandError(reply["error"])
        return reply["ok"]

    def invoke_raw(self, name, args=None, timeout=None):
        return self.request({"invoke": name, "args": {} if args is None else args}, timeout)

    def invoke(self, name, args=None, timeout=None):
        return self._value(self.invoke_raw(name, args, timeout))

    def invoke_until_exit(self, name="close_window", args=None, timeout=None):
        self._next_id += 1
        self.send_line(json.dumps({"id": self._next_id, "invoke": name,
                                   "args": {} if args is None else args}, ensure_ascii=False))
        code = self.wait_exit(timeout)
        self.wait_until(lambda: self._eof, timeout)
        return code

    def verb(self, name, value=True, timeout=None):
        return self._value(self.request({name: value}, timeout))

    def tray_state(self):
        return self.verb("tray_state")

    def notifications(self):
        return self.verb("notifications")

    def minimize(self):
        return self.verb("minimize")

    def protocol_error(self, text_line, timeout=None):
        with self._cond:
            errors_before = len(self._protocol_errors)
            lines_before = len(self.lines)
        self.send_line(text_line)
        timeout = self.timeout if timeout is None else timeout
        with self._cond:
            if not self._cond.wait_for(
                    lambda: len(self.lines) > lines_before or self._eof, timeout):
                raise TimeoutError("no answer to %r" % text_line)
            if len(self._protocol_errors) > errors_before:
                return self._protocol_errors[errors_before]
            raise AssertionError("expected {\"error\": ...} for %r, got %r"
                                 % (text_line, self.lines[lines_before:]))

    # -- waiting -------------------------------------------------------------------------------

    def wait_until(self, pred, timeout=None):
        timeout = self.timeout if timeout is None else timeout
        deadline = time.monotonic() + timeout
        with self._cond:
            # Woken by every line, and every 50 ms for conditions on the world outside the driver.
            while not pred():
                left = deadline - time.monotonic()
                if left <= 0:
                    break
                self._cond.wait(min(left, 0.05))
            if not pred():
                raise TimeoutError("condition not met within %s s\n%s"
                                   % (timeout, self.stderr))

    def wait_event(self, name, timeout=None, start=0):
        found = []

        def seen():
            for ev, payload in self.events[start:]:
                if ev == name:
                    found.append(payload)
                    return True
            return False

        try:
            self.wait_until(seen, timeout)
        except TimeoutError:
            raise TimeoutError("no event %r; events so far: %r" % (name, self.events)) from None
        return found[0]

    def wait_effect(self, pred, timeout=None, start=0):
        found = []

        def seen():
            for eff in self.effects[start:]:
                if pred(eff):
                    found.append(eff)
                    return True
            return False

        try:
            self.wait_until(seen, timeout)
        except TimeoutError:
            raise TimeoutError("no such effect; effects so far: %r" % (self.effects,)) from None
        return found[0]

    # -- files ---------------------------------------------------------------------------------

    def log_lines(self):
        try:
            text = (self.app_dir / "debug.log").read_text(encoding="utf-8")
        except FileNotFoundError:
            return []
        return text.split("\n")[:-1] if text.endswith("\n") else text.split("\n")

    def log_messages(self):
        return [_LOG_PREFIX.sub("", line, count=1) for line in self.log_lines()]
