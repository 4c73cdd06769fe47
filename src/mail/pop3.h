// The POP3 client's internals: the session table, the two transfer operations every command uses,
// and the message split and header field search behind the message exports.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/blocks.h"
#include "core/sessions.h"
#include "inetcall.h"
#include "net/link.h"
#include "platform/wsock_abi.h"

constexpr int kPop3Slots = 100;
constexpr int kPop3TimeoutMs = 180000;  // without progress, for every send and every receive
constexpr uint16_t kPop3Port = 110;
constexpr uint16_t kPop3TlsPort = 995;  // TLS from the first byte

// What every transfer of a session goes through: its connection (plain, or TLS over it), the
// time-out of each of its waits, and the caller's trace of the lines that cross it.
struct Pop3Channel {
    Link link;
    int timeoutMs = kPop3TimeoutMs;
    InetTraceCallback trace = nullptr;
    void *traceContext = nullptr;
};

struct Pop3Connection {
    bool inUse;
    Pop3Channel channel;  // connected, non-blocking; meaningful only while in use
};

extern SessionTable<Pop3Connection, kPop3Slots> Pop3Sessions;
inline Pop3Connection (&Pop3ConnectionTable)[kPop3Slots] = Pop3Sessions.records;
inline SessionGate (&Pop3Gates)[kPop3Slots] = Pop3Sessions.gates;
inline int &Pop3SlotCursor = Pop3Sessions.cursor;

// The open session that handle names, or null (out of range, or its slot is free). For a session
// the call holds.
inline Pop3Connection *Pop3Session(int handle) { return Pop3Sessions.Find(handle); }
// Waits, within the session's time-out, for another thread's call on the session to end, and holds
// it for this call: 0, InetErrInvalidParameter (out of range, a free slot, or the session ended
// meanwhile) or InetErrTimeout.
int Pop3EnterSession(SessionHold &hold, int handle);
// Ends the session's connection (its TLS with close_notify, the wait for the server's bounded by
// closeBoundMs), then frees its slot and withdraws its registration with the tracker under the
// library lock; a call that waited for the session finds it ended.
void Pop3ReleaseSession(Pop3Connection &session, int closeBoundMs = kLinkCloseBoundMs);
// The close-all at unload, in two steps within one bound for all sessions (from start): QUIT goes
// out on every open session, then the answers are awaited and the sessions released. A session
// that another thread keeps busy past the bound is left as it is.
void SendQuitToAllPop3Sessions(uint32_t start, int boundMs);
void CloseAllPop3Sessions(uint32_t start, int boundMs);

// Sends the whole text and traces it as one line (shown in its place when given: a command with
// its secret masked). 0, InetErrInvalidParameter (longer than 2147483647 bytes), InetErrTimeout or
// InetErrSocket, the reason in the error detail. The socket form: a plain connection with the
// classic time-out.
int Pop3SendString(const Pop3Channel &channel, const char *text, const char *shown = nullptr);
int Pop3SendString(ws::Socket s, const char *text);

// Pop3ReadResponse's result when a status line over 1 MiB could not be read to its end: the
// connection is out of step for good. It never leaves the POP3 code: Pop3SessionResult turns it
// into InetErrSocket and ends the session.
constexpr int kPop3OutOfStep = -1000;

// Reads one response up to and including terminator ("\r\n" for a status line, "\r\n.\r\n" for a
// message) and stores it, NUL-terminated, in *response (a block for std::free; its length in
// *length when given). Takes nothing off the connection past the terminator. A response that
// starts with "-ERR" is read to the end of its line and gives InetErrPop3Server; one that cannot
// be stored for lack of memory, and a status line over 1 MiB, are still read to their terminator
// and give InetErrOutOfMemory. 0, InetErrOutOfMemory, InetErrTimeout, InetErrSocket,
// InetErrPop3Server or kPop3OutOfStep; *response is null on failure, and the error detail holds the
// server's refusal or the reason. The status line (the first) is traced. The channel's time-out
// limits the time without progress; the socket form: a plain connection, timeoutMs.
int Pop3ReadResponse(const Pop3Channel &channel, const char *terminator, char **response, size_t *length = nullptr);
int Pop3ReadResponse(ws::Socket s, const char *terminator, char **response, size_t *length = nullptr,
                     int timeoutMs = kPop3TimeoutMs);

// The result of a command on an open session as its export gives it: kPop3OutOfStep ends the
// session (socket closed, slot freed, registration withdrawn) and becomes InetErrSocket; any other
// result is returned unchanged.
int Pop3SessionResult(Pop3Connection *session, int result);

// Sends command and reads its one-line response, which is freed unless response is given. A
// failure's detail names the command (shown in its place when given) before the reason.
int Pop3Command(const Pop3Channel &channel, const char *command, char **response = nullptr,
                const char *shown = nullptr);

// Takes over a whole RETR or TOP response as Pop3ReadResponse delivers it (status line, message
// lines with their leading periods doubled, terminator line) and splits its message text at the
// first empty line into the header block and the body, with the doubled periods undone. The body
// is built in place and the response block itself becomes it when body is given; otherwise the
// response is freed. header and body may each be null. 0, InetErrOutOfMemory or InetErrPop3Parse
// (no empty line, or no terminator); on failure nothing is left allocated and the given outputs
// hold null. Blocks are not registered.
int Pop3SplitMessage(char *response, size_t length, TrackedText *header, TrackedText *body);

// The value of the first field called name (compared without regard to case) in a header block:
// the rest of its line and of every continuation line (one that starts with white space), the line
// breaks dropped, at most 2047 bytes. 0 with *value untouched when the field is absent; 0 with a
// new block (not registered) in *value when found; InetErrOutOfMemory.
int Pop3FindHeaderField(const char *header, const char *name, char **value);
