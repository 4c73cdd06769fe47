// FTP sessions: the table, login, close, release, the passive-mode default, the close-all at unload.
#include "ftp/session.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/hooks.h"
#include "core/slots.h"
#include "core/text.h"
#include "net/connection.h"
#include "net/wait.h"
#include "net/wsock.h"
#include "platform/platform.h"

FtpConnection FtpConnectionTable[kFtpSlotCount];
SessionGate FtpGates[kFtpSlotCount];
int FtpSlotCursor = -1;
constinit thread_local int FtpInCallback = 0;

namespace {

constexpr int kDefaultTimeoutMs = 180000;
constexpr char kQuit[] = "QUIT\r\n";

// The last ':' of the host, stepping over double-byte characters; null when there is none.
const char *LastColon(const char *host) {
    const char *found = nullptr;
    for (const char *p = host; *p; p += DbcsCharLength(p))
        if (*p == ':') found = p;
    return found;
}

const FtpReplyMap kGreeting{{{220, kFtpGoOn}, {421, InetErrFtpConnectionLost}}, InetErrFtpCommandFailed};
constexpr int kPassword = 2;  // the USER reply that asks for PASS
const FtpReplyMap kUserReply{{{230, kFtpGoOn}, {331, kPassword}, {421, InetErrFtpConnectionLost}},
                             InetErrFtpCommandFailed};
const FtpReplyMap kPassReply{
    {{202, kFtpGoOn}, {230, kFtpGoOn}, {421, InetErrFtpConnectionLost}, {530, InetErrFtpNotAuthorized}},
    InetErrFtpCommandFailed};

// A reply code through a map without a session (login): 421 gives InetErrFtpConnectionLost only.
int MapLoginReply(int reply, const FtpReplyMap &map) {
    if (reply < 0) return reply;
    for (const FtpReplyRule &rule : map.rules)
        if (rule.code == reply) return rule.result;
    return map.otherwise;
}

// The login dialogue on a connected control socket: kFtpGoOn once logged in.
int LogIn(ws::Socket s, const char *user, const char *password, int timeoutMs) {
    int result = MapLoginReply(ReadReply(s, timeoutMs, nullptr, 0), kGreeting);
    if (result != kFtpGoOn) return result;
    if (FtpSendLine(s, "USER ", user, timeoutMs) < 0) return InetErrSocket;
    result = MapLoginReply(ReadReply(s, timeoutMs, nullptr, 0), kUserReply);
    if (result != kPassword) return result;
    if (FtpSendLine(s, "PASS ", password, timeoutMs) < 0) return InetErrSocket;
    return MapLoginReply(ReadReply(s, timeoutMs, nullptr, 0), kPassReply);
}

// Sends QUIT and reads the answer, whatever it is, then ends the session. A QUIT that runs out of
// time keeps the session, so that it can be closed later; a broken connection can never send
// QUIT, so its session goes as well. The result of sending QUIT.
int Quit(int handle) {
    FtpConnection &session = FtpSession(handle);
    int sent = SendAll(session.control, kQuit, sizeof kQuit - 1, session.timeoutMs);
    if (sent == InetErrTimeout) return sent;
    if (sent >= 0) ReadReply(session.control, session.timeoutMs, nullptr, 0);
    FtpReleaseSession(handle);
    return sent;
}

bool InUse(int handle) { return FtpConnectionTable[handle].inUse != 0; }

// Holds a session for the close-all at unload within what is left of its bound: false when the
// slot is free or its session stayed busy (it is then left as it is).
bool HoldForUnload(SessionHold &hold, int handle, uint32_t start, int boundMs) {
    return hold.Enter(FtpGates[handle], InetErrInvalidFtpHandle, [&] { return InUse(handle); },
                      [&] { return RemainingMs(start, boundMs); }) == 0;
}

// A server may send a few preliminary replies before a final one; more reads than this while
// settling are no conversation in step.
constexpr int kMostOwedReads = 16;

// Reads the replies the session owes, each within the time-out that limit() gives: true once all
// are read. A 421 among them means the server is closing the connection.
template <class Limit>
bool ReadOwedReplies(int handle, Limit limit) {
    FtpConnection &session = FtpSession(handle);
    for (int reads = 0; session.pendingReplies > 0; ++reads) {
        if (reads == kMostOwedReads) return false;
        int reply = FtpReadReply(handle, limit());
        if (reply < 0 || reply == 421) return false;
    }
    return true;
}

}  // namespace

