// Connections through a proxy: the proxy's URL as InetOptions.proxy gives it, and the tunnel to a
// server through SOCKS5 (RFC 1928, with RFC 1929's user and password), SOCKS4a or an HTTP CONNECT
// (RFC 9110, Basic proxy authentication). Every connection of a session goes through the one
// function here, so FTP's data connections take the way of its control connection.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/secret.h"
#include "inetcall.h"
#include "net/address.h"
#include "platform/wsock_abi.h"

enum class ProxyKind { None, Socks5, Socks5h, Socks4a, Http };

// A proxy read from its URL. Copies share the password, which is wiped when the last goes.
struct Proxy {
    ProxyKind kind = ProxyKind::None;
    std::string host;  // a name or an address, without brackets
    uint16_t port = 0;
    std::string user;                               // "": no login
    std::shared_ptr<const SecretText> password;     // null: none given

    explicit operator bool() const { return kind != ProxyKind::None; }
    // Whether the proxy looks the server's name up (socks5h, socks4a, http): this side never does.
    bool ResolvesNames() const { return kind == ProxyKind::Socks5h || kind == ProxyKind::Socks4a || kind == ProxyKind::Http; }
    // "SOCKS5 proxy 192.0.2.7:1080": the proxy as the details and the trace name it.
    std::string Name() const;
};

// Reads "socks5://[user[:password]@]host[:port]", "socks5h://...", "socks4a://[user@]host[:port]"
// or "http://[user[:password]@]host[:port]" (default ports 1080 and 3128; the user and the password
// percent-decoded; a host "[v6]" for an IPv6 address; a single "/" may end it). Null or "": no
// proxy. 0, InetErrNotSupported for "https://" (a TLS proxy), else InetErrInvalidParameter; the
// detail never holds the password.
int ReadProxy(const char *url, Proxy *out);

// Whether host is a name (letters, digits, '-', '_', '.') or an address literal (with ':', and a
// zone after '%'): a proxy may read anything else ("user@host", "host/path") as another server.
bool IsHostNameOrAddress(const char *host);
// InetErrInvalidParameter, with the detail that the server's host cannot go to proxy.
int RefuseProxiedHost(const Proxy &proxy);

// Where a tunnel goes: the server's name (sent to a proxy that resolves it) and, when this side
// knows them, its addresses (the first of the options' family is sent to a plain socks5 proxy).
struct ProxyTarget {
    const char *host;
    uint16_t port;
    const std::vector<NetAddress> *addresses;  // may be null or empty when the proxy resolves
};

// Connects to the proxy (every address of its name in the multi-address race, within timeoutMs
// from the start) and opens the tunnel to target, all within the one time-out. The socket is left
// non-blocking, the tunnel's first byte the server's. Trace (may be null) gets the handshake as
// notes (direction 2) and the HTTP lines (0 sent, 1 received), credentials masked.
// 0; InetErrHostNotFound (the proxy's name); InetErrTimeout (the proxy did not answer in time);
// InetErrAuthRefused (the proxy refused the login, or wants one that was not given); InetErrSocket
// (the proxy unreachable, its refusal to connect with the SOCKS reply in words or the HTTP status
// line, or a reply that is not its protocol's); InetErrNotSupported (a target the kind cannot name:
// an IPv6 server through SOCKS4a); InetErrInvalidParameter (a server's host that cannot go to the
// proxy: neither a name nor an address, a socks5h name over 255 bytes, a CONNECT host too long).
// The detail names the proxy in every case.
int ProxyConnect(const Proxy &proxy, const ProxyTarget &target, int timeoutMs, InetTraceCallback trace,
                 void *traceContext, ws::Socket *socketOut);

// The words of a SOCKS5 reply code ("connection refused").
const char *Socks5ReplyText(int code);
