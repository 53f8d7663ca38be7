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

    def __init__(self, tmp, implicit_tls, port=None, host=None):
        # A random 127/8 address: port 465 can be used by parallel tests without a clash.
        self.host = host or "127.%d.%d.%d" % (random.randint(1, 254), random.randint(1, 254),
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


def random_host():
    return "127.%d.%d.%d" % (random.randint(1, 254), random.randint(1, 254),
                             random.randint(2, 254))


class OutboxTest(unittest.TestCase):
    """Alarm e-mails that could not go wait in the outbox and reach the owner once the server
    answers, also across a restart; the test e-mail; all through the headless driver."""

    def setUp(self):
        self.tmp = pathlib.Path(tempfile.mkdtemp(prefix="lidward-outbox-"))
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.root = self.tmp / "home"
        self.root.mkdir()
        self.host = random_host()
        self.port = free_port(self.host)
        # The certificate is made before the server runs: its path goes into the environment.
        self.certs = self.tmp / "certs"
        self.certs.mkdir()

    def serve(self):
        # STARTTLS: the script's choice for any port but 465.
        box = Mailbox(self.certs, False, self.port, host=self.host)
        self.addCleanup(box.stop)
        return box

    def certificate_only(self):
        """The server's certificate, with nobody listening yet."""
        box = Mailbox(self.certs, False, self.port, host=self.host)
        box.stop()
        return box.cert

    def driver(self, cert):
        d = Driver(root=self.root, env={"PYTHONPATH": None, "LIDWARD_SMTP_CAFILE": cert},
                   timeout=30)
        self.addCleanup(d.cleanup)
        return d

    def configure(self, d, code=CODE):
        d.app_dir.mkdir(parents=True, exist_ok=True)
        shutil.copy(SCRIPT, d.app_dir / "send_email.py")
        self.assertIsNone(d.invoke("save_smtp_config", {
            "smtpUser": USER, "smtpPass": code, "smtpHost": self.host, "smtpPort": self.port}))
        cfg = d.invoke("get_config")
        cfg.update({"photoSavePath": str(self.root / "photos"), "photoSendEmail": True,
                    "emailAddress": "owner@example.org", "alarmSound": False,
                    "lockWindows": False})
        self.assertIsNone(d.invoke("save_guard_config", {"config": cfg}))

    def alarm_queued(self, d):
        start = len(d.events)
        d.verb("trigger_alarm", timeout=60)
        d.wait_event("guard-triggered", start=start)
        d.wait_until(lambda: self.step(d, "email", start), timeout=90)
        step = self.step(d, "email", start)
        self.assertEqual(step["state"], "queued", step)
        self.assertTrue(step["text"].startswith("邮件未能发送，已放入待发队列稍后重试："), step)
        self.assertTrue(step["detail"].startswith("Email send failed: "), step)
        return step

    @staticmethod
    def step(d, name, start=0):
        for event, payload in d.events[start:]:
            if event == "guard-alarm-step" and payload["step"] == name:
                return payload
        return None

    def delivered(self, box):
        self.assertEqual(len(box.recorder.messages), 1)
        envelope = box.recorder.messages[0]
        self.assertEqual(envelope.rcpt_tos, ["owner@example.org"])
        msg = email.message_from_bytes(envelope.content, policy=email.policy.default)
        (attachment,) = msg.iter_attachments()
        self.assertTrue(attachment.get_content().startswith(b"BM"))

    def outbox_files(self, d):
        folder = d.app_dir / "outbox"
        return sorted(p.name for p in folder.iterdir()) if folder.exists() else []

    def test_server_down_then_up_delivers_once(self):
        # The server's certificate exists before the server runs; nobody listens yet.
        d = self.driver(self.certificate_only())
        self.configure(d)
        self.alarm_queued(d)
        status = d.invoke("get_outbox")
        self.assertEqual(status["waiting"], 1)
        self.assertIn("Email send failed", status["last_error"])
        self.assertTrue(status["next_try"])
        self.assertEqual(d.wait_event("outbox-changed")["waiting"], 1)
        # Still down at the first retry: the pause grows.
        start = len(d.events)
        self.assertIsNone(d.verb("advance_ms", 30_000, timeout=90))
        self.assertEqual(d.wait_event("outbox-changed", start=start)["waiting"], 1)
        box = self.serve()
        start = len(d.events)
        self.assertIsNone(d.verb("advance_ms", 60_000, timeout=90))
        self.assertEqual(d.wait_event("outbox-changed", start=start),
                         {"waiting": 0, "last_error": "", "last_error_text": "",
                          "next_try": ""})
        self.delivered(box)
        self.assertEqual(self.outbox_files(d), [])
        self.assertIsNone(d.verb("advance_ms", 3_600_000, timeout=90))
        self.assertEqual(len(box.recorder.messages), 1)
        self.assertFalse(any(CODE in line for line in d.log_lines()))

    def test_a_restart_in_between(self):
        d = self.driver(self.certificate_only())
        self.configure(d)
        self.alarm_queued(d)
        # The photo folder may be emptied meanwhile: the outbox keeps its own copy.
        shutil.rmtree(self.root / "photos")
        self.assertEqual(d.close(), 0)
        box = self.serve()
        d2 = self.driver(box.cert)
        self.assertEqual(d2.invoke("get_outbox")["waiting"], 1)
        self.assertIsNone(d2.verb("advance_ms", 30_000, timeout=90))
        d2.wait_until(lambda: any(e == "outbox-changed" and p["waiting"] == 0
                                  for e, p in d2.events))
        self.delivered(box)
        self.assertEqual(self.outbox_files(d2), [])

    def test_wrong_code_is_shown_and_the_message_waits(self):
        box = self.serve()
        d = self.driver(box.cert)
        self.configure(d, code="wrong-" + CODE)
        self.alarm_queued(d)
        status = d.invoke("retry_outbox")
        self.assertEqual(status["waiting"], 1)
        self.assertIn("SMTP login refused: 535", status["last_error"])
        self.assertEqual(box.recorder.messages, [])
        # The right code, and "try now": delivered, once.
        self.assertIsNone(d.invoke("save_smtp_config", {"smtpUser": USER, "smtpPass": CODE}))
        self.assertEqual(d.invoke("retry_outbox"), {"waiting": 0, "last_error": "",
                                                    "last_error_text": "", "next_try": ""})
        self.delivered(box)
        self.assertEqual(d.invoke("drop_outbox")["waiting"], 0)

    def test_test_email_and_readiness(self):
        box = self.serve()
        d = self.driver(box.cert)
        email_item = lambda: next(i for i in d.invoke("get_readiness")["items"]
                                  if i["id"] == "email")
        self.assertEqual(email_item()["state"], "off")
        self.configure(d)
        self.assertEqual(email_item()["state"], "ok")
        self.assertIn("还没有发送过", email_item()["text"])
        self.assertRegex(d.invoke("send_test_email"),
                         r"^测试邮件已发送到 owner@example.org（使用数据文件夹中的 send_email.py（")
        self.delivered(box)
        # What the send did, not what is installed.
        self.assertTrue(email_item()["text"].startswith("邮件通知可用："), email_item())
        self.assertEqual(list((d.app_dir / "mail_tmp").iterdir()), [])
        self.assertIsNone(d.invoke("save_smtp_config", {"smtpUser": USER, "smtpPass": "bad"}))
        with self.assertRaises(Exception) as caught:
            d.invoke("send_test_email")
        said = str(caught.exception)
        self.assertIn("邮件服务器拒绝登录，请检查发件邮箱和授权码", said)
        self.assertIn("\nEmail send failed: SMTP login refused: 535", said)
        self.assertNotIn("测试邮件发送失败", said)
        item = email_item()
        self.assertEqual(item["state"], "failed", item)
        self.assertIn("上次发送失败", item["text"])
        self.assertEqual(d.invoke("get_outbox")["waiting"], 0)


if __name__ == "__main__":
    unittest.main()
