// FTP data connections in active mode (a listener announced with PORT or EPRT) and passive mode
// (EPSV or PASV).
#include "ftp/data.h"

#include <cstdio>
#include <cstring>

#include "core/detail.h"
#include "core/text.h"
#include "ftp/facts.h"
#include "ftp/session.h"
#include "net/address.h"
#include "net/connection.h"
#include "socket/wait.h"
#include "socket/wsock.h"

namespace {

const FtpReplyMap kPortReply{{{200, kFtpGoOn}, {421, InetErrFtpConnectionLost}}, InetErrFtpCommandFailed};
// How long a failed data connection waits for the server's word on it.
constexpr int kExplainBoundMs = 2000;
const FtpReplyMap kPasvReply{{{227, kFtpGoOn}, {421, InetErrFtpConnectionLost}}, InetErrFtpCommandFailed};
// A final reply that ends a transfer while its data is still awaited: the transfer failed.
const FtpReplyMap kEarlyEndReply{{{425, InetErrSocket}}, InetErrFtpServer};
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
    if (FtpParseEpsvReply(reply, port) == 0) return kFtpGoOn;
    SetErrorDetail("EPSV: %s: no port to be read in it", FtpOneLine(reply).c_str());
    return InetErrFtpCommandFailed;
}

// The dotted text of an address (network byte order), copied out of inet_ntoa's storage.
bool DottedAddress(uint32_t address, char *out, size_t size) {
    const char *dotted = sock::inet_ntoa(ws::InAddr{address});
    if (!dotted || std::strlen(dotted) >= size) return false;
    std::strcpy(out, dotted);
    return true;
}

// Waits until s (the listener of active mode, or data's socket) is readable. While the transfer's
// final reply is owed, the control connection is watched as well, and a reply that comes there is
// read, that reply and no byte more: a preliminary one is passed over, a positive final one is held
// for the end of the data (which may still be on its way), and any other ends the wait as the
// transfer's failure. kFtpGoOn to try s again, or the error.
int AwaitDataOrReply(int handle, const Link *data, ws::Socket s, uint32_t start) {
    FtpConnection &session = FtpSession(handle);
    bool watch = session.watchReply && session.earlyReply == 0 && session.pendingReplies > 0;
    if (!watch || (data && data->tls && (TlsBuffered(data->tls) || TlsWaitsFor(data->tls) != Readiness::Read))) {
        bool waited = data ? LinkWait(*data, Readiness::Read, start, session.timeoutMs)
                           : WaitForSocket(s, Readiness::Read, start, session.timeoutMs);
        return waited ? kFtpGoOn : WaitFailure();
    }
    if (!session.control.tls || !TlsBuffered(session.control.tls)) {
        const ws::Socket sockets[2] = {s, session.control.socket};
        bool ready[2];
        if (!WaitForSockets(sockets, 2, Readiness::Read, start, session.timeoutMs, ready)) return WaitFailure();
        // Data that came before the reply is taken first: a server sends the bytes it has, then 426.
        if (!ready[1] || ready[0]) return kFtpGoOn;
        char first;
        int n = LinkRecv(session.control, &first, 1, true);
        if (n < 0 && sock::WSAGetLastError() == ws::kWouldBlock) return kFtpGoOn;  // a TLS record, no reply yet
        if (n <= 0) {
            session.watchReply = false;  // the control connection ended: the final reply's read tells
            return kFtpGoOn;
        }
    }
    int reply = FtpReadReply(handle, session.timeoutMs);
    if (reply >= 100 && reply < 200) return kFtpGoOn;
    if (reply >= 200 && reply < 300) {
        session.earlyReply = reply;
        return kFtpGoOn;
    }
    session.watchReply = false;
    if (reply > 0) session.earlyReply = reply;  // kept for a caller that maps it as the transfer's end
    if (reply == 421) session.serverClosing = true;
    return FtpMapReply(handle, reply, kEarlyEndReply);
}

}  // namespace

bool FtpDataEndedByReply(int handle) {
    const int early = FtpSession(handle).earlyReply;
    return early != 0 && (early < 200 || early >= 300);
}

int FtpReadFinalReply(int handle) {
    FtpConnection &session = FtpSession(handle);
    int held = session.earlyReply;
    session.earlyReply = 0;
    int reply = held ? held : FtpReadReply(handle, session.timeoutMs);
    // The transfer failed on the server's side, and the server closes the control connection.
    if (reply == 421) session.serverClosing = true;
    return reply;
}

