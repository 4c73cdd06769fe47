"""The package against the tests' real servers: vsftpd (FTP and explicit FTPS), the submission
server (STARTTLS and a login), dovecot (POP3S) and busybox telnetd."""

import datetime
import email
import email.policy
import glob
import os
import re
import shutil
import threading
import uuid

import pytest

import inetcall
from inetcall import telnetlib
from conftest import settings


def ftp_settings():
    host, port, user, password, home = settings("INETCALL_FTP_HOST", "INETCALL_FTP_PORT", "INETCALL_FTP_USER",
                                                "INETCALL_FTP_PASSWORD", "INETCALL_FTP_HOME")
    return host, int(port), user, password, home


@pytest.fixture
def ftp_folder():
    """A fresh folder in the FTP home: (its name, its local path)."""
    home = ftp_settings()[4]
    name = "py-" + uuid.uuid4().hex[:8]
    yield name
    shutil.rmtree(os.path.join(home, name), ignore_errors=True)


@pytest.mark.parametrize("tls", [False, True], ids=["plain", "explicit-tls"])
def test_ftp_round_trip(tmp_path, ftp_folder, tls):
    host, port, user, password, home = ftp_settings()
    kwargs = {}
    if tls:
        port = int(settings("INETCALL_FTPS_PORT")[0])
        kwargs = {"tls": True, "ca_file": settings("INETCALL_TLS_CA")[0]}
    data = os.urandom(300000) + b"\r\n\x00\xff end"
    local = tmp_path / "up.bin"
    local.write_bytes(data)
    seen = []
    lines = []
    with inetcall.FTP(host, user, password, port=port, timeout=10, trace=lambda d, t: lines.append((d, t)),
                      **kwargs) as ftp:
        start = ftp.pwd()
        ftp.mkd(ftp_folder)
        ftp.cwd(ftp_folder)
        assert ftp.pwd().endswith("/" + ftp_folder)
        ftp.store(local, "up.bin", progress=lambda done, total: seen.append((done, total)))
        assert ftp.size("up.bin") == len(data)
        assert os.path.getsize(os.path.join(home, ftp_folder, "up.bin")) == len(data)
        modified = ftp.modified("up.bin")
        assert modified.tzinfo is not None
        assert abs((modified - datetime.datetime.now(datetime.timezone.utc)).total_seconds()) < 300
        ftp.rename("up.bin", "moved.bin")
        ftp.mkd("sub")
        entries = {entry.name: entry for entry in ftp.entries()}
        assert entries["moved.bin"].kind == "file" and entries["moved.bin"].size == len(data)
        assert isinstance(entries["moved.bin"].modified, datetime.datetime)
        assert entries["sub"].kind == "folder"
        assert {"moved.bin", "sub/"} <= set(ftp.nlst())  # the library lists with NLST -aF
        back = tmp_path / "back.bin"
        ftp.retrieve("moved.bin", str(back))
        assert back.read_bytes() == data
        code, text = ftp.command("NOOP")
        assert code == 200 and text.startswith("200")
        code, text, listing = ftp.command("NLST", receive=True)
        assert code == 226 and sorted(listing.split()) == [b"moved.bin", b"sub"]
        ftp.rmd("sub")
        ftp.delete("moved.bin")
        with pytest.raises(inetcall.NotFound) as failure:
            ftp.size("moved.bin")
        assert failure.value.code == -13 and "SIZE" in failure.value.detail
        ftp.cwd(start)
    assert seen and seen[-1] == (len(data), len(data))
    assert all(b <= len(data) for _, b in seen)
    assert (0, "USER " + user) in lines and (0, "PASS ****") in lines
    assert not any(password in text for _, text in lines)
    if tls:
        assert any(d == 2 and text.startswith("TLS") for d, text in lines)