void FtpCloseSocket(ws::Socket &s) {
    if (s == ws::kInvalidSocket) return;
    sock::closesocket(s);
    s = ws::kInvalidSocket;
}

int FtpEnterSession(SessionHold &hold, int handle) {
    return hold.Enter(FtpGates[handle], InetErrInvalidFtpHandle, [&] { return InUse(handle); },
                      [&] { return FtpSession(handle).timeoutMs; });
}

int FtpSendLine(ws::Socket s, const char *verb, const char *argument, int timeoutMs) {
    // One send for the whole line: a line in pieces would wait for the server's delayed
    // acknowledgement of the first piece before the rest could leave. Built to fit, whatever the
    // argument's length.
    std::string line(verb);
    if (argument) line += argument;
    line += "\r\n";
    return SendAll(s, line.data(), line.size(), timeoutMs) < 0 ? InetErrSocket : 0;
}

int FtpSendCommand(int handle, const char *verb, const char *argument) {
    if (int settled = FtpSettleReplies(handle)) return settled;
    FtpConnection &session = FtpSession(handle);
    if (FtpSendLine(session.control, verb, argument, session.timeoutMs) < 0) return InetErrSocket;
    ++session.pendingReplies;
    return 0;
}

int FtpReadReply(int handle, int timeoutMs, char *text, size_t textSize, char **owned) {
    FtpConnection &session = FtpSession(handle);
    int reply = owned ? ReadReplyText(session.control, timeoutMs, owned)
                      : ReadReply(session.control, timeoutMs, text, textSize);
    // A preliminary reply (1xx) announces the final one, which is still to come.
    bool final = reply > 0 && (reply < 100 || reply >= 200);
    if (final && session.pendingReplies > 0) --session.pendingReplies;
    return reply;
}

int FtpSettleReplies(int handle) {
    FtpConnection &session = FtpSession(handle);
    if (ReadOwedReplies(handle, [&] { return session.timeoutMs; })) return 0;
    // Out of step for good: the session ends as a broken connection does.
    FtpReleaseSession(handle);
    return InetErrFtpConnectionLost;
}

int FtpMapReply(int handle, int reply, const FtpReplyMap &map) {
    int result = MapLoginReply(reply, map);
    if (result == InetErrFtpConnectionLost && reply == 421) FtpReleaseSession(handle);
    return result;
}

int FtpReadMapped(int handle, const FtpReplyMap &map) {
    return FtpMapReply(handle, FtpReadReply(handle, FtpSession(handle).timeoutMs), map);
}

int FtpExchange(int handle, const char *verb, const char *argument, const FtpReplyMap &map) {
    if (int sent = FtpSendCommand(handle, verb, argument)) return sent;
    return FtpReadMapped(handle, map);
}

void FtpReleaseSession(int handle) {
    FtpConnection &session = FtpSession(handle);
    FtpCloseSocket(session.data);
    if (session.listener != ws::kInvalidSocket) {
        FtpCloseSocket(session.listener);
        session.dataPort = -1;
    }
    if (session.control != ws::kInvalidSocket) {
        FtpCloseSocket(session.control);
        LibraryLockGuard table;
        session.inUse = 0;
        EndSessionInSlot(FtpGates[handle]);
        // Whichever way the session ends, the host's tracker no longer lists it.
        ResourceRelease(&session);
    }
}

int FtpReadPassiveDefault(uint32_t *value) {
    platform::RegistryKey key = platform::OpenRegistryKey(platform::RegistryRoot::LocalMachine,
                                                           "SOFTWARE\\Corvane\\Brevault");
    if (!key) return 1;
    // A value longer than the variable does not fit and counts as missing.
    uint32_t size = sizeof *value;
    bool read = platform::ReadRegistryValue(key, "Passive Mode", value, &size);
    platform::CloseRegistryKey(key);
    return read ? 0 : 1;
}