int FtpCreateListener(int handle) {
    FtpConnection &session = FtpSession(handle);
    // The listener takes only the address through which the server is reached (the one PORT or
    // EPRT announces), not every address of this host.
    NetAddress local;
    int length = sizeof local.storage;
    if (sock::getsockname(session.control.socket, local.Get(), &length) != 0) return InetErrSocket;
    local.length = length;
    ws::Socket listener = sock::socket(local.Family(), ws::kSockStream, 0);
    if (listener == ws::kInvalidSocket) return InetErrSocket;
    local.SetPort(0);  // the system chooses a free port
    length = sizeof local.storage;
    uint32_t nonBlocking = 1;
    if (sock::bind(listener, local.Get(), local.length) != 0 || sock::listen(listener, 5) != 0 ||
        sock::getsockname(listener, local.Get(), &length) != 0 ||
        sock::ioctlsocket(listener, ws::kFionbio, &nonBlocking) != 0) {
        sock::closesocket(listener);
        return InetErrSocket;
    }
    session.listener = listener;
    session.dataPort = local.Port();
    return 0;
}

NetAddress FtpPassiveTarget(const NetAddress &controlPeer, const char *pasvAddress, bool trust) {
    uint32_t named;
    if (!trust || !pasvAddress || !ParseDottedV4(pasvAddress, &named)) return controlPeer;
    NetAddress target = NetAddress::FromV4(named, controlPeer.Port());
    // A public server never sends its client into the client's own networks; 0.0.0.0 and the
    // like are no address to connect to at all.
    uint32_t first = named & 0xFF;
    if (first == 0 || first >= 224) return controlPeer;
    if (IsPublicAddress(controlPeer) && !IsPublicAddress(target)) return controlPeer;
    return target;
}

int FtpParsePasvReply(const char *replyText, char *addressOut, int *portOut) {
    const char *p = replyText;
    while (*p && *p != '(') p += DbcsCharLength(p);
    if (!*p) return InetErrFtpCommandFailed;
    // Six numbers, each after optional white space, separated by commas; the closing parenthesis
    // may be missing. A number too long for 32 bits stays at the largest value (it is no byte).
    unsigned n[6];
    for (int i = 0; i < 6; ++i) {
        ++p;  // the parenthesis, then each comma
        while (IsCSpace(*p)) ++p;
        if (*p < '0' || *p > '9') return InetErrFtpCommandFailed;
        uint64_t value = 0;
        for (; *p >= '0' && *p <= '9'; ++p) value = value > 0xFFFFFFFFu ? value : value * 10 + (*p - '0');
        n[i] = value > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<unsigned>(value);
        if (i < 5 && *p != ',') return InetErrFtpCommandFailed;
    }
    // The two port fields are bytes: a larger one would wrap the port to another. The address
    // fields are only shown (the data connection goes to the control connection's peer).
    if (n[4] > 255 || n[5] > 255) return InetErrFtpCommandFailed;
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
        if (FtpParsePasvReply(reply, session.passiveAddress, &session.dataPort) < 0) {
            SetErrorDetail("PASV: %s: no address and port to be read in it", FtpOneLine(reply).c_str());
            return InetErrFtpCommandFailed;
        }
    }
    if (session.proxy) {
        // Through the proxy to the control connection's server: by the address sent for it, or by
        // its name when the proxy resolves it; never to an address that a reply names.
        const std::vector<NetAddress> peers(session.peer.length ? 1 : 0, session.peer);
        const std::string host = session.peer.length ? AddressText(session.peer) : session.host;
        const ProxyTarget target{host.c_str(), static_cast<uint16_t>(session.dataPort), &peers};
        int connected = ProxyConnect(session.proxy, target, session.timeoutMs, session.trace, session.traceContext,
                                     &session.data.socket);
        if (connected == InetSuccess) return 0;
        PrefixErrorDetail("the data connection to %s port %d", host.c_str(), session.dataPort);
        return connected == InetErrTimeout || connected == InetErrCancelled || connected == InetErrAuthRefused
                   ? connected
                   : InetErrFtpConnect;
    }
    if (!session.extendedPassive) {
        // The data connection goes to the control connection's peer, whatever address the reply
        // names: a server must not be able to send the client to another host.
        char peer[32];
        if (!DottedAddress(session.peer.V4(), peer, sizeof peer)) return InetErrFtpConnect;
        if (ConnectToServer(peer, static_cast<uint16_t>(session.dataPort), 0, &session.data.socket) < 0)
            return InetErrFtpConnect;
        return 0;
    }
    // Sessions of InetFTPOpen: the control connection's peer of either family, or, when the caller
    // trusts it, the address of a 227 reply within the rule of FtpPassiveTarget; the connect runs
    // within the session's time-out.
    NetAddress target = FtpPassiveTarget(session.peer, extended == kEpsvRefused ? session.passiveAddress : nullptr,
                                         session.trustPasvAddress);
    target.SetPort(static_cast<uint16_t>(session.dataPort));
    int error = 0;
    int connected = ConnectToAddress(target, session.timeoutMs, &session.data.socket, &error);
    if (connected != InetSuccess) {
        SetErrorDetail("the data connection to %s port %d failed (%s)", AddressText(target).c_str(), session.dataPort,
                       SocketErrorText(error).c_str());
        return connected == InetErrTimeout ? InetErrTimeout : InetErrFtpConnect;
    }
    return 0;
}

