// The TCP primitives of the line-oriented clients: connect, send within a time-out, read one
// numeric reply (FTP/SMTP style), and a single receive. Sends and replies run over a Link (a plain
// socket or TLS over it); the socket forms are the same calls over a plain link.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/wsock_abi.h"

struct Link;

// The first IPv4 address of host (dotted or a name), in network byte order; false when there is none.
bool ResolveFirstAddress(const char *host, uint32_t *address);

// Opens a connection to host (dotted IPv4 or a name; only its first address is tried) and leaves
// the socket non-blocking. localPort 0 binds nothing. 0 or InetErrSocket.
int ConnectToServer(const char *host, uint16_t port, uint16_t localPort, ws::Socket *socketOut);

// Sends the whole buffer; the time-out limits the time without progress. The number of bytes sent,
// InetErrTimeout or InetErrSocket.
int SendAll(ws::Socket s, const char *data, size_t length, int timeoutMs);
int SendAll(const Link &link, const char *data, size_t length, int timeoutMs);

// Reads one reply, single- or multi-line, and returns its code; takes nothing off the connection
// past the end of the reply's final line. The text (all lines with their CR LF) is copied into text
// when given. InetErrOutOfMemory, InetErrTimeout or InetErrSocket on failure.
int ReadReply(ws::Socket s, int timeoutMs, char *text, size_t textSize);
int ReadReply(const Link &link, int timeoutMs, char *text, size_t textSize);

// As ReadReply, handing the reader's own block with the whole text (ended by a NUL) to *text on
// success, for the caller to free with std::free; null on failure. With wholeBound the time-out
// bounds the whole reply, however its bytes trickle in (a close that must end soon).
int ReadReplyText(ws::Socket s, int timeoutMs, char **text);
int ReadReplyText(const Link &link, int timeoutMs, char **text, bool wholeBound = false);

// One receive, its result unchanged.
int RecvSome(ws::Socket s, char *buffer, int length);

// A reply longer than this is refused as if memory had run out.
constexpr size_t kMaxReplyBytes = size_t(1) << 20;
