"""The interface of the standard library's former ``telnetlib`` module over inetcall's Telnet
sessions: a script written for it runs with ``from inetcall import telnetlib`` in place of
``import telnetlib``.

    tn = telnetlib.Telnet("192.0.2.1", 23, 10)
    tn.read_until(b"Username: ")
    tn.write(b"admin\\n")

What differs from the old module:

- Option negotiation is the library's: every option the server asks for is refused (DONT to each
  WILL, WONT to each DO), and the commands never reach the caller.
  ``set_option_negotiation_callback`` raises NotImplementedError; ``read_sb_data`` is always b"".
- There is no socket: ``get_socket`` and ``fileno`` raise NotImplementedError, and so ``select``
  on the object, ``interact`` and ``mt_interact`` are not offered (``interact`` raises).
- ``read_eager``, ``read_lazy`` and ``read_very_lazy`` behave as ``read_very_eager`` does (there is
  no raw queue of unprocessed bytes: the library hands over data bytes only).
- The data is the library's: a NUL byte comes out as a line feed (so CR NUL is CR LF, where the
  old module gave CR alone); XON (0x11) and the other control bytes are kept (the old module
  dropped XON and NUL); the bytes between IAC SB and IAC SE come out as data (the library keeps
  no subnegotiation state: a server starts one only for an option both sides agreed on, and the
  library agrees to none); IAC IAC is one 0xFF byte, as before.
- A host name is resolved by the library; ``timeout`` is the connect time-out in seconds, as
  before, and also bounds each ``write`` and each wait of ``read_some`` and ``read_all`` (they
  raise ``socket.timeout`` when nothing comes in that time, as the old module's socket did).
- Errors of the library come out as ``inetcall.Error`` (an ``OSError``-like failure to connect
  is ``inetcall.Error`` with code -22); a closed connection is ``EOFError`` as before.
"""

import re
import socket
import sys
import time

from . import Error, Telnet as _Session

__all__ = ["Telnet"]

DEBUGLEVEL = 0
TELNET_PORT = 23
IAC = bytes([255])
_closed = -4          # the connection closed or failed
_quiet = (-3, -24, -25)  # a wait that ran out


