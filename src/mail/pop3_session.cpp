// POP3 sessions: the session table, login (plain, STLS or TLS from the first byte) and logout, and
// the mailbox commands STAT, LIST, DELE.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/detail.h"
#include "core/hooks.h"
#include "core/library.h"
#include "core/options.h"
#include "core/secret.h"
#include "core/system.h"
#include "core/text.h"
#include "mail/pop3.h"
#include "net/address.h"
#include "net/connection.h"
#include "net/endpoint.h"
#include "net/link.h"
#include "socket/wait.h"
#include "socket/wsock.h"
#include "tls/tls.h"

constinit SessionTable<Pop3Connection, kPop3Slots> Pop3Sessions{"POP3"};

int Pop3EnterSession(SessionHold &hold, int handle) {
    int waitMs = 0;
    int entered = !Pop3Sessions.InRange(handle)
                      ? InetErrInvalidParameter
                      : Pop3Sessions.Enter(hold, handle, InetErrInvalidParameter,
                                           [&] { return waitMs = Pop3Sessions[handle].channel.timeoutMs; });
    if (entered == InetErrInvalidParameter)
        SetErrorDetail("handle %d: no POP3 session is open on it (out of range, never opened, or closed)", handle);
    else if (entered == InetErrTimeout)
        SetErrorDetail("handle %d: another call kept the session busy for the whole time-out (%d ms)", handle, waitMs);
    return entered;
}

void Pop3ReleaseSession(Pop3Connection &session, int closeBoundMs) {
    Link &link = session.channel.link;
    // TLS ends within the caller's bound (unload's, for all sessions, is shorter than a close's).
    TlsClose(link.tls, closeBoundMs);
    link.tls = nullptr;
    LinkClose(link);
    LibraryLockGuard table;
    Pop3Sessions.End(session);
    ResourceRelease(&session);
}

namespace {

constexpr char kQuit[] = "QUIT\r\n";

// The sessions that the close-all at unload has sent QUIT, whose answers it then awaits.
bool QuitSentAtUnload[kPop3Slots];

// Holds a session for the close-all within what is left of its bound: false when the slot is free
// or its session stayed busy.
bool HoldForUnload(SessionHold &hold, int handle, uint32_t start, int boundMs) {
    return Pop3Sessions.Enter(hold, handle, InetErrInvalidParameter, [&] { return RemainingMs(start, boundMs); }) == 0;
}

}  // namespace

int Pop3SessionResult(Pop3Connection *session, int result) {
    // A response cut off by a cancel leaves the rest of it on the way: POP3 has no way to stop
    // it, so the session ends (its TLS close not awaited: the cancelled call's waits end at once).
    bool cancelled = result == InetErrCancelled || (result < 0 && CallStopped());
    if (result != kPop3OutOfStep && !cancelled) return result;
    Pop3ReleaseSession(*session);
    return cancelled ? InetErrCancelled : InetErrSocket;
}

