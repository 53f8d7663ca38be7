"""Load: a slider drag's worth of saves in a row, and events from several threads at once."""

import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from driver import Driver  # noqa: E402
from faults_common import UNDER_SANITIZER, guard, resident_kib  # noqa: E402

SAVES = 10000


class LoadTest(unittest.TestCase):
    def setUp(self):
        self.d = Driver(timeout=120)
        self.addCleanup(self.d.cleanup)

    def save_burst(self, first, count):
        """Sends `count` saves without waiting, as a slider drag does, then waits for them all."""
        d = self.d
        configs = {}
        lines = []
        for i in range(first, first + count):
            cfg = guard(d, sensitivity=i % 5 + 1, pwWindowSecs=i % 5 + 1,
                        emailAddress="drag-%d@example.com" % i)
            configs[i] = cfg
            lines.append(json.dumps({"id": "s%d" % i, "invoke": "save_guard_config",
                                     "args": {"config": cfg}}))
        d.send_line("\n".join(lines))
        last = "s%d" % (first + count - 1)
        d.wait_until(lambda: any(isinstance(l, dict) and l.get("id") == last for l in d.lines))
        replies = [l for l in d.lines if isinstance(l, dict) and str(l.get("id", "")).startswith("s")]
        return configs, replies

    def test_ten_thousand_saves_in_a_row(self):
        d = self.d
        configs, _ = self.save_burst(0, 1000)
        rss_warm = resident_kib(d.proc.pid)
        configs, replies = self.save_burst(1000, SAVES - 1000)
        rss_end = resident_kib(d.proc.pid)
        self.assertEqual(len(replies), SAVES)
        self.assertEqual([r for r in replies if r.get("ok", 0) is not None], [])
        # Answered in the order sent, and the last one wins in memory and on disk.
        self.assertEqual([r["id"] for r in replies], ["s%d" % i for i in range(SAVES)])
        last = configs[SAVES - 1]
        self.assertEqual(d.invoke("get_config"),
                         dict(last, passwordSet=last["disarmPassword"] != ""))
        self.assertEqual(json.loads((d.app_dir / "config.json").read_text("utf-8")), last)
        self.assertEqual(d.bad_lines, [])
        if not UNDER_SANITIZER:
            self.assertLess(rss_end - rss_warm, 4096,
                            "resident memory grew %d KiB over 9,000 saves" % (rss_end - rss_warm))

    def test_events_from_four_threads_arrive_in_order_per_thread(self):
        d = self.d
        threads, count = 4, 1000
        answer = d.verb("emit_burst", {"threads": threads, "count": count}, timeout=60)
        self.assertEqual(answer, {"refused": 0})
        d.wait_until(lambda: sum(1 for e, _ in d.events if e == "load-burst") == threads * count)
        per_thread = {}
        for name, payload in d.events:
            if name == "load-burst":
                per_thread.setdefault(payload["thread"], []).append(payload["seq"])
        self.assertEqual(sorted(per_thread), list(range(threads)))
        for t, seqs in per_thread.items():
            self.assertEqual(seqs, list(range(count)), "thread %d out of order" % t)
        self.assertEqual(d.bad_lines, [], "lines from different threads ran into each other")


if __name__ == "__main__":
    unittest.main()
