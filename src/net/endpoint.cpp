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
    return TlsReadyToConnect(o.tls, o.caFile);
}

int ResolveEndpoint(const Endpoint &endpoint, bool login, std::vector<NetAddress> *addresses) {
    return ResolveForLogin(endpoint.host.c_str(), endpoint.port, endpoint.options, login, addresses);
}