def test_ftp_progress_cancels(tmp_path, ftp_folder):
    host, port, user, password, home = ftp_settings()
    big = tmp_path / "big.bin"
    big.write_bytes(b"x" * (8 << 20))

    class Stop(Exception):
        pass

    def stop(done, total):
        raise Stop(done)

    with inetcall.FTP(host, user, password, port=port, timeout=10) as ftp:
        ftp.mkd(ftp_folder)
        ftp.cwd(ftp_folder)
        ftp.store(big, "big.bin")
        with pytest.raises(inetcall.Cancelled):
            ftp.retrieve("big.bin", tmp_path / "a.bin", progress=lambda done, total: False)
        with pytest.raises(Stop):
            ftp.retrieve("big.bin", tmp_path / "b.bin", progress=stop)
        # The session goes on after both.
        assert ftp.size("big.bin") == 8 << 20
        # Continuing after a part: the local file is completed, not written anew.
        part = tmp_path / "c.bin"
        part.write_bytes(b"x" * 1000)
        ftp.retrieve("big.bin", part, offset=-1)
        assert part.read_bytes() == big.read_bytes()


@pytest.mark.parametrize("send, stored", [
    ("abc", b"abc"),
    ("grüße", "grüße".encode()),
    (b"\x00bytes\xff", b"\x00bytes\xff"),
    (bytearray(b"array"), b"array"),
    (memoryview(b"xyz"), b"xyz"),
    (b"", b""),
], ids=["str", "str-utf8", "bytes", "bytearray", "memoryview", "empty"])
def test_ftp_command_sends_any_bytes_like_data(ftp_folder, send, stored):
    host, port, user, password, home = ftp_settings()
    with inetcall.FTP(host, user, password, port=port, timeout=10) as ftp:
        ftp.mkd(ftp_folder)
        code, text = ftp.command("STOR %s/s.bin" % ftp_folder, send=send)
        assert code == 226
        with open(os.path.join(home, ftp_folder, "s.bin"), "rb") as source:
            assert source.read() == stored
        with pytest.raises(TypeError):
            ftp.command("STOR %s/never.bin" % ftp_folder, send=5)
    assert not os.path.exists(os.path.join(home, ftp_folder, "never.bin"))


@pytest.mark.parametrize("receive", [False, True], ids=["send", "receive"])
def test_ftp_command_data_callback_exception_comes_out(ftp_folder, monkeypatch, receive):
    class Broken(Exception):
        pass

    def broken(*arguments):
        raise Broken()

    host, port, user, password, home = ftp_settings()
    with inetcall.FTP(host, user, password, port=port, timeout=10) as ftp:
        ftp.mkd(ftp_folder)
        ftp.command("STOR %s/x.bin" % ftp_folder, send=b"x")
        with monkeypatch.context() as patch:
            patch.setattr(inetcall.native, "InetFTPReceiveData" if receive else "InetFTPSendData", broken)
            with pytest.raises(Broken):
                if receive:
                    ftp.command("RETR %s/x.bin" % ftp_folder, receive=True)
                else:
                    ftp.command("STOR %s/y.bin" % ftp_folder, send=b"y")
        # The session goes on.
        assert ftp.size("%s/x.bin" % ftp_folder) == 1


def test_ftp_login_refused_and_closed_session():
    host, port, user, password, home = ftp_settings()
    with pytest.raises(inetcall.LoginRefused) as failure:
        inetcall.FTP(host, user, password + "-wrong", port=port, timeout=10)
    assert failure.value.code == -42 and "PASS ****" in failure.value.detail
    ftp = inetcall.FTP(host, user, password, port=port, timeout=10)
    ftp.close()
    ftp.close()
    with pytest.raises(ValueError):
        ftp.pwd()


@pytest.mark.parametrize("ca, keywords, code", [
    ("INETCALL_TLS_OTHER_CA", {}, -38),                            # signed by another CA
    ("INETCALL_TLS_CA", {"server_name": "elsewhere.test"}, -39),  # not the certificate's name
    ("INETCALL_TLS_OTHER_CA", {"verify": False}, 0),              # no check at all
], ids=["other-ca", "wrong-name", "no-verify"])
def test_ftps_certificate_checks(ca, keywords, code):
    host, port, user, password, home = ftp_settings()
    tls_port, ca_file = settings("INETCALL_FTPS_PORT", ca)
    if code == 0:
        with inetcall.FTP(host, user, password, port=int(tls_port), tls=True, ca_file=ca_file, timeout=10,
                          **keywords) as ftp:
            assert ftp.pwd()
        return
    with pytest.raises(inetcall.CertificateError) as failure:
        inetcall.FTP(host, user, password, port=int(tls_port), tls=True, ca_file=ca_file, timeout=10, **keywords)
    assert failure.value.code == code and isinstance(failure.value, inetcall.TLSError)


