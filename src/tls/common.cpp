// What the two TLS providers share: the names and the floor of protocol versions, the reading of a
// server's hello, the CA file's bytes, and the check an open makes before it connects.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/detail.h"
#include "core/system.h"
#include "inetcall.h"
#include "tls/tls.h"

namespace {

// A CA bundle larger than this is not one (the system's whole store is some 200 KB).
constexpr size_t kMaxCaFile = size_t(16) << 20;

// The system's words for the error of the last C library call.
const char *SystemReason(const char *otherwise) { return errno ? std::strerror(errno) : otherwise; }

}  // namespace

const char *TlsVersionName(int version, char *scratch, size_t size) {
    switch (version) {
    case 0x0002: return "SSL 2.0";
    case 0x0300: return "SSL 3.0";
    case 0x0301: return "TLS 1.0";
    case 0x0302: return "TLS 1.1";
    case 0x0303: return "TLS 1.2";
    case 0x0304: return "TLS 1.3";
    default:
        std::snprintf(scratch, size, "version 0x%04X", static_cast<unsigned>(version) & 0xFFFF);
        return scratch;
    }
}

int ServerHelloVersion(const unsigned char *message, size_t length) {
    // ServerHello (type 2): a three-byte length, then the version (RFC 5246 7.4.1.3).
    constexpr unsigned char kServerHello = 2;
    if (length < 6 || message[0] != kServerHello) return 0;
    return message[4] << 8 | message[5];
}

int RefuseOldVersion(const char *peer, int version) {
    char scratch[24];
    SetErrorDetail("TLS handshake with %s: the server chose %s, and TLS 1.2 is the least version accepted", peer,
                   TlsVersionName(version, scratch, sizeof scratch));
    return InetErrTlsHandshake;
}

int RefuseNoCommonVersion(const char *peer) {
    SetErrorDetail("TLS handshake with %s: the server offers no version from TLS 1.2 on (it answered the hello with "
                   "a protocol_version alert), and TLS 1.2 is the least version accepted",
                   peer);
    return InetErrTlsHandshake;
}

int RefuseWithoutNames(const char *peer) {
    SetErrorDetail("certificate of %s: it names no server among its subject alternative names (no DNS name, no IP "
                   "address), and its subject's CN is not taken as a name",
                   peer);
    return InetErrCertExpired;
}

int ReadCaFile(const char *path, char **data, size_t *size) {
    *data = nullptr;
    *size = 0;
    errno = 0;
    std::FILE *file = std::fopen(path, "rb");
    if (!file) {
        SetErrorDetail("CA file %s: %s", path, SystemReason("it cannot be opened"));
        return InetErrCaFile;
    }
    size_t room = 0, used = 0;
    char *bytes = nullptr;
    int result = InetSuccess;
    for (;;) {
        if (used + 1 >= room) {  // room for one more byte and the terminating zero
            if (room > kMaxCaFile) {
                SetErrorDetail("CA file %s: larger than %u MiB", path, unsigned(kMaxCaFile >> 20));
                result = InetErrCaFile;
                break;
            }
            size_t grown = room ? room * 2 : 65536;
            void *block = ReallocateBlock(bytes, grown);
            if (!block) {
                SetErrorDetail("CA file %s: out of memory", path);
                result = InetErrOutOfMemory;
                break;
            }
            bytes = static_cast<char *>(block);
            room = grown;
        }
        errno = 0;
        size_t got = std::fread(bytes + used, 1, room - used - 1, file);
        used += got;
        if (got > 0) continue;
        if (std::ferror(file)) {
            SetErrorDetail("CA file %s: %s", path, SystemReason("it cannot be read"));
            result = InetErrCaFile;
        } else if (used == 0) {
            SetErrorDetail("CA file %s: the file is empty", path);
            result = InetErrCaFile;
        }
        break;
    }
    std::fclose(file);
    if (result != InetSuccess) {
        std::free(bytes);
        return result;
    }
    bytes[used] = '\0';
    *data = bytes;
    *size = used;
    return InetSuccess;
}

int TlsReadyToConnect(int mode, const char *caFile) {
    if (mode == InetTlsNone) return InetSuccess;
    if (!TlsAvailable()) {
        SetErrorDetail("TLS is not available on this system: no provider could be bound");
        return InetErrTlsUnavailable;
    }
    return caFile ? TlsCheckCaFile(caFile) : InetSuccess;
}
