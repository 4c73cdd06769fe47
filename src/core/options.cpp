// Reading InetOptions by its size, so that a program built against an older header keeps working.
#include "core/options.h"

int ReadOptions(const InetOptions *options, ConnectOptions *out) {
    *out = ConnectOptions{};
    if (!options) return InetSuccess;
    if (options->size < kInetOptionsFirstSize) return InetErrInvalidParameter;
    out->port = options->port;
    if (options->timeoutMs != 0) out->timeoutMs = options->timeoutMs;
    out->tls = options->tls;
    out->tlsFlags = options->tlsFlags;
    out->caFile = options->caFile;
    out->serverName = options->serverName;
    out->family = options->family;
    out->trace = options->trace;
    out->traceContext = options->traceContext;
    // A field appended in a later version is read only when options->size reaches past its end.
    if (options->size >= offsetof(InetOptions, ftpFlags) + sizeof options->ftpFlags)
        out->ftpFlags = options->ftpFlags;
    constexpr int kKnownFlags = InetTlsNoVerifyUnsafe | InetTlsClearData | InetTlsAllowClearLogin;
    if (out->port < 0 || out->port > 65535 || out->timeoutMs < 0) return InetErrInvalidParameter;
    if (out->tls != InetTlsNone && out->tls != InetTlsExplicit && out->tls != InetTlsImplicit)
        return InetErrInvalidParameter;
    if ((out->tlsFlags & ~kKnownFlags) != 0) return InetErrInvalidParameter;
    if ((out->ftpFlags & ~InetFtpTrustPasvAddress) != 0) return InetErrInvalidParameter;
    if (out->family != 0 && out->family != 4 && out->family != 6) return InetErrInvalidParameter;
    return InetSuccess;
}

void TraceLine(const ConnectOptions &options, int direction, const char *line, size_t length) {
    if (options.trace) options.trace(options.traceContext, direction, line, length);
}
