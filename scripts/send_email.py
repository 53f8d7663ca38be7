#!/usr/bin/env python3
"""Lidward alarm e-mail: sends the intruder photo to the owner.

Usage: send_email.py <recipient> <photo_path> <alarm_time>

The sender mailbox comes from smtp_config.json (smtp_user, smtp_pass, smtp_host, smtp_port) in
this script's own folder, where the owner's own copy of the script sits, else in the program's
app data folder, found as the program finds it (the copy the program ships runs from there). Port 465 means implicit TLS; any other port must offer
STARTTLS, since the authorisation code never travels in clear. The server certificate is checked
against the system's trust store, or against the CA file named by LIDWARD_SMTP_CAFILE.

Exit code 0 when the server accepted the message; otherwise 1, with a one-line reason on standard
error. The authorisation code is never printed.
"""
import json
import os
import re
import smtplib
import socket
import ssl
import sys
from email.message import EmailMessage
from email.utils import formatdate, make_msgid

DEFAULT_HOST = "smtp.163.com"
DEFAULT_PORT = 465
IMPLICIT_TLS_PORT = 465
TIMEOUT_SECONDS = 60


class Failure(Exception):
    pass


def app_data_folder():
    """The program's: APPDATA, else (not on Windows) XDG_CONFIG_HOME when it is a whole path,
    else ~/.config; then "lidward"."""
    base = os.environ.get("APPDATA")
    if not base and os.name != "nt":
        xdg = os.environ.get("XDG_CONFIG_HOME", "")
        home = os.environ.get("HOME", "")
        base = xdg if xdg.startswith("/") else (os.path.join(home, ".config") if home else "")
    return os.path.join(base or ".", "lidward")


def config_path():
    here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "smtp_config.json")
    if os.path.exists(here):
        return here
    return os.path.join(app_data_folder(), "smtp_config.json")


def load_config():
    path = config_path()
    try:
        with open(path, "rb") as f:
            config = json.loads(f.read().decode("utf-8"))
    except FileNotFoundError:
        raise Failure("smtp_config.json not found (beside the script or in %s)"
                      % app_data_folder())
    except (OSError, UnicodeDecodeError, ValueError) as e:
        raise Failure("smtp_config.json unreadable: %s" % e)
    if not isinstance(config, dict):
        raise Failure("smtp_config.json is not a JSON object")
    user = config.get("smtp_user")
    password = config.get("smtp_pass")
    host = config.get("smtp_host", DEFAULT_HOST)
    port = config.get("smtp_port", DEFAULT_PORT)
    if not isinstance(user, str) or not user:
        raise Failure("no sender account (smtp_user) configured")
    if not isinstance(password, str) or not password:
        raise Failure("no authorisation code (smtp_pass) configured")
    if not isinstance(host, str) or not host:
        raise Failure("no SMTP server (smtp_host) configured")
    if isinstance(port, bool) or not isinstance(port, int) or not 0 < port < 65536:
        raise Failure("invalid SMTP port (smtp_port)")
    return user, password, host, port


def photo_mime(path):
    lower = path.lower()
    if lower.endswith((".jpg", ".jpeg")):
        return "image", "jpeg"
    if lower.endswith(".png"):
        return "image", "png"
    return "image", "bmp"


def build_message(sender, recipient, photo_path, alarm_time):
    for name, value in (("recipient", recipient), ("alarm time", alarm_time)):
        if "\r" in value or "\n" in value:
            raise Failure("the %s contains a line break" % name)
    try:
        with open(photo_path, "rb") as f:
            photo = f.read()
    except OSError as e:
        raise Failure("cannot read the photo: %s" % (e.strerror or e))
    msg = EmailMessage()
    msg["Subject"] = "Lidward 警报：有人动了你的电脑（%s）" % alarm_time
    msg["From"] = sender
    msg["To"] = recipient.strip()
    msg["Date"] = formatdate(localtime=True)
    msg["Message-ID"] = make_msgid(domain="lidward.local")
    msg.set_content(
        "你好，\n\n"
        "Lidward 在 %s 发现有人在你离开时使用了你的电脑，并拍下了附件中的照片。\n\n"
        "— Lidward 防偷窥守护\n" % alarm_time
    )
    maintype, subtype = photo_mime(photo_path)
    msg.add_attachment(photo, maintype=maintype, subtype=subtype,
                       filename=os.path.basename(photo_path))
    return msg


