// The FTP session table and what every FTP export shares: the checks, sending a command line,
// reading a reply and mapping its code, releasing a session.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "core/detail.h"
#include "core/library.h"
#include "core/sessions.h"
#include "core/text.h"
#include "net/address.h"
#include "net/lines.h"
#include "net/link.h"
#include "net/proxy.h"
#include "platform/wsock_abi.h"

struct FtpConnection {
    bool inUse;
    Link control;         // the plain socket, or TLS over it (InetFTPOpen)
    ws::Socket listener;  // active mode: waits for the server's data connection
    Link data;
    int dataPort;         // active: the listener's port; passive: the server's data port; -1: none
    char *listing;        // the data a directory listing read, during that call only
    int listingLength;
    int timeoutMs;
    char passiveAddress[256];  // the address text of the last 227 reply (not connected to)
    int passiveMode;
    NetAddress peer;           // the control connection's peer (its port the control port)
    int pendingReplies;        // commands sent whose final reply has not been read yet
    std::string lastCommand;   // the last command sent (PASS masked): whose reply a session may owe
    // Sessions of InetFTPOpen: TLS on the data connections (PROT P), how the server is verified,
    // and the caller's trace of the control lines.
    bool protectData;
    bool verify;
    std::string serverName;
    Proxy proxy;               // InetFTPOpen's proxy: the data connections go through it to host
    std::string host;          // the control connection's host as given (the name a proxy resolves)
    std::string caFile;
    InetTraceCallback trace;
    void *traceContext;
    bool dataCut;  // the data stream ended without the TLS close: only its known size proves it whole
    bool watchReply;  // the data waits watch the control connection for the transfer's final reply
    bool serverClosing;  // a 421 came after the data: the server closes the control connection
    int earlyReply;   // a final reply that came while the data was still awaited (0: none): a positive
                      // one is held for the end of the data, any other ended the transfer
    int64_t dataBytes;     // the bytes received on the current data connection
    int64_t dataExpected;  // the bytes it carries when whole, known beforehand; -1: not known
    bool extendedPassive;  // InetFTPOpen sessions: EPSV first in passive mode
    bool epsvRefused;      // the server refused EPSV once: PASV from then on
    bool trustPasvAddress; // InetFtpTrustPasvAddress: a 227 reply's address may be connected to
    bool featuresRead;     // FEAT was asked on this session (once)
    bool featuresListed;   // and the server listed its features
    std::string features;  // the listed features, each "\nNAME ARGUMENTS", in capitals
};

constexpr int kFtpSlotCount = 100;
extern SessionTable<FtpConnection, kFtpSlotCount> FtpSessions;
inline FtpConnection (&FtpConnectionTable)[kFtpSlotCount] = FtpSessions.records;
inline SessionGate (&FtpGates)[kFtpSlotCount] = FtpSessions.gates;
inline int &FtpSlotCursor = FtpSessions.cursor;
// Set while InetFTPCommand runs a data callback on this thread: the state is the thread's own, so
// only the callback itself meets it.
extern constinit thread_local int FtpInCallback;

// What stopped the calling thread's cancelled call, as its detail says it.
const char *FtpCancelledBy();

// What the calling thread's FTP call has sent last (PASS masked) and the server's last reply to it,
// each as one line, for the detail of a failure; both start empty with each FTP export.
void FtpBeginCall();
// A failure that left no detail: the last command of the call and what broke after it.
void FtpTellFailure(int result);
// The detail of a reply that failed: the last command and the reply, or what the reader's negative
// result means.
void FtpTellReplyFailure(int reply);

// Runs an FTP export's body (call names it in the detail of a failure that has no better one);
// refused with InetErrInFtpCallback on the thread of a running data callback. The body holds the
// session it works on (FtpEnterSession), not InetLibraryLock.
template <class Body>
int RunFtpExport(const char *call, Body &&body) noexcept {
    return RunTellingExport(call, [&]() -> int {
        if (FtpInCallback) {
            SetErrorDetail("%s: not allowed inside the data callback of InetFTPCommand", call);
            return InetErrInFtpCallback;
        }
        FtpBeginCall();
        int result = body();
        if (result < 0) FtpTellFailure(result);
        return result;
    });
}

inline bool FtpHandleInRange(int handle) { return FtpSessions.InRange(handle); }
inline FtpConnection &FtpSession(int handle) { return FtpSessions[handle]; }
// InetErrInvalidFtpHandle for a free slot, else 0 (the handle must be in range). For a session the
// call already holds.
inline int FtpCheckInUse(int handle) { return FtpSessions.InUse(handle) ? 0 : InetErrInvalidFtpHandle; }
// Waits, within the session's time-out, for another thread's call on the session of an in-range
// handle to end, and holds the session for this call: 0, InetErrInvalidFtpHandle (a free slot, or
// the session ended meanwhile), InetErrTimeout.
int FtpEnterSession(SessionHold &hold, int handle);

// Closes a socket that is open and marks it closed.
void FtpCloseSocket(ws::Socket &s);

// A name argument of a command: not null, not empty, no CR or LF.
inline bool FtpValidName(const char *name) { return name && *name && !HasLineBreak(name); }

