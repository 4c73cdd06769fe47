// A connection as the protocol code sees it: the plain socket, or a TLS stream over it. One small
// interface sends, receives, waits, upgrades and closes either kind the same way.
#pragma once

#include <cstdint>

#include "inetcall.h"
#include "platform/wsock_abi.h"
#include "socket/wait.h"
#include "tls/tls.h"

struct Link {
    ws::Socket socket = ws::kInvalidSocket;
    TlsStream *tls = nullptr;  // owned by the link once the handshake has made it
};

// How long LinkClose waits for the peer's close_notify.
constexpr int kLinkCloseBoundMs = 1000;

// As sock::recv on the non-blocking socket (peek: MSG_PEEK, the bytes stay to be read again): the
// bytes read, 0 at the end of the stream, or -1 with WSAGetLastError telling a would-block
// (10035) from a failure, through TLS when the link has it. Over TLS, 0 also follows a TCP close
// without close_notify: TlsClosedCleanly(link.tls) tells.
int LinkRecv(const Link &link, char *buffer, int length, bool peek);

// As sock::send: the bytes taken (>0), or -1 with WSAGetLastError as for LinkRecv.
int LinkSend(const Link &link, const char *data, int length);

// As WaitForSocket, after a LinkRecv or LinkSend reported would-block: true at once when TLS holds
// decrypted bytes for a read; otherwise waits for the readiness that the TLS engine wants (a read
// may wait to write), false once the time-out has run out since start.
bool LinkWait(const Link &link, Readiness what, uint32_t start, int timeoutMs);

// Throws away what the peer has sent that has not been read yet, without waiting: before an upgrade
// to TLS, bytes that came after the reply to the upgrade command are no reply (an attacker on the
// path may have put them there), and left in place they would be read as the start of the
// handshake or, worse, as a reply over TLS. 0, or InetErrSocket when the peer has closed or sent
// more than a reply may hold.
int LinkDiscardPending(const Link &link);

// Runs the TLS handshake over the link's socket (TlsHandshake's results); on success the link
// carries the stream.
int LinkStartTls(Link &link, const TlsSettings &settings, int timeoutMs);

// After a control connection's handshake: hands the caller's trace (when there is one) a note of
// the library, direction 2, naming the TLS version, the cipher and the certificate's subject.
void LinkTraceTls(const Link &link, InetTraceCallback trace, void *traceContext);

// Ends TLS (close_notify, the peer's awaited at most kLinkCloseBoundMs), then closes the socket;
// the link is empty afterwards. An empty link is left as it is.
void LinkClose(Link &link);
