// FTP sessions: the table, login, close, release, the passive-mode default, the close-all at unload.
#include "ftp/session.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "core/detail.h"
#include "core/hooks.h"
#include "core/options.h"
#include "core/secret.h"
#include "core/text.h"
#include "net/connection.h"
#include "net/lines.h"
#include "platform/platform.h"
#include "socket/wait.h"
#include "socket/wsock.h"

// Not constinit: the records hold a std::string, which clang does not take in a constant initializer.
SessionTable<FtpConnection, kFtpSlotCount> FtpSessions{"FTP"};
constinit thread_local int FtpInCallback = 0;

namespace {

// The calling thread's FTP call: its last command and the reply last read, each as one line (cut),
// and the time-out of that read.
constinit thread_local char callCommand[256] = "";
constinit thread_local char callReply[512] = "";
constinit thread_local int callReplyTimeoutMs = 0;

constexpr char kQuit[] = "QUIT\r\n";
constexpr char kPasswordMask[] = "****";

// PASS with its argument, or a whole line whose first word (after any blanks) is PASS in any case:
// a raw command's line is all of it the verb.
bool CarriesPassword(const char *verb, const char *argument) {
    if (argument) return std::strcmp(verb, "PASS ") == 0;
    while (*verb == ' ' || *verb == '\t') ++verb;
    static const char kPass[] = "pass";
    for (size_t i = 0; kPass[i]; ++i)
        if (std::tolower(static_cast<unsigned char>(verb[i])) != kPass[i]) return false;
    return verb[4] == ' ' || verb[4] == '\t' || verb[4] == '\0';
}

// The last ':' of the host, stepping over double-byte characters; null when there is none.
const char *LastColon(const char *host) {
    const char *found = nullptr;
    for (const char *p = host; *p; p += DbcsCharLength(p))
        if (*p == ':') found = p;
    return found;
}

const FtpReplyMap kGreeting{{{220, kFtpGoOn}, kLost}, InetErrFtpCommandFailed};
const FtpReplyMap kUserReply{{{230, kFtpGoOn}, {331, kFtpAskPassword}, kLost},
                             InetErrFtpCommandFailed};
const FtpReplyMap kPassReply{
    {{202, kFtpGoOn}, {230, kFtpGoOn}, kLost, {530, InetErrFtpNotAuthorized}},
    InetErrFtpCommandFailed};

// A reply code through a map without a session (login): 421 gives InetErrFtpConnectionLost only.
int MapLoginReply(int reply, const FtpReplyMap &map) {
    if (reply < 0) return reply;
    for (const FtpReplyRule &rule : map.rules)
        if (rule.code == reply) return rule.result;
    return map.otherwise;
}

// The login dialogue on a connected control connection: kFtpGoOn once logged in.
int LogIn(Link &control, const char *user, const char *password, int timeoutMs) {
    FtpDialogue dialogue{control, timeoutMs};
    int result = dialogue.Read(kGreeting, "greeting");
    if (result != kFtpGoOn) return result;
    return FtpLogInUser(dialogue, user, password, kUserReply, kPassReply);
}

// Holds a session for the close-all at unload within what is left of its bound: false when the
// slot is free or its session stayed busy (it is then left as it is).
bool HoldForUnload(SessionHold &hold, int handle, uint32_t start, int boundMs) {
    return FtpSessions.Enter(hold, handle, InetErrInvalidFtpHandle, [&] { return RemainingMs(start, boundMs); }) == 0;
}

// A server may send a few preliminary replies before a final one; more reads than this while
// settling are no conversation in step.
constexpr int kMostOwedReads = 16;

// ReadOwedReplies's result when the server sent more replies than any command owes.
constexpr int kTooManyReplies = 1;

// Reads the replies the session owes, each within the time-out that limit() gives (with wholeBound
// for the whole reply, however slowly its bytes come: a close's and the unload's fixed bound): 0
// once all are read, else the reply that broke the step (a negative result of the reader, 421: the
// server is closing the connection) or kTooManyReplies.
template <class Limit>
int ReadOwedReplies(int handle, Limit limit, bool wholeBound = false) {
    FtpConnection &session = FtpSession(handle);
    for (int reads = 0; session.pendingReplies > 0; ++reads) {
        if (reads == kMostOwedReads) return kTooManyReplies;
        int reply = FtpReadReply(handle, limit(), nullptr, 0, nullptr, wholeBound);
        if (reply < 0 || reply == 421) return reply;
    }
    return 0;
}

// A command line as the detail shows it: PASS's argument masked, cut to the record's room.
void RecordCommand(char *record, size_t size, const char *verb, const char *argument) {
    const std::string line = CarriesPassword(verb, argument) ? std::string("PASS ") + kPasswordMask
                                                             : std::string(verb) + (argument ? argument : "");
    DbcsCopyCut(record, size, line.c_str());
}

// A command line as it goes out, built to fit whatever the argument's length in a block that is
// wiped afterwards (PASS carries the password), and as the trace shows it: the password never
// reaches the trace, a fixed mask stands for it whatever its length, also in a raw command's line
// (all of it the verb).
struct CommandLine {
    SecretText text;
    std::string shown;  // empty: the line itself
    bool Build(const char *verb, const char *argument) {
        if (CarriesPassword(verb, argument)) shown = std::string("PASS ") + kPasswordMask;
        return text.Join({verb, argument ? argument : "", "\r\n"});
    }
};

// The step of every FTP command: the line in one send (a line in pieces would wait for the
// server's delayed acknowledgement of the first piece before the rest could leave), then its
// reply. The reply code, or the failure; *unsent when nothing went out (InetErrOutOfMemory, or
// InetErrSocket for a send that failed). The reply's text in *text on success, for std::free.
int Step(const LineChannel &channel, const char *verb, const char *argument, char **text, bool *unsent) {
    *text = nullptr;
    CommandLine line;
    *unsent = true;
    if (!line.Build(verb, argument)) return InetErrOutOfMemory;
    NumericReplyEnd end;
    LineReply reply;
    int read = LineStep(channel, line.text.view(), line.shown, end, ReadRules{}, &reply);
    if (reply.failure == LineReply::Failure::Send) return InetErrSocket;
    *unsent = false;
    *text = reply.Release();
    return read < 0 ? read : end.Code();
}

LineChannel ControlLines(const FtpConnection &session, int timeoutMs) {
    return LineChannel{session.control, timeoutMs, session.trace, session.traceContext};
}

// What a session call does before its command goes out: nothing once the call has been cancelled
// or the server has announced its close; the replies still owed are read first. 0 or the failure.
int BeginCommand(int handle, const char *verb, const char *argument) {
    // A cancelled call sends nothing more (a transfer's ABOR goes out on its own): the replies it
    // owes are left for the session's next call to read.
    if (CallStopped()) return InetErrCancelled;
    if (FtpSession(handle).serverClosing) {
        char line[256];
        RecordCommand(line, sizeof line, verb, argument);
        SetErrorDetail("%s: not sent, the server closed the session (421 after the data of %s)", line,
                       FtpSession(handle).lastCommand.c_str());
        FtpReleaseSession(handle);
        return InetErrFtpConnectionLost;
    }
    if (int settled = FtpSettleReplies(handle)) return settled;
    FtpConnection &session = FtpSession(handle);
    RecordCommand(callCommand, sizeof callCommand, verb, argument);
    callReply[0] = '\0';
    session.lastCommand = callCommand;
    session.earlyReply = 0;  // a reply held for the command before is moot now
    return 0;
}

// A command that did not go out: its failure as FtpSendCommand tells it.
int CommandUnsent(int sent) {
    if (sent == InetErrOutOfMemory) return sent;
    SetErrorDetail("%s: the connection broke while sending", callCommand);
    return InetErrSocket;
}

// Takes a reply just read (reply: its code or the read's failure; read: its text, taken over) for
// the session: kept for the detail, handed out as FtpReadReply does, and counted against what the
// session owes.
int TakeReply(int handle, int reply, char *read, int timeoutMs, char *text, size_t textSize, char **owned) {
    FtpConnection &session = FtpSession(handle);
    // The whole text (the engine has traced it) for the detail, then as much of it as the caller's
    // buffer takes.
    // Held so that an allocation failing below (the one-line copy) does not lose it.
    std::unique_ptr<char, decltype(&std::free)> whole(read, std::free);
    DbcsCopyCut(callReply, sizeof callReply, FtpOneLine(whole.get()).c_str());
    callReplyTimeoutMs = timeoutMs;
    if (owned) {
        *owned = whole.release();
    } else if (reply > 0 && text && textSize >= 1) {
        DbcsCopyCut(text, textSize, whole.get());
    }
    // A preliminary reply (1xx) announces the final one, which is still to come.
    bool final = reply > 0 && (reply < 100 || reply >= 200);
    if (final && session.pendingReplies > 0) --session.pendingReplies;
    return reply;
}

// How long a close reads what the server still sends, QUIT's answer last: the unload's bound.
constexpr int kCloseReadBoundMs = 1000;

// Sends QUIT at once, whatever the session still owes, and reads what comes within a short fixed
// bound (a server that never sent a transfer's final reply does not hold the close), then ends the
// session. A QUIT that runs out of time keeps the session, so that it can be closed later; a broken
// connection can never send QUIT, so its session goes as well. The result of sending QUIT.
int Quit(int handle) {
    FtpConnection &session = FtpSession(handle);
    if (session.serverClosing) {  // nobody left to say QUIT to
        FtpReleaseSession(handle);
        return 0;
    }
    int sent = SendLines(ControlLines(session, session.timeoutMs), kQuit);
    if (sent == InetErrTimeout) return sent;
    if (sent >= 0) {
        ++session.pendingReplies;
        uint32_t start = TickNow();
        ReadOwedReplies(handle, [&] { return RemainingMs(start, kCloseReadBoundMs); }, true);
    }
    // Over TLS the release sends close_notify and awaits the server's, within a short bound.
    FtpReleaseSession(handle);
    return sent;
}

}  // namespace

