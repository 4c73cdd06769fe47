// The one way into every extension open (FTP, POP3, SMTP, Telnet): the caller's options and host
// text read in one place, the port chosen by one rule, the TLS settings built once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/options.h"
#include "inetcall.h"
#include "net/address.h"
#include "net/proxy.h"
#include "tls/tls.h"

// What an open tells the reader of its protocol: the default ports and the argument's name.
struct EndpointService {
    const char *name;        // "POP3": the protocol, as the details name it
    const char *argument;    // "server": the name of the open's host argument in the interface
    uint16_t port;           // the default port in plain text and with explicit TLS
    uint16_t implicitPort;   // the default port with TLS from the first byte; 0: the protocol has no TLS
};

// An open's endpoint as the reader made it. Not copied: tls.serverName may point into host.
struct Endpoint {
    ConnectOptions options;
    std::string host;   // a name or an address, without brackets
    uint16_t port = 0;  // the options' port, else the host text's, else the service's default
    TlsSettings tls;    // the CA file, the name the certificate must carry (the options', else host), verify
    Proxy proxy;        // the options' proxy; empty: connections go straight to the host

    Endpoint() = default;
    Endpoint(const Endpoint &) = delete;
    Endpoint &operator=(const Endpoint &) = delete;
};

// Reads an extension open's endpoint, in this order: the options (ReadOptions); the host text
// ("name", "name:port", "[v6]", "[v6]:port" or a bare IPv6 literal, SplitHostAndPort); the port;
// TLS (refused for a service that has none; TlsReadyToConnect otherwise); the proxy (ReadProxy).
// Nothing is sent. 0, or
// InetErrInvalidParameter, InetErrNotSupported, InetErrTlsUnavailable or InetErrCaFile with the
// detail in the one wording "what: reason".
int ReadEndpoint(const EndpointService &service, const InetOptions *options, const char *host, Endpoint *out);

// Every address of the endpoint's host (by the options' family), each fit for a password when the
// open logs in (ResolveForLogin). Through a proxy that resolves names, the host is not looked up
// here: the list holds its address when it is a literal, else nothing; a password without TLS
// then needs the proxy at a loopback address and the host a loopback literal (or
// InetTlsAllowClearLogin), as the password crosses the way to the proxy too.
int ResolveEndpoint(const Endpoint &endpoint, bool login, std::vector<NetAddress> *addresses);

// Connects to the endpoint: straight to its addresses (ConnectToAny's race), or through its proxy
// to its host (ProxyConnect). *peer gets the address connected to: the server's, or through a
// proxy the server's address as sent to it (length 0 when the proxy resolved the name).
// ConnectToAny's and ProxyConnect's results.
int ConnectEndpoint(const Endpoint &endpoint, const std::vector<NetAddress> &addresses, ws::Socket *socketOut,
                    NetAddress *peer);
