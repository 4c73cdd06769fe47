// Time-out arithmetic on the 32-bit tick, and the one readiness wait that every socket loop uses.
#pragma once

#include <cstdint>

#include "platform/wsock_abi.h"

// Milliseconds since an earlier tick, modulo 2^32 (one wrap in between is harmless).
uint32_t ElapsedMs(uint32_t start);

// The current tick, as the time-outs read it.
uint32_t TickNow();

// What is left of a time-out of timeoutMs since start, from one reading of the tick; 0 once it has
// run out. Never more than timeoutMs.
int RemainingMs(uint32_t start, int timeoutMs);

// True when a time-out of timeoutMs has run out since start (always for 0 or less).
bool TimedOut(uint32_t start, int timeoutMs);

// Connect: a connect under way has ended, either way (write or except set: Winsock reports a
// failed connect only in the except set).
enum class Readiness { Read, Write, Connect };

// Called after a socket call reported would-block. False when the time-out has run out since
// start; otherwise blocks in select for at most the time that remains and returns true, and the
// caller repeats its call. Results are as if the call had been retried at once, without the spin.
// Under an export's watch (core/watch.h) the time is waited in slices of kWatchSliceMs, each
// followed by a look at the session's cancel flag and the idle hook; false as soon as either stops
// the call (WaitFailure then tells the caller which).
bool WaitForSocket(ws::Socket s, Readiness what, uint32_t start, int timeoutMs);

// The same over up to ws::kFdSetSize sockets at once (the connects of one open racing): ready[i]
// tells which are ready. False as WaitForSocket; true with none ready when time remains but the
// wait ended early (a signal), so the caller looks again.
bool WaitForSockets(const ws::Socket *sockets, int count, Readiness what, uint32_t start, int timeoutMs, bool *ready);

// What a loop whose WaitForSocket gave false returns: InetErrCancelled when the export's watch
// stopped the wait, InetErrTimeout when its time ran out.
int WaitFailure();