std::string FtpOneLine(const char *text) {
    std::string line(text ? text : "");
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    for (char &c : line)
        if (c == '\r' || c == '\n') c = ' ';
    return line;
}

void FtpCloseSocket(ws::Socket &s) {
    if (s == ws::kInvalidSocket) return;
    sock::closesocket(s);
    s = ws::kInvalidSocket;
}

int FtpEnterSession(SessionHold &hold, int handle) {
    int waitMs = 0;
    int entered =
        FtpSessions.Enter(hold, handle, InetErrInvalidFtpHandle, [&] { return waitMs = FtpSession(handle).timeoutMs; });
    if (entered == InetErrInvalidFtpHandle)
        SetErrorDetail("handle %d: no FTP session is open on it (never opened, closed, or ended by the server)",
                       handle);
    else if (entered == InetErrTimeout)
        SetErrorDetail("handle %d: another call kept the session busy for the whole time-out (%d ms)", handle, waitMs);
    return entered;
}

int FtpSendLine(const Link &link, const char *verb, const char *argument, int timeoutMs, InetTraceCallback trace,
                void *traceContext) {
    CommandLine line;
    if (!line.Build(verb, argument)) return InetErrOutOfMemory;
    int sent = SendLines(LineChannel{link, timeoutMs, trace, traceContext}, line.text.view(), line.shown);
    return sent < 0 ? InetErrSocket : 0;
}

