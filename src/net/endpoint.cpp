#include "net/endpoint.h"

#include "core/detail.h"

int ReadEndpoint(const EndpointService &service, const InetOptions *options, const char *host, Endpoint *out) {
    ConnectOptions &o = out->options;
    if (int read = ReadOptions(options, &o)) return read;
    int hostPort = 0;
    if (!host) {
        SetErrorDetail("%s: none given", service.argument);
        return InetErrInvalidParameter;
    }
    if (!SplitHostAndPort(host, &out->host, &hostPort)) {
        SetErrorDetail("%s '%.300s': not name, name:port, [IPv6 address] or [IPv6 address]:port with a port from 1 "
                       "to 65535",
                       service.argument, host);
        return InetErrInvalidParameter;
    }
    const bool implicit = o.tls == InetTlsImplicit;
    out->port = static_cast<uint16_t>(o.port ? o.port : hostPort ? hostPort : implicit ? service.implicitPort : service.port);
    if (o.tls != InetTlsNone && service.implicitPort == 0) {
        SetErrorDetail("options: %s has no TLS (tls must be InetTlsNone)", service.name);
        return InetErrNotSupported;
    }
    out->tls.caFile = o.caFile;
    out->tls.serverName = o.serverName ? o.serverName : out->host.c_str();
    out->tls.verify = o.Verify();
    if (int proxy = ReadProxy(o.proxy, &out->proxy)) return proxy;
    return TlsReadyToConnect(o.tls, o.caFile);
}

namespace {
bool IsAddressLiteral(const std::string &host) {
    uint32_t v4;
    return ParseDottedV4(host.c_str(), &v4) || host.find(':') != std::string::npos;
}
}  // namespace

int ResolveEndpoint(const Endpoint &endpoint, bool login, std::vector<NetAddress> *addresses) {
    const Proxy &proxy = endpoint.proxy;
    const ConnectOptions &o = endpoint.options;
    const char *host = endpoint.host.c_str();
    addresses->clear();
    if (!proxy) return ResolveForLogin(host, endpoint.port, o, login, addresses);
    if (!IsHostNameOrAddress(host)) return RefuseProxiedHost(proxy);
    if (!proxy.ResolvesNames() || IsAddressLiteral(endpoint.host))
        if (int r = ResolveAddresses(host, endpoint.port, o.family, addresses)) return r;
    if (!login || o.tls != InetTlsNone || (o.tlsFlags & InetTlsAllowClearLogin) != 0) return InetSuccess;
    std::vector<NetAddress> proxyAddresses;
    if (int r = ResolveAddresses(proxy.host.c_str(), proxy.port, 0, &proxyAddresses)) return r;
    if (int r = CheckLoginTransport(o, proxy.host.c_str(), proxyAddresses)) return r;
    if (addresses->empty()) {
        SetErrorDetail("a password to %s, a name that the %s resolves, goes only over TLS, unless the options set "
                       "InetTlsAllowClearLogin: nothing was sent",
                       host, proxy.Name().c_str());
        return InetErrInvalidParameter;
    }
    return CheckLoginTransport(o, host, *addresses);
}

int ConnectEndpoint(const Endpoint &endpoint, const std::vector<NetAddress> &addresses, ws::Socket *socketOut,
                    NetAddress *peer) {
    const ConnectOptions &o = endpoint.options;
    if (!endpoint.proxy) return ConnectToAny(endpoint.host.c_str(), addresses, o.timeoutMs, socketOut, peer);
    *peer = addresses.empty() ? NetAddress{} : addresses.front();
    const ProxyTarget target{endpoint.host.c_str(), endpoint.port, &addresses};
    return ProxyConnect(endpoint.proxy, target, o.timeoutMs, o.trace, o.traceContext, socketOut);
}
