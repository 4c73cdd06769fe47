// The one receive loop of the Telnet client: Telnet commands apart from data, every option refused.
#pragma once

#include <cstddef>

#include "platform/wsock_abi.h"

// What reaching the limit does to a call with a pattern: ends it, or storing stops there and the
// call goes on until the pattern or the time-out ends it (a pattern straddling that point is found).
enum class WhenFull { Ends, StoreNoMore };

// Takes data off the connection until limit data bytes have come (0: no limit), pattern has
// arrived as the latest data bytes of this call (null: no matching), or the time-out has run out
// (-1: none; it limits the whole call). Never takes a byte off the connection past the one that
// ends the call. Data bytes go to buffer (may be null), a zero byte stored as a line feed, at most
// bufferSize of them (a full buffer acts as the limit); a NUL follows them when it fits. *count
// (may be null) gets the number of data bytes stored, or taken when no buffer is given.
// 0, InetErrInvalidParameter, InetErrOutOfMemory (no room for the match window), InetErrTimeout or
// InetErrSocket (closed, failed, or an answer that could not be sent).
int TelnetReceive(ws::Socket s, char *buffer, size_t bufferSize, size_t limit, const char *pattern, int timeoutMs,
                  size_t *count, WhenFull whenFull = WhenFull::Ends);