void FtpBeginCall() {
    callCommand[0] = '\0';
    callReply[0] = '\0';
}

void FtpTellReplyFailure(int reply) {
    const char *command = *callCommand ? callCommand : "the server's reply";
    if (reply == InetErrTimeout)
        SetErrorDetail("%s: no reply within %d ms", command, callReplyTimeoutMs);
    else if (reply == InetErrOutOfMemory)
        SetErrorDetail("%s: out of memory reading the reply", command);
    else if (reply == InetErrCancelled)
        SetErrorDetail("%s: %s before the reply", command, FtpCancelledBy());
    else if (reply < 0)
        SetErrorDetail("%s: no readable reply (the connection broke, or the reply has no code)", command);
    else
        SetErrorDetail("%s: %s", command, callReply);
}

const char *FtpCancelledBy() {
    // Only a wait that the hook stopped is the progress callback's; a cancelled call whose own waits
    // went on (a data callback that returned what its data call got) was stopped by the flag.
    const CallWatch *watch = CurrentWatch();
    return watch && watch->stopped && !watch->byFlag ? "cancelled by the progress callback" : "cancelled by InetFTPCancel";
}

void FtpTellFailure(int result) {
    if (*ErrorDetail() || !*callCommand) return;
    const char *what;
    switch (result) {
    case InetErrTimeout: what = "the time-out ran out (no data connection, data or reply came in time)"; break;
    case InetErrSocket: what = "a connection broke"; break;
    case InetErrFtpConnect: what = "the data connection could not be made"; break;
    case InetErrNoFreePorts: what = "no free local port for the data connection"; break;
    case InetErrOutOfMemory: what = "out of memory"; break;
    case InetErrCancelled: what = FtpCancelledBy(); break;
    default: what = InetGetErrorMessage(result);
    }
    SetErrorDetail("%s: %s (%d)", callCommand, what, result);
}

