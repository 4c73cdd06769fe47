// The options of an extension call, read from the caller's InetOptions as far as its size reaches.
#pragma once

#include <cstddef>

#include "inetcall.h"

constexpr int kDefaultTimeoutMs = 180000;

struct ConnectOptions {
    int port = 0;  // 0: the protocol's default for the TLS mode
    int timeoutMs = kDefaultTimeoutMs;
    int tls = InetTlsNone;
    int tlsFlags = 0;
    const char *caFile = nullptr;
    const char *serverName = nullptr;
    int family = 0;
    InetTraceCallback trace = nullptr;
    void *traceContext = nullptr;
    int ftpFlags = 0;

    bool Verify() const { return (tlsFlags & InetTlsNoVerifyUnsafe) == 0; }
};

// The size of the first version of InetOptions: a caller's size below it is refused.
constexpr size_t kInetOptionsFirstSize = offsetof(InetOptions, traceContext) + sizeof(void *);

// Fills *out from options (null: all defaults). InetErrInvalidParameter for a size below the first
// version's, a port outside 0..65535, a negative time-out, an unknown TLS mode, flag or family.
int ReadOptions(const InetOptions *options, ConnectOptions *out);

// Hands one control line (without its line end) to the caller's trace callback, if any. The
// caller masks what is secret before.
void TraceLine(const ConnectOptions &options, int direction, const char *line, size_t length);
