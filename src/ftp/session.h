// The FTP session table and what every FTP export shares: the checks, sending a command line,
// reading a reply and mapping its code, releasing a session.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "core/library.h"
#include "core/sessions.h"
#include "core/text.h"
#include "platform/wsock_abi.h"

struct FtpConnection {
    int inUse;
    ws::Socket control;
    ws::Socket listener;  // active mode: waits for the server's data connection
    ws::Socket data;
    int dataPort;         // active: the listener's port; passive: the server's data port; -1: none
    char *listing;        // the data a directory listing read, during that call only
    int listingLength;
    int timeoutMs;
    char passiveAddress[256];  // the address text of the last 227 reply (not connected to)
    int passiveMode;
    uint32_t peerAddress;      // the control connection's peer, network byte order
    int pendingReplies;        // commands sent whose final reply has not been read yet
};

constexpr int kFtpSlotCount = 100;
extern FtpConnection FtpConnectionTable[kFtpSlotCount];
extern int FtpSlotCursor;
extern SessionGate FtpGates[kFtpSlotCount];
// Set while InetFTPCommand runs a data callback on this thread: the state is the thread's own, so
// only the callback itself meets it.
extern constinit thread_local int FtpInCallback;

// Runs an FTP export's body; refused with InetErrInFtpCallback on the thread of a running data
// callback. The body holds the session it works on (FtpEnterSession), not InetLibraryLock.
template <class Body>
int RunFtpExport(Body &&body) noexcept {
    return RunExport([&]() -> int {
        if (FtpInCallback) return InetErrInFtpCallback;
        return body();
    });
}

inline bool FtpHandleInRange(int handle) { return static_cast<unsigned>(handle) < kFtpSlotCount; }
inline FtpConnection &FtpSession(int handle) { return FtpConnectionTable[handle]; }
// InetErrInvalidFtpHandle for a free slot, else 0 (the handle must be in range). For a session the
// call already holds.
inline int FtpCheckInUse(int handle) { return FtpSession(handle).inUse ? 0 : InetErrInvalidFtpHandle; }
// Waits, within the session's time-out, for another thread's call on the session of an in-range
// handle to end, and holds the session for this call: 0, InetErrInvalidFtpHandle (a free slot, or
// the session ended meanwhile), InetErrTimeout.
int FtpEnterSession(SessionHold &hold, int handle);

// Closes a socket that is open and marks it closed.
void FtpCloseSocket(ws::Socket &s);

// A name argument of a command: not null, not empty, no CR or LF.
inline bool FtpValidName(const char *name) { return name && *name && !HasLineBreak(name); }

// Sends verb, argument and CR LF (the argument may be null) in one piece, without a length limit.
// 0 or InetErrSocket.
int FtpSendLine(ws::Socket s, const char *verb, const char *argument, int timeoutMs);
// The same on the session's control connection, once the replies the session still owes have been
// read (FtpSettleReplies); the command's own reply is owed from then on. 0, InetErrSocket, or
// InetErrFtpConnectionLost with the session released.
int FtpSendCommand(int handle, const char *verb, const char *argument = nullptr);

// Reads one reply on the session's control connection (ReadReply, or ReadReplyText when owned is
// given); a final one (not 1xx) pays a reply the session owes.
int FtpReadReply(int handle, int timeoutMs, char *text = nullptr, size_t textSize = 0, char **owned = nullptr);
// Reads the replies the session still owes, each within its time-out, so that the next reply is the
// next command's. 0, or InetErrFtpConnectionLost when one cannot be read: the session is released.
int FtpSettleReplies(int handle);

// How a reply code maps to a result: kFtpGoOn for the codes that let the caller go on.
// InetErrFtpConnectionLost releases the session.
constexpr int kFtpGoOn = 1;
struct FtpReplyRule {
    int code;
    int result;
};
struct FtpReplyMap {
    std::initializer_list<FtpReplyRule> rules;
    int otherwise;
};
// Maps a result of ReadReply: a negative one is returned as it is.
int FtpMapReply(int handle, int reply, const FtpReplyMap &map);
// Reads one reply on the control connection and maps it.
int FtpReadMapped(int handle, const FtpReplyMap &map);
// Sends one command and maps its reply: kFtpGoOn or an error.
int FtpExchange(int handle, const char *verb, const char *argument, const FtpReplyMap &map);

// Closes the session's sockets, frees its slot and withdraws its registration with the tracker.
void FtpReleaseSession(int handle);
int FtpReadPassiveDefault(uint32_t *value);
// The close-all at unload, in two steps within one bound for all sessions (from start): QUIT goes
// out on every open session, then the answers are awaited and the sessions released.
void SendQuitToAllFtpSessions(uint32_t start, int boundMs);
void CloseAllFtpSessions(uint32_t start, int boundMs);
