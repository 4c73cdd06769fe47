// The TCP primitives of the line-oriented clients: connect, read one numeric reply (FTP/SMTP style)
// through the line engine (net/lines.h, which also sends), and a single receive. Replies are read
// over a Link (a plain socket or TLS over it); the socket forms are the same calls over a plain link.
#pragma once

#include <cstddef>
#include <cstdint>

#include "net/lines.h"
#include "platform/wsock_abi.h"

struct Link;

// The first IPv4 address of host (dotted or a name), in network byte order; false when there is none.
bool ResolveFirstAddress(const char *host, uint32_t *address);

// Opens a connection to host (dotted IPv4 or a name; only its first address is tried) and leaves
// the socket non-blocking. localPort 0 binds nothing. 0 or InetErrSocket.
int ConnectToServer(const char *host, uint16_t port, uint16_t localPort, ws::Socket *socketOut);

// Reads one reply, single- or multi-line (the engine's NumericReplyEnd), and returns its code;
// takes nothing off the connection past the end of the reply's final line. The text (all lines with their CR LF) is copied into text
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
