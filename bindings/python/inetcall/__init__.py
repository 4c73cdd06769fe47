"""Blocking clients for FTP/FTPS, SMTP, POP3, Telnet and name resolution over the inetcall library.

    with inetcall.FTP("ftp.example.test", "ann", "secret", tls=True) as ftp:
        for entry in ftp.entries():
            print(entry.name, entry.size, entry.modified)
        ftp.retrieve("report.pdf", "report.pdf", progress=print)

Every failure raises :class:`Error` (or one of its subclasses) with the library's ``code``, its
``message`` and the ``detail`` the library gave the calling thread. Text is ``str`` (sent as
UTF-8), data is ``bytes``; local paths are ``str``, ``bytes`` or path-like objects.
"""

import collections
import ctypes
import datetime
import email
import email.policy
import os
import sys
import threading

from . import _native as native

__all__ = ["Error", "LoginRefused", "TLSError", "CertificateError", "Timeout", "NotFound", "Cancelled",
           "FTP", "Entry", "POP3", "MessageInfo", "Telnet", "send_mail", "parse_header", "Part",
           "parse_message", "parse_message_file", "decode_header", "read_addresses", "resolve", "ping",
           "open_browser", "error_message", "native"]

_windows = sys.platform == "win32"

# --- Errors ---------------------------------------------------------------------------------------


class Error(Exception):
    """A call of the library failed: ``code`` (negative), ``message`` (the code's text) and
    ``detail`` (what the library told of this failure, possibly empty)."""

    def __init__(self, code, detail="", message=None):
        self.code = code
        self.message = message if message is not None else error_message(code)
        self.detail = detail
        super().__init__(code, self.message, detail)

    def __str__(self):
        text = "%s (%d)" % (self.message, self.code)
        return text + ": " + self.detail if self.detail else text


class LoginRefused(Error):
    """The server refused the user name or the password (-42)."""


class TLSError(Error):
    """TLS could not be set up: not available, not offered, the handshake, the CA file (-35 to -41)."""


class CertificateError(TLSError):
    """The server's certificate is not trusted, does not carry its name, or is out of date (-38 to -40)."""


class Timeout(Error, TimeoutError):
    """A wait ran out of time (-3, -24, -25)."""


class NotFound(Error):
    """The host name has no address (-31), or the server has no such file (-13)."""


class Cancelled(Error):
    """The call was cancelled: by ``cancel()`` from another thread, or by a progress callback (-43)."""


_classes = {-42: LoginRefused, -35: TLSError, -36: TLSError, -37: TLSError, -41: TLSError,
            -38: CertificateError, -39: CertificateError, -40: CertificateError, -3: Timeout, -24: Timeout,
            -25: Timeout, -31: NotFound, -13: NotFound, -43: Cancelled}


def error_message(code):
    """The library's text for a result code."""
    return ctypes.string_at(native.InetGetErrorMessage(code)).decode("utf-8", "replace")


def _detail():
    buffer = ctypes.create_string_buffer(4096)
    length = native.InetGetErrorDetail(buffer, len(buffer))
    if length >= len(buffer):
        buffer = ctypes.create_string_buffer(length + 1)
        native.InetGetErrorDetail(buffer, len(buffer))
    return buffer.value.decode("utf-8", "replace")


# An exception a trace callback raised: kept (the first of a call) until the call returns, on the
# calling thread, where the library runs the callback.
_pending = threading.local()


def _keep(error):
    if getattr(_pending, "error", None) is None:
        _pending.error = error


def _raise_kept():
    error = getattr(_pending, "error", None)
    if error is not None:
        _pending.error = None
        raise error


def _error(code):
    error = _classes.get(code, Error)(code, _detail())
    _raise_kept()
    return error


def _opened(code, close):
    """The handle of an open; when a callback raised during it, the session is closed again and
    the exception raised."""
    try:
        return _check(code)
    except BaseException:
        if code >= 0:
            _quietly(close, code)
        raise


def _quietly(call, *arguments):
    """A call whose callbacks' exceptions are dropped (a close in a destructor or after a
    failure), leaving the one kept for the call under way."""
    kept, _pending.error = getattr(_pending, "error", None), None
    try:
        return call(*arguments)
    finally:
        _pending.error = kept


