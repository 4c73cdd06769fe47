// The options of an extension call, read from the caller's InetOptions as far as its size reaches,
// and the one rule by which every versioned block of the interface is read.
#pragma once

#include <cstddef>
#include <cstring>
#include <type_traits>

#include "inetcall.h"

constexpr int kDefaultTimeoutMs = 180000;

// The caller's options as this library's version of InetOptions holds them: a field past the
// caller's size reads as zero, a time-out of 0 as the default. A new field of InetOptions is here
// with nothing more to write.
struct ConnectOptions : InetOptions {
    ConnectOptions() : InetOptions{} { timeoutMs = kDefaultTimeoutMs; }

    bool Verify() const { return (tlsFlags & InetTlsNoVerifyUnsafe) == 0; }
};

// The size of the first version of InetOptions: a caller's size below it is refused.
constexpr size_t kInetOptionsFirstSize = offsetof(InetOptions, traceContext) + sizeof(void *);

// Reads a caller's block whose first field is its size in bytes (InetOptions, InetMail), given
// the end of each version's last field, oldest first. Every version that the size holds whole is
// copied into a zeroed block of this library's version: a field past the caller's size reads as
// zero, and a size that ends inside a version holds only the versions before it. False, with
// *out zeroed, for a null block or a size below the first version's.
template <class Block, size_t Versions>
bool ReadVersioned(const Block *caller, const size_t (&versionEnds)[Versions], Block *out) {
    static_assert(std::is_trivially_copyable_v<Block>, "a block of the C interface");
    *out = Block{};
    if (!caller || caller->size < versionEnds[0]) return false;
    size_t reach = 0;
    for (size_t end : versionEnds)
        if (caller->size >= end) reach = end;
    std::memcpy(static_cast<void *>(out), caller, reach);
    return true;
}

// Fills *out from options (null: all defaults). InetErrInvalidParameter, with the detail naming
// the field ("options: ..."), for a size below the first version's, a port outside 0..65535, a
// negative time-out, an unknown TLS mode, flag or family.
int ReadOptions(const InetOptions *options, ConnectOptions *out);

// Hands one control line (without its line end) to the caller's trace callback, if any. The
// caller masks what is secret before.
void TraceLine(const ConnectOptions &options, int direction, const char *line, size_t length);
