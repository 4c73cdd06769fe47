// What the two TLS providers share: the stream interface over the build's provider table, the
// checks before a handshake, the names and the floor of protocol versions, the reading of a
// server's hello, the CA file's bytes, the details both give, and the check an open makes before
// it connects.
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/detail.h"
#include "core/system.h"
#include "inetcall.h"
#include "platform/platform.h"
#include "tls/provider.h"
#include "tls/tls.h"

namespace {

// A CA bundle larger than this is not one (the system's whole store is some 200 KB).
constexpr size_t kMaxCaFile = size_t(16) << 20;

// Opens the CA file, a regular file only (a FIFO or a device could hold the open or the read).
// Null with the detail set.
std::FILE *OpenCaFile(const char *path) {
    errno = 0;
    bool notRegular = false;
    std::FILE *file = platform::OpenRegularFile(path, &notRegular);
    if (!file)
        SetErrorDetail("CA file %s: %s", path, notRegular ? "not a regular file" : SystemReason("it cannot be opened"));
    return file;
}

bool IsDigitIn(char c, unsigned base) {
    if (base == 16) return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
    return c >= '0' && c < char('0' + base);
}

unsigned DigitValue(char c) { return c <= '9' ? unsigned(c - '0') : unsigned((c | 0x20) - 'a' + 10); }

// An IPv4 address in every form the resolver of either system reads as one (the classic inet_aton
// forms): one to four parts, each decimal, octal (a leading 0) or hex (0x), the last part filling
// the bytes the earlier ones leave: "127.0.0.1", "0177.0.0.1", "127.1", "0x7f000001", "2130706433".
bool ParseIpv4(const char *p, unsigned char *address) {
    uint32_t parts[4];
    int count = 0;
    for (;;) {
        if (count == 4 || !(*p >= '0' && *p <= '9')) return false;
        unsigned base = 10;
        if (p[0] == '0' && (p[1] | 0x20) == 'x') {
            base = 16;
            p += 2;
            if (!IsDigitIn(*p, 16)) return false;
        } else if (p[0] == '0') {
            base = 8;
        }
        uint64_t value = 0;
        for (; IsDigitIn(*p, base); ++p) {
            value = value * base + DigitValue(*p);
            if (value > 0xFFFFFFFFu) return false;
        }
        if (*p >= '0' && *p <= '9') return false;  // 8 or 9 in an octal part
        parts[count++] = uint32_t(value);
        if (*p == '\0') break;
        if (*p++ != '.') return false;
    }
    // Every part but the last is one byte; the last fills the rest.
    for (int i = 0; i + 1 < count; ++i)
        if (parts[i] > 255) return false;
    int restBytes = 5 - count;
    if (restBytes < 4 && parts[count - 1] >> (8 * restBytes) != 0) return false;
    for (int i = 0; i + 1 < count; ++i) address[i] = static_cast<unsigned char>(parts[i]);
    for (int i = 0; i < restBytes; ++i)
        address[3 - i] = static_cast<unsigned char>(parts[count - 1] >> (8 * i));
    return true;
}

// A dotted IPv4 tail of an IPv6 literal: exactly four decimal parts, no leading zeros (RFC 4291 2.2).
bool ParseStrictIpv4(const char *p, unsigned char *address) {
    for (int part = 0; part < 4; ++part) {
        unsigned value = 0;
        int digits = 0;
        for (; *p >= '0' && *p <= '9' && digits < 4; ++p, ++digits) value = value * 10 + unsigned(*p - '0');
        if (digits == 0 || value > 255 || (digits > 1 && p[-digits] == '0')) return false;
        address[part] = static_cast<unsigned char>(value);
        if (*p++ != (part < 3 ? '.' : '\0')) return false;
    }
    return true;
}

// An IPv6 literal: up to eight groups of hex digits, one "::" for the zero groups left out, the
// last two groups maybe written as a dotted IPv4 address ("::ffff:127.0.0.1", RFC 4291 2.2).
bool ParseIpv6(const char *p, unsigned char *address) {
    unsigned groups[8] = {};
    int count = 0, gap = -1;
    if (p[0] == ':') {
        if (p[1] != ':') return false;
        gap = 0;
        p += 2;
    }
    while (*p) {
        const char *group = p;
        unsigned value = 0;
        int digits = 0;
        for (; IsDigitIn(*p, 16) && digits < 5; ++p, ++digits) value = value * 16 + DigitValue(*p);
        if (*p == '.') {
            // The IPv4 tail: two groups, and the end.
            unsigned char tail[4];
            if (count > (gap < 0 ? 6 : 5) || !ParseStrictIpv4(group, tail)) return false;
            groups[count++] = unsigned(tail[0]) << 8 | tail[1];
            groups[count++] = unsigned(tail[2]) << 8 | tail[3];
            break;
        }
        if (digits == 0 || digits > 4 || count == (gap < 0 ? 8 : 7)) return false;
        groups[count++] = value;
        if (*p == '\0') break;
        if (*p++ != ':') return false;
        if (*p == ':') {
            if (gap >= 0) return false;
            gap = count;
            ++p;
        } else if (*p == '\0') {
            return false;
        }
    }
    if (gap < 0 && count != 8) return false;
    int missing = 8 - count;
    for (int i = 0, at = 0; i < count; ++i, ++at) {
        if (i == gap) at += missing;
        address[2 * at] = static_cast<unsigned char>(groups[i] >> 8);
        address[2 * at + 1] = static_cast<unsigned char>(groups[i]);
    }
    for (int i = 0; gap >= 0 && i < missing; ++i) address[2 * (gap + i)] = address[2 * (gap + i) + 1] = 0;
    return true;
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; }

bool SameNoCase(const char *a, const char *b, size_t length) {
    for (size_t i = 0; i < length; ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

bool IsLdh(char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || c == '-'; }

// A wildcard pattern that may stand for names: "*." and then at least two labels, each of letters,
// digits and hyphens (so "*.com" and "*.test" stand for nothing, nor does "f*o.test").
bool ValidWildcard(const char *pattern, size_t length) {
    if (length < 2 || pattern[0] != '*' || pattern[1] != '.') return false;
    size_t dots = 0;
    bool labelStart = true;
    for (size_t i = 2; i < length; ++i) {
        if (pattern[i] == '.') {
            if (labelStart) return false;
            ++dots;
            labelStart = true;
        } else if (IsLdh(pattern[i])) {
            labelStart = false;
        } else {
            return false;
        }
    }
    return !labelStart && dots >= 1;
}

}  // namespace

int TlsParseAddress(const char *name, unsigned char *address) {
    if (ParseIpv4(name, address)) return 4;
    if (std::strchr(name, ':') && ParseIpv6(name, address)) return 16;
    return 0;
}

bool TlsNameMatches(const char *pattern, size_t length, const char *host) {
    size_t hostLength = std::strlen(host);
    if (std::memchr(pattern, '\0', length)) return false;
    if (ValidWildcard(pattern, length)) {
        // The wildcard stands for the host's whole first label, of one character at least.
        const char *dot = std::strchr(host, '.');
        if (!dot || dot == host) return false;
        for (const char *p = host; p < dot; ++p)
            if (!IsLdh(*p)) return false;
        size_t rest = hostLength - size_t(dot - host);
        return rest == length - 1 && SameNoCase(dot, pattern + 1, rest);
    }
    return hostLength == length && SameNoCase(pattern, host, length);
}

int TlsPrepareName(const char *name, TlsName *out) {
    *out = TlsName{};
    size_t length = std::strlen(name);
    out->addressLength = TlsParseAddress(name, out->address);
    if (out->addressLength == 0 && length > 1 && name[length - 1] == '.') --length;  // the root's dot
    if (length == 0 || length > kTlsMaxName) {
        SetErrorDetail("TLS: the server name is %s (a host name has 1 to %u characters)",
                       length ? "too long" : "empty", unsigned(kTlsMaxName));
        return InetErrInvalidParameter;
    }
    for (size_t i = 0; i < length; ++i) {
        if (out->addressLength == 0 && name[i] == '.' && (i == 0 || name[i - 1] == '.' || i + 1 == length)) {
            SetErrorDetail("TLS: the server name %s is not a host name: it has an empty label", name);
            return InetErrInvalidParameter;
        }
        if (static_cast<unsigned char>(name[i]) >= 0x80) {
            SetErrorDetail("TLS: the server name %s is not ASCII: give its A-label form (xn--...)", name);
            return InetErrInvalidParameter;
        }
    }
    if (out->addressLength == 4) {
        const unsigned char *a = out->address;
        std::snprintf(out->text, sizeof out->text, "%u.%u.%u.%u", a[0], a[1], a[2], a[3]);
    } else if (out->addressLength == 16) {
        // Every group in full: no system takes it for a host name.
        char *at = out->text;
        for (int i = 0; i < 8; ++i)
            at += std::snprintf(at, 6, i ? ":%x" : "%x", unsigned(out->address[2 * i]) << 8 | out->address[2 * i + 1]);
    } else {
        std::memcpy(out->text, name, length);
        out->text[length] = '\0';
    }
    return InetSuccess;
}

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

int RefuseNoCommonVersion(const char *peer, const char *offered) {
    SetErrorDetail("TLS handshake with %s: the server takes none of the versions offered (%s): it answered the hello "
                   "with a protocol_version alert, and TLS 1.2 is the least version accepted",
                   peer, offered);
    return InetErrTlsHandshake;
}

int RefuseWithoutNames(const char *peer) {
    return TlsRefuseCertificate(InetErrCertExpired, peer,
                                "it names no server among its subject alternative names (no DNS name, no IP "
                                "address), and its subject's CN is not taken as a name");
}

int ReadCaFile(const char *path, char **data, size_t *size) {
    *data = nullptr;
    *size = 0;
    std::FILE *file = OpenCaFile(path);
    if (!file) return InetErrCaFile;
    size_t room = 0, used = 0;
    char *bytes = nullptr;
    int result = InetSuccess;
    for (;;) {
        if (used > kMaxCaFile) {
            SetErrorDetail("CA file %s: larger than %u MiB", path, unsigned(kMaxCaFile >> 20));
            result = InetErrCaFile;
            break;
        }
        if (used + 1 >= room) {  // room for one more byte and the terminating zero
            // At most one byte past the cap: enough to tell a file over it.
            size_t grown = room ? room * 2 : 65536;
            if (grown > kMaxCaFile + 2) grown = kMaxCaFile + 2;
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

namespace {

// The detail of a provider that cannot be bound; InetErrTlsUnavailable.
int Unavailable() {
    SetErrorDetail("TLS is not available on this system: %s cannot be bound", kTlsProvider.libraries);
    return InetErrTlsUnavailable;
}

}  // namespace

int TlsReadyToConnect(int mode, const char *caFile) {
    if (mode == InetTlsNone) return InetSuccess;
    if (!TlsAvailable()) return Unavailable();
    return caFile ? TlsCheckCaFile(caFile) : InetSuccess;
}

int TlsRefuseCertificate(int code, const char *peer, const char *format, ...) {
    char why[512];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(why, sizeof why, format, arguments);
    va_end(arguments);
    SetErrorDetail("certificate of %s: %s", peer, why);
    return code;
}

int TlsHandshakeTimedOut(const char *peer, int timeoutMs) {
    SetErrorDetail("TLS handshake with %s: no answer within %d ms", peer, timeoutMs);
    return InetErrTimeout;
}

void TlsHandshakeSocketError(const char *peer, int error) {
    SetErrorDetail("TLS handshake with %s: socket error %d", peer, error);
}

int TlsHandshakeClosed(const char *peer) {
    SetErrorDetail("TLS handshake with %s: the server closed the connection", peer);
    return InetErrTlsHandshake;
}

void TlsStreamSocketError(int error) { SetErrorDetail("TLS stream: socket error %d", error); }

int TlsOutOfMemory() {
    SetErrorDetail("TLS: out of memory");
    return InetErrOutOfMemory;
}

int TlsNoCertificateIn(const char *path) {
    SetErrorDetail("CA file %s: holds no readable certificate (PEM or DER)", path);
    return InetErrCaFile;
}

// ---- the stream interface over the provider ----

bool TlsAvailable() { return kTlsProvider.available(); }

int TlsCheckCaFile(const char *path) { return TlsAvailable() ? kTlsProvider.checkCaFile(path) : Unavailable(); }

int TlsHandshake(ws::Socket s, const TlsSettings &settings, int timeoutMs, TlsStream **stream) {
    *stream = nullptr;
    if (!TlsAvailable()) return Unavailable();
    if (settings.verify && !settings.serverName) {
        SetErrorDetail("TLS: verification needs the server's name");
        return InetErrInvalidParameter;
    }
    TlsName name;
    if (settings.serverName) {
        if (int refused = TlsPrepareName(settings.serverName, &name)) return refused;
    }
    return kTlsProvider.handshake(s, settings, settings.serverName ? &name : nullptr, timeoutMs, stream);
}

int TlsRecv(TlsStream *stream, char *buffer, int length, bool peek) {
    return kTlsProvider.recv(stream, buffer, length, peek);
}

int TlsSend(TlsStream *stream, const char *data, int length) { return kTlsProvider.send(stream, data, length); }

bool TlsFailed(const TlsStream *stream) { return kTlsProvider.failed(stream); }

Readiness TlsWaitsFor(const TlsStream *stream) { return kTlsProvider.waitsFor(stream); }

bool TlsBuffered(const TlsStream *stream) { return kTlsProvider.buffered(stream); }

bool TlsClosedCleanly(const TlsStream *stream) { return kTlsProvider.closedCleanly(stream); }

bool TlsResumed(const TlsStream *stream) { return kTlsProvider.resumed(stream); }

void TlsDescribe(const TlsStream *stream, char *text, size_t size) {
    if (text && size > 0) kTlsProvider.describe(stream, text, size);
}

void TlsClose(TlsStream *stream, int boundMs) {
    if (stream) kTlsProvider.close(stream, boundMs);
}

void TlsFree(TlsStream *stream) {
    if (stream) kTlsProvider.free(stream);
}