def _check(code):
    """Raises the error of a negative result, right after the call (the detail is the thread's);
    before it, an exception a callback raised during the call."""
    if code < 0:
        raise _error(code)
    _raise_kept()
    return code

# --- Text and memory ------------------------------------------------------------------------------


def _data(value, what="data"):
    """Bytes that go with their length: a str as UTF-8, any bytes-like object as bytes; None stays
    None. Anything else is a TypeError, before the call."""
    if value is None or isinstance(value, bytes):
        return value
    if isinstance(value, str):
        return value.encode("utf-8")
    if isinstance(value, (bytearray, memoryview)):
        return bytes(value)
    raise TypeError("%s must be str or bytes, not %s" % (what, type(value).__name__))


def _whole(raw, what):
    """A NUL-terminated string for the library: a NUL inside would end it early, so it is refused."""
    if raw is not None and b"\0" in raw:
        raise ValueError("%s holds a NUL character" % what)
    return raw


def _text(value, what="text"):
    """A str as UTF-8 bytes; bytes-like as bytes; None stays None. A NUL is a ValueError."""
    return _whole(_data(value, what), what)


def _name(value, what="name"):
    """A name the system reads (a local path, a remote file name): the file system's encoding
    (the ANSI code page on Windows, as the DLL takes names). A NUL is a ValueError."""
    if value is None or isinstance(value, (bytes, bytearray, memoryview)):
        return _text(value, what)
    value = os.fspath(value)
    if isinstance(value, bytes):
        return _whole(value, what)
    if "\0" in value:
        raise ValueError("%s holds a NUL character" % what)
    if _windows:
        return value.encode("mbcs", "strict")
    return os.fsencode(value)


def _decode(raw):
    return raw.decode("utf-8", "replace") if raw is not None else None


def _take(pointer):
    """The bytes of a string block the library handed out (None for null), freed."""
    if not pointer:
        return None
    try:
        return ctypes.string_at(pointer)
    finally:
        native.InetFreeMemory(pointer)


def _take_list(array, count):
    """The strings of an array the library handed out, each string and the array freed."""
    try:
        return [_take(array[i]) for i in range(count)]
    finally:
        native.InetFreeMemory(array)


def _ms(timeout):
    """Seconds (int or float) as milliseconds for the library; None is the library's default."""
    if timeout is None:
        return 0
    if timeout < 0:
        raise ValueError("timeout must not be negative")
    return max(1, min(int(timeout * 1000), 2**31 - 1))

# --- Options --------------------------------------------------------------------------------------

_modes = {False: 0, None: 0, "none": 0, True: 1, "explicit": 1, "implicit": 2}


class _Options:
    """The options block of an open, with its trace callback kept alive for the session's life."""

    def __init__(self, port=0, timeout=None, tls=False, ca_file=None, server_name=None, verify=True,
                 clear_data=False, allow_clear_login=False, family=0, trace=None, trust_pasv_address=False):
        if tls not in _modes:
            raise ValueError("tls must be False, True ('explicit') or 'implicit'")
        if family not in (0, 4, 6):
            raise ValueError("family must be 0, 4 or 6")
        self._keep = [_name(ca_file, "ca_file"), _text(server_name, "server_name")]
        block = native.InetOptions(size=ctypes.sizeof(native.InetOptions), port=port, timeoutMs=_ms(timeout),
                                   tls=_modes[tls], family=family, caFile=self._keep[0], serverName=self._keep[1])
        block.tlsFlags = ((0 if verify else 0x1) | (0x2 if clear_data else 0) | (0x4 if allow_clear_login else 0))
        block.ftpFlags = 0x1 if trust_pasv_address else 0
        self.trace = None
        if trace is not None:
            def relay(context, direction, line, length):
                try:
                    trace(direction, ctypes.string_at(line, length).decode("utf-8", "replace"))
                except BaseException as error:  # noqa: B902 - cannot cross the library; raised after the call
                    _keep(error)
            self.trace = native.InetTraceCallback(relay)
            block.trace = self.trace
        self.block = block

    def pointer(self):
        return ctypes.byref(self.block)

