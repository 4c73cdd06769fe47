"""A scripted FTPS server for the data-end tests: explicit TLS (AUTH TLS), one file of 300000 bytes
and a listing of six lines, and the way their data ends chosen by the user name.

    ftps_peer.py HOST PKI PORT

The user name is four words joined by "-", in this order:
    half | whole          150000 bytes of the file (half the listing), or all of it
    announce | quiet      the 150 reply names "(300000 bytes)", or no size
    size | nosize         FEAT lists SIZE and SIZE answers 213 300000, or neither
    drop | close          the data connection ends with a TCP close alone, or with close_notify
A download continues at REST's offset (the 150 reply still names the whole file, as vsftpd's
does; "half" is half of the rest). Whatever the end, 226 follows on the control connection: the
server saw nothing wrong. Passive
mode only (EPSV and PASV, a new listener each time). Every wait is bounded; a connection that
breaks the rules or stays silent ends.
"""

import socket
import socketserver
import sys
import threading

from tls_peer import CLOSE_WAIT, HANDSHAKE_TIMEOUT, IDLE_TIMEOUT, Server, context, log

FILE_SIZE = 300000
CONTENT = bytes((i * 7 + i // 256) % 256 for i in range(FILE_SIZE))
MAX_LINE = 4096
# NLST and LIST: the same names (LIST in the Unix form); half of it ends inside the third line.
LISTING = b"".join(b"-rw-r--r-- 1 u g 300000 Jan  1  2026 file%d.bin\r\n" % i for i in range(6))


class Lines:
    """CR LF lines of a stream (plain, then TLS over the same socket)."""

    def __init__(self, stream):
        self.stream = stream
        self.pending = b""

    def read(self):
        while b"\r\n" not in self.pending:
            if len(self.pending) > MAX_LINE:
                return None
            data = self.stream.recv(4096)
            if not data:
                return None
            self.pending += data
        line, self.pending = self.pending.split(b"\r\n", 1)
        return line.decode("latin-1")

    def send(self, text):
        self.stream.sendall(text.encode("latin-1") + b"\r\n")


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        peer = "%s:%d" % self.client_address[:2]
        self.request.settimeout(IDLE_TIMEOUT)
        try:
            log("ftps", peer, self.converse())
        except (OSError, ValueError) as error:
            log("ftps", peer, "ended:", error)

    def converse(self):
        control = Lines(self.request)
        control.send("220 ftps peer")
        scenario = {}
        listener = None
        while True:
            line = control.read()
            if line is None:
                return "peer closed"
            verb, _, argument = line.partition(" ")
            verb = verb.upper()
            if verb == "AUTH" and argument.upper() == "TLS":
                control.send("234 go ahead")
                if control.pending:
                    return "bytes after AUTH TLS"
                self.request.settimeout(HANDSHAKE_TIMEOUT)
                control.stream = self.server.ctx.wrap_socket(self.request, server_side=True)
                control.stream.settimeout(IDLE_TIMEOUT)
            elif verb == "USER":
                words = argument.split("-")
                if len(words) != 4:
                    control.send("530 unknown scenario")
                    continue
                scenario = dict(zip(("amount", "announce", "size", "end"), words))
                control.send("331 password")
            elif verb == "PASS":
                control.send("230 logged in")
            elif verb in ("PBSZ", "PROT", "TYPE"):
                control.send("200 ok")
            elif verb == "FEAT":
                features = ["EPSV", "PASV"] + (["SIZE"] if scenario.get("size") == "size" else [])
                control.stream.sendall(("211-Features:\r\n" + "".join(" %s\r\n" % f for f in features)
                                        + "211 End\r\n").encode())
            elif verb == "SIZE" and scenario.get("size") == "size":
                control.send("213 %d" % FILE_SIZE)
            elif verb in ("EPSV", "PASV"):
                if listener:
                    listener.close()
                listener = socket.create_server((self.server.host, 0))
                listener.settimeout(HANDSHAKE_TIMEOUT)
                port = listener.getsockname()[1]
                if verb == "EPSV":
                    control.send("229 Entering Extended Passive Mode (|||%d|)" % port)
                else:
                    address = self.server.host.replace(".", ",")
                    control.send("227 Entering Passive Mode (%s,%d,%d)" % (address, port // 256, port % 256))
            elif verb == "REST" and argument.isdigit():
                scenario["rest"] = int(argument)
                control.send("350 restarting at %s" % argument)
            elif verb in ("RETR", "NLST", "LIST") and listener:
                self.transfer(control, listener, verb, argument, scenario)
                scenario.pop("rest", None)
                listener.close()
                listener = None
            elif verb == "QUIT":
                control.send("221 bye")
                return "quit"
            else:
                control.send("502 not here")

    def transfer(self, control, listener, verb, name, scenario):
        if verb == "RETR":
            announced = " (%d bytes)" % FILE_SIZE if scenario.get("announce") == "announce" else ""
            control.send("150 Opening BINARY mode data connection for %s%s." % (name, announced))
            content = CONTENT[scenario.get("rest", 0):]
        else:
            control.send("150 Here comes the directory listing.")
            content = LISTING
        connection, _ = listener.accept()
        connection.settimeout(HANDSHAKE_TIMEOUT)
        data = self.server.ctx.wrap_socket(connection, server_side=True)
        data.settimeout(IDLE_TIMEOUT)
        amount = len(content) // 2 if scenario.get("amount") == "half" else len(content)
        data.sendall(content[:amount])
        if scenario.get("end") == "close":
            data.settimeout(CLOSE_WAIT)
            try:
                data.unwrap()
            except (OSError, ValueError):
                pass  # the client's close_notify did not come: ours went out all the same
        else:
            # shutdown() of an SSLSocket leaves TLS without a word and ends the TCP stream.
            data.shutdown(socket.SHUT_RDWR)
        data.close()
        control.send("226 Transfer complete.")


def main():
    host, pki, port = sys.argv[1], sys.argv[2], int(sys.argv[3])
    server = Server((host, port), Handler)
    server.host = host
    server.ctx = context(pki, "server")
    threading.Thread(target=server.serve_forever, daemon=True).start()
    log("listening:", host, port)
    # Stopped by its process id (SIGTERM ends the process and with it every thread).
    threading.Event().wait()


if __name__ == "__main__":
    main()