def submit_settings():
    host, port, user, password, maildir, ca = settings(
        "INETCALL_SUBMIT_HOST", "INETCALL_SUBMIT_PORT", "INETCALL_SUBMIT_USER", "INETCALL_SUBMIT_PASSWORD",
        "INETCALL_SUBMIT_MAILDIR", "INETCALL_TLS_CA")
    return host, int(port), user, password, maildir, ca


def delivered(maildir, marker):
    for path in glob.glob(os.path.join(maildir, "new", "*")):
        with open(path, "rb") as source:
            raw = source.read()
        if marker.encode() in raw:
            return email.message_from_bytes(raw, policy=email.policy.default)
    raise AssertionError("no delivered mail holds " + marker)


def test_send_mail_starttls_with_attachments(tmp_path):
    host, port, user, password, maildir, ca = submit_settings()
    marker = uuid.uuid4().hex
    attached = tmp_path / "notes.txt"
    attached.write_bytes(b"first line\nsecond line\n")
    picture = bytes(range(256)) * 4
    heard = []
    refused = inetcall.send_mail(
        host, "ann@example.test", ["bob@example.test", "Carl <carl@example.test>"], "Grüße " + marker,
        "Hello.\n.A line with a period.\n", cc="Dora <dora@example.test>", bcc="eve@example.test",
        html="<p>Hello.</p>", headers={"X-Marker": marker},
        attachments=[attached, ("pixel.bin", picture, "application/octet-stream"), b"bare bytes"],
        user=user, password=password, port=port, tls=True, ca_file=ca, timeout=10,
        on_recipient=lambda address, code, reply: heard.append((address, code)))
    assert refused == 0
    assert [code for _, code in heard] == [250, 250, 250, 250]
    message = delivered(maildir, marker)
    assert message["Subject"] == "Grüße " + marker
    assert message["X-Marker"] == marker
    assert "eve@example.test" not in str(message)
    assert message.get_body(("plain",)).get_content().replace("\r\n", "\n") == "Hello.\n.A line with a period.\n"
    parts = {part.get_filename(): part.get_content() for part in message.iter_attachments()}
    assert parts["notes.txt"].replace("\r\n", "\n") == "first line\nsecond line\n" or \
        parts["notes.txt"] == b"first line\nsecond line\n"
    assert parts["pixel.bin"] == picture
    assert parts["attachment-3"] == b"bare bytes"


def test_send_mail_raising_recipient_callback_comes_out_and_the_mail_goes(tmp_path):
    """The recipient callback cannot stop the mail (the library's callback has no result): its
    exception comes out of send_mail after the mail went."""
    host, port, user, password, maildir, ca = submit_settings()
    marker = uuid.uuid4().hex
    with pytest.raises(ZeroDivisionError):
        inetcall.send_mail(host, "ann@example.test", "bob@example.test", "raising " + marker, "body",
                           user=user, password=password, port=port, tls=True, ca_file=ca, timeout=10,
                           on_recipient=lambda address, code, reply: 1 / 0)
    assert delivered(maildir, marker)["Subject"] == "raising " + marker


def test_send_mail_login_refused():
    host, port, user, password, maildir, ca = submit_settings()
    with pytest.raises(inetcall.LoginRefused) as failure:
        inetcall.send_mail(host, "ann@example.test", "bob@example.test", "no", "no", user=user,
                           password="wrong", port=port, tls=True, ca_file=ca, timeout=10)
    assert failure.value.code == -42 and failure.value.detail