# --- Host utilities -------------------------------------------------------------------------------


def resolve(host, family=0):
    """The addresses of a host name as strings, in the resolver's order (family 0, 4 or 6)."""
    array = ctypes.POINTER(ctypes.c_void_p)()
    count = ctypes.c_int()
    _check(native.InetResolveHostnameEx(_text(host, "host"), family, ctypes.byref(array), ctypes.byref(count)))
    return [_decode(raw) for raw in _take_list(array, count.value)]


def ping(host, timeout=5.0):
    """True when the host answers an ICMP echo within timeout seconds."""
    reachable = ctypes.c_int()
    _check(native.InetPing(_text(host, "host"), ctypes.byref(reachable), _ms(timeout)))
    return bool(reachable.value)


def open_browser(url):
    """Opens url in the user's default web browser."""
    _check(native.InetLaunchDefaultWebBrowser(_text(url, "url")))

# --- FTP ------------------------------------------------------------------------------------------


Entry = collections.namedtuple("Entry", "name kind mode size modified")
Entry.__doc__ = """One entry of a remote folder: ``kind`` is "file", "folder", "link" or "other";
``mode`` (permission bits), ``size`` (bytes) and ``modified`` (an aware UTC datetime) are None when
the server does not say."""
_kinds = {1: "file", 2: "folder", 3: "link"}
_epoch = datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc)


def _time(seconds):
    try:
        return _epoch + datetime.timedelta(seconds=seconds)
    except OverflowError:  # past the year 9999: no datetime holds it
        return None


class _Progress:
    """A progress callable as the library's callback: returning False or raising cancels the
    transfer; the exception raised comes out of the call instead of Cancelled."""

    def __init__(self, progress):
        self.progress, self.raised, self.callback = progress, None, None
        if progress is not None:
            self.callback = native.InetProgressCallback(self._call)

    def _call(self, context, done, total):
        try:
            return 1 if self.progress(done, None if total < 0 else total) is False else 0
        except BaseException as error:  # noqa: B902 - carried out of the call, re-raised there
            self.raised = error
            return 1

    def block(self, offset):
        return native.InetTransfer(size=ctypes.sizeof(native.InetTransfer), offset=offset,
                                   progress=self.callback or native.InetProgressCallback())

    def finish(self, code):
        if self.raised is not None:
            raised, self.raised = self.raised, None
            raise raised
        return _check(code)


class _Session:
    """What the three sessions share: a context manager, the close of a session left open when
    it is collected, and the handle of an open session."""

    _protocol = ""  # "FTP": as the message names it
    _close = ""  # the library's close of the protocol, by its export's name

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __del__(self):
        if getattr(self, "handle", None) is not None:
            _quietly(getattr(native, self._close), self.handle)

    def _session(self):
        if self.handle is None:
            raise ValueError("the %s session is closed" % self._protocol)
        return self.handle


