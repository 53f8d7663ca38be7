"""logind and UPower on a private bus, for the tests of the lid and the power supply.

A bus daemon of its own (dbus-daemon --session on a socket in a temporary folder) with
lidward-test-power-bus on it (tests/harness/fake_power_bus.cpp: the real names, interfaces and
signals). A program under test reaches it as its system bus through `env`
(DBUS_SYSTEM_BUS_ADDRESS).

    with PowerBus(bin_dir) as bus:              PowerBus(bin_dir, logind=False, upower=False)
        bus.env                                 {"DBUS_SYSTEM_BUS_ADDRESS": ...}
        bus.send(sleep=True)                    a request of the fake (see its source)
        bus.wait(lambda m: "inhibit" in m)      the first message at index >= start matching
        bus.messages                            every message so far, parsed, in order
        bus.held()                              the inhibitors taken and not let go, by id
Times in the messages: "mono_us" (CLOCK_MONOTONIC, as time.monotonic()) and "wall_us".
Everything started here is ended here, by its own process id."""

import json
import os
import shutil
import signal
import subprocess
import tempfile
import threading
import time


class PowerBus:
    def __init__(self, bin_dir, logind=True, upower=True, timeout=10.0):
        self.timeout = timeout
        self.messages = []
        self.cond = threading.Condition()
        self.tmp = tempfile.mkdtemp(prefix="lidward_bus_")
        self.daemon = None
        self.fake = None
        try:
            self._start(bin_dir, logind, upower)
        except BaseException:
            self.close()
            raise

    def _start(self, bin_dir, logind, upower):
        socket = os.path.join(self.tmp, "bus")
        self.daemon = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--nopidfile",
             "--address=unix:path=" + socket, "--print-address=1"],
            stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            start_new_session=True)
        self.address = self.daemon.stdout.readline().decode().strip()
        if not self.address:
            raise RuntimeError("dbus-daemon did not start (exit %s)" % self.daemon.poll())
        argv = [os.path.join(bin_dir, "lidward-test-power-bus"), self.address]
        if not logind:
            argv.append("--no-logind")
        if not upower:
            argv.append("--no-upower")
        self.fake = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     start_new_session=True)
        threading.Thread(target=self._read, daemon=True).start()
        self.wait(lambda m: "ready" in m, what="the fake logind and UPower")
        errors = [m["error"] for m in self.messages if "error" in m]
        if errors:
            raise RuntimeError("the fake bus: " + "; ".join(errors))
        self.env = {"DBUS_SYSTEM_BUS_ADDRESS": self.address}

    def _read(self):
        for line in self.fake.stdout:
            try:
                m = json.loads(line)
            except ValueError:
                m = {"error": "not JSON: %r" % line}
            with self.cond:
                self.messages.append(m)
                self.cond.notify_all()

    def send(self, **request):
        self.fake.stdin.write((json.dumps(request) + "\n").encode())
        self.fake.stdin.flush()

    def wait(self, pred, timeout=None, start=0, what=None):
        end = time.monotonic() + (self.timeout if timeout is None else timeout)
        with self.cond:
            while True:
                for m in self.messages[start:]:
                    if pred(m):
                        return m
                left = end - time.monotonic()
                if left <= 0:
                    raise AssertionError("timed out waiting for %s; the bus said %s"
                                         % (what or "a message", self.messages))
                self.cond.wait(left)

    def count(self):
        with self.cond:
            return len(self.messages)

    def held(self):
        """The inhibitors taken and not let go: {id: {"what", "who", "why", "mode"}}."""
        with self.cond:
            taken = {m["id"]: m["inhibit"] for m in self.messages if "inhibit" in m}
            for m in self.messages:
                if "released" in m:
                    taken.pop(m["released"], None)
            return taken

    def close(self):
        for p in (self.fake, self.daemon):
            if p is None or p.poll() is not None:
                continue
            try:
                os.kill(p.pid, signal.SIGTERM)
                p.wait(timeout=5)
            except (subprocess.TimeoutExpired, ProcessLookupError):
                try:
                    os.kill(p.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                p.wait()
        for p in (self.fake, self.daemon):
            if p is not None:
                for stream in (p.stdin, p.stdout):
                    if stream:
                        stream.close()
        shutil.rmtree(self.tmp, True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