def tls_context():
    cafile = os.environ.get("LIDWARD_SMTP_CAFILE")
    if cafile:
        return ssl.create_default_context(cafile=cafile)
    return ssl.create_default_context()


def login(server, user, password):
    # One attempt with one mechanism: retrying every mechanism with a wrong code only earns the
    # account a lock-out.
    server.ehlo_or_helo_if_needed()
    offered = server.esmtp_features.get("auth", "").upper().split()
    for mechanism in ("PLAIN", "LOGIN"):
        if mechanism in offered:
            server.user, server.password = user, password
            server.auth(mechanism, getattr(server, "auth_" + mechanism.lower()))
            return
    raise Failure("the server offers neither PLAIN nor LOGIN authentication")


def helo_name():
    # smtplib's default asks DNS for our full name, which can stall for many seconds offline.
    name = socket.gethostname()
    if re.fullmatch(r"[A-Za-z0-9](?:[A-Za-z0-9.-]{0,251}[A-Za-z0-9])?", name or ""):
        return name
    return "localhost"


def send(user, password, host, port, recipient, msg):
    context = tls_context()
    if port == IMPLICIT_TLS_PORT:
        server = smtplib.SMTP_SSL(host, port, local_hostname=helo_name(), timeout=TIMEOUT_SECONDS,
                                  context=context)
    else:
        server = smtplib.SMTP(host, port, local_hostname=helo_name(), timeout=TIMEOUT_SECONDS)
    with server:
        if port != IMPLICIT_TLS_PORT:
            server.ehlo()
            if not server.has_extn("starttls"):
                raise Failure("the server offers no STARTTLS; not sending the code in clear")
            server.starttls(context=context)
            server.ehlo()
        login(server, user, password)
        server.send_message(msg, from_addr=user, to_addrs=[recipient.strip()])


def one_line(text, secret):
    text = " ".join(str(text).split())
    if secret:
        text = text.replace(secret, "***")
    return text or "unknown error"


def main(argv):
    if len(argv) != 4:
        print("Usage: send_email.py <recipient> <photo_path> <alarm_time>", file=sys.stderr)
        return 1
    recipient, photo_path, alarm_time = argv[1], argv[2], argv[3]
    password = None
    try:
        if not recipient.strip():
            raise Failure("no recipient address")
        user, password, host, port = load_config()
        msg = build_message(user, recipient, photo_path, alarm_time)
        send(user, password, host, port, recipient, msg)
    except Failure as e:
        print(one_line(e, password), file=sys.stderr)
        return 1
    except smtplib.SMTPAuthenticationError as e:
        print(one_line("SMTP login refused: %s %s" % (e.smtp_code, _text(e.smtp_error)), password),
              file=sys.stderr)
        return 1
    except smtplib.SMTPRecipientsRefused as e:
        print(one_line("recipient refused: %s" % _refusals(e.recipients), password),
              file=sys.stderr)
        return 1
    except smtplib.SMTPResponseException as e:
        print(one_line("SMTP error %s %s" % (e.smtp_code, _text(e.smtp_error)), password),
              file=sys.stderr)
        return 1
    except ssl.SSLError as e:
        print(one_line("TLS failed: %s" % (getattr(e, "verify_message", None) or e.reason or e),
                       password), file=sys.stderr)
        return 1
    except (smtplib.SMTPException, socket.error, ValueError) as e:
        print(one_line("%s: %s" % (type(e).__name__, e), password), file=sys.stderr)
        return 1
    return 0


def _text(value):
    if isinstance(value, bytes):
        return value.decode("utf-8", "replace")
    return str(value)


def _refusals(recipients):
    return "; ".join("%s (%s %s)" % (addr, code, _text(text))
                     for addr, (code, text) in recipients.items())


if __name__ == "__main__":
    sys.exit(main(sys.argv))