class Telnet:
    """Telnet(host=None, port=0, timeout=...): connects at once when host is given."""

    def __init__(self, host=None, port=0, timeout=socket._GLOBAL_DEFAULT_TIMEOUT):
        self.debuglevel = DEBUGLEVEL
        self.host, self.port, self.timeout = host, port, timeout
        self.session = None
        self.cookedq = b""
        self.eof = 0
        if host is not None:
            self.open(host, port, timeout)

    def open(self, host, port=0, timeout=socket._GLOBAL_DEFAULT_TIMEOUT):
        """Connects to host:port (0: 23)."""
        self.close()
        self.eof = 0
        self.cookedq = b""
        self.host, self.port = host, port or TELNET_PORT
        self.timeout = timeout
        sys.audit("telnetlib.Telnet.open", self, host, port)
        connect = None if timeout is socket._GLOBAL_DEFAULT_TIMEOUT else timeout
        self.session = _Session(host, self.port, connect_timeout=connect)

    def __del__(self):
        self.close()

    def __enter__(self):
        return self

    def __exit__(self, kind, value, traceback):
        self.close()

    def msg(self, text, *args):
        if self.debuglevel > 0:
            print("Telnet(%s,%s):" % (self.host, self.port), end=" ")
            print(text % args if args else text)

    def set_debuglevel(self, debuglevel):
        self.debuglevel = debuglevel

    def close(self):
        session, self.session = getattr(self, "session", None), None
        self.eof = 1
        if session is not None:
            session.close()

    def get_socket(self):
        raise NotImplementedError("inetcall's Telnet sessions have no Python socket")

    def fileno(self):
        raise NotImplementedError("inetcall's Telnet sessions have no Python socket")

    def set_option_negotiation_callback(self, callback):
        raise NotImplementedError("inetcall refuses every Telnet option itself")

    def read_sb_data(self):
        return b""

    def write(self, buffer):
        """Sends all of buffer (bytes), doubling each IAC byte as the protocol asks."""
        if IAC in buffer:
            buffer = buffer.replace(IAC, IAC + IAC)
        sys.audit("telnetlib.Telnet.write", self, buffer)
        self.msg("send %r", buffer)
        session = self._session()
        wait = None if self.timeout is socket._GLOBAL_DEFAULT_TIMEOUT else self.timeout
        while buffer:
            sent = session.write(buffer, timeout=wait)
            if sent == 0:
                raise socket.timeout("timed out")
            buffer = buffer[sent:]

    def _session(self):
        if self.session is None:
            raise OSError("telnet connection closed")
        return self.session

    def _fill(self, timeout):
        """Waits up to timeout seconds (None: no limit, 0: not at all) for data and appends what
        came to the queue: True when something came. A closed connection sets eof."""
        if self.eof or self.session is None:
            self.eof = 1
            return False
        session = self.session
        data = b""
        try:
            data = session.read(1, timeout=timeout)
            if data:
                # What else has come: a read with no time at all ends after its first byte, so
                # the rest is taken with the shortest wait there is.
                data += session.read(1 << 16, timeout=0.001)
        except Error as error:
            if error.code not in _quiet and error.code != _closed:
                raise
            data += getattr(error, "data", b"")
            if error.code == _closed:
                self.eof = 1
        if data:
            self.msg("recv %r", data)
            self.cookedq += data
        return bool(data)

    def _take(self, end):
        data, self.cookedq = self.cookedq[:end], self.cookedq[end:]
        return data

    def _deadline(self, timeout):
        return None if timeout is None else time.monotonic() + timeout

    @staticmethod
    def _left(deadline):
        return None if deadline is None else max(0.0, deadline - time.monotonic())

    def read_until(self, match, timeout=None):
        """Reads until match (bytes) is found or timeout (seconds) runs out; returns what came,
        possibly b"". EOFError when the connection is closed and nothing is queued."""
        deadline = self._deadline(timeout)
        searched, waited = 0, False
        while True:
            found = self.cookedq.find(match, max(0, searched - len(match) + 1))
            if found >= 0:
                return self._take(found + len(match))
            searched = len(self.cookedq)
            left = self._left(deadline)
            if self.eof or (left == 0 and waited):
                break
            self._fill(left)
            waited = True
        return self.read_very_lazy()

    def _wait(self):
        """One wait for data, bounded by the session's time-out: socket.timeout when nothing came."""
        timeout = None if self.timeout is socket._GLOBAL_DEFAULT_TIMEOUT else self.timeout
        if not self._fill(timeout) and not self.eof:
            raise socket.timeout("timed out")

    def read_all(self):
        """Reads until the connection closes; socket.timeout when a wait runs out (what came
        stays queued)."""
        while not self.eof:
            self._wait()
        return self._take(len(self.cookedq))

    def read_some(self):
        """At least one byte unless the connection is closed (then b""); socket.timeout when
        nothing comes within the session's time-out."""
        while not self.cookedq and not self.eof:
            self._wait()
        return self._take(len(self.cookedq))

    def read_very_eager(self):
        """Everything that can be had without blocking; EOFError when closed and nothing is queued."""
        while self._fill(0):
            pass
        return self.read_very_lazy()

    read_eager = read_very_eager
    read_lazy = read_very_eager

    def read_very_lazy(self):
        """What is queued; EOFError when the connection is closed and nothing is."""
        data = self._take(len(self.cookedq))
        if not data and self.eof:
            raise EOFError("telnet connection closed")
        return data

    def sock_avail(self):
        return bool(self.cookedq) or self._fill(0)

    def expect(self, patterns, timeout=None):
        """Waits for one of patterns (compiled regular expressions or bytes): (index, match, text),
        or (-1, None, text) when timeout runs out; EOFError when closed and nothing came."""
        compiled = [re.compile(p) if not hasattr(p, "search") else p for p in patterns]
        deadline = self._deadline(timeout)
        waited = False
        while True:
            for index, pattern in enumerate(compiled):
                found = pattern.search(self.cookedq)
                if found:
                    return index, found, self._take(found.end())
            left = self._left(deadline)
            if self.eof or (left == 0 and waited):
                break
            self._fill(left)
            waited = True
        text = self._take(len(self.cookedq))
        if not text and self.eof:
            raise EOFError
        return -1, None, text

    def interact(self):
        raise NotImplementedError("interact needs the session's socket, which inetcall keeps")

    mt_interact = interact

    def listener(self):
        raise NotImplementedError("interact needs the session's socket, which inetcall keeps")
