// FTP data connections in active mode (a listener announced with PORT) and passive mode (PASV).
#include "ftp/data.h"

#include <cstdio>
#include <cstring>

#include "core/detail.h"
#include "core/text.h"
#include "ftp/session.h"
#include "net/connection.h"
#include "net/wait.h"
#include "net/wsock.h"

namespace {

const FtpReplyMap kPortReply{{{200, kFtpGoOn}, {421, InetErrFtpConnectionLost}}, InetErrFtpCommandFailed};
// How long a failed data connection waits for the server's word on it.
constexpr int kExplainBoundMs = 2000;
const FtpReplyMap kPasvReply{{{227, kFtpGoOn}, {421, InetErrFtpConnectionLost}}, InetErrFtpCommandFailed};
// Any other answer to EPSV is a refusal: the session falls back to PASV.
constexpr int kEpsvRefused = 2;
const FtpReplyMap kEpsvReply{{{229, kFtpGoOn}, {421, InetErrFtpConnectionLost}}, kEpsvRefused};

// EPSV on a session that still uses it: kFtpGoOn with the data port, kEpsvRefused, or an error.
int AskExtendedPassive(int handle, int *port) {
    FtpConnection &session = FtpSession(handle);
    if (!session.extendedPassive || session.epsvRefused) return kEpsvRefused;
    if (int sent = FtpSendCommand(handle, "EPSV")) return sent;
    char reply[2048];
    int result = FtpMapReply(handle, FtpReadReply(handle, session.timeoutMs, reply, sizeof reply), kEpsvReply);
    if (result == kEpsvRefused) session.epsvRefused = true;
    if (result != kFtpGoOn) return result;
    return FtpParseEpsvReply(reply, port) < 0 ? InetErrFtpCommandFailed : kFtpGoOn;
}

// The dotted text of an address (network byte order), copied out of inet_ntoa's storage.
bool DottedAddress(uint32_t address, char *out, size_t size) {
    const char *dotted = sock::inet_ntoa(ws::InAddr{address});
    if (!dotted || std::strlen(dotted) >= size) return false;
    std::strcpy(out, dotted);
    return true;
}

}  // namespace

int FtpCreateListener(int handle) {
    FtpConnection &session = FtpSession(handle);
    // The listener takes only the address through which the server is reached (the one PORT
    // announces), not every address of this host.
    ws::SockAddrIn local{};
    int length = sizeof local;
    if (sock::getsockname(session.control.socket, reinterpret_cast<ws::SockAddr *>(&local), &length) != 0)
        return InetErrSocket;
    ws::Socket listener = sock::socket(ws::kAfInet, ws::kSockStream, 0);
    if (listener == ws::kInvalidSocket) return InetErrSocket;
    local.sin_family = ws::kAfInet;
    local.sin_port = sock::htons(0);  // the system chooses a free port
    length = sizeof local;
    uint32_t nonBlocking = 1;
    if (sock::bind(listener, reinterpret_cast<ws::SockAddr *>(&local), sizeof local) != 0 ||
        sock::listen(listener, 5) != 0 ||
        sock::getsockname(listener, reinterpret_cast<ws::SockAddr *>(&local), &length) != 0 ||
        sock::ioctlsocket(listener, ws::kFionbio, &nonBlocking) != 0) {
        sock::closesocket(listener);
        return InetErrSocket;
    }
    session.listener = listener;
    session.dataPort = sock::ntohs(local.sin_port);
    return 0;
}

int FtpParsePasvReply(const char *replyText, char *addressOut, int *portOut) {
    const char *open = replyText;
    while (*open && *open != '(') open += DbcsCharLength(open);
    if (!*open) return InetErrFtpCommandFailed;
    unsigned n[6];
    if (std::sscanf(open, "(%u,%u,%u,%u,%u,%u)", &n[0], &n[1], &n[2], &n[3], &n[4], &n[5]) != 6)
        return InetErrFtpCommandFailed;
    std::snprintf(addressOut, 44, "%u.%u.%u.%u", n[0], n[1], n[2], n[3]);
    *portOut = static_cast<int>(n[4] * 256 + n[5]);
    return 0;
}

