// Reading InetOptions by its size, so that a program built against an older header keeps working.
#include "core/options.h"

#include "core/detail.h"

namespace {

// The end of each version of InetOptions, oldest first: a field appended to the header goes into
// a new last version here.
constexpr size_t kVersionEnds[] = {
    kInetOptionsFirstSize,
    offsetof(InetOptions, ftpFlags) + sizeof(int),
    offsetof(InetOptions, proxy) + sizeof(const char *),
};

constexpr int kKnownTlsFlags = InetTlsNoVerifyUnsafe | InetTlsClearData | InetTlsAllowClearLogin;
constexpr int kKnownFtpFlags = InetFtpTrustPasvAddress;

int Refuse(const char *reason, long long value) {
    SetErrorDetail("options: %s (%lld)", reason, value);
    return InetErrInvalidParameter;
}

}  // namespace

int ReadOptions(const InetOptions *options, ConnectOptions *out) {
    *out = ConnectOptions{};
    if (!options) return InetSuccess;
    InetOptions &read = *out;
    if (!ReadVersioned(options, kVersionEnds, &read)) {
        *out = ConnectOptions{};
        return Refuse("the size is below the first version's", static_cast<long long>(options->size));
    }
    if (read.timeoutMs == 0) read.timeoutMs = kDefaultTimeoutMs;
    if (read.port < 0 || read.port > 65535) return Refuse("port is not from 0 to 65535", read.port);
    if (read.timeoutMs < 0) return Refuse("timeoutMs is negative", read.timeoutMs);
    if (read.tls != InetTlsNone && read.tls != InetTlsExplicit && read.tls != InetTlsImplicit)
        return Refuse("tls is not an InetTls mode", read.tls);
    if ((read.tlsFlags & ~kKnownTlsFlags) != 0) return Refuse("tlsFlags holds an unknown flag", read.tlsFlags);
    if ((read.ftpFlags & ~kKnownFtpFlags) != 0) return Refuse("ftpFlags holds an unknown flag", read.ftpFlags);
    if (read.family != 0 && read.family != 4 && read.family != 6) return Refuse("family is not 0, 4 or 6", read.family);
    // proxy: its URL is read with the endpoint (ReadEndpoint), which knows the proxy kinds.
    return InetSuccess;
}