class FTP(_Session):
    """An FTP session (FTPS with ``tls=True`` or ``tls="implicit"``), in passive mode unless
    ``passive=False``. ``timeout`` (seconds) limits every wait of the session."""

    _protocol, _close = "FTP", "InetFTPClose"

    def __init__(self, host, user="anonymous", password="", *, port=0, timeout=None, tls=False, ca_file=None,
                 server_name=None, verify=True, clear_data=False, allow_clear_login=False, family=0,
                 passive=True, trace=None, trust_pasv_address=False):
        self._options = _Options(port, timeout, tls, ca_file, server_name, verify, clear_data, allow_clear_login,
                                 family, trace, trust_pasv_address)
        self.handle = _opened(native.InetFTPOpen(_text(host, "host"), _text(user, "user"),
                                                 _text(password, "password"), self._options.pointer()),
                              native.InetFTPClose)
        if passive:
            self.set_passive(True)

    def close(self):
        """Sends QUIT and ends the session; a second close does nothing."""
        if self.handle is None:
            return
        handle, self.handle = self.handle, None
        code = native.InetFTPClose(handle)
        self._options = None
        if code < 0 and code != -8:
            raise _error(code)
        _raise_kept()

    def cancel(self):
        """From another thread: the call under way returns with Cancelled."""
        if self.handle is not None:
            native.InetFTPCancel(self.handle)

    def set_passive(self, passive=True):
        _check(native.InetFTPSetPassiveMode(self._session(), 1 if passive else 0))

    def pwd(self):
        buffer = ctypes.create_string_buffer(4096)
        _check(native.InetFTPGetDir(self._session(), buffer, len(buffer)))
        return os.fsdecode(buffer.value) if not _windows else buffer.value.decode("mbcs", "replace")

    def cwd(self, path):
        _check(native.InetFTPChangeDir(self._session(), _name(path)))

    def mkd(self, path):
        _check(native.InetFTPMakeDir(self._session(), _name(path)))

    def rmd(self, path):
        _check(native.InetFTPRemoveDir(self._session(), _name(path)))

    def delete(self, name):
        _check(native.InetFTPDelete(self._session(), _name(name)))

    def rename(self, source, target):
        _check(native.InetFTPRename(self._session(), _name(source), _name(target)))

    def size(self, name):
        """The remote file's size in bytes (SIZE)."""
        size = ctypes.c_longlong()
        _check(native.InetFTPGetFileSize(self._session(), _name(name), ctypes.byref(size)))
        return size.value

    def modified(self, name):
        """The remote file's modification time as an aware UTC datetime (MDTM)."""
        seconds = ctypes.c_longlong()
        _check(native.InetFTPGetFileTime(self._session(), _name(name), ctypes.byref(seconds)))
        return _time(seconds.value)

    def nlst(self):
        """The names of the current folder (NLST)."""
        array = ctypes.POINTER(ctypes.c_void_p)()
        count = ctypes.c_int()
        _check(native.InetFTPGetDirList(self._session(), ctypes.byref(array), ctypes.byref(count)))
        return [os.fsdecode(raw) for raw in _take_list(array, count.value)]

    def entries(self, path=None):
        """The entries of path (None: the current folder) as a list of :class:`Entry`."""
        array = ctypes.POINTER(native.InetFTPEntry)()
        count = ctypes.c_int()
        _check(native.InetFTPListEntries(self._session(), _name(path), ctypes.byref(array), ctypes.byref(count)))
        try:
            result = []
            for i in range(count.value):
                item = array[i]
                result.append(Entry(os.fsdecode(item.name), _kinds.get(item.kind, "other"),
                                    None if item.mode < 0 else item.mode, None if item.size < 0 else item.size,
                                    None if item.modified < 0 else _time(item.modified)))
            return result
        finally:
            native.InetFreeMemory(array)

    def retrieve(self, remote, local, *, binary=True, offset=0, progress=None):
        """Downloads remote into the local file. offset: where to start (-1: continue after what
        the local file holds). progress(done, total) is called about 5 times a second (total None
        when unknown); returning False or raising cancels."""
        relay = _Progress(progress)
        block = relay.block(offset)
        return relay.finish(native.InetFTPRetrieveFileEx(self._session(), _name(local), _name(remote),
                                                         2 if binary else 1, ctypes.byref(block)))

    def store(self, local, remote, *, binary=True, offset=0, progress=None):
        """Uploads the local file as remote; offset and progress as :meth:`retrieve` (-1: continue
        after what the remote file holds)."""
        relay = _Progress(progress)
        block = relay.block(offset)
        return relay.finish(native.InetFTPSendFileEx(self._session(), _name(local), _name(remote),
                                                     2 if binary else 1, ctypes.byref(block)))

    def command(self, line, *, receive=False, send=None):
        """Sends one command line: (reply code, reply text). With receive=True the command's data
        comes back too, as (code, text, bytes); with send=data (bytes-like, or str as UTF-8; anything
        else is a TypeError before the command goes) those bytes go out as its data."""
        handle = self._session()
        line = _text(line, "command")
        send = _data(send, "send")
        reply = ctypes.create_string_buffer(8192)
        if not receive and send is None:
            code = _check(native.InetFTPCommand(handle, line, reply, len(reply), native.FtpDataCallback()))
            return code, _decode(reply.value)
        pieces, failure = [], []

        def data(session, code):
            try:
                return move(session, code)
            except BaseException as error:  # noqa: B902 - cannot cross the library; raised after the call
                failure.append(error)
                return -1

        def move(session, code):
            if code not in (125, 150):
                return code
            if send is not None:
                sent = native.InetFTPSendData(session, send, len(send)) if send else 0
                if sent < 0:
                    failure.append(_error(sent))
                    return sent
                return 0
            chunk = ctypes.create_string_buffer(65536)
            while True:
                got = native.InetFTPReceiveData(session, chunk, len(chunk))
                if got < 0:
                    failure.append(_error(got))
                    return got
                if got == 0:
                    return 0
                pieces.append(chunk.raw[:got])

        callback = native.FtpDataCallback(data)
        code = native.InetFTPCommand(handle, line, reply, len(reply), callback)
        if failure:
            _pending.error = None  # the callback's own exception is the one raised
            raise failure[0]
        _check(code)
        return (code, _decode(reply.value), b"".join(pieces)) if receive else (code, _decode(reply.value))