namespace {

// A number as atoi reads it (leading white space, an optional sign, the digits up to the first
// other byte, 0 when there are none); out of range it stops at the int limits.
int ReadNumber(const char *text) {
    return static_cast<int>(std::clamp<long long>(ReadDecimal(text, INT_MAX), INT_MIN, INT_MAX));
}

// The password never reaches a trace or an error detail: this stands in its place.
constexpr const char *kMaskedPass = "PASS ****";

// "VERB argument\r\n" sent, then its one-line response. The line is built in a block that is
// wiped before it is freed: PASS carries the password.
int SendLogin(const Pop3Channel &channel, const char *verb, const char *argument, const char *shown) {
    SecretText command;
    if (!command.Join({verb, " ", argument, "\r\n"})) {
        SetErrorDetail("out of memory");
        return InetErrOutOfMemory;
    }
    return Pop3Command(channel, command.c_str(), nullptr, shown);
}

// The greeting, read and let go (it is a "+OK" line or anything but "-ERR").
int ReadGreeting(const Pop3Channel &channel) {
    char *greeting;
    int result = Pop3ReadResponse(channel, "\r\n", &greeting);
    if (result != InetSuccess) {
        PrefixErrorDetail("greeting");
        return result;
    }
    std::free(greeting);
    return InetSuccess;
}

// USER and PASS; a refusal of either gives refused (the classic open keeps the server error).
int SendUserAndPass(const Pop3Channel &channel, const char *user, const char *password, int refused) {
    int result = SendLogin(channel, "USER", user, nullptr);
    if (result == InetSuccess) result = SendLogin(channel, "PASS", password, kMaskedPass);
    return result == InetErrPop3Server ? refused : result;
}

// How one session is opened: where to, how secured, and what a refused login gives.
struct OpenPlan {
    const char *host;
    uint16_t port;
    int tls;               // InetTls... mode
    TlsSettings settings;  // for the handshake, when tls asks for one
    int loginRefused;      // the code of a -ERR to USER or PASS
    // InetPop3OpenEx: the endpoint whose every address is tried in turn (or its proxy), within the
    // time-out, each first checked for the password (ResolveEndpoint); null: the classic connect.
    const Endpoint *endpoint = nullptr;
};

// Connects, secures the connection as the plan says and logs in, on channel. Nothing secret is
// sent before the handshake that the plan asks for has succeeded.
int Connect(Pop3Channel &channel, const OpenPlan &plan, const char *user, const char *password) {
    int result;
    if (plan.endpoint) {
        std::vector<NetAddress> addresses;
        if ((result = ResolveEndpoint(*plan.endpoint, true, &addresses))) return result;
        NetAddress peer;
        result = ConnectEndpoint(*plan.endpoint, addresses, &channel.link.socket, &peer);
        if (result == InetErrTimeout || result == InetErrAuthRefused || result == InetErrCancelled) return result;
        if (result != InetSuccess) return InetErrSocket;
    } else if ((result = ConnectToServer(plan.host, plan.port, 0, &channel.link.socket)) != InetSuccess) {
        SetErrorDetail("cannot connect to %s port %u", plan.host, static_cast<unsigned>(plan.port));
        return result;
    }
    if (plan.tls == InetTlsImplicit) {
        result = LinkStartTls(channel.link, plan.settings, channel.timeoutMs);
        if (result != InetSuccess) return result;
        LinkTraceTls(channel.link, channel.trace, channel.traceContext);
    }
    result = ReadGreeting(channel);
    if (result != InetSuccess) return result;
    if (plan.tls == InetTlsExplicit) {
        // A server that refuses STLS (or knows no such command) offers no TLS: the session ends
        // here, never falling back to a login in plain text.
        result = Pop3Command(channel, "STLS\r\n");
        if (result == InetErrPop3Server) {
            PrefixErrorDetail("the server does not offer TLS");
            return InetErrTlsNotOffered;
        }
        if (result != InetSuccess) return result;
        // Whatever the server sent after its "+OK" is not read as a reply: the handshake starts
        // at the next byte, and plain text there makes it fail.
        result = LinkStartTls(channel.link, plan.settings, channel.timeoutMs);
        if (result != InetSuccess) return result;
        LinkTraceTls(channel.link, channel.trace, channel.traceContext);
    }
    return SendUserAndPass(channel, user, password, plan.loginRefused);
}

// Opens a session in a free slot and registers it: the steps that the classic and the extended
// open share. The handle is written only on success.
int OpenSession(const char *server, const char *user, const char *password, const OpenPlan &plan,
                Pop3Channel channel, int *handle) {
    SlotReservation reservation;
    int slot = Pop3Sessions.Reserve(reservation, InetErrTooManyConnections);
    if (slot < 0) return slot;
    int result = Connect(channel, plan, user, password);
    if (result != InetSuccess) {
        LinkClose(channel.link);
        return result == kPop3OutOfStep ? InetErrSocket : result;
    }
    Pop3Connection &session = Pop3Sessions[slot];
    reservation.Publish([&] {
        session.channel = channel;
        session.inUse = true;
        ResourceAcquire(&session, "Internet library", "POP3 connection to '%s'", server);
    });
    *handle = slot;
    return InetSuccess;
}

// "VERB number\r\n" for the message at a zero-based index, then its one-line response.
int MessageCommand(const Pop3Channel &channel, const char *verb, int index, char **response = nullptr) {
    char command[64];
    std::snprintf(command, sizeof command, "%s %lld\r\n", verb, index + 1LL);
    return Pop3Command(channel, command, response);
}

constexpr EndpointService kPop3Service{"POP3", "server", kPop3Port, kPop3TlsPort};

bool ValidLogin(const char *server, const char *user, const char *password, const int *handle) {
    return server && *server && user && password && handle && !HasLineBreak(user) && !HasLineBreak(password);
}

}  // namespace

extern "C" INET_API int InetPop3Open(const char *server, const char *user, const char *password, int *handle) {
    return RunTellingExport("InetPop3Open", [&]() -> int {
        if (!ValidLogin(server, user, password, handle)) return InetErrInvalidParameter;
        OpenPlan plan{server, kPop3Port, InetTlsNone, {}, InetErrPop3Server};
        return OpenSession(server, user, password, plan, Pop3Channel{}, handle);
    });
}

extern "C" INET_API int InetPop3OpenEx(const char *server, const char *user, const char *password,
                                       const InetOptions *options, int *handle) {
    return RunTellingExport("InetPop3OpenEx", [&]() -> int {
        if (!ValidLogin(server, user, password, handle)) {
            SetErrorDetail("a missing server, user, password or handle, or a line break in the user or password");
            return InetErrInvalidParameter;
        }
        Endpoint endpoint;
        if (int read = ReadEndpoint(kPop3Service, options, server, &endpoint)) return read;
        const ConnectOptions &o = endpoint.options;
        OpenPlan plan{endpoint.host.c_str(), endpoint.port, o.tls, endpoint.tls, InetErrAuthRefused};
        plan.endpoint = &endpoint;
        Pop3Channel channel;
        channel.timeoutMs = o.timeoutMs;
        channel.trace = o.trace;
        channel.traceContext = o.traceContext;
        return OpenSession(server, user, password, plan, channel, handle);
    });
}

