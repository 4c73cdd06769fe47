"""The package's own behaviour, against small servers of the test's own on loopback: the
telnetlib interface (option refusal, IAC doubling, reads across pieces, expect, end of data) and
the checks of bad arguments."""

import gc
import os
import re
import socket
import threading
import time

import pytest

import inetcall
from inetcall import telnetlib

IAC, DO, WONT, ECHO = 255, 253, 252, 1


class Peer:
    """A one-connection server: runs script(connection) on its own thread, records what came."""

    def __init__(self, script):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.port = self.listener.getsockname()[1]
        self.received = b""
        self.thread = threading.Thread(target=self._serve, args=(script,), daemon=True)
        self.thread.start()

    def _serve(self, script):
        self.listener.settimeout(10)
        connection, _ = self.listener.accept()
        connection.settimeout(10)
        with connection:
            script(self, connection)

    def take(self, connection, count):
        """Reads until count bytes came (bounded by the socket's time-out)."""
        while len(self.received) < count:
            piece = connection.recv(4096)
            if not piece:
                break
            self.received += piece

    def join(self):
        self.thread.join(10)
        self.listener.close()


def test_telnetlib_refuses_options_and_doubles_iac():
    def script(peer, connection):
        connection.sendall(bytes([IAC, DO, ECHO]) + b"logi")
        time.sleep(0.2)
        connection.sendall(b"n: ")
        peer.take(connection, 3 + 4)
        connection.sendall(b"welcome\r\n> ")
        time.sleep(0.3)

    peer = Peer(script)
    with telnetlib.Telnet("127.0.0.1", peer.port, 5) as tn:
        assert tn.read_until(b"login: ", 5) == b"login: "   # the pattern came in two pieces
        tn.write(b"a\xffb\n")
        index, match, text = tn.expect([rb"nothing", re.compile(rb"\r\n(.)")], 5)
        assert index == 1 and match.group(1) == b">" and text == b"welcome\r\n>"
        assert tn.read_until(b"never", 0.2) == b" "
        assert tn.read_very_eager() == b""
    peer.join()
    assert peer.received[:3] == bytes([IAC, WONT, ECHO])
    assert peer.received[3:] == b"a\xff\xffb\n"


def test_telnetlib_end_of_data():
    def script(peer, connection):
        connection.sendall(b"one\r\ntwo\r\n")
        time.sleep(0.2)
        connection.sendall(b"three")

    peer = Peer(script)
    tn = telnetlib.Telnet()
    tn.open("127.0.0.1", peer.port)
    assert tn.read_some().startswith(b"one")
    assert tn.read_all().endswith(b"three")
    with pytest.raises(EOFError):
        tn.read_very_eager()
    with pytest.raises(EOFError):
        tn.read_until(b"x", 1)
    index, match, text = (None, None, None)
    with pytest.raises(EOFError):
        tn.expect([b"x"], 1)
    tn.close()
    tn.close()
    peer.join()


def test_telnetlib_without_a_socket():
    def script(peer, connection):
        time.sleep(0.1)

    peer = Peer(script)
    with telnetlib.Telnet("127.0.0.1", peer.port) as tn:
        for call in (tn.get_socket, tn.fileno, tn.interact, lambda: tn.set_option_negotiation_callback(None)):
            with pytest.raises(NotImplementedError):
                call()
        assert tn.read_sb_data() == b""
    peer.join()


def test_telnet_read_until_timeout_and_limit():
    def script(peer, connection):
        connection.sendall(b"partial ")
        time.sleep(0.6)
        connection.sendall(b"x" * 100)
        time.sleep(0.3)

    peer = Peer(script)
    with inetcall.Telnet("127.0.0.1", peer.port, timeout=5) as session:
        with pytest.raises(inetcall.Timeout) as failure:
            session.read_until("prompt", timeout=0.2)
        assert failure.value.code == -25 and failure.value.data == b"partial "
        data = session.read_until("prompt", limit=10)   # a full buffer ends the wait without the pattern
        assert data == b"x" * 10
        assert session.read(90, timeout=2) == b"x" * 90
    peer.join()


def test_closed_connection_and_refused_connect():
    def script(peer, connection):
        pass

    peer = Peer(script)
    session = inetcall.Telnet("127.0.0.1", peer.port, timeout=5)
    peer.join()
    with pytest.raises(inetcall.Error) as failure:
        session.read_until("x")
    assert failure.value.code == -4
    session.close()
    with pytest.raises(ValueError):
        session.read(1)
    with pytest.raises(inetcall.Error) as failure:
        inetcall.Telnet("127.0.0.1", peer.port, connect_timeout=2)
    assert failure.value.code == -22 and failure.value.detail