# --- Mail -----------------------------------------------------------------------------------------


def _addresses(value):
    if value is None or isinstance(value, (str, bytes)):
        return _text(value, "address list")
    return b",".join(_text(address, "address") for address in value)


def send_mail(server, sender, recipients, subject="", body="", *, attachments=(), cc=None, bcc=None,
              reply_to=None, html=None, headers=None, user=None, password=None, port=0, timeout=None, tls=False,
              ca_file=None, server_name=None, verify=True, allow_clear_login=False, family=0, charset=None,
              deliver_to_accepted=False, on_recipient=None, trace=None):
    """Sends one mail and returns the number of recipients refused (0 unless
    deliver_to_accepted). recipients, cc and bcc are a comma-separated str or a list;
    attachments are paths, ``(name, bytes)`` or ``(name, bytes, content_type)`` tuples, or bare
    bytes (named "attachment-N"); headers a dict or a list of "Name: value" lines;
    on_recipient(address, code, reply) hears every RCPT's answer. An exception raised in it
    comes out of send_mail after the call, but cannot stop the mail (the library's callback has
    no result): the mail went to the recipients the server accepted."""
    options = _Options(port, timeout, tls, ca_file, server_name, verify, False, allow_clear_login, family, trace)
    keep = []
    attachments = list(attachments)
    parts = (native.InetAttachment * max(1, len(attachments)))()
    for i, item in enumerate(attachments):
        part = parts[i]
        if isinstance(item, (bytes, bytearray, memoryview)):
            item = ("attachment-%d" % (i + 1), bytes(item))
        if isinstance(item, tuple):
            name, data = item[0], bytes(item[1])
            buffer = ctypes.create_string_buffer(data, len(data))
            keep.append(buffer)
            part.name, part.data, part.size = _text(name, "attachment name"), ctypes.cast(buffer, ctypes.c_void_p), len(data)
            if len(item) > 2:
                part.contentType = _text(item[2], "content type")
        else:
            part.path = _name(item, "attachment path")
    if isinstance(headers, dict):
        headers = ["%s: %s" % pair for pair in headers.items()]
    lines = None
    if headers:
        lines = (ctypes.c_char_p * (len(headers) + 1))(*[_text(line, "header") for line in headers], None)
    raised = []
    callback = native.InetRecipientCallback()
    if on_recipient is not None:
        def heard(context, address, code, reply):
            try:
                on_recipient(_decode(address), code, _decode(reply))
            except BaseException as error:  # noqa: B902 - re-raised after the call
                raised.append(error)
        callback = native.InetRecipientCallback(heard)
    mail = native.InetMail(size=ctypes.sizeof(native.InetMail), server=_text(server, "server"),
                           sender=_text(sender, "sender"), recipients=_addresses(recipients),
                           subject=_text(subject, "subject"), body=_text(body, "body"), user=_text(user, "user"),
                           password=_text(password, "password"), cc=_addresses(cc), bcc=_addresses(bcc),
                           replyTo=_text(reply_to, "reply_to"), html=_text(html, "html"),
                           flags=1 if deliver_to_accepted else 0, recipientResult=callback,
                           parts=parts, partCount=len(attachments), charset=_text(charset, "charset"))
    if lines is not None:
        mail.headers = lines
    code = native.InetSendMailEx(ctypes.byref(mail), options.pointer())
    if raised:
        raise raised[0]
    return _check(code)

