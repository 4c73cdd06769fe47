// Addresses of both families for the extension calls: the host forms they take, the resolver's
// list (getaddrinfo), and the connect that races the addresses within one time-out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/wsock_abi.h"

struct ConnectOptions;

// One socket address, IPv4 or IPv6, in the socket API's layout.
struct NetAddress {
    ws::SockAddrIn6 storage{};  // room for either family
    int length = 0;             // 0: no address

    int Family() const { return storage.sin6_family; }
    bool IsV6() const { return Family() == ws::kAfInet6; }
    ws::SockAddr *Get() { return reinterpret_cast<ws::SockAddr *>(&storage); }
    const ws::SockAddr *Get() const { return reinterpret_cast<const ws::SockAddr *>(&storage); }
    uint16_t Port() const;  // host byte order
    void SetPort(uint16_t port);
    // The IPv4 address in network byte order (an IPv4 address only).
    uint32_t V4() const;
    // The same host (family and address bytes), whatever the ports.
    bool SameHost(const NetAddress &other) const;

    static NetAddress FromV4(uint32_t address, uint16_t port);  // address in network byte order
};

// The numeric text of an address, without the port ("192.0.2.1", "2001:db8::1"); "" when it has none.
std::string AddressText(const NetAddress &address);

// An IPv4 address of dotted text, in network byte order; false for anything else.
bool ParseDottedV4(const char *text, uint32_t *address);

// A public address: not loopback, private (RFC 1918, IPv6 unique local), link-local, unspecified
// or carrier-grade shared space, for either family (an IPv4-mapped IPv6 address as its IPv4 one).
bool IsPublicAddress(const NetAddress &address);

// A loopback address: 127.0.0.0/8, ::1, or 127.0.0.0/8 mapped into IPv6 (::ffff:127.0.0.0/8).
bool IsLoopbackAddress(const NetAddress &address);

// The one rule of the extension opens that send a password (InetFTPOpen, InetPop3OpenEx,
// InetSendMailEx with a login): without TLS it goes only to a loopback address, unless the
// options set InetTlsAllowClearLogin. Every address of host is checked, since any of them may be
// the one that answers. InetErrInvalidParameter with the detail naming host and the address (before
// anything was sent), else 0.
int CheckLoginTransport(const ConnectOptions &options, const char *host, const std::vector<NetAddress> &addresses);

// The endpoint of an extension open: every address of host (ResolveAddresses, by the options'
// family), each fit for the password when the open logs in (CheckLoginTransport). Their results.
int ResolveForLogin(const char *host, uint16_t port, const ConnectOptions &options, bool login,
                    std::vector<NetAddress> *addresses);

// Splits the host text of an extension open: "[v6]:port", "[v6]", "name:port", "name", or an IPv6
// literal without brackets (more than one colon: all of it is the host). *port is 0 when none is
// given. False for an empty host, an unclosed bracket, text after it other than ":port", or a port
// that is not a number from 1 to 65535.
bool SplitHostAndPort(const char *text, std::string *host, int *port);

// getaddrinfo's family for the options' family (0 any, 4, 6).
int AddressFamilyOf(int family);

// Every address of host for a stream connection to port, in the resolver's order (family 0: both,
// 4 or 6: that one). 0, InetErrHostNotFound (with the detail saying why), or InetErrSocket when
// the resolver is not available.
int ResolveAddresses(const char *host, uint16_t port, int family, std::vector<NetAddress> *addresses);

// Connects to the addresses of host as RFC 8305 (Happy Eyeballs) does: the families alternate, the
// next address starts 250 ms after the previous one while that one goes on (at once when it
// failed), the first that connects wins, all within timeoutMs from the start of the call; the
// socket is left non-blocking. *peer gets the address connected to. 0; InetErrHostNotFound when
// the name has no address; InetErrTimeout when time ran out; InetErrSocket when every address
// failed. On failure the detail names every address with its outcome ("not tried" for those the
// time did not reach).
int ConnectToHost(const char *host, uint16_t port, int family, int timeoutMs, ws::Socket *socketOut,
                  NetAddress *peer);

// ConnectToHost's race over addresses already resolved (host names them in the detail).
int ConnectToAny(const char *host, const std::vector<NetAddress> &addresses, int timeoutMs, ws::Socket *socketOut,
                 NetAddress *peer);

// One connect to one address within timeoutMs (the socket is non-blocking from the start). 0,
// InetErrTimeout, or InetErrSocket with the socket API's error in *error.
int ConnectToAddress(const NetAddress &address, int timeoutMs, ws::Socket *socketOut, int *error);

// The words for a socket API error ("connection refused"...), or its number.
std::string SocketErrorText(int error);
// The words for a resolver failure (getaddrinfo's result in Winsock's numbers) for a question about
// family (0, 4 or 6).
std::string ResolverErrorText(int status, int family);