@pytest.mark.parametrize("call, raised", [
    (lambda: inetcall.resolve("local\0host"), ValueError),
    (lambda: inetcall.resolve(b"local\0host"), ValueError),
    (lambda: inetcall.resolve(bytearray(b"local\0host")), ValueError),
    (lambda: inetcall.parse_header(b"Subject: hi\0X-Evil: 1", "Subject"), ValueError),
    (lambda: inetcall.parse_header(b"Subject: hi", memoryview(b"Sub\0ject")), ValueError),
    (lambda: inetcall.send_mail("127.0.0.1", "a@b.test", ["x@y.test"], "s", b"before\0after\n"), ValueError),
    (lambda: inetcall.send_mail("127.0.0.1", "a@b.test", [b"x@y.test\0"], "s", "b"), ValueError),
    (lambda: inetcall.send_mail("127.0.0.1", "a@b.test", "x@y.test", attachments=["/tmp/a\0b"]), ValueError),
    (lambda: inetcall.send_mail("127.0.0.1", "a@b.test", "x@y.test", headers=[b"X-A: 1\0"]), ValueError),
    (lambda: inetcall.FTP("127.0.0.1", ca_file=b"/tmp/ca\0.pem"), ValueError),
    (lambda: inetcall.resolve(5), TypeError),
    (lambda: inetcall.FTP("127.0.0.1", tls="sometimes"), ValueError),
    (lambda: inetcall.FTP("127.0.0.1", family=5), ValueError),
    (lambda: inetcall.FTP("127.0.0.1", timeout=-1), ValueError),
    (lambda: inetcall.send_mail("127.0.0.1", "a@b.test", ["x@y.test"], "s\0", "b"), ValueError),
    (lambda: inetcall.Telnet("", 23), inetcall.Error),
    (lambda: inetcall.Telnet("127.0.0.1:99999"), inetcall.Error),
])
def test_bad_arguments(call, raised):
    with pytest.raises(raised):
        call()


def test_errors_carry_code_message_and_detail():
    with pytest.raises(inetcall.NotFound) as failure:
        inetcall.resolve("nonexistent.invalid")
    error = failure.value
    assert (error.code, error.message) == (-31, "Host not found")
    assert "nonexistent.invalid" in error.detail and "nonexistent.invalid" in str(error)
    assert isinstance(inetcall.Timeout(-3), TimeoutError)
    assert inetcall.error_message(-43) == "Cancelled by the caller"
    assert inetcall.parse_header(b"Subject: a\r\n b\r\n", "subject") == "a b"


def test_callbacks_outlive_a_collection():
    """The trace callback lives as long as the session: a collection between calls leaves it."""
    lines = []

    def script(peer, connection):
        connection.sendall(b"220 ready\r\n")
        peer.take(connection, len(b"USER u\r\n"))
        connection.sendall(b"331 password\r\n")
        peer.take(connection, len(b"USER u\r\nPASS p\r\n"))
        connection.sendall(b"230 in\r\n")
        peer.take(connection, len(b"USER u\r\nPASS p\r\nPWD\r\n"))
        gc.collect()
        connection.sendall(b'257 "/home"\r\n')
        peer.take(connection, len(b"USER u\r\nPASS p\r\nPWD\r\nQUIT\r\n"))
        connection.sendall(b"221 bye\r\n")

    peer = Peer(script)
    ftp = inetcall.FTP("127.0.0.1", "u", "p", port=peer.port, timeout=5, passive=False,
                       trace=lambda direction, line: lines.append((direction, line)))
    gc.collect()
    assert ftp.pwd() == "/home"
    ftp.close()
    peer.join()
    assert (0, "PASS ****") in lines and (1, '257 "/home"') in lines and (0, "QUIT") in lines


def test_telnetlib_time_outs():
    def script(peer, connection):
        connection.sendall(b"ready> ")
        time.sleep(0.8)
        connection.sendall(b"late")
        time.sleep(0.3)

    peer = Peer(script)
    with telnetlib.Telnet("127.0.0.1", peer.port, 5) as tn:
        time.sleep(0.2)
        assert tn.read_until(b"> ", 0) == b"ready> "    # a time-out of 0 still takes what has come
        started = time.monotonic()
        assert tn.expect([rb"never"], 0.3) == (-1, None, b"")
        assert 0.25 < time.monotonic() - started < 2
        index, match, text = tn.expect([rb"l(a)te"], 5)
        assert (index, match.group(1), text) == (0, b"a", b"late")
    peer.join()


