#!/usr/bin/python3
"""SMTP server for the e-mail tests, started and stopped by scripts/test-services.

Listeners on 127.0.0.1, fixed ports:
  starttls            18525  plain SMTP offering STARTTLS (test CA certificate);
                             AUTH is offered before TLS too, so a client with TLS off can log in
  smtps               18465  TLS from the first byte (test CA certificate)
  untrusted-starttls  18526  STARTTLS with a self-signed certificate
  untrusted-smtps     18466  TLS from the first byte with a self-signed certificate

Every listener requires AUTH (PLAIN or LOGIN) with the account written to
ready.json before mail is accepted.

Recipients whose local part begins with
  refuse   are refused at RCPT (550);
  stall    get no answer at the end of DATA;
  drop     have the connection cut once the message has arrived, without an answer.

Every accepted message becomes one JSON file in <state>/mail/ (written whole,
then renamed): the listener, whether the session was encrypted, the SMTP verbs
the client used on that connection so far (AUTH with its mechanism, never its
data), the authenticated user, the envelope, the raw message and what Python's
standard e-mail parser makes of it (decoded headers, body and the defects it
found). The sender's display name is decoded by the library's RFC 2047 decoder
(email.header): the structured parser puts a blank between adjacent encoded
words of a name, which RFC 2047 says to ignore. When every listener accepts, <state>/ready.json holds the ports, the
account and the mail folder.
"""
import argparse
import asyncio
import email
import email.header
import email.policy
import email.utils
import functools
import itertools
import json
import os
import ssl
import sys
import threading
import time

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

PORTS = {
    "starttls": 18525,
    "smtps": 18465,
    "untrusted-starttls": 18526,
    "untrusted-smtps": 18466,
}
USER = "kelvoro-test"
PASSWORD = "S3cret p\u00e4ss"
STALL_SECONDS = 600

_counter = itertools.count()
_counter_lock = threading.Lock()


class RecordingSMTP(SMTP):
    """Notes the verbs of every command on its connection (kept across STARTTLS)."""

    def __init__(self, handler, **kwargs):
        super().__init__(handler, **kwargs)
        self.verbs = []
        for name, method in list(self._smtp_methods.items()):
            self._smtp_methods[name] = self._noting(name, method)

    def _noting(self, name, method):
        @functools.wraps(method)
        async def noted(arg):
            verb = name
            if name == "AUTH" and arg:
                verb = "AUTH " + arg.split()[0].upper()
            self.verbs.append(verb)
            return await method(arg)
        return noted


class RecordingController(Controller):
    def factory(self):
        return RecordingSMTP(self.handler, **self.SMTP_kwargs)


def authenticator(server, session, envelope, mechanism, auth_data):
    ok = (isinstance(auth_data, LoginPassword)
          and auth_data.login == USER.encode("utf-8")
          and auth_data.password == PASSWORD.encode("utf-8"))
    return AuthResult(success=ok, handled=False, auth_data=auth_data.login if ok else None)


def local_part(address):
    return address.split("@", 1)[0].lower()


def describe(raw):
    """What the standard library's parser reads from the message."""
    msg = email.message_from_bytes(raw, policy=email.policy.default)
    defects = [type(d).__name__ for d in msg.defects]
    headers = []
    for name, value in msg.items():
        headers.append([name, str(value)])
        defects += [type(d).__name__ for d in getattr(value, "defects", ())]
    info = {"headers": headers, "defects": defects}
    sender = msg["From"]
    if sender is not None and sender.addresses:
        info["from_addr"] = sender.addresses[0].addr_spec
        folded = email.message_from_bytes(raw, policy=email.policy.compat32)["From"]
        name, _ = email.utils.parseaddr("".join(str(folded).splitlines()))
        info["from_name"] = str(email.header.make_header(email.header.decode_header(name)))
    to = msg["To"]
    info["to_addrs"] = [a.addr_spec for a in to.addresses] if to is not None else []
    info["subject"] = str(msg["Subject"]) if msg["Subject"] is not None else None
    date = msg["Date"]
    info["date"] = date.datetime.isoformat() if date is not None and date.datetime else None
    info["message_id"] = str(msg["Message-ID"]) if msg["Message-ID"] is not None else None
    info["content_type"] = msg.get_content_type()
    info["charset"] = msg.get_content_charset()
    try:
        info["body"] = msg.get_content()
    except Exception as error:  # a body the parser cannot decode is a finding, not a crash
        info["body"] = None
        defects.append("BodyNotDecodable: %s" % error)
    return info


