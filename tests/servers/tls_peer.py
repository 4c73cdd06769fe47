"""The TLS peer of the transport tests: one listener per kind of certificate or protocol range.

    tls_peer.py HOST PKI KIND=PORT...

KIND is one of: good, otherca, expired, wrongname, nosan (a certificate with no subject alternative
names, its subject CN=localhost), tls12 (TLS 1.2 only), tls11 and tls10 (that version only),
names (the certificate of the name checks), clientauth (one for client authentication only),
renegotiate (TLS 1.2, see RENEGOTIATE) and stall (accepts and never answers the handshake).

After its handshake a connection gets "+OK tls peer" and then answers each CR LF line:
    BIG n   n bytes of "abc...z" repeated, then CR LF
    CLOSE   the TLS close (close_notify), then the TCP close
    DROP    the TCP close without the TLS close
    SNI     "SNI name" with the server name the client sent, "SNI -" when it sent none
    RENEGOTIATE same|otherca
            (renegotiate listener only) starts a new handshake, presenting the same certificate or
            one from the other CA, then "+OK renegotiated" once the client has completed it
    other   the line itself, echoed
Every line received is written to the log ("KIND HOST:PORT line ..."), so a test can tell what
reached the peer. Sessions resume: TLS 1.3 and 1.2 tickets, and the session cache for a TLS 1.2
client without tickets. Every connection ends on its own: a handshake, a line or a write that
takes longer than its time-out ends it.
"""

import socket
import socketserver
import ssl
import sys
import threading
import time
import warnings

import tls_renegotiate as renegotiating

# The old versions are what the tls11 and tls10 listeners are for.
warnings.filterwarnings("ignore", r"ssl\.TLSVersion\.TLSv1", DeprecationWarning)

HANDSHAKE_TIMEOUT = 10
IDLE_TIMEOUT = 30
STALL_HOLD = 30
# A longer line is not a test's: the connection ends.
MAX_LINE = 1 << 20
# The TLS close waits this long for the peer's own close_notify.
CLOSE_WAIT = 2
PATTERN = bytes(range(ord("a"), ord("z") + 1)) * 2521  # 65546 bytes, a whole number of rounds


def log(*parts):
    print(time.strftime("%H:%M:%S"), *parts, file=sys.stderr, flush=True)


# The versions a listener offers: (least, greatest); the others offer TLS 1.2 and 1.3.
VERSIONS = {
    "tls12": (ssl.TLSVersion.TLSv1_2, ssl.TLSVersion.TLSv1_2),
    "tls11": (ssl.TLSVersion.TLSv1_1, ssl.TLSVersion.TLSv1_1),
    "tls10": (ssl.TLSVersion.TLSv1, ssl.TLSVersion.TLSv1),
}
CERTIFICATES = {"otherca": "otherca", "expired": "expired", "wrongname": "wrongname", "nosan": "nosan",
                "names": "names", "clientauth": "clientauth"}


def context(pki, kind):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    least, greatest = VERSIONS.get(kind, (ssl.TLSVersion.TLSv1_2, None))
    if least < ssl.TLSVersion.TLSv1_2:
        # The system's policy allows neither these versions nor their ciphers: level 0 does.
        ctx.set_ciphers("DEFAULT:@SECLEVEL=0")
    ctx.minimum_version = least
    if greatest:
        ctx.maximum_version = greatest
    name = CERTIFICATES.get(kind, "server")
    ctx.load_cert_chain(f"{pki}/{name}.pem", f"{pki}/{name}.key")
    ctx.sni_callback = remember_server_name
    # Resumption: TLS 1.3 tickets (two per handshake, OpenSSL's default) and, under TLS 1.2,
    # both tickets and the server's session cache, which Python ties to one session id context.
    ctx.num_tickets = 2
    ctx.options &= ~ssl.OP_NO_TICKET
    return ctx


def remember_server_name(tls, name, _ctx):
    tls.server_name_sent = name


