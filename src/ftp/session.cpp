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
char *LastColon(char *host) {
    char *found = nullptr;
    for (char *p = host; *p; p += DbcsCharLength(p))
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
    LibraryLockGuard registrations;
    ResourceRelease(&session);
    return sent;
}

bool InUse(int handle) { return FtpConnectionTable[handle].inUse != 0; }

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
    FtpConnection &session = FtpSession(handle);
    return FtpSendLine(session.control, verb, argument, session.timeoutMs);
}

int FtpMapReply(int handle, int reply, const FtpReplyMap &map) {
    int result = MapLoginReply(reply, map);
    if (result == InetErrFtpConnectionLost && reply == 421) FtpReleaseSession(handle);
    return result;
}

int FtpReadMapped(int handle, const FtpReplyMap &map) {
    FtpConnection &session = FtpSession(handle);
    return FtpMapReply(handle, ReadReply(session.control, session.timeoutMs, nullptr, 0), map);
}

int FtpExchange(int handle, const char *verb, const char *argument, const FtpReplyMap &map) {
    if (FtpSendCommand(handle, verb, argument) < 0) return InetErrSocket;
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

extern "C" INET_API int InetFTPLoginEx(char *host, const char *user, const char *password, int timeoutMs) {
    return RunFtpExport([&]() -> int {
        if (!host || !user || !password || HasLineBreak(user) || HasLineBreak(password) || timeoutMs < 0)
            return InetErrInvalidParameter;
        long long port = 21;
        if (char *colon = LastColon(host)) {
            *colon = '\0';  // the caller's string keeps only the host, whatever follows
            port = ReadDecimal(colon + 1, 65535);  // as atoi reads it: a text that is no number is 0
            if (port < 1 || port > 65535) return InetErrInvalidParameter;
        }
        SlotReservation reservation;
        int slot = reservation.Reserve(FtpGates, FtpSlotCursor, kFtpSlotCount, InetErrTooManyConnections, InUse);
        if (slot < 0) return slot;

        // The address is resolved once: passive data connections go to this very peer.
        uint32_t peer;
        if (!ResolveFirstAddress(host, &peer)) return InetErrFtpConnect;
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
            ResourceAcquire(&session, "Internet library", "FTP connection to '%s'", host);
        });
        return slot;
    });
}

extern "C" INET_API int InetFTPLogin(char *host, const char *user, const char *password) {
    return InetFTPLoginEx(host, user, password, kDefaultTimeoutMs);
}

extern "C" INET_API int InetFTPClose(int handle) {
    return RunFtpExport([&]() -> int {
        if (!FtpHandleInRange(handle)) return InetErrInvalidParameter;
        SessionHold hold;
        if (int check = FtpEnterSession(hold, handle)) return check;
        return Quit(handle) < 0 ? InetErrSocket : InetSuccess;
    });
}

void CloseAllFtpSessions() {
    // A session another thread still uses is waited for, all of them together about a second at
    // most; one still busy then is left as it is.
    constexpr int kBusyWaitMs = 1000;
    const uint32_t start = TickNow();
    for (int handle = 0; handle < kFtpSlotCount; ++handle) {
        SessionHold hold;
        int waitMs = std::max(0, kBusyWaitMs - static_cast<int>(std::min<uint32_t>(ElapsedMs(start), kBusyWaitMs)));
        if (hold.Enter(FtpGates[handle], InetErrInvalidFtpHandle, [&] { return InUse(handle); },
                       [&] { return waitMs; }) != 0)
            continue;
        if (!FtpInCallback) Quit(handle);
    }
}