class Handler:
    def __init__(self, listener, mail_dir):
        self.listener = listener
        self.mail_dir = mail_dir

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if local_part(address).startswith("refuse"):
            return "550 5.1.1 Mailbox unavailable"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        kinds = [local_part(r) for r in envelope.rcpt_tos]
        if any(k.startswith("stall") for k in kinds):
            await asyncio.sleep(STALL_SECONDS)
            return "451 4.3.0 Too late"
        if any(k.startswith("drop") for k in kinds):
            server.transport.abort()
            await asyncio.sleep(STALL_SECONDS)  # cancelled when the connection goes
            return "451 4.3.0 Gone"
        raw = bytes(envelope.original_content)
        record = {
            "listener": self.listener,
            "tls": server.transport.get_extra_info("ssl_object") is not None,
            "commands": list(server.verbs),
            "user": session.auth_data.decode("utf-8", "replace") if isinstance(session.auth_data, bytes) else None,
            "mail_from": envelope.mail_from,
            "rcpt_tos": list(envelope.rcpt_tos),
            "raw": raw.decode("utf-8", "replace"),
            "max_line": max((len(line) for line in raw.split(b"\r\n")), default=0),
            "received": time.time(),
        }
        record.update(describe(raw))
        with _counter_lock:
            n = next(_counter)
        name = "%d-%06d" % (time.time_ns(), n)
        tmp = os.path.join(self.mail_dir, "." + name + ".tmp")
        with open(tmp, "w", encoding="utf-8") as f:
            json.dump(record, f, ensure_ascii=False)
        os.rename(tmp, os.path.join(self.mail_dir, name + ".json"))
        return "250 2.0.0 Queued"


def tls_context(cert, key):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.minimum_version = ssl.TLSVersion.TLSv1_2
    ctx.load_cert_chain(cert, key)
    return ctx


def start_smtp(name, mail_dir, ctx, implicit):
    # auth_require_tls is off everywhere: the library only counts STARTTLS as
    # encryption, and the starttls listener must let a client with TLS off log in.
    common = dict(hostname="127.0.0.1", port=PORTS[name], server_hostname="kelvoro-test.invalid",
                  authenticator=authenticator, auth_required=True, auth_require_tls=False,
                  decode_data=False)
    if implicit:
        controller = RecordingController(Handler(name, mail_dir), ssl_context=ctx, **common)
    else:
        controller = RecordingController(Handler(name, mail_dir), tls_context=ctx,
                                         require_starttls=False, **common)
    controller.start()
    return controller


def main():
    # A daemon must not keep whatever its starter held open, such as the lock
    # of a test run: the lock would never be released while the server runs.
    os.closerange(3, os.sysconf("SC_OPEN_MAX"))
    ap = argparse.ArgumentParser()
    ap.add_argument("--state-dir", required=True)
    ap.add_argument("--cert", required=True)
    ap.add_argument("--key", required=True)
    ap.add_argument("--untrusted-cert", required=True)
    ap.add_argument("--untrusted-key", required=True)
    a = ap.parse_args()

    mail_dir = os.path.join(a.state_dir, "mail")
    os.makedirs(mail_dir, exist_ok=True)
    trusted = tls_context(a.cert, a.key)
    untrusted = tls_context(a.untrusted_cert, a.untrusted_key)
    controllers = [
        start_smtp("starttls", mail_dir, trusted, implicit=False),
        start_smtp("smtps", mail_dir, trusted, implicit=True),
        start_smtp("untrusted-starttls", mail_dir, untrusted, implicit=False),
        start_smtp("untrusted-smtps", mail_dir, untrusted, implicit=True),
    ]

    ready = {"ports": PORTS, "user": USER, "password": PASSWORD, "mail_dir": mail_dir}
    tmp = os.path.join(a.state_dir, ".ready.json.tmp")
    with open(tmp, "w", encoding="utf-8") as f:
        json.dump(ready, f, ensure_ascii=False)
    os.rename(tmp, os.path.join(a.state_dir, "ready.json"))
    sys.stdout.write("ready\n")
    sys.stdout.flush()
    try:
        threading.Event().wait()
    except KeyboardInterrupt:
        pass
    for c in controllers:
        c.stop()


if __name__ == "__main__":
    main()