int FtpOpenDataConnection(int handle, const Link &control) {
    FtpConnection &session = FtpSession(handle);
    session.dataCut = false;
    session.dataBytes = 0;
    session.dataExpected = -1;
    session.watchReply = true;
    session.earlyReply = 0;
    if (session.passiveMode) return FtpOpenPassive(handle);
    if (session.proxy) {
        SetErrorDetail("active mode (PORT, EPRT) does not go through the %s: use passive mode",
                       session.proxy.Name().c_str());
        return InetErrNotSupported;
    }
    if (int result = FtpCreateListener(handle); result < 0) return result;

    // The address through which the server reaches this side, announced with the listener's port:
    // PORT for IPv4, EPRT (RFC 2428, "|2|address|port|") for IPv6, which PORT cannot name.
    NetAddress local;
    int length = sizeof local.storage;
    if (sock::getsockname(control.socket, local.Get(), &length) != 0) return InetErrSocket;
    local.length = length;
    char argument[256];
    const char *verb = "PORT ";
    if (local.IsV6()) {
        std::string text = AddressText(local);
        text.resize(text.find('%') == std::string::npos ? text.size() : text.find('%'));  // no zone on the wire
        if (text.empty()) return InetErrSocket;
        std::snprintf(argument, sizeof argument, "|2|%s|%d|", text.c_str(), session.dataPort);
        verb = "EPRT ";
    } else {
        char address[32];
        if (!DottedAddress(local.V4(), address, sizeof address)) return InetErrSocket;
        for (char *p = address; *p; ++p)
            if (*p == '.') *p = ',';
        std::snprintf(argument, sizeof argument, "%s,%d,%d", address, session.dataPort / 256, session.dataPort % 256);
    }
    if (int sent = FtpSendCommand(handle, verb, argument)) return sent;
    int result = FtpReadMapped(handle, kPortReply);
    return result == kFtpGoOn ? 0 : result;
}

int FtpAcceptDataConnection(int handle) {
    FtpConnection &session = FtpSession(handle);
    uint32_t start = TickNow();
    for (;;) {
        NetAddress peer;
        int length = sizeof peer.storage;
        ws::Socket accepted = sock::accept(session.listener, peer.Get(), &length);
        if (accepted != ws::kInvalidSocket) {
            peer.length = length;
            // Only the control connection's peer may connect; anyone else is turned away and the
            // wait goes on within the same time-out.
            if (peer.SameHost(session.peer)) {
                session.data.socket = accepted;
                return 0;
            }
            sock::closesocket(accepted);
            if (TimedOut(start, session.timeoutMs)) return InetErrTimeout;
            continue;
        }
        if (sock::WSAGetLastError() != ws::kWouldBlock) return InetErrSocket;
        if (int waited = AwaitDataOrReply(handle, nullptr, session.listener, start); waited != kFtpGoOn) return waited;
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

int FtpJudgeDataEnd(int handle, int result, const char *remoteName, int64_t offset) {
    FtpConnection &session = FtpSession(handle);
    bool cut = session.dataCut;
    session.dataCut = false;
    if (!cut || result != kFtpGoOn) return result;
    // The final reply only says that the server handed its bytes to its own side of the
    // connection: an attacker on the path may have cut the client's side and let the server
    // finish. Without close_notify the stream is whole only when its count is the file's size.
    const long long bytes = session.dataBytes;
    int64_t size = -1;
    if (session.dataExpected < 0 && remoteName && FtpRemoteSize(handle, remoteName, &size) == 0 && size >= offset) {
        session.dataExpected = size - offset;
        ClearErrorDetail();
    }
    if (session.dataExpected == bytes) return kFtpGoOn;
    if (session.dataExpected < 0) {
        SetErrorDetail("the data connection ended without the TLS close after %lld bytes, and no size of the data was "
                       "known to prove them whole",
                       bytes);
    } else {
        SetErrorDetail("the data connection ended without the TLS close after %lld bytes of %lld", bytes,
                       static_cast<long long>(session.dataExpected));
    }
    return InetErrFtpServer;
}

int FtpFinishData(int handle, const FtpReplyMap &map, const char *remoteName, int64_t offset) {
    FtpConnection &session = FtpSession(handle);
    int reply = FtpReadFinalReply(handle);
    int result = FtpMapReply(handle, reply, map);
    if (session.dataCut && result != kFtpGoOn && result != InetErrTlsHandshake)
        SetErrorDetail("the data connection ended without the TLS close and the server did not confirm the transfer "
                       "(reply %d)",
                       reply);
    return FtpJudgeDataEnd(handle, result, remoteName, offset);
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
            session.dataBytes += n;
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
        if (int waited = AwaitDataOrReply(handle, &session.data, session.data.socket, *start); waited != kFtpGoOn)
            return waited;
    }
}