def big(tls, count):
    offset = 0
    while count > 0:
        # Each chunk starts where the pattern left off.
        start = offset % 26
        chunk = PATTERN[start:start + min(count, len(PATTERN) - 26)]
        tls.sendall(chunk)
        offset += len(chunk)
        count -= len(chunk)
    tls.sendall(b"\r\n")


def converse(tls, who):
    tls.settimeout(IDLE_TIMEOUT)
    tls.sendall(b"+OK tls peer\r\n")
    pending = b""
    while True:
        end = pending.find(b"\r\n")
        if end < 0:
            if len(pending) > MAX_LINE:
                return "line too long"
            data = tls.recv(65536)
            if not data:
                return "peer closed"
            pending += data
            continue
        line, pending = pending[:end], pending[end + 2:]
        log(who, "line", line.decode("latin-1")[:200])
        if line == b"SNI":
            name = getattr(tls, "server_name_sent", None)
            tls.sendall(b"SNI " + (name.encode() if name else b"-") + b"\r\n")
            continue
        if line == b"CLOSE":
            tls.settimeout(CLOSE_WAIT)
            try:
                tls.unwrap()
            except (OSError, ssl.SSLError):
                pass  # the peer's close_notify did not come: ours went out all the same
            return "closed with close_notify"
        if line == b"DROP":
            # shutdown() of an SSLSocket leaves TLS without a word and ends the TCP stream.
            tls.shutdown(socket.SHUT_RDWR)
            return "dropped"
        if line.startswith(b"BIG "):
            try:
                count = int(line[4:])
            except ValueError:
                count = -1
            if count >= 0:
                big(tls, count)
                continue
        tls.sendall(line + b"\r\n")


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        peer = "%s:%d" % self.client_address[:2]
        sock = self.request
        if self.server.kind == "stall":
            self.stall(sock)
            return
        if self.server.kind == "renegotiate":
            renegotiating.serve(sock, self.server.pki, "%s %s" % (self.server.kind, peer), log)
            return
        sock.settimeout(HANDSHAKE_TIMEOUT)
        try:
            tls = self.server.ctx.wrap_socket(sock, server_side=True)
        except (OSError, ssl.SSLError) as error:
            log(self.server.kind, peer, "handshake failed:", error)
            return
        try:
            what = "%s %s" % (tls.version(), "resumed" if tls.session_reused else "new")
            how = converse(tls, "%s %s" % (self.server.kind, peer))
            log(self.server.kind, peer, what, how)
            if how == "peer closed":
                # OpenSSL drops a session from the server's cache when its connection ends
                # without our close_notify, and a TLS 1.2 client without tickets resumes
                # through that cache.
                tls.settimeout(CLOSE_WAIT)
                tls.unwrap()
        except (OSError, ssl.SSLError) as error:
            log(self.server.kind, peer, "ended:", error)
        finally:
            tls.close()

    @staticmethod
    def stall(sock):
        # Reads whatever comes (the client's hello) and never answers, until the client gives up
        # or the hold ends.
        deadline = time.monotonic() + STALL_HOLD
        try:
            while True:
                left = deadline - time.monotonic()
                if left <= 0:
                    return
                sock.settimeout(left)
                if not sock.recv(65536):
                    return
        except OSError:
            return


class Server(socketserver.ThreadingTCPServer):
    allow_reuse_address = True
    daemon_threads = True
    request_queue_size = 64


def main():
    host, pki = sys.argv[1], sys.argv[2]
    servers = []
    for listener in sys.argv[3:]:
        kind, port = listener.split("=")
        server = Server((host, int(port)), Handler)
        server.kind = kind
        server.pki = pki
        if kind not in ("stall", "renegotiate"):
            server.ctx = context(pki, kind)
        servers.append(server)
    for server in servers:
        threading.Thread(target=server.serve_forever, daemon=True).start()
    log("listening:", " ".join(sys.argv[3:]))
    # Stopped by its process id (SIGTERM ends the process and with it every thread).
    threading.Event().wait()


if __name__ == "__main__":
    main()
