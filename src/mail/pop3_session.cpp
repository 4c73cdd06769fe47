// POP3 sessions: the session table, login and logout, and the mailbox commands STAT, LIST, DELE.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/hooks.h"
#include "core/library.h"
#include "core/slots.h"
#include "core/system.h"
#include "core/text.h"
#include "mail/pop3.h"
#include "net/connection.h"
#include "net/wait.h"
#include "net/wsock.h"

constinit Pop3Connection Pop3ConnectionTable[kPop3Slots] = {};
constinit int Pop3SlotCursor = -1;
SessionGate Pop3Gates[kPop3Slots];

Pop3Connection *Pop3Session(int handle) {
    if (static_cast<unsigned>(handle) >= kPop3Slots) return nullptr;
    Pop3Connection *session = &Pop3ConnectionTable[handle];
    return session->inUse ? session : nullptr;
}

int Pop3EnterSession(SessionHold &hold, int handle) {
    if (static_cast<unsigned>(handle) >= kPop3Slots) return InetErrInvalidParameter;
    return hold.Enter(Pop3Gates[handle], InetErrInvalidParameter, [&] { return Pop3ConnectionTable[handle].inUse != 0; },
                      [] { return kPop3TimeoutMs; });
}

void Pop3ReleaseSession(Pop3Connection &session) {
    sock::closesocket(session.socket);
    LibraryLockGuard table;
    session.inUse = 0;
    EndSessionInSlot(Pop3Gates[&session - Pop3ConnectionTable]);
    ResourceRelease(&session);
}

namespace {

constexpr char kQuit[] = "QUIT\r\n";

// The sessions that the close-all at unload has sent QUIT, whose answers it then awaits.
bool QuitSentAtUnload[kPop3Slots];

// Holds a session for the close-all within what is left of its bound: false when the slot is free
// or its session stayed busy.
bool HoldForUnload(SessionHold &hold, int handle, uint32_t start, int boundMs) {
    return hold.Enter(Pop3Gates[handle], InetErrInvalidParameter, [&] { return Pop3ConnectionTable[handle].inUse != 0; },
                      [&] { return RemainingMs(start, boundMs); }) == 0;
}

}  // namespace

int Pop3SessionResult(Pop3Connection *session, int result) {
    if (result != kPop3OutOfStep) return result;
    Pop3ReleaseSession(*session);
    return InetErrSocket;
}

namespace {

// A number as atoi reads it (leading white space, an optional sign, the digits up to the first
// other byte, 0 when there are none); out of range it stops at the int limits.
int ReadNumber(const char *text) {
    return static_cast<int>(std::clamp<long long>(ReadDecimal(text, INT_MAX), INT_MIN, INT_MAX));
}

// "VERB argument\r\n" in a block of its own (the argument is the caller's text); null when memory
// runs out.
char *NewCommand(const char *verb, const char *argument) {
    size_t length = std::strlen(verb) + 1 + std::strlen(argument) + 2;
    char *command = static_cast<char *>(AllocateBlock(length + 1));
    if (command) std::snprintf(command, length + 1, "%s %s\r\n", verb, argument);
    return command;
}

int SendLogin(ws::Socket s, const char *verb, const char *argument) {
    char *command = NewCommand(verb, argument);
    if (!command) return InetErrOutOfMemory;
    int result = Pop3Command(s, command);
    std::free(command);
    return result;
}

int LogIn(ws::Socket s, const char *user, const char *password) {
    char *greeting;
    int result = Pop3ReadResponse(s, "\r\n", &greeting);
    if (result != InetSuccess) return result;
    std::free(greeting);
    result = SendLogin(s, "USER", user);
    return result != InetSuccess ? result : SendLogin(s, "PASS", password);
}

// "VERB number\r\n" for the message at a zero-based index, then its one-line response.
int MessageCommand(ws::Socket s, const char *verb, int index, char **response = nullptr) {
    char command[64];
    std::snprintf(command, sizeof command, "%s %lld\r\n", verb, index + 1LL);
    return Pop3Command(s, command, response);
}

}  // namespace