def ftp_peer(replies=None):
    """A small FTP server: logs in, answers each other command from replies (default 500) and
    records the lines that came."""
    replies = replies or {}

    def script(peer, connection):
        connection.sendall(b"220 ready\r\n")
        lines = connection.makefile("rb")
        for line in lines:
            peer.received += line
            verb = line.split(b" ")[0].strip().upper()
            if verb == b"QUIT":
                connection.sendall(b"221 bye\r\n")
                break
            answer = {b"USER": b"331 password", b"PASS": b"230 in"}.get(verb) or replies.get(verb, b"500 refused")
            connection.sendall(answer + b"\r\n")

    return Peer(script)


@pytest.mark.parametrize("call", [
    lambda ftp: ftp.delete(b"victim\0.bak"),
    lambda ftp: ftp.delete(bytearray(b"victim\0.bak")),
    lambda ftp: ftp.delete(memoryview(b"victim\0.bak")),
    lambda ftp: ftp.delete("victim\0.bak"),
    lambda ftp: ftp.rename(b"a", b"b\0c"),
    lambda ftp: ftp.cwd(b"dir\0"),
    lambda ftp: ftp.size(b"victim\0"),
    lambda ftp: ftp.retrieve(b"remote\0", "/tmp/never-written"),
    lambda ftp: ftp.store(b"/tmp/local\0", "remote"),
    lambda ftp: ftp.command(b"DELE victim\0.bak"),
    lambda ftp: ftp.command(bytearray(b"DELE victim\0.bak"), receive=True),
], ids=["delete-bytes", "delete-bytearray", "delete-memoryview", "delete-str", "rename", "cwd", "size",
        "retrieve", "store", "command", "command-receive"])
def test_a_nul_in_any_name_is_refused_before_the_wire(call):
    peer = ftp_peer()
    with inetcall.FTP("127.0.0.1", "u", "p", port=peer.port, timeout=5, passive=False) as ftp:
        with pytest.raises(ValueError):
            call(ftp)
    peer.join()
    assert peer.received == b"USER u\r\nPASS p\r\nQUIT\r\n"


def test_a_nul_in_telnet_texts_is_refused():
    def script(peer, connection):
        connection.sendall(b"a\0zz")
        peer.take(connection, 2)

    peer = Peer(script)
    with inetcall.Telnet("127.0.0.1", peer.port, timeout=2) as tn:
        for call in (lambda: tn.read_until(b"a\0zz"), lambda: tn.read_until(memoryview(b"\0")),
                     lambda: tn.write("x", line_end=b"\r\0"), lambda: tn.run_script([(b"a\0", None)])):
            with pytest.raises(ValueError):
                call()
        assert tn.write(b"\0\n") == 2   # data goes with its length: a NUL is data there
    peer.join()
    assert peer.received == b"\0\n"


class Raised(Exception):
    pass


@pytest.mark.parametrize("raise_on", ["230 in", '257 "/home"'], ids=["during-open", "during-pwd"])
def test_a_raising_trace_comes_out_of_the_call(raise_on):
    raised = []

    def trace(direction, line):
        if line == raise_on and not raised:
            raised.append(line)
            raise Raised(line)

    peer = ftp_peer({b"PWD": b'257 "/home"'})
    with pytest.raises(Raised):
        ftp = inetcall.FTP("127.0.0.1", "u", "p", port=peer.port, timeout=5, passive=False, trace=trace)
        ftp.pwd()
    if raise_on != "230 in":
        assert ftp.pwd() == "/home"   # the session goes on, and the next call raises nothing kept
        ftp.close()
    peer.join()
    assert peer.received.endswith(b"QUIT\r\n")   # an open that raised closed its session


@pytest.mark.parametrize("read, queued", [(lambda tn: tn.read_some(), b""), (lambda tn: tn.read_all(), b"part")],
                         ids=["read_some", "read_all"])
def test_telnetlib_direct_reads_keep_the_time_out(read, queued):
    """The session's time-out bounds each wait of read_some and read_all, as the socket's did."""
    def script(peer, connection):
        connection.sendall(b"part")
        time.sleep(3)

    peer = Peer(script)
    with telnetlib.Telnet("127.0.0.1", peer.port, 0.5) as tn:
        started = time.monotonic()
        with pytest.raises(socket.timeout):
            assert read(tn) == b"part"   # read_some returns what came; the second call waits
            read(tn)
        assert time.monotonic() - started < 2.5
        assert tn.read_very_lazy() == queued   # read_all leaves what came queued
    peer.join()