int FtpParseEpsvReply(const char *replyText, int *portOut) {
    const char *open = replyText;
    while (*open && *open != '(') open += DbcsCharLength(open);
    if (!*open) return InetErrFtpCommandFailed;
    char d = open[1];
    if (d < 33 || d > 126 || open[2] != d || open[3] != d) return InetErrFtpCommandFailed;
    const char *p = open + 4;
    long port = 0;
    for (; *p >= '0' && *p <= '9' && port <= 65535; ++p) port = port * 10 + (*p - '0');
    if (p == open + 4 || *p != d || port < 1 || port > 65535) return InetErrFtpCommandFailed;
    *portOut = static_cast<int>(port);
    return 0;
}

int FtpOpenPassive(int handle) {
    if (!FtpHandleInRange(handle)) return InetErrInvalidParameter;
    if (int check = FtpCheckInUse(handle)) return check;
    FtpConnection &session = FtpSession(handle);
    int extended = AskExtendedPassive(handle, &session.dataPort);
    if (extended != kFtpGoOn && extended != kEpsvRefused) return extended;
    if (extended == kEpsvRefused) {
        if (int sent = FtpSendCommand(handle, "PASV")) return sent;
        char reply[2048];
        int result = FtpMapReply(handle, FtpReadReply(handle, session.timeoutMs, reply, sizeof reply), kPasvReply);
        if (result != kFtpGoOn) return result;
        if (FtpParsePasvReply(reply, session.passiveAddress, &session.dataPort) < 0) return InetErrFtpCommandFailed;
    }
    // The data connection goes to the control connection's peer, whatever address the reply names:
    // a server must not be able to send the client to another host.
    char peer[32];
    if (!DottedAddress(session.peerAddress, peer, sizeof peer)) return InetErrFtpConnect;
    if (ConnectToServer(peer, static_cast<uint16_t>(session.dataPort), 0, &session.data.socket) < 0)
        return InetErrFtpConnect;
    return 0;
}

int FtpOpenDataConnection(int handle, const Link &control) {
    FtpConnection &session = FtpSession(handle);
    session.dataCut = false;
    if (session.passiveMode) return FtpOpenPassive(handle);
    if (int result = FtpCreateListener(handle); result < 0) return result;

    // The address through which the server reaches this side, announced with the listener's port.
    ws::SockAddrIn local{};
    int length = sizeof local;
    if (sock::getsockname(control.socket, reinterpret_cast<ws::SockAddr *>(&local), &length) != 0) return InetErrSocket;
    char address[32];
    if (!DottedAddress(local.sin_addr.s_addr, address, sizeof address)) return InetErrSocket;
    for (char *p = address; *p; ++p)
        if (*p == '.') *p = ',';
    char argument[256];
    std::snprintf(argument, sizeof argument, "%s,%d,%d", address, session.dataPort / 256, session.dataPort % 256);
    if (int sent = FtpSendCommand(handle, "PORT ", argument)) return sent;
    int result = FtpReadMapped(handle, kPortReply);
    return result == kFtpGoOn ? 0 : result;
}

int FtpAcceptDataConnection(int handle) {
    FtpConnection &session = FtpSession(handle);
    uint32_t start = TickNow();
    for (;;) {
        ws::SockAddrIn peer{};
        int length = sizeof peer;
        ws::Socket accepted = sock::accept(session.listener, reinterpret_cast<ws::SockAddr *>(&peer), &length);
        if (accepted != ws::kInvalidSocket) {
            // Only the control connection's peer may connect; anyone else is turned away and the
            // wait goes on within the same time-out.
            if (peer.sin_addr.s_addr == session.peerAddress) {
                session.data.socket = accepted;
                return 0;
            }
            sock::closesocket(accepted);
            if (TimedOut(start, session.timeoutMs)) return InetErrTimeout;
            continue;
        }
        if (sock::WSAGetLastError() != ws::kWouldBlock) return InetErrSocket;
        if (!WaitForSocket(session.listener, Readiness::Read, start, session.timeoutMs)) return InetErrTimeout;
    }
}