extern "C" INET_API int InetPop3Open(const char *server, const char *user, const char *password, int *handle) {
    return RunExport([&]() -> int {
        if (!server || !*server || !user || !password || !handle || HasLineBreak(user) || HasLineBreak(password))
            return InetErrInvalidParameter;
        SlotReservation reservation;
        int slot = reservation.Reserve(Pop3Gates, Pop3SlotCursor, kPop3Slots, InetErrTooManyConnections,
                                       [](int i) { return Pop3ConnectionTable[i].inUse != 0; });
        if (slot < 0) return slot;
        ws::Socket s;
        int result = ConnectToServer(server, kPop3Port, 0, &s);
        if (result != InetSuccess) return result;
        result = LogIn(s, user, password);
        if (result != InetSuccess) {
            sock::closesocket(s);
            return result == kPop3OutOfStep ? InetErrSocket : result;
        }
        Pop3Connection &session = Pop3ConnectionTable[slot];
        reservation.Publish([&] {
            session.socket = s;
            session.inUse = 1;
            ResourceAcquire(&session, "Internet library", "POP3 connection to '%s'", server);
        });
        *handle = slot;
        return InetSuccess;
    });
}

extern "C" INET_API int InetPop3Close(int handle) {
    return RunExport([&]() -> int {
        SessionHold hold;
        if (int check = Pop3EnterSession(hold, handle)) return check;
        Pop3Connection *session = &Pop3ConnectionTable[handle];
        int result = Pop3SessionResult(session, Pop3Command(session->socket, kQuit));
        if (!session->inUse) return result;
        // A broken connection can never send QUIT: the session ends with it. A time-out, a refusal
        // or a lack of memory keeps the session, and close may be called again.
        if (result != InetSuccess && result != InetErrSocket) return result;
        Pop3ReleaseSession(*session);
        return result;
    });
}

extern "C" INET_API int InetPop3GetNumMessages(int handle, int *count) {
    return RunExport([&]() -> int {
        if (!count) return InetErrInvalidParameter;
        SessionHold hold;
        if (int check = Pop3EnterSession(hold, handle)) return check;
        Pop3Connection *session = &Pop3ConnectionTable[handle];
        char *reply;
        int result = Pop3SessionResult(session, Pop3Command(session->socket, "STAT\r\n", &reply));
        if (result != InetSuccess) return result;
        if (std::strncmp(reply, "+OK ", 4) == 0) {
            *count = ReadNumber(reply + 4);  // the mailbox size after it is not used
        } else {
            result = InetErrPop3Server;
        }
        std::free(reply);
        return result;
    });
}

extern "C" INET_API int InetPop3GetMessageSize(int handle, int index, int *size) {
    return RunExport([&]() -> int {
        if (index < 0 || !size) return InetErrInvalidParameter;
        SessionHold hold;
        if (int check = Pop3EnterSession(hold, handle)) return check;
        Pop3Connection *session = &Pop3ConnectionTable[handle];
        *size = 0;
        char *reply;
        int result = Pop3SessionResult(session, MessageCommand(session->socket, "LIST", index, &reply));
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
    return RunExport([&]() -> int {
        if (index < 0) return InetErrInvalidParameter;
        SessionHold hold;
        if (int check = Pop3EnterSession(hold, handle)) return check;
        Pop3Connection *session = &Pop3ConnectionTable[handle];
        return Pop3SessionResult(session, MessageCommand(session->socket, "DELE", index));
    });
}

void SendQuitToAllPop3Sessions(uint32_t start, int boundMs) {
    for (int handle = 0; handle < kPop3Slots; ++handle) {
        QuitSentAtUnload[handle] = false;
        SessionHold hold;
        if (!HoldForUnload(hold, handle, start, boundMs)) continue;
        Pop3Connection &session = Pop3ConnectionTable[handle];
        // Its answer is awaited after every session's QUIT has gone out; a session that cannot
        // send it ends at once.
        if (SendAll(session.socket, kQuit, sizeof kQuit - 1, RemainingMs(start, boundMs)) < 0) {
            Pop3ReleaseSession(session);
        } else {
            QuitSentAtUnload[handle] = true;
        }
    }
}

void CloseAllPop3Sessions(uint32_t start, int boundMs) {
    for (int handle = 0; handle < kPop3Slots; ++handle) {
        SessionHold hold;
        if (!HoldForUnload(hold, handle, start, boundMs)) continue;
        Pop3Connection &session = Pop3ConnectionTable[handle];
        if (QuitSentAtUnload[handle]) {
            char *answer = nullptr;
            Pop3ReadResponse(session.socket, "\r\n", &answer, nullptr, RemainingMs(start, boundMs));
            std::free(answer);
        }
        Pop3ReleaseSession(session);
    }
}
