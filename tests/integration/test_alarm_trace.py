"""The alarm's latency trace through lidward-headless: at debug level (LIDWARD_DEBUG=1) one
"alarm-trace ID PART MS" line per part of the alarm's way, from the poll that saw the movement to
the event's emit, under one id and in order on the monotonic clock; nothing of it otherwise."""

import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from driver import Driver  # noqa: E402

TRACE = re.compile(r"^alarm-trace (\d+) (\S+) (\d+\.\d{3})$")
# The screenshot's way when the webcam script leaves no photo; the data URL of the screen is
# built beside the script, on a thread of its own, and the session is locked beside it too, so
# their lines fall anywhere after the capture.
SEQUENCE = ["poll-before", "poll", "alarm-start", "config-read", "photo-thread", "capture-start",
            "capture-end", "webcam-start", "webcam-end", "write-start", "write-end", "photo-ready",
            "data-url-start", "data-url-end", "emit-start", "emit-end"]
BESIDE = ["screen-url-start", "screen-url-end", "lock-start", "lock-end"]


def trace(d):
    return [(int(m.group(1)), m.group(2), float(m.group(3)))
            for m in (TRACE.match(line) for line in d.log_messages()) if m]


class AlarmTraceTest(unittest.TestCase):
    def raise_alarm(self, debug):
        d = Driver(env={"LIDWARD_DEBUG": "1"} if debug else {})
        self.addCleanup(d.cleanup)
        d.verb("cursor", [400, 300])
        self.assertIsNone(d.invoke("arm_guard"))
        d.wait_event("guard-armed")
        d.verb("advance_ms", 3000)
        d.verb("advance_ms", 50)
        d.verb("cursor", [500, 400])
        d.verb("advance_ms", 50)  # answers once the alarm in this poll is over
        d.wait_event("guard-triggered", timeout=0)
        return d

    def test_each_part_of_the_alarm_is_traced_once_in_order(self):
        d = self.raise_alarm(debug=True)
        lines = trace(d)
        self.assertEqual({i for i, _, _ in lines}, {1})
        parts = [p for _, p, _ in lines]
        self.assertEqual([p for p in parts if p not in BESIDE], SEQUENCE)
        for start, end in zip(BESIDE[::2], BESIDE[1::2]):
            self.assertLess(parts.index(start), parts.index(end))
        self.assertGreater(parts.index("screen-url-start"), parts.index("capture-end"))
        self.assertGreater(parts.index("lock-start"), parts.index("capture-end"))
        self.assertLess(parts.index("lock-end"), parts.index("emit-start"))
        at = {p: ms for _, p, ms in lines}
        ordered = [at[p] for p in SEQUENCE]
        self.assertEqual(ordered, sorted(ordered), "the monotonic clock runs forward")
        self.assertLessEqual(at["screen-url-end"], at["photo-ready"])

    def test_nothing_is_traced_below_debug_level(self):
        d = self.raise_alarm(debug=False)
        self.assertEqual([m for m in d.log_messages() if "alarm-trace" in m], [])


if __name__ == "__main__":
    unittest.main()
