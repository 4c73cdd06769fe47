// The Telnet session table and the pieces every Telnet export shares: the handle check, the send
// loop and the wait.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/sessions.h"
#include "platform/wsock_abi.h"
#include "socket/wait.h"

// One session's slot: a connected, non-blocking TCP socket and nothing else. The library keeps no
// Telnet state between calls; what a call does not take off the connection stays in the socket.
struct TelnetConnection {
    bool inUse;
    ws::Socket socket;
};

constexpr int kTelnetSlots = 1024;
extern SessionTable<TelnetConnection, kTelnetSlots> TelnetSessions;
inline TelnetConnection (&TelnetConnectionTable)[kTelnetSlots] = TelnetSessions.records;
inline SessionGate (&TelnetGates)[kTelnetSlots] = TelnetSessions.gates;
inline int &TelnetSlotCursor = TelnetSessions.cursor;

// The handle check, then a wait of at most waitMs (-1: no limit) for another thread's call on the
// session to end, holding the session for this call: 0; InetErrInvalidParameter outside 0 to 1023
// (compared unsigned); InetErrInvalidTelnetHandle for a free slot or a session that ended
// meanwhile; InetErrTimeout when the session stayed busy, which each call reports as its own
// time-out running out with nothing moved. argumentsValid tells whether the call's other checks,
// which come after the handle's, pass: a busy session is reported only to a call that would run.
int TelnetEnterSession(SessionHold &hold, int handle, int waitMs, bool argumentsValid);

// Sends length bytes of data, then lineTerminator (when not null) with no time-out test in between;
// a line and its terminator that fit in 4 KiB go out in one send.
// The time-out limits the whole call (-1: none; 0 or below has run out at the first test). Bytes
// go out as given. *bytesWritten (when given) counts every byte accepted. 0, InetErrInvalidParameter
// (data null), InetErrTimeout or InetErrSocket.
int TelnetSend(ws::Socket s, const char *data, const char *lineTerminator, size_t length, int timeoutMs,
               uint64_t *bytesWritten);

// The readiness wait for the Telnet loops, whose time-outs limit the whole call; -1 has no limit.
// False when the time has run out.
bool TelnetWait(ws::Socket s, Readiness what, uint32_t start, int timeoutMs);

// Whether a Telnet time-out started at start has run out (never for -1).
inline bool TelnetTimedOut(uint32_t start, int timeoutMs) { return timeoutMs != -1 && TimedOut(start, timeoutMs); }