# --- POP3 -----------------------------------------------------------------------------------------


MessageInfo = collections.namedtuple("MessageInfo", "sender to cc subject body")
MessageInfo.__doc__ = "From, To, Cc and Subject of a message (None when it lacks one) and its body."


def parse_header(header, name):
    """The value of one field of a header block (str or bytes), or None when it has none."""
    value = ctypes.c_void_p()
    _check(native.InetPop3ParseMessageHeader(_text(header, "header"), _text(name, "name"), ctypes.byref(value)))
    return _decode(_take(value.value))


# --- Reading mail ---------------------------------------------------------------------------------

Part = collections.namedtuple("Part", "parent depth content_type params charset encoding disposition filename "
                                      "content_id header size data text saved_path defects")
Part.__doc__ = """One part of a message, in tree order (the message first): ``parent`` (its index, -1 for
the message), ``depth``, ``content_type`` ("text/plain"), ``params`` (the Content-Type parameters as
a dict), ``charset``, ``encoding``, ``disposition``, ``filename`` (decoded; "" when none; not yet
made safe), ``content_id``, ``header`` (its lines as they came), ``size`` (decoded bytes), ``data``
(the decoded bytes; None when saved or not kept), ``text`` (a text part as str; None for others or
an unknown charset), ``saved_path`` (the file an attachment went to, or None) and ``defects`` (the
``InetMimeDefect...`` flags of what was wrong)."""

# The flags of InetMimeOptions.
_SAVE_ATTACHMENTS, _OVERWRITE, _NO_TEXT = 0x1, 0x2, 0x4


def _mime_options(save_attachments, overwrite, text, max_depth, max_parts, max_kept):
    options = native.InetMimeOptions()
    options.size = ctypes.sizeof(options)
    options.flags = (0 if text else _NO_TEXT) | (_OVERWRITE if overwrite else 0)
    if save_attachments is not None:
        options.flags |= _SAVE_ATTACHMENTS
        options.folder = _name(save_attachments, "folder")
    options.maxDepth, options.maxParts, options.maxKeptBytes = max_depth, max_parts, max_kept
    return options


def _take_parts(parts, count):
    """The parts of the block InetMimeParse handed out, the block freed."""
    try:
        taken = []
        for i in range(count):
            p = parts[i]
            params = [_decode(p.parameters[k]) for k in range(2 * p.parameterCount)]
            taken.append(Part(
                p.parent, p.depth, _decode(p.type) + "/" + _decode(p.subtype), dict(zip(params[::2], params[1::2])),
                _decode(p.charset), _decode(p.encoding), _decode(p.disposition), _decode(p.fileName),
                _decode(p.contentId), _decode(p.header), p.size,
                ctypes.string_at(p.data, p.size) if p.data else None,
                ctypes.string_at(p.text, p.textSize).decode("utf-8", "replace") if p.text else None,
                _decode(p.savedPath), p.defects))
        return taken
    finally:
        native.InetFreeMemory(parts)


def parse_message(message, *, save_attachments=None, overwrite=False, text=True, max_depth=0, max_parts=0,
                  max_kept=0):
    """The parts of a message (bytes or str) as a list of :class:`Part`, in tree order. With
    ``save_attachments`` (a folder) each attachment is written there under its name made safe
    (never replacing a file unless ``overwrite``). ``text=False`` leaves text parts unconverted.
    The limits (0: the library's defaults) bound the nesting, the parts listed and the bytes kept."""
    raw = _data(message, "message")
    if raw is None:
        raise TypeError("message must be str or bytes, not None")
    options = _mime_options(save_attachments, overwrite, text, max_depth, max_parts, max_kept)
    parts, count = ctypes.POINTER(native.InetMimePart)(), ctypes.c_int()
    _check(native.InetMimeParse(raw, len(raw), ctypes.byref(options), ctypes.byref(parts), ctypes.byref(count)))
    return _take_parts(parts, count.value)


