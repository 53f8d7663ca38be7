"""scripts/send_email.py against a real SMTP server on loopback (aiosmtpd, a self-signed
certificate): implicit TLS on port 465, STARTTLS elsewhere, the failures it reports, and the whole
alarm sending its photo through it."""

import email
import email.policy
import json
import os
import pathlib
import random
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from driver import Driver  # noqa: E402

SOURCE = pathlib.Path(os.environ.get("LIDWARD_SOURCE_DIR",
                                     pathlib.Path(__file__).resolve().parents[2]))
SCRIPT = SOURCE / "scripts" / "send_email.py"
PYTHON = "/usr/bin/python3"
USER, CODE = "sender@example.com", "auth-code-Zq81"


def poll(pred, timeout=30.0):
    """Waits for pred() by polling: log lines wake no one up."""
    deadline = time.monotonic() + timeout
    while not pred():
        if time.monotonic() > deadline:
            raise TimeoutError("condition not met in %.0f s" % timeout)
        time.sleep(0.02)


class Recorder:
    def __init__(self):
        self.messages = []
        self.lock = threading.Lock()

    async def handle_DATA(self, server, session, envelope):
        with self.lock:
            self.messages.append(envelope)
        return "250 OK"


def authenticator(server, session, envelope, mechanism, auth_data):
    ok = auth_data.login == USER.encode() and auth_data.password == CODE.encode()
    return AuthResult(success=ok, handled=False)


def free_port(host):
    with socket.socket() as s:
        s.bind((host, 0))
        return s.getsockname()[1]


class Mailbox:
    """An SMTP server on a loopback address of its own, with a certificate for that address."""

    def __init__(self, tmp, implicit_tls, port=None):
        # A random 127/8 address: port 465 can be used by parallel tests without a clash.
        self.host = "127.%d.%d.%d" % (random.randint(1, 254), random.randint(1, 254),
                                      random.randint(2, 254))
        self.cert, key = str(tmp / "cert.pem"), str(tmp / "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                        "-out", self.cert, "-days", "2", "-subj", "/CN=lidward-test",
                        "-addext", "subjectAltName=IP:" + self.host],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        ctx.load_cert_chain(self.cert, key)
        self.port = port or free_port(self.host)
        self.recorder = Recorder()
        kwargs = dict(authenticator=authenticator, auth_require_tls=True)
        if implicit_tls:
            # aiosmtpd only counts STARTTLS as TLS; the whole session is encrypted here anyway.
            kwargs.update(ssl_context=ctx, auth_require_tls=False)
        else:
            kwargs.update(tls_context=ctx, require_starttls=True)
        self.controller = Controller(self.recorder, hostname=self.host, port=self.port, **kwargs)
        self.controller.start()

    def stop(self):
        self.controller.stop()