extern "C" INET_API int InetPop3Close(int handle) {
    return RunTellingExport("InetPop3Close", [&]() -> int {
        SessionHold hold;
        if (int check = Pop3EnterSession(hold, handle)) return check;
        Pop3Connection *session = &Pop3Sessions[handle];
        int result = Pop3SessionResult(session, Pop3Command(session->channel, kQuit));
        if (!session->inUse) return result;
        // A broken connection can never send QUIT: the session ends with it. A time-out, a refusal
        // or a lack of memory keeps the session, and close may be called again.
        if (result != InetSuccess && result != InetErrSocket) return result;
        Pop3ReleaseSession(*session);
        return result;
    });
}

extern "C" INET_API int InetPop3Cancel(int handle) {
    return RunExport([&] { return Pop3Sessions.Cancel(handle, InetErrInvalidParameter, InetErrInvalidParameter); });
}

extern "C" INET_API int InetPop3GetNumMessages(int handle, int *count) {
    return RunTellingExport("InetPop3GetNumMessages", [&]() -> int {
        if (!count) return InetErrInvalidParameter;
        SessionHold hold;
        if (int check = Pop3EnterSession(hold, handle)) return check;
        Pop3Connection *session = &Pop3Sessions[handle];
        char *reply;
        int result = Pop3SessionResult(session, Pop3Command(session->channel, "STAT\r\n", &reply));
        if (result != InetSuccess) return result;
        if (std::strncmp(reply, "+OK ", 4) == 0) {
            *count = ReadNumber(reply + 4);  // the mailbox size after it is not used
        } else {
            SetErrorDetail("STAT: the reply names no message count: %.200s", reply);
            result = InetErrPop3Server;
        }
        std::free(reply);
        return result;
    });
}

extern "C" INET_API int InetPop3GetMessageSize(int handle, int index, int *size) {
    return RunTellingExport("InetPop3GetMessageSize", [&]() -> int {
        if (index < 0 || !size) return InetErrInvalidParameter;
        SessionHold hold;
        if (int check = Pop3EnterSession(hold, handle)) return check;
        Pop3Connection *session = &Pop3Sessions[handle];
        *size = 0;
        char *reply;
        int result = Pop3SessionResult(session, MessageCommand(session->channel, "LIST", index, &reply));
        if (result != InetSuccess) return result;
        // "+OK number size": past the status word, the message number and the blanks after each.
        const char *p = reply;
        for (int field = 0; field < 2; ++field) {
            while (*p && !IsCSpace(*p)) p += DbcsCharLength(p);
            while (IsCSpace(*p)) ++p;
        }
        *size = ReadNumber(p);
        std::free(reply);
        return InetSuccess;
    });
}

extern "C" INET_API int InetPop3DeleteMessage(int handle, int index) {
    return RunTellingExport("InetPop3DeleteMessage", [&]() -> int {
        if (index < 0) return InetErrInvalidParameter;
        SessionHold hold;
        if (int check = Pop3EnterSession(hold, handle)) return check;
        Pop3Connection *session = &Pop3Sessions[handle];
        return Pop3SessionResult(session, MessageCommand(session->channel, "DELE", index));
    });
}

void SendQuitToAllPop3Sessions(uint32_t start, int boundMs) {
    for (int handle = 0; handle < kPop3Slots; ++handle) {
        QuitSentAtUnload[handle] = false;
        SessionHold hold;
        if (!HoldForUnload(hold, handle, start, boundMs)) continue;
        Pop3Connection &session = Pop3Sessions[handle];
        // Its answer is awaited after every session's QUIT has gone out; a session that cannot
        // send it ends at once.
        if (SendAll(session.channel.link, kQuit, sizeof kQuit - 1, RemainingMs(start, boundMs)) < 0) {
            Pop3ReleaseSession(session, 0);
        } else {
            QuitSentAtUnload[handle] = true;
        }
    }
}

void CloseAllPop3Sessions(uint32_t start, int boundMs) {
    for (int handle = 0; handle < kPop3Slots; ++handle) {
        SessionHold hold;
        if (!HoldForUnload(hold, handle, start, boundMs)) continue;
        Pop3Connection &session = Pop3Sessions[handle];
        if (QuitSentAtUnload[handle]) {
            char *answer = nullptr;
            Pop3Channel channel = session.channel;
            channel.timeoutMs = RemainingMs(start, boundMs);
            Pop3ReadResponse(channel, "\r\n", &answer);
            std::free(answer);
        }
        Pop3ReleaseSession(session, RemainingMs(start, boundMs));
    }
}