def parse_message_file(path, *, save_attachments=None, overwrite=False, text=True, max_depth=0, max_parts=0,
                       max_kept=0):
    """:func:`parse_message` of the message in a file, read in pieces (memory stays bounded when
    attachments are saved or ``max_kept`` is small)."""
    options = _mime_options(save_attachments, overwrite, text, max_depth, max_parts, max_kept)
    parts, count = ctypes.POINTER(native.InetMimePart)(), ctypes.c_int()
    _check(native.InetMimeParseFile(_name(path, "path"), ctypes.byref(options), ctypes.byref(parts),
                                    ctypes.byref(count)))
    return _take_parts(parts, count.value)


def decode_header(value):
    """A header value (str or bytes) as str: unfolded, its RFC 2047 encoded words decoded."""
    decoded = ctypes.c_void_p()
    _check(native.InetMimeDecodeHeader(_text(value, "value"), ctypes.byref(decoded)))
    return _decode(_take(decoded.value))


def read_addresses(value):
    """An address list (From, To, Cc) as a list of (display name, address) pairs, names decoded."""
    addresses, count = ctypes.POINTER(native.InetMailAddress)(), ctypes.c_int()
    _check(native.InetMimeReadAddresses(_text(value, "value"), ctypes.byref(addresses), ctypes.byref(count)))
    if not addresses:
        return []
    try:
        return [(_decode(addresses[i].name), _decode(addresses[i].address)) for i in range(count.value)]
    finally:
        native.InetFreeMemory(addresses)


class POP3(_Session):
    """A POP3 session (``tls=True``: STLS, ``tls="implicit"``: port 995). Messages are numbered
    from 0, as the library numbers them."""

    _protocol, _close = "POP3", "InetPop3Close"

    def __init__(self, host, user, password, *, port=0, timeout=None, tls=False, ca_file=None, server_name=None,
                 verify=True, allow_clear_login=False, family=0, trace=None):
        self._options = _Options(port, timeout, tls, ca_file, server_name, verify, False, allow_clear_login,
                                 family, trace)
        handle = ctypes.c_int(-1)
        code = native.InetPop3OpenEx(_text(host, "host"), _text(user, "user"), _text(password, "password"),
                                     self._options.pointer(), ctypes.byref(handle))
        self.handle = _opened(handle.value if code >= 0 else code, native.InetPop3Close)

    def __len__(self):
        return self.count()

    def close(self):
        """Ends the session with QUIT (the messages marked for deletion go now)."""
        if self.handle is None:
            return
        handle, self.handle = self.handle, None
        self._options = None
        _check(native.InetPop3Close(handle))

    def cancel(self):
        """From another thread: the call under way returns with Cancelled and the session ends."""
        if self.handle is not None:
            native.InetPop3Cancel(self.handle)

    def count(self):
        count = ctypes.c_int()
        _check(native.InetPop3GetNumMessages(self._session(), ctypes.byref(count)))
        return count.value

    def size(self, index):
        size = ctypes.c_int()
        _check(native.InetPop3GetMessageSize(self._session(), index, ctypes.byref(size)))
        return size.value

    def delete(self, index):
        _check(native.InetPop3DeleteMessage(self._session(), index))

    def retrieve(self, index, lines=-1):
        """The header block and the body (lines of it; -1 all, 0 none) as bytes.

        The library hands the message over as NUL-terminated text, so a NUL byte in it would end
        the text there. A whole message (lines -1) shorter than the size the server gives for it
        raises :class:`Error` (code -30) instead of coming back cut; with lines 0 or more the
        server gives no size to compare with, and a NUL byte still ends the text it is in."""
        header, body = ctypes.c_void_p(), ctypes.c_void_p()
        _check(native.InetPop3GetMessage(self._session(), index, lines, ctypes.byref(header), ctypes.byref(body)))
        header, body = _take(header.value) or b"", _take(body.value) or b""
        if lines < 0:
            # The header block lacks the line break that ends its last field and the empty line.
            got, size = len(header) + 4 + len(body), self.size(index)
            if got < size:
                raise Error(-30, "RETR %d: the message came to %d of its %d bytes: it holds a NUL byte, "
                            "which the library's text ends at" % (index + 1, got, size))
        return header, body

    def message(self, index):
        """The whole message parsed by the standard library's email package."""
        header, body = self.retrieve(index)
        return email.message_from_bytes(header + b"\r\n" + body, policy=email.policy.default)

    def info(self, index, lines=0):
        """From, To, Cc, Subject and the body's first lines (-1: all) as :class:`MessageInfo`.
        A NUL byte in the message ends the text it is in (see :meth:`retrieve`)."""
        fields = [ctypes.c_void_p() for _ in range(5)]
        code = native.InetPop3GetMessageInfo(self._session(), index, lines, *[ctypes.byref(f) for f in fields])
        values = [_decode(_take(field.value)) for field in fields]
        _check(code)
        return MessageInfo(*values)