def test_pop3s_mailbox():
    host, port, user, password, maildir, ca = settings(
        "INETCALL_POP3_HOST", "INETCALL_POP3S_PORT", "INETCALL_POP3_USER", "INETCALL_POP3_PASSWORD",
        "INETCALL_POP3_MAILDIR", "INETCALL_TLS_CA")
    for sub in ("new", "cur", "tmp"):
        for path in glob.glob(os.path.join(maildir, sub, "*")):
            os.remove(path)
    owner = os.stat(maildir)
    mails = [b"From: Ann <ann@example.test>\r\nTo: bob@example.test\r\nSubject: first\r\n\r\nHello\r\n.dotted\r\n",
             b"From: carl@example.test\r\nSubject: =?utf-8?q?gr=C3=BC=C3=9Fe?=\r\n\r\nbody\r\n",
             b"Subject: nul\r\n\r\nline1\r\nnul\x00after\r\n" + b"x" * 1500 + b"\r\n"]
    for i, mail in enumerate(mails):
        path = os.path.join(maildir, "new", "100000000%d.py.test" % i)
        with open(path, "wb") as out:
            out.write(mail)
        os.chown(path, owner.st_uid, owner.st_gid)
    with inetcall.POP3(host, user, password, port=int(port), tls="implicit", ca_file=ca, timeout=10) as pop3:
        assert len(pop3) == 3
        # The library's text ends at a NUL: a message cut there is an error, never a short message.
        for call in (lambda: pop3.retrieve(2), lambda: pop3.message(2)):
            with pytest.raises(inetcall.Error) as failure:
                call()
            assert failure.value.code == -30 and "NUL" in failure.value.detail
        assert pop3.size(0) == len(mails[0])
        info = pop3.info(0)
        assert (info.sender, info.to, info.cc, info.subject) == ("Ann <ann@example.test>", "bob@example.test",
                                                                  None, "first")
        header, body = pop3.retrieve(0)
        assert b"Subject: first" in header and body.replace(b"\r\n", b"\n") == b"Hello\n.dotted\n"
        assert inetcall.parse_header(header, "from") == "Ann <ann@example.test>"
        assert pop3.message(1)["Subject"] == "grüße"
        with pytest.raises(inetcall.Error) as failure:
            pop3.retrieve(3)
        assert failure.value.code == -29
        pop3.delete(1)
    # STLS on the plain port sees the same mailbox.
    plain = int(settings("INETCALL_POP3_PORT")[0])
    with inetcall.POP3(host, user, password, port=plain, tls=True, ca_file=ca, timeout=10) as pop3:
        assert pop3.count() == 2 and pop3.info(0).subject == "first"


def telnet_settings():
    host, port, user, password, prompt = settings("INETCALL_TELNET_HOST", "INETCALL_TELNET_PORT",
                                                  "INETCALL_TELNET_USER", "INETCALL_TELNET_PASSWORD",
                                                  "INETCALL_TELNET_PROMPT")
    return host, int(port), user, password, prompt


def test_telnet_session_and_script():
    host, port, user, password, prompt = telnet_settings()
    with inetcall.Telnet(host, port, timeout=5) as session:
        assert session.read_until("login: ").endswith(b"login: ")
        session.write(user, "\r\n")
        session.read_until("Password: ")
        session.write(password, "\r\n")
        session.read_until(prompt)
        session.write("echo one two", "\r\n")
        assert b"one two\r\n" in session.read_until(prompt)
        with pytest.raises(inetcall.Timeout) as failure:
            session.read_until("never sent", timeout=0.3)
        assert failure.value.code in (-24, -25)
    with inetcall.Telnet(host, port, timeout=5) as session:
        transcript = session.run_script([("login: ", user), ("Password: ", password), (prompt, "echo hello"),
                                         (prompt, "exit")])
        assert b"\r\nhello\r\n" in transcript


def test_telnetlib_router_script():
    host, port, user, password, prompt = telnet_settings()
    with telnetlib.Telnet(host, port, 5) as tn:
        tn.read_until(b"login: ", 5)
        tn.write(user.encode() + b"\n")
        tn.read_until(b"Password: ", 5)
        tn.write(password.encode() + b"\n")
        index, match, text = tn.expect([re.compile(b"incorrect"), re.escape(prompt).encode()], 5)
        assert index == 1 and match and text.endswith(prompt.encode())
        tn.write(b"echo $((6*7))\n")
        assert b"42" in tn.read_until(prompt.encode(), 5)
        assert tn.read_until(b"nothing", 0.2) == b""
        tn.write(b"exit\n")
        assert isinstance(tn.read_all(), bytes)
        with pytest.raises(EOFError):
            tn.read_very_eager()


def test_cancel_from_another_thread():
    host, port, user, password, prompt = telnet_settings()
    with inetcall.Telnet(host, port) as session:
        session.read_until("login: ", timeout=5)
        threading.Timer(0.3, session.cancel).start()
        with pytest.raises(inetcall.Cancelled):
            session.read_until("never sent")