extern "C" INET_API int InetFTPLoginEx(const char *host, const char *user, const char *password, int timeoutMs) {
    std::string name;  // the host without its port, a copy: the caller's string is never written
    return RunFtpExport([&]() -> int {
        if (!host || !user || !password || HasLineBreak(user) || HasLineBreak(password) || timeoutMs < 0)
            return InetErrInvalidParameter;
        long long port = 21;
        const char *colon = LastColon(host);
        name.assign(host, colon ? colon : host + std::strlen(host));
        if (colon) {
            port = ReadDecimal(colon + 1, 65535);  // as atoi reads it: a text that is no number is 0
            if (port < 1 || port > 65535) return InetErrInvalidParameter;
        }
        SlotReservation reservation;
        int slot = reservation.Reserve(FtpGates, FtpSlotCursor, kFtpSlotCount, InetErrTooManyConnections, InUse);
        if (slot < 0) return slot;

        // The address is resolved once: passive data connections go to this very peer.
        uint32_t peer;
        if (!ResolveFirstAddress(name.c_str(), &peer)) return InetErrFtpConnect;
        ws::InAddr address{peer};
        const char *dotted = sock::inet_ntoa(address);
        ws::Socket control;
        if (!dotted || ConnectToServer(dotted, static_cast<uint16_t>(port), 0, &control) < 0)
            return InetErrFtpConnect;
        int login = LogIn(control, user, password, timeoutMs);
        if (login != kFtpGoOn) {
            sock::closesocket(control);
            return login;
        }
        uint32_t passive = 0;
        bool passiveDefault = FtpReadPassiveDefault(&passive) == 0 && passive != 0;
        FtpConnection &session = FtpSession(slot);
        // Registered as the slot is marked in use, so that a close on another thread, which can
        // come as soon as the handle is in use, always withdraws a registration already made.
        reservation.Publish([&] {
            session = FtpConnection{};
            session.inUse = 1;
            session.control = control;
            session.listener = ws::kInvalidSocket;
            session.data = ws::kInvalidSocket;
            session.dataPort = -1;
            session.timeoutMs = timeoutMs;
            session.passiveMode = passiveDefault ? 1 : 0;
            session.peerAddress = peer;
            ResourceAcquire(&session, "Internet library", "FTP connection to '%s'", name.c_str());
        });
        return slot;
    });
}

extern "C" INET_API int InetFTPLogin(const char *host, const char *user, const char *password) {
    return InetFTPLoginEx(host, user, password, kDefaultTimeoutMs);
}

extern "C" INET_API int InetFTPClose(int handle) {
    return RunFtpExport([&]() -> int {
        if (!FtpHandleInRange(handle)) return InetErrInvalidParameter;
        SessionHold hold;
        if (int check = FtpEnterSession(hold, handle)) return check;
        if (int settled = FtpSettleReplies(handle)) return settled;
        return Quit(handle) < 0 ? InetErrSocket : InetSuccess;
    });
}

void SendQuitToAllFtpSessions(uint32_t start, int boundMs) {
    if (FtpInCallback) return;
    for (int handle = 0; handle < kFtpSlotCount; ++handle) {
        SessionHold hold;
        if (!HoldForUnload(hold, handle, start, boundMs)) continue;
        FtpConnection &session = FtpSession(handle);
        // Its answer is awaited after every session's QUIT has gone out; a session that cannot send
        // it ends at once.
        if (SendAll(session.control, kQuit, sizeof kQuit - 1, RemainingMs(start, boundMs)) >= 0) {
            ++session.pendingReplies;
        } else {
            FtpReleaseSession(handle);
        }
    }
}

void CloseAllFtpSessions(uint32_t start, int boundMs) {
    if (FtpInCallback) return;
    for (int handle = 0; handle < kFtpSlotCount; ++handle) {
        SessionHold hold;
        if (!HoldForUnload(hold, handle, start, boundMs)) continue;
        // The replies still owed, QUIT's answer last, as far as they come within the bound.
        ReadOwedReplies(handle, [&] { return RemainingMs(start, boundMs); });
        FtpReleaseSession(handle);
    }
}