# --- Telnet ---------------------------------------------------------------------------------------


class Telnet(_Session):
    """A Telnet session: a plain line client that refuses every option the server asks for.
    ``timeout`` (seconds, None: no limit) is each call's default."""

    _protocol, _close = "Telnet", "InetTelnetClose"

    def __init__(self, host, port=23, *, timeout=None, connect_timeout=None, family=0):
        options = _Options(port, connect_timeout, False, family=family)
        self.handle = _check(native.InetTelnetOpenEx(_text(host, "host"), options.pointer()))
        self.timeout = timeout

    def _wait(self, timeout):
        timeout = self.timeout if timeout is ... else timeout
        return -1 if timeout is None else (0 if timeout == 0 else _ms(timeout))

    def close(self):
        if self.handle is not None:
            handle, self.handle = self.handle, None
            native.InetTelnetClose(handle)

    def cancel(self):
        """From another thread: the read, write or script under way returns with Cancelled."""
        if self.handle is not None:
            native.InetTelnetCancel(self.handle)

    def write(self, data, line_end=None, timeout=...):
        """Sends data (str as UTF-8, or bytes), then line_end when given; returns how many bytes
        went out (fewer only when the time-out ran out)."""
        data = _data(data, "data")
        written = ctypes.c_ulonglong()
        if not data and not line_end:
            return 0
        if not data:
            data, line_end = _text(line_end, "line_end"), None
        _check(native.InetTelnetWrite(self._session(), data, _text(line_end, "line_end"), len(data),
                                      ctypes.byref(written), self._wait(timeout)))
        return written.value

    def read(self, size, timeout=...):
        """Up to size bytes: returns once size came or the time-out ran out (with timeout 0 after
        the first byte). A failure (the connection closed: code -4) carries what came as ``data``."""
        if size <= 0:
            return b""
        buffer = ctypes.create_string_buffer(size + 1)
        got = ctypes.c_ulonglong()
        code = native.InetTelnetRead(self._session(), buffer, size, ctypes.byref(got), self._wait(timeout))
        if code < 0:
            error = _error(code)
            error.data = buffer.raw[:got.value]
            raise error
        return buffer.raw[:got.value]

    def read_until(self, pattern, timeout=..., limit=1 << 20):
        """The data up to and with pattern (str or bytes). A time-out raises Timeout; the data that
        came is its ``data``. At most limit bytes: a full buffer returns without the pattern."""
        buffer = ctypes.create_string_buffer(limit + 1)
        code = native.InetTelnetReadUntil(self._session(), buffer, len(buffer), _text(pattern, "pattern"),
                                          self._wait(timeout))
        if code < 0:
            error = _error(code)
            error.data = buffer.value
            raise error
        return buffer.value

    def run_script(self, pairs, line_end="\r\n", timeout=..., transcript_size=1 << 16):
        """A scripted dialogue: for each (wait text, reply or None) pair, wait for the text and send
        the reply with line_end. Returns the transcript (bytes); on failure the error's
        ``transcript`` holds it up to where the dialogue stopped."""
        flat = [_text(text, "script") for pair in pairs for text in pair]
        script = (ctypes.c_char_p * max(1, len(flat)))(*flat)
        transcript = ctypes.create_string_buffer(transcript_size)
        code = native.InetTelnetRunScript(self._session(), script, _text(line_end, "line_end"), len(pairs),
                                          transcript, transcript_size, self._wait(timeout))
        if code < 0:
            error = _error(code)
            error.transcript = transcript.value
            raise error
        return transcript.value