int FtpSendCommand(int handle, const char *verb, const char *argument) {
    if (int begun = BeginCommand(handle, verb, argument)) return begun;
    FtpConnection &session = FtpSession(handle);
    int sent = FtpSendLine(session.control, verb, argument, session.timeoutMs, session.trace, session.traceContext);
    if (sent < 0) return CommandUnsent(sent);
    ++session.pendingReplies;
    return 0;
}

int FtpReadReply(int handle, int timeoutMs, char *text, size_t textSize, char **owned, bool wholeBound) {
    char *read = nullptr;
    int reply =
        ReadNumericReply(ControlLines(FtpSession(handle), timeoutMs), ReadRules{.wholeBound = wholeBound}, &read);
    return TakeReply(handle, reply, read, timeoutMs, text, textSize, owned);
}

int FtpSettleReplies(int handle, int boundMs) {
    FtpConnection &session = FtpSession(handle);
    uint32_t start = TickNow();
    int broke = boundMs < 0 ? ReadOwedReplies(handle, [&] { return session.timeoutMs; })
                            : ReadOwedReplies(handle, [&] { return RemainingMs(start, boundMs); });
    if (broke == 0) return 0;
    // Out of step for good: the session ends as a broken connection does.
    const char *owed = session.lastCommand.empty() ? "an earlier command" : session.lastCommand.c_str();
    if (broke == kTooManyReplies)
        SetErrorDetail("the replies to %s did not end (more than %d); the session ended", owed, kMostOwedReads);
    else if (broke == InetErrTimeout)
        SetErrorDetail("the reply to %s never came (none within %d ms); the session ended", owed, session.timeoutMs);
    else if (broke == 421)
        SetErrorDetail("waiting for the reply to %s: %s; the session ended", owed, callReply);
    else
        SetErrorDetail("the reply to %s never came (the connection broke); the session ended", owed);
    // A connection that still stands is told that the session ends: QUIT, at once and unanswered.
    if (broke == InetErrTimeout) SendLines(ControlLines(session, 0), kQuit);
    FtpReleaseSession(handle);
    return InetErrFtpConnectionLost;
}

int FtpMapReply(int handle, int reply, const FtpReplyMap &map) {
    if (reply == 522 && FtpSession(handle).protectData) {
        // The server refused the TLS of a data connection, most often because it did not resume
        // the control connection's session (vsftpd's require_ssl_reuse).
        SetErrorDetail("the server refused the data connection's TLS (522): it requires the data connection to "
                       "resume the control connection's TLS session");
        return InetErrTlsHandshake;
    }
    int result = MapLoginReply(reply, map);
    if (result < 0) FtpTellReplyFailure(reply);
    if (result == InetErrFtpConnectionLost && reply == 421) FtpReleaseSession(handle);
    return result;
}