bool FtpDataNeedsCompletion(int handle) {
    const FtpConnection &session = FtpSession(handle);
    return !session.passiveMode || (session.protectData && !session.data.tls);
}

int FtpCompleteDataConnection(int handle) {
    FtpConnection &session = FtpSession(handle);
    if (!session.passiveMode && session.data.socket == ws::kInvalidSocket) {
        if (int accepted = FtpAcceptDataConnection(handle); accepted < 0) return accepted;
    }
    if (!session.protectData || session.data.tls) return 0;
    // The server's data connection is TLS as well; many servers accept it only when it resumes the
    // control connection's session, which the control stream took in with the replies it read
    // since its handshake.
    TlsSettings settings;
    settings.caFile = session.caFile.empty() ? nullptr : session.caFile.c_str();
    settings.serverName = session.serverName.c_str();
    settings.verify = session.verify;
    settings.resume = session.control.tls;
    int result = LinkStartTls(session.data, settings, session.timeoutMs);
    if (result < 0) {
        char reason[1024];
        std::snprintf(reason, sizeof reason, "%s", ErrorDetail());
        SetErrorDetail("the data connection's TLS: %s", reason);
    }
    return result;
}

int FtpFinishData(int handle, const FtpReplyMap &map) {
    FtpConnection &session = FtpSession(handle);
    bool cut = session.dataCut;
    session.dataCut = false;
    int reply = FtpReadReply(handle, session.timeoutMs);
    int result = FtpMapReply(handle, reply, map);
    if (cut && result != kFtpGoOn && result != InetErrTlsHandshake)
        SetErrorDetail("the data connection ended without the TLS close and the server did not confirm the transfer "
                       "(reply %d)",
                       reply);
    return result;
}

int FtpExplainDataFailure(int handle, int result) {
    FtpConnection &session = FtpSession(handle);
    if (!session.protectData || session.pendingReplies == 0) return result;
    if (result != InetErrSocket && result != InetErrTlsHandshake) return result;
    LinkClose(session.data);  // the server sees the end of the data first
    int bound = session.timeoutMs < kExplainBoundMs ? session.timeoutMs : kExplainBoundMs;
    int reply = FtpReadReply(handle, bound);
    return reply == 522 ? FtpMapReply(handle, reply, {{}, result}) : result;
}

void FtpCloseDataConnection(int handle) {
    FtpConnection &session = FtpSession(handle);
    if (!session.passiveMode) FtpCloseSocket(session.listener);
    LinkClose(session.data);
    session.dataPort = -1;
}

void FtpDiscardDataConnection(int handle) {
    FtpConnection &session = FtpSession(handle);
    LinkClose(session.data);
    if (session.listener != ws::kInvalidSocket) {
        FtpCloseSocket(session.listener);
        session.dataPort = -1;
    }
}

int FtpRecvData(int handle, char *buffer, int length, uint32_t *start) {
    FtpConnection &session = FtpSession(handle);
    // What has arrived, as much of it as fits: over TLS one read gives one record (16 KiB at most),
    // so the reads go on while they find more, and only an empty read waits.
    int total = 0;
    for (;;) {
        int n = LinkRecv(session.data, buffer + total, length - total, false);
        if (n > 0) {
            *start = TickNow();
            total += n;
            if (total < length && session.data.tls) continue;
            return total;
        }
        if (n == 0) {
            // A TCP close without close_notify may be an attacker's cut: the final reply decides.
            if (session.data.tls && !TlsClosedCleanly(session.data.tls)) session.dataCut = true;
            return total;  // the next read finds the end again
        }
        if (sock::WSAGetLastError() != ws::kWouldBlock) return total > 0 ? total : InetErrSocket;
        if (total > 0) return total;
        if (!LinkWait(session.data, Readiness::Read, *start, session.timeoutMs)) return InetErrTimeout;
    }
}
