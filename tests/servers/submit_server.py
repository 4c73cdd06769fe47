"""The mail submission server of the tests, on aiosmtpd: STARTTLS and a login on one port, TLS from
the first byte and a login on another, each accepted message delivered into a maildir.

    submit_server.py HOST PORT IMPLICIT_PORT CERT KEY USER PASSWORD_FILE DIR

DIR/maildir       every accepted message, byte for byte as the client sent it (dot-stuffing undone)
DIR/envelopes     one JSON line per accepted message: its maildir key, the port, the sender, the
                  recipients, the login and the TLS version
DIR/cleartext/    one file per connection that sent anything before TLS: every byte it sent in the
                  clear, in order (on the STARTTLS port that is EHLO and STARTTLS, and whatever the
                  client wrongly sent before the handshake)
"""

import asyncio
import hmac
import itertools
import json
import logging
import mailbox
import os
import ssl
import sys
import warnings

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

# Large enough for a 60 MiB message (a 50 MiB attachment in base64 is some 68 MiB).
SIZE_LIMIT = 200 * 1024 * 1024
# A connection that says nothing for this long is closed.
IDLE_TIMEOUT = 30


class Handler:
    def __init__(self, directory):
        self.maildir = mailbox.Maildir(os.path.join(directory, "maildir"), create=True)
        self.envelopes = os.path.join(directory, "envelopes")

    async def handle_DATA(self, server, session, envelope):
        key = self.maildir.add(envelope.original_content)
        ssl_object = server.transport.get_extra_info("ssl_object")
        login = session.auth_data.login.decode("utf-8", "replace") if session.authenticated else None
        record = {
            "key": key,
            "port": server.transport.get_extra_info("sockname")[1],
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "login": login,
            "tls": ssl_object.version() if ssl_object else None,
        }
        with open(self.envelopes, "a", encoding="utf-8") as out:
            out.write(json.dumps(record) + "\n")
        return "250 OK delivered"


def authenticator(user, password):
    def check(server, session, envelope, mechanism, auth_data):
        if (isinstance(auth_data, LoginPassword)
                and hmac.compare_digest(auth_data.login, user)
                and hmac.compare_digest(auth_data.password, password)):
            return AuthResult(success=True, auth_data=auth_data)
        # Not handled: aiosmtpd then answers 535 itself.
        return AuthResult(success=False, handled=False)
    return check


class RecordingSMTP(SMTP):
    """SMTP that keeps a copy of every byte a client sends before TLS is in place."""

    counter = itertools.count(1)
    cleartext_dir = None

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self._cleartext = None

    def data_received(self, data):
        # Before STARTTLS the transport is the plain socket; after it, and on the implicit port,
        # it is a TLS transport and what arrives here has been decrypted.
        if self.transport is not None and self.transport.get_extra_info("sslcontext") is None:
            if self._cleartext is None:
                host, port = self.transport.get_extra_info("peername")[:2]
                name = "%06d-%s-%d" % (next(self.counter), host, port)
                self._cleartext = open(os.path.join(self.cleartext_dir, name), "ab", buffering=0)
            self._cleartext.write(data)
        super().data_received(data)

    def connection_lost(self, error):
        if self._cleartext is not None:
            self._cleartext.close()
            self._cleartext = None
        super().connection_lost(error)


class Quiet(logging.Filter):
    """Drops aiosmtpd's per-session notes about its own settings: they are what this server wants."""

    NOTES = ("login_data is deprecated", "auth_require_tls == False")

    def filter(self, record):
        return not any(note in record.getMessage() for note in self.NOTES)


def main():
    logging.basicConfig(level=logging.WARNING, format="%(asctime)s %(message)s", stream=sys.stderr)
    logging.getLogger("mail.log").addFilter(Quiet())
    warnings.filterwarnings("ignore", "Requiring AUTH while not requiring TLS")
    host, port, implicit_port, cert, key, user, password_file, directory = sys.argv[1:9]
    with open(password_file, "rb") as source:
        password = source.read().strip()
    user = user.encode()
    RecordingSMTP.cleartext_dir = os.path.join(directory, "cleartext")
    os.makedirs(RecordingSMTP.cleartext_dir, exist_ok=True)

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.load_cert_chain(cert, key)

    handler = Handler(directory)
    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    common = dict(data_size_limit=SIZE_LIMIT, enable_SMTPUTF8=True, hostname="submit.inetcall.test",
                  timeout=IDLE_TIMEOUT, auth_required=True, authenticator=authenticator(user, password),
                  loop=loop)

    def starttls_session():
        return RecordingSMTP(handler, tls_context=context, require_starttls=True,
                             auth_require_tls=True, **common)

    def implicit_session():
        # aiosmtpd does not count a connection that was TLS from the start as secured, so the
        # login there must not demand TLS again.
        return RecordingSMTP(handler, auth_require_tls=False, **common)

    # The implicit listener first: once the STARTTLS one greets, both are up.
    loop.run_until_complete(loop.create_server(implicit_session, host, int(implicit_port), ssl=context,
                                               ssl_handshake_timeout=10, reuse_address=True))
    loop.run_until_complete(loop.create_server(starttls_session, host, int(port), reuse_address=True))
    print("listening on %s:%s (STARTTLS) and %s (TLS)" % (host, port, implicit_port), file=sys.stderr, flush=True)
    # Stopped by its process id.
    loop.run_forever()


if __name__ == "__main__":
    main()