int FtpReadMapped(int handle, const FtpReplyMap &map, std::string *text) {
    char *owned = nullptr;
    int reply = FtpReadReply(handle, FtpSession(handle).timeoutMs, nullptr, 0, text ? &owned : nullptr);
    if (text) {
        text->assign(owned ? owned : "");
        std::free(owned);
    }
    return FtpMapReply(handle, reply, map);
}

int FtpExchange(int handle, const char *verb, const char *argument, const FtpReplyMap &map) {
    return FtpAsk(handle, verb, argument, map, nullptr);
}

int FtpAsk(int handle, const char *verb, const char *argument, const FtpReplyMap &map, std::string *text) {
    if (int begun = BeginCommand(handle, verb, argument)) return begun;
    FtpConnection &session = FtpSession(handle);
    char *read = nullptr, *owned = nullptr;
    bool unsent = false;
    int reply = Step(ControlLines(session, session.timeoutMs), verb, argument, &read, &unsent);
    if (unsent) return CommandUnsent(reply);
    ++session.pendingReplies;
    reply = TakeReply(handle, reply, read, session.timeoutMs, nullptr, 0, text ? &owned : nullptr);
    if (text) {
        text->assign(owned ? owned : "");
        std::free(owned);
    }
    return FtpMapReply(handle, reply, map);
}