class SendEmailScriptTest(unittest.TestCase):
    def setUp(self):
        self.tmp = pathlib.Path(tempfile.mkdtemp(prefix="lidward-mail-"))
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.app = self.tmp / "app data 数据"
        self.app.mkdir()
        shutil.copy(SCRIPT, self.app / "send_email.py")
        self.photo = self.tmp / "照片 folder" / "intruder_20250307_210509.jpg"
        self.photo.parent.mkdir()
        self.photo.write_bytes(b"\xff\xd8 not really a jpeg \xff\xd9")

    def serve(self, implicit_tls, port=None):
        box = Mailbox(self.tmp, implicit_tls, port)
        self.addCleanup(box.stop)
        return box

    def configure(self, box, **overrides):
        config = {"smtp_user": USER, "smtp_pass": CODE, "smtp_host": box.host,
                  "smtp_port": box.port}
        config.update(overrides)
        (self.app / "smtp_config.json").write_text(json.dumps(config, indent=2))

    def run_script(self, box=None, recipient="owner@example.org", trust=True):
        env = dict(os.environ)
        env.pop("LIDWARD_SMTP_CAFILE", None)
        if trust and box:
            env["LIDWARD_SMTP_CAFILE"] = box.cert
        return subprocess.run([PYTHON, str(self.app / "send_email.py"), recipient,
                               str(self.photo), "2025-03-07 21:05:09"],
                              stdin=subprocess.DEVNULL, capture_output=True, env=env, timeout=60)

    def check_delivered(self, box, recipient="owner@example.org"):
        self.assertEqual(len(box.recorder.messages), 1)
        envelope = box.recorder.messages[0]
        self.assertEqual(envelope.mail_from, USER)
        self.assertEqual(envelope.rcpt_tos, [recipient])
        msg = email.message_from_bytes(envelope.content, policy=email.policy.default)
        self.assertIn("2025-03-07 21:05:09", msg["Subject"])
        self.assertIn("2025-03-07 21:05:09", msg.get_body(("plain",)).get_content())
        attachments = list(msg.iter_attachments())
        self.assertEqual(len(attachments), 1)
        self.assertEqual(attachments[0].get_content_type(), "image/jpeg")
        self.assertEqual(attachments[0].get_filename(), self.photo.name)
        self.assertEqual(attachments[0].get_content(), self.photo.read_bytes())
        self.assertNotIn(CODE.encode(), envelope.content)

    def test_implicit_tls_on_465(self):
        box = self.serve(implicit_tls=True, port=465)
        self.configure(box)
        r = self.run_script(box)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.check_delivered(box)

    def test_starttls_on_other_ports(self):
        box = self.serve(implicit_tls=False)
        self.configure(box)
        r = self.run_script(box)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.check_delivered(box)

    def test_failures_give_one_line_and_never_the_code(self):
        box = self.serve(implicit_tls=True, port=465)
        cases = [
            ("wrong code", {"smtp_pass": "wrong-" + CODE}, True, "SMTP login refused: 535"),
            ("untrusted certificate", {}, False, "TLS failed"),
            ("no account", {"smtp_user": ""}, True, "no sender account"),
        ]
        for name, overrides, trust, reason in cases:
            with self.subTest(name):
                self.configure(box, **overrides)
                r = self.run_script(box, trust=trust)
                err = r.stderr.decode()
                self.assertEqual(r.returncode, 1, err)
                self.assertIn(reason, err)
                self.assertEqual(err.count("\n"), 1, err)
                self.assertNotIn(CODE, err)
        (self.app / "smtp_config.json").unlink()
        r = self.run_script(box)
        self.assertEqual(r.returncode, 1)
        self.assertIn("smtp_config.json not found", r.stderr.decode())
        self.assertEqual(box.recorder.messages, [])


class AlarmSendsThePhotoTest(unittest.TestCase):
    def test_trigger_alarm_mails_the_screenshot(self):
        tmp = pathlib.Path(tempfile.mkdtemp(prefix="lidward-mail-"))
        self.addCleanup(shutil.rmtree, tmp, True)
        box = Mailbox(tmp, implicit_tls=True, port=465)
        self.addCleanup(box.stop)
        # The e-mail script finds the test certificate through the driver's environment.
        d2 = Driver(env={"PYTHONPATH": None, "LIDWARD_SMTP_CAFILE": box.cert}, timeout=30)
        self.addCleanup(d2.cleanup)
        d2.app_dir.mkdir(parents=True, exist_ok=True)
        shutil.copy(SCRIPT, d2.app_dir / "send_email.py")
        (d2.app_dir / "smtp_config.json").write_text(json.dumps(
            {"smtp_user": USER, "smtp_pass": CODE, "smtp_host": box.host, "smtp_port": 465}))
        (d2.app_dir / "config.json").write_text(json.dumps({
            "autoActivate": False, "photoSaveLocal": True, "photoSavePath": str(d2.root / "photos"),
            "photoSendEmail": True, "emailAddress": "owner@example.org", "sensitivity": 3,
            "alarmSound": False, "lockWindows": False, "disarmPassword": "", "disarmMode": 1,
            "pwWindowSecs": 3}, indent=2))
        d2.verb("trigger_alarm")
        payload = d2.wait_event("guard-triggered")
        poll(lambda: any(m.startswith("Email ") for m in d2.log_messages()))
        self.assertIn("Email sent successfully", d2.log_messages(), d2.log_messages())
        self.assertEqual(len(box.recorder.messages), 1)
        envelope = box.recorder.messages[0]
        self.assertEqual(envelope.rcpt_tos, ["owner@example.org"])
        msg = email.message_from_bytes(envelope.content, policy=email.policy.default)
        (attachment,) = msg.iter_attachments()
        self.assertEqual(attachment.get_content_type(), "image/bmp")
        with open(payload["photo_path"], "rb") as f:
            self.assertEqual(attachment.get_content(), f.read())
        self.assertFalse(any(CODE in line or USER in line for line in d2.log_lines()))


if __name__ == "__main__":
    unittest.main()
