"""Secrets at rest: after a session that sets and types a disarm password and saves an
authorisation code, neither appears in any file the program wrote except in its own field, and
the password there only in protected form. The trace and the page's events are checked too."""

import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from driver import CommandError, Driver  # noqa: E402
from faults_common import guard  # noqa: E402

PASSWORD = "93718264"
CODE = "AuthCode-Qx7Zp9-k3"
USER = "owner-secret-test@example.com"


class SecretsTest(unittest.TestCase):
    def test_secrets_stay_in_their_fields(self):
        d = Driver(env={"PYTHONPATH": None}, timeout=30)
        self.addCleanup(d.cleanup)
        placed = set()

        d.invoke("save_smtp_config", {"smtpUser": USER, "smtpPass": CODE})
        d.invoke("save_smtp_config", {"smtpUser": USER, "smtpPass": ""})  # keeps the code
        d.invoke("save_guard_config", {"config": guard(
            d, disarmPassword=PASSWORD, disarmMode=2, pwWindowSecs=3, photoSendEmail=True,
            emailAddress="owner@example.com")})
        self.assertEqual(d.invoke("get_config")["disarmPassword"], PASSWORD)

        # The alarm with an e-mail: both scripts placed by hand, writing nothing.
        for name, text in (("webcam_capture.py", "import sys\nsys.exit(1)\n"),
                           ("send_email.py", "import sys\nsys.exit(0)\n")):
            (d.app_dir / name).write_text(text)
            placed.add(d.app_dir / name)
        d.verb("cursor", [100, 100])
        d.invoke("arm_guard")
        d.verb("advance_ms", 3000)
        d.verb("keys", [0x41])  # a stray key: strict mode raises the alarm
        d.verb("advance_ms", 50)
        d.verb("keys", [])
        d.verb("advance_ms", 50)
        d.wait_event("guard-triggered", timeout=20)
        d.wait_until(lambda: any("mail" in m.lower() and "sending" not in m.lower()
                                 for m in d.log_messages()), timeout=20)
        # Wrong and right passwords through the page, then armed again and typed blind.
        with self.assertRaises(CommandError):
            d.invoke("disarm_guard", {"password": PASSWORD[::-1]})
        d.verb("advance_ms", 1000)  # the wait a wrong try leaves
        d.invoke("disarm_guard", {"password": PASSWORD})
        d.invoke("arm_guard")
        d.verb("advance_ms", 3000)
        for key in PASSWORD:
            d.verb("keys", [ord(key)])
            d.verb("advance_ms", 50)
            d.verb("keys", [])
            d.verb("advance_ms", 50)
        self.assertEqual(d.events[-1], ("guard-disarmed", ""))
        self.assertEqual(d.invoke_until_exit(), 0)

        secrets = {"password": PASSWORD.encode(), "code": CODE.encode()}
        config = json.loads((d.app_dir / "config.json").read_text("utf-8"))
        self.assertTrue(config["disarmPassword"].startswith("lwsec1:"), config["disarmPassword"])
        smtp = json.loads((d.app_dir / "smtp_config.json").read_text("utf-8"))
        self.assertEqual(smtp["smtp_pass"], CODE)

        scanned = 0
        for dirpath, _, files in os.walk(d.root):
            for f in files:
                path = d.root / os.path.relpath(os.path.join(dirpath, f), d.root)
                if path in placed or path.is_symlink():
                    continue
                data = path.read_bytes()
                scanned += 1
                if path == d.app_dir / "smtp_config.json":
                    data = data.replace(json.dumps(CODE).encode(), b'""', 1)
                for what, secret in secrets.items():
                    self.assertNotIn(secret, data, "the %s is in %s" % (what, path))
        self.assertGreaterEqual(scanned, 4)  # settings, log, decoy screenshot, photo at least

        for what, secret in secrets.items():
            self.assertNotIn(secret.decode(), d.stderr, "the %s is in the trace" % what)
            for name, payload in d.events:
                self.assertNotIn(secret.decode(), json.dumps(payload, ensure_ascii=False),
                                 "the %s is in the event %s" % (what, name))
            for effect in d.effects:
                self.assertNotIn(secret.decode(), json.dumps(effect, ensure_ascii=False))


if __name__ == "__main__":
    unittest.main()