// Sends verb, argument and CR LF (the argument may be null) in one piece, without a length limit,
// handing the line to the trace (PASS's argument masked); the line's block is wiped afterwards.
// 0, InetErrOutOfMemory or InetErrSocket.
int FtpSendLine(const Link &link, const char *verb, const char *argument, int timeoutMs,
                InetTraceCallback trace = nullptr, void *traceContext = nullptr);
// A reply text as one line for the detail: its line ends as spaces, the last one dropped.
std::string FtpOneLine(const char *text);
// The same on the session's control connection, once the replies the session still owes have been
// read (FtpSettleReplies); the command's own reply is owed from then on. 0, InetErrOutOfMemory,
// InetErrSocket, InetErrFtpConnectionLost with the session released (also, with nothing sent, once
// the server announced with a 421 after the data that it closes the session), or InetErrCancelled
// (nothing sent) once the call has been cancelled.
int FtpSendCommand(int handle, const char *verb, const char *argument = nullptr);

// Reads one reply on the session's control connection through the line engine (traced), its text
// into text or handed over in *owned when given; a final one (not 1xx) pays a reply the session owes. The reply is kept for the detail of
// a failure that FtpMapReply finds in it.
// With wholeBound, timeoutMs bounds the whole reply rather than the time without progress.
int FtpReadReply(int handle, int timeoutMs, char *text = nullptr, size_t textSize = 0, char **owned = nullptr,
                 bool wholeBound = false);
// Reads the replies the session still owes, each within its time-out (all within boundMs when it is
// not negative), so that the next reply is the next command's. 0, or InetErrFtpConnectionLost when
// one cannot be read: the session is released.
int FtpSettleReplies(int handle, int boundMs = -1);

// How a reply code maps to a result: kFtpGoOn for the codes that let the caller go on.
// InetErrFtpConnectionLost releases the session.
constexpr int kFtpGoOn = 1;
constexpr int kFtpAskPassword = 2;  // a USER reply that asks for PASS
struct FtpReplyRule {
    int code;
    int result;
};
// 421 (RFC 959: the service is closing the control connection), in every command's map.
inline constexpr FtpReplyRule kLost{421, InetErrFtpConnectionLost};
struct FtpReplyMap {
    std::initializer_list<FtpReplyRule> rules;
    int otherwise;
};
// Maps a result of ReadReply: a negative one is returned as it is. A failure puts the command and
// the server's reply (or what broke) in the error detail.
int FtpMapReply(int handle, int reply, const FtpReplyMap &map);
// Reads one reply on the control connection and maps it; its whole text into *text when given.
int FtpReadMapped(int handle, const FtpReplyMap &map, std::string *text = nullptr);
// Sends one command and maps its reply: kFtpGoOn or an error, told in the error detail.
int FtpExchange(int handle, const char *verb, const char *argument, const FtpReplyMap &map);
// FtpExchange with the reply's text into *text (may be null).
int FtpAsk(int handle, const char *verb, const char *argument, const FtpReplyMap &map, std::string *text);

// A control connection on its way to a session (the logins): commands and replies, traced, each
// failure told in the calling thread's error detail.
struct FtpDialogue {
    Link &link;
    int timeoutMs;
    InetTraceCallback trace = nullptr;
    void *traceContext = nullptr;
    // Reads one reply (the greeting) and maps it (a negative result of the reader as it is); what
    // names it in the detail of a failure.
    int Read(const FtpReplyMap &map, const char *what);
    // Sends one command and reads its reply in the line engine's one step, mapped as Read maps it;
    // a line that did not go out is InetErrOutOfMemory or InetErrSocket.
    int Ask(const char *verb, const char *argument, const FtpReplyMap &map, const char *what);

private:
    LineChannel Channel() const;
    int Unsent(int sent, const char *verb, const char *argument);
    int Mapped(int reply, char *text, const FtpReplyMap &map, const char *what);
};
// USER, then PASS when the USER map gives kFtpAskPassword: kFtpGoOn once logged in, else the maps'
// results.
int FtpLogInUser(FtpDialogue &dialogue, const char *user, const char *password, const FtpReplyMap &userReply,
                 const FtpReplyMap &passReply);
// The dotted address that a control connection goes to (resolved once: passive data connections go
// to this very peer). InetErrFtpConnect when the name has no address.
int FtpResolvePeer(const char *host, uint32_t *peer, char *dotted, size_t size);
// The record of a new session on a logged-in control connection, in the passive mode of the
// default, for the open to publish in its slot.
FtpConnection FtpNewSession(Link control, const NetAddress &peer, int timeoutMs);
// The host text of a login split into the name and the port (0 when none is given; -1 for a port
// outside 1..65535).
int FtpSplitHost(const char *host, std::string *name);

// Closes the session's sockets, frees its slot and withdraws its registration with the tracker.
void FtpReleaseSession(int handle);
int FtpReadPassiveDefault(uint32_t *value);
// The close-all at unload, in two steps within one bound for all sessions (from start): QUIT goes
// out on every open session, then the answers are awaited and the sessions released.
void SendQuitToAllFtpSessions(uint32_t start, int boundMs);
void CloseAllFtpSessions(uint32_t start, int boundMs);
