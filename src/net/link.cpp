// The connection's one interface over a plain socket or a TLS stream.
#include "net/link.h"

#include <cstring>

#include "inetcall.h"
#include "net/connection.h"
#include "socket/wsock.h"

namespace {
// Makes a TLS would-block or failure read as the socket call's would, so callers test one thing.
int TlsResult(const Link &link, int n) {
    // Only a negative count touches the thread's last error. A stream that has failed reads as an
    // aborted connection; otherwise the engine just wants more traffic and the caller may wait and
    // retry.
    if (n < 0) sock::WSASetLastError(TlsFailed(link.tls) ? ws::kConnAborted : ws::kWouldBlock);
    return n;
}
}  // namespace

int LinkRecv(const Link &link, char *buffer, int length, bool peek) {
    if (link.tls) return TlsResult(link, TlsRecv(link.tls, buffer, length, peek));
    return sock::recv(link.socket, buffer, length, peek ? ws::kMsgPeek : 0);
}

int LinkSend(const Link &link, const char *data, int length) {
    if (link.tls) return TlsResult(link, TlsSend(link.tls, data, length));
    return sock::send(link.socket, data, length, 0);
}

bool LinkWait(const Link &link, Readiness what, uint32_t start, int timeoutMs) {
    if (!link.tls) return WaitForSocket(link.socket, what, start, timeoutMs);
    // Bytes already decrypted inside the engine no longer make the socket readable, so waiting on
    // it could run to the time-out with data at hand.
    if (what == Readiness::Read && TlsBuffered(link.tls)) return true;
    return WaitForSocket(link.socket, TlsWaitsFor(link.tls), start, timeoutMs);
}

int LinkDiscardPending(const Link &link) {
    char scrap[4096];
    // The bound stops a peer that keeps sending from holding the loop. Would-block is the one way
    // to success: it means nothing is left to read.
    for (size_t dropped = 0; dropped <= kMaxReplyBytes;) {
        int n = LinkRecv(link, scrap, sizeof scrap, false);
        if (n < 0) return sock::WSAGetLastError() == ws::kWouldBlock ? InetSuccess : InetErrSocket;
        if (n == 0) return InetErrSocket;
        dropped += static_cast<size_t>(n);
    }
    return InetErrSocket;
}

int LinkStartTls(Link &link, const TlsSettings &settings, int timeoutMs) {
    if (link.tls) return InetErrInvalidParameter;
    return TlsHandshake(link.socket, settings, timeoutMs, &link.tls);
}

void LinkTraceTls(const Link &link, InetTraceCallback trace, void *traceContext) {
    if (!trace || !link.tls) return;
    char text[512] = "";
    TlsDescribe(link.tls, text, sizeof text);
    trace(traceContext, 2, text, std::strlen(text));
}

void LinkClose(Link &link) {
    // TLS must end while the socket is still open, since close_notify travels over it. The reset
    // afterwards makes a second call do nothing.
    if (link.tls) TlsClose(link.tls, kLinkCloseBoundMs);
    if (link.socket != ws::kInvalidSocket) sock::closesocket(link.socket);
    link = Link{};
}