void FtpReleaseSession(int handle) {
    FtpConnection &session = FtpSession(handle);
    // The proxy's password goes (wiped with its last copy) before the slot can be taken again.
    session.proxy = Proxy{};
    session.host.clear();
    LinkClose(session.data);
    if (session.listener != ws::kInvalidSocket) {
        FtpCloseSocket(session.listener);
        session.dataPort = -1;
    }
    if (session.control.socket != ws::kInvalidSocket) {
        LinkClose(session.control);
        LibraryLockGuard table;
        FtpSessions.End(session);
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

int FtpSplitHost(const char *host, std::string *name) {
    const char *colon = LastColon(host);
    name->assign(host, colon ? colon : host + std::strlen(host));
    if (!colon) return 0;
    long long port = ReadDecimal(colon + 1, 65535);  // as atoi reads it: a text that is no number is 0
    return port < 1 || port > 65535 ? -1 : static_cast<int>(port);
}

int FtpResolvePeer(const char *host, uint32_t *peer, char *dotted, size_t size) {
    if (!ResolveFirstAddress(host, peer)) {
        SetErrorDetail("%s: no IPv4 address", host);
        return InetErrFtpConnect;
    }
    const char *text = sock::inet_ntoa(ws::InAddr{*peer});
    if (!text || std::strlen(text) >= size) return InetErrFtpConnect;
    std::strcpy(dotted, text);
    return 0;
}

FtpConnection FtpNewSession(Link control, const NetAddress &peer, int timeoutMs) {
    uint32_t passive = 0;
    bool passiveDefault = FtpReadPassiveDefault(&passive) == 0 && passive != 0;
    FtpConnection session{};
    session.inUse = true;
    session.control = control;
    session.listener = ws::kInvalidSocket;
    session.dataPort = -1;
    session.timeoutMs = timeoutMs;
    session.passiveMode = passiveDefault ? 1 : 0;
    session.peer = peer;
    return session;
}

LineChannel FtpDialogue::Channel() const { return LineChannel{link, timeoutMs, trace, traceContext}; }

int FtpDialogue::Unsent(int sent, const char *verb, const char *argument) {
    if (sent != InetErrSocket) return sent;
    SetErrorDetail("%s%s: the connection broke while sending", verb,
                   argument ? (std::strcmp(verb, "PASS ") == 0 ? kPasswordMask : argument) : "");
    return InetErrSocket;
}

int FtpDialogue::Read(const FtpReplyMap &map, const char *what) {
    char *text = nullptr;
    int reply = ReadNumericReply(Channel(), ReadRules{}, &text);
    return Mapped(reply, text, map, what);
}

int FtpDialogue::Ask(const char *verb, const char *argument, const FtpReplyMap &map, const char *what) {
    char *text = nullptr;
    bool unsent = false;
    int reply = Step(Channel(), verb, argument, &text, &unsent);
    return unsent ? Unsent(reply, verb, argument) : Mapped(reply, text, map, what);
}

int FtpDialogue::Mapped(int reply, char *text, const FtpReplyMap &map, const char *what) {
    std::unique_ptr<char, decltype(&std::free)> owned(text, std::free);
    int result = MapLoginReply(reply, map);
    if (result >= 0) return result;
    if (reply == InetErrTimeout) {
        SetErrorDetail("%s: no reply within %d ms", what, timeoutMs);
    } else if (reply < 0) {
        SetErrorDetail("%s: the connection broke before the reply", what);
    } else {
        SetErrorDetail("%s: %s", what, FtpOneLine(text).c_str());
    }
    return result;
}

int FtpLogInUser(FtpDialogue &dialogue, const char *user, const char *password, const FtpReplyMap &userReply,
                 const FtpReplyMap &passReply) {
    std::string what = std::string("USER ") + user;
    int result = dialogue.Ask("USER ", user, userReply, what.c_str());
    if (result != kFtpAskPassword) return result;
    return dialogue.Ask("PASS ", password, passReply, (std::string("PASS ") + kPasswordMask).c_str());
}

extern "C" INET_API int InetFTPLoginEx(const char *host, const char *user, const char *password, int timeoutMs) {
    std::string name;  // the host without its port, a copy: the caller's string is never written
    return RunFtpExport("InetFTPLoginEx", [&]() -> int {
        if (!host || !user || !password || HasLineBreak(user) || HasLineBreak(password) || timeoutMs < 0)
            return InetErrInvalidParameter;
        int port = FtpSplitHost(host, &name);
        if (port < 0) return InetErrInvalidParameter;
        if (port == 0) port = 21;
        SlotReservation reservation;
        int slot = FtpSessions.Reserve(reservation, InetErrTooManyConnections);
        if (slot < 0) return slot;

        uint32_t peer;
        char dotted[32];
        Link control;
        if (FtpResolvePeer(name.c_str(), &peer, dotted, sizeof dotted) < 0) return InetErrFtpConnect;
        if (ConnectToServer(dotted, static_cast<uint16_t>(port), 0, &control.socket) < 0) {
            SetErrorDetail("%s (%s) port %d: the connection failed", name.c_str(), dotted, port);
            return InetErrFtpConnect;
        }
        int login = LogIn(control, user, password, timeoutMs);
        if (login != kFtpGoOn) {
            LinkClose(control);
            return login;
        }
        FtpConnection made = FtpNewSession(control, NetAddress::FromV4(peer, static_cast<uint16_t>(port)), timeoutMs);
        FtpConnection &session = FtpSession(slot);
        // Registered as the slot is marked in use, so that a close on another thread, which can
        // come as soon as the handle is in use, always withdraws a registration already made.
        reservation.Publish([&] {
            session = made;
            ResourceAcquire(&session, "Internet library", "FTP connection to '%s'", name.c_str());
        });
        return slot;
    });
}

extern "C" INET_API int InetFTPLogin(const char *host, const char *user, const char *password) {
    return InetFTPLoginEx(host, user, password, kDefaultTimeoutMs);
}

extern "C" INET_API int InetFTPClose(int handle) {
    return RunFtpExport("InetFTPClose", [&]() -> int {
        if (!FtpHandleInRange(handle)) return InetErrInvalidParameter;
        SessionHold hold;
        if (int check = FtpEnterSession(hold, handle)) return check;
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
        ReadOwedReplies(handle, [&] { return RemainingMs(start, boundMs); }, true);
        // Over TLS, close_notify goes out and the server's is awaited only within the same bound.
        FtpConnection &session = FtpSession(handle);
        TlsClose(session.control.tls, RemainingMs(start, boundMs));
        session.control.tls = nullptr;
        FtpReleaseSession(handle);
    }
}