@pytest.mark.parametrize("sent, given", [
    (b"A" + bytes([IAC, 250, 24, 1, IAC, 240]) + b"B\x11C\r\0D", b"A\x18\x01B\x11C\r\nD"),
    (b"a\xff\xffb\x00c\r\x00d", b"a\xffb\nc\r\nd"),
], ids=["subnegotiation-xon-cr-nul", "iac-iac-nul"])
def test_telnetlib_data_differs_from_the_old_module_as_documented(sent, given):
    """The library's data, as the module's docstring lists where it differs from the old module."""
    def script(peer, connection):
        connection.sendall(sent)

    peer = Peer(script)
    with telnetlib.Telnet("127.0.0.1", peer.port, 5) as tn:
        assert tn.read_all() == given
    peer.join()


def _mail_with_attachments():
    """A mixed mail built by Python's email package: an ISO-8859-1 text, an HTML alternative, a
    binary attachment with a non-ASCII name, a nested message."""
    import email.message
    import email.policy
    inner = email.message.EmailMessage()
    inner["Subject"] = "inner"
    inner.set_content("nested text\n")
    outer = email.message.EmailMessage(policy=email.policy.SMTP)
    outer["From"] = "Grüße Team <team@example.test>"
    outer["To"] = "ann@example.test, \"Bob, B.\" <bob@example.test>"
    outer["Subject"] = "Größe — Bericht"
    outer.set_content("Preis: 5 € - café\n", charset="iso-8859-15", cte="quoted-printable")
    outer.add_alternative("<p>café</p>\n", subtype="html")
    outer.add_attachment(bytes(range(256)) * 3, maintype="application", subtype="octet-stream",
                         filename="Übersicht 2026.bin")
    outer.add_attachment(inner)
    return outer.as_bytes()


def test_parse_message_against_the_email_package(tmp_path):
    """Types, names, decoded bytes and text as Python's own reading has them; attachments saved."""
    import email
    import email.policy
    raw = _mail_with_attachments()
    reference = list(email.message_from_bytes(raw, policy=email.policy.default).walk())
    parts = inetcall.parse_message(raw)
    assert [p.content_type for p in parts] == [r.get_content_type() for r in reference]
    for part, ref in zip(parts, reference):
        assert part.filename == (ref.get_filename() or "")
        assert part.defects == 0
        if not ref.is_multipart() and part.content_type != "message/rfc822":
            assert part.data == ref.get_payload(decode=True)
            if ref.get_content_maintype() == "text":
                assert part.text == ref.get_content()
    assert [p.parent for p in parts[:3]] == [-1, 0, 1]
    assert parts[2].charset == "iso-8859-15" and parts[2].params["charset"] == "iso-8859-15"

    saved = inetcall.parse_message(raw, save_attachments=tmp_path)
    files = [p for p in saved if p.saved_path]
    assert [os.path.basename(p.saved_path) for p in files][0] == "Übersicht 2026.bin"
    assert open(files[0].saved_path, "rb").read() == bytes(range(256)) * 3 and files[0].data is None
    again = inetcall.parse_message(raw, save_attachments=tmp_path)   # never replaced without overwrite
    assert os.path.basename([p for p in again if p.saved_path][0].saved_path) == "Übersicht 2026-2.bin"

    path = tmp_path / "mail.eml"
    path.write_bytes(raw)
    assert inetcall.parse_message_file(path) == parts


def test_header_decoding_and_addresses():
    assert inetcall.decode_header("=?UTF-8?B?R3LDvMOfZQ==?= =?ISO-8859-1?Q?_caf=E9?=") == "Grüße café"
    assert inetcall.decode_header(b"plain\r\n folded") == "plain folded"
    assert inetcall.read_addresses('=?UTF-8?Q?Gr=C3=BC=C3=9Fe?= <a@example.test>, "B, C" <b@example.test>, c@x') == [
        ("Grüße", "a@example.test"), ("B, C", "b@example.test"), ("", "c@x")]
    assert inetcall.read_addresses("") == []


def test_parse_message_damage_and_refusals(tmp_path):
    """A damaged message is read with its defects flagged; bad arguments raise before reading."""
    parts = inetcall.parse_message(b"Content-Type: multipart/mixed; boundary=x\r\n\r\n--x\r\n\r\nhalf")
    assert parts[0].defects & 0x1 and parts[1].data == b"half"   # InetMimeDefectNoClosingBoundary
    assert inetcall.parse_message(b"") [0].content_type == "text/plain"
    with pytest.raises(inetcall.Error) as failure:
        inetcall.parse_message_file(tmp_path / "missing.eml")
    assert failure.value.code == -6 and "missing.eml" in failure.value.detail
    with pytest.raises(inetcall.Error) as failure:
        inetcall.parse_message(b"x", max_depth=-1)
    assert failure.value.code == -1
    with pytest.raises(TypeError):
        inetcall.parse_message(None)
    with pytest.raises(ValueError):
        inetcall.decode_header("a\0b")
