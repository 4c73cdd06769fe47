"""The renegotiate listener of the TLS peer: TLS 1.2, the good certificate, and a new handshake
started by the server on request (Python's ssl module cannot start one; pyOpenSSL can).

After its handshake a connection gets "+OK tls peer" and then answers each CR LF line:
    RENEGOTIATE same|otherca
            sends the hello request of a new handshake, in which the server presents its certificate
            or one from the other CA; once the client has completed it, "+OK renegotiated"
    other   the line itself, echoed
Every wait is bounded; a client that never completes the new handshake ends the connection.
"""

import select
import time

from OpenSSL import SSL

HANDSHAKE_TIMEOUT = 10
IDLE_TIMEOUT = 30
RENEGOTIATE_TIMEOUT = 5
MAX_LINE = 1 << 20


def context(pki, name):
    ctx = SSL.Context(SSL.TLS_SERVER_METHOD)
    ctx.set_min_proto_version(SSL.TLS1_2_VERSION)
    ctx.set_max_proto_version(SSL.TLS1_2_VERSION)
    ctx.use_certificate_file(f"{pki}/{name}.pem")
    ctx.use_privatekey_file(f"{pki}/{name}.key")
    # The new handshake is a full one, with the certificate in it: no session to resume.
    ctx.set_session_cache_mode(SSL.SESS_CACHE_OFF)
    ctx.set_options(SSL.OP_NO_TICKET | getattr(SSL, "OP_NO_SESSION_RESUMPTION_ON_RENEGOTIATION", 0x00010000))
    return ctx


class Ended(Exception):
    pass


def call(sock, operation, seconds):
    """Runs one engine call on the non-blocking socket, waiting for readiness within seconds."""
    deadline = time.monotonic() + seconds
    while True:
        try:
            return operation()
        except SSL.WantReadError:
            readable, writable = True, False
        except SSL.WantWriteError:
            readable, writable = False, True
        except SSL.ZeroReturnError:
            raise Ended("closed with close_notify")
        except (SSL.Error, OSError) as error:
            raise Ended("ended: %r" % (error,))
        left = deadline - time.monotonic()
        if left <= 0:
            raise Ended("no answer within %d s" % seconds)
        select.select([sock] if readable else [], [sock] if writable else [], [], left)


def send(conn, sock, data):
    while data:
        sent = call(sock, lambda: conn.send(data), IDLE_TIMEOUT)
        data = data[sent:]


def serve(sock, pki, who, log):
    contexts = {"same": context(pki, "server"), "otherca": context(pki, "otherca")}
    sock.setblocking(False)
    conn = SSL.Connection(contexts["same"], sock)
    conn.set_accept_state()
    try:
        call(sock, conn.do_handshake, HANDSHAKE_TIMEOUT)
        send(conn, sock, b"+OK tls peer\r\n")
        pending = b""
        while True:
            end = pending.find(b"\r\n")
            if end < 0:
                if len(pending) > MAX_LINE:
                    raise Ended("line too long")
                pending += call(sock, lambda: conn.recv(65536), IDLE_TIMEOUT)
                continue
            line, pending = pending[:end], pending[end + 2:]
            log(who, "line", line.decode("latin-1")[:200])
            which = line[len(b"RENEGOTIATE "):].decode("latin-1") if line.startswith(b"RENEGOTIATE ") else None
            if which not in contexts:
                send(conn, sock, line + b"\r\n")
                continue
            conn.set_context(contexts[which])
            if not conn.renegotiate():
                raise Ended("cannot renegotiate")
            call(sock, conn.do_handshake, HANDSHAKE_TIMEOUT)
            # The client's part of the new handshake arrives with what it reads and sends next;
            # each read takes it in, and whatever data comes meanwhile is kept.
            deadline = time.monotonic() + RENEGOTIATE_TIMEOUT
            while conn.renegotiate_pending():
                left = deadline - time.monotonic()
                if left <= 0:
                    raise Ended("the client did not complete the new handshake")
                try:
                    pending += conn.recv(65536)
                except SSL.WantReadError:
                    if conn.renegotiate_pending():
                        select.select([sock], [], [], left)
                except SSL.WantWriteError:
                    select.select([], [sock], [], left)
                except (SSL.Error, OSError) as error:
                    raise Ended("the new handshake failed: %r" % (error,))
            log(who, "renegotiated with the %s certificate" % which)
            send(conn, sock, b"+OK renegotiated\r\n")
    except Ended as ended:
        log(who, str(ended))
    finally:
        try:
            conn.shutdown()
        except (SSL.Error, OSError):
            pass
        sock.close()
