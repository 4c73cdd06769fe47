// Host forms, the resolver of both families and the connect that tries every address in turn.
#include "net/address.h"

#include <cstdio>
#include <cstring>

#include "core/detail.h"
#include "core/options.h"
#include "core/text.h"
#include "core/watch.h"
#include "inetcall.h"
#include "socket/wait.h"
#include "socket/wsock.h"

// The port sits at the same place in both layouts.
uint16_t NetAddress::Port() const { return sock::ntohs(storage.sin6_port); }

void NetAddress::SetPort(uint16_t port) { storage.sin6_port = sock::htons(port); }

// The storage has the IPv6 layout, so the IPv4 form is copied out rather than read through a cast.
// The result stays in network byte order.
uint32_t NetAddress::V4() const {
    ws::SockAddrIn in;
    std::memcpy(&in, &storage, sizeof in);
    return in.sin_addr.s_addr;
}

// Compares the address bytes only: ports may differ, and an empty address matches nothing, not
// even another empty one.
bool NetAddress::SameHost(const NetAddress &other) const {
    if (Family() != other.Family() || length == 0) return false;
    if (IsV6()) return std::memcmp(storage.sin6_addr.bytes, other.storage.sin6_addr.bytes, 16) == 0;
    return V4() == other.V4();
}

NetAddress NetAddress::FromV4(uint32_t address, uint16_t port) {
    NetAddress made;
    ws::SockAddrIn in{};
    in.sin_family = ws::kAfInet;
    in.sin_addr.s_addr = address;
    std::memcpy(&made.storage, &in, sizeof in);
    // The length is that of the IPv4 layout, not of the larger storage, since the socket calls are
    // given it along with the address.
    made.length = sizeof in;
    made.SetPort(port);
    return made;
}

// Asks for the numeric form, so no name lookup takes place. An empty address or a failure gives an
// empty text.
std::string AddressText(const NetAddress &address) {
    if (address.length == 0) return "";
    char text[ws::kNiMaxHost];
    if (sock::getnameinfo(address.Get(), address.length, text, sizeof text, nullptr, 0, ws::kNiNumericHost) != 0)
        return "";
    return text;
}

bool ParseDottedV4(const char *text, uint32_t *address) {
    unsigned parts[4];
    char end;
    if (std::sscanf(text, "%3u.%3u.%3u.%3u%c", &parts[0], &parts[1], &parts[2], &parts[3], &end) != 4) return false;
    unsigned char bytes[4];
    for (int i = 0; i < 4; ++i) {
        if (parts[i] > 255) return false;
        bytes[i] = static_cast<unsigned char>(parts[i]);
    }
    for (const char *p = text; *p; ++p)
        if (!(*p == '.' || (*p >= '0' && *p <= '9'))) return false;
    // The bytes are stored in the order written, which is network byte order on any target;
    // *address is untouched when the text is refused.
    std::memcpy(address, bytes, sizeof bytes);
    return true;
}

namespace {

// Takes the four address bytes in network order, so a[0] is the first number of the dotted form.
bool IsPublicV4(const unsigned char *a) {
    if (a[0] == 0 || a[0] == 10 || a[0] == 127 || a[0] >= 224) return false;  // this network, private, loopback, multicast
    if (a[0] == 169 && a[1] == 254) return false;                            // link-local
    // The mask keeps the upper four bits, which covers 172.16 to 172.31.
    if (a[0] == 172 && (a[1] & 0xF0) == 16) return false;                    // private
    if (a[0] == 192 && a[1] == 168) return false;                            // private
    // The mask keeps the upper two bits, which covers 100.64 to 100.127.
    if (a[0] == 100 && (a[1] & 0xC0) == 64) return false;                    // shared (carrier-grade NAT)
    return true;
}

}  // namespace

bool IsPublicAddress(const NetAddress &address) {
    if (address.length == 0) return false;
    if (!address.IsV6()) {
        uint32_t v4 = address.V4();
        return IsPublicV4(reinterpret_cast<const unsigned char *>(&v4));
    }
    const unsigned char *a = address.storage.sin6_addr.bytes;
    static const unsigned char kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    static const unsigned char kZero[15] = {};
    if (std::memcmp(a, kMappedPrefix, 12) == 0) return IsPublicV4(a + 12);
    // The last byte is not compared, so the whole range from :: to ::ff is refused.
    if (std::memcmp(a, kZero, 15) == 0) return false;             // :: and ::1
    if (a[0] == 0xFF) return false;                               // multicast
    // Ten bits are fixed, so this covers fe80 to febf; the next test takes fec0 to feff.
    if (a[0] == 0xFE && (a[1] & 0xC0) == 0x80) return false;      // link-local
    if (a[0] == 0xFE && (a[1] & 0xC0) == 0xC0) return false;      // site-local (old)
    if ((a[0] & 0xFE) == 0xFC) return false;                      // unique local
    return true;
}

bool IsLoopbackAddress(const NetAddress &address) {
    if (address.length == 0) return false;
    if (!address.IsV6()) {
        uint32_t v4 = address.V4();  // network byte order: the first byte is the first number
        return reinterpret_cast<const unsigned char *>(&v4)[0] == 127;
    }
    const unsigned char *a = address.storage.sin6_addr.bytes;
    static const unsigned char kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    static const unsigned char kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return std::memcmp(a, kLoopback, 16) == 0 || (std::memcmp(a, kMappedPrefix, 12) == 0 && a[12] == 127);
}

int CheckLoginTransport(const ConnectOptions &options, const char *host, const std::vector<NetAddress> &addresses) {
    if (options.tls != InetTlsNone || (options.tlsFlags & InetTlsAllowClearLogin) != 0) return InetSuccess;
    // Any of the addresses may be the one that answers: each must be fit for the password.
    for (const NetAddress &address : addresses) {
        if (IsLoopbackAddress(address)) continue;
        SetErrorDetail("a password to %s (%s, not a loopback address) goes only over TLS, unless the options set "
                       "InetTlsAllowClearLogin: nothing was sent",
                       host, AddressText(address).c_str());
        return InetErrInvalidParameter;
    }
    return InetSuccess;
}

int ResolveForLogin(const char *host, uint16_t port, const ConnectOptions &options, bool login,
                    std::vector<NetAddress> *addresses) {
    if (int result = ResolveAddresses(host, port, options.family, addresses)) return result;
    return login ? CheckLoginTransport(options, host, *addresses) : InetSuccess;
}

// True with a port of 0 means that none was given. On false the host may already be filled in
// ("name:0" leaves "name"), so callers must go by the result.
bool SplitHostAndPort(const char *text, std::string *host, int *port) {
    *port = 0;
    host->clear();
    if (!text || !*text) return false;
    const char *portText = nullptr;
    if (*text == '[') {
        const char *close = std::strchr(text + 1, ']');
        if (!close || close == text + 1) return false;
        // What stands between the brackets is not checked to be an IPv6 literal here; only an
        // empty pair is refused.
        host->assign(text + 1, close);
        if (close[1] == '\0') return true;
        if (close[1] != ':') return false;
        portText = close + 2;
    } else {
        const char *colon = nullptr;
        int colons = 0;
        for (const char *p = text; *p; p += DbcsCharLength(p))
            if (*p == ':') {
                colon = p;
                ++colons;
            }
        // An IPv6 literal has two colons at least: without brackets it is all host.
        if (colons != 1) {
            // Text without a colon comes here too, so "name" and "::1" both become the host with
            // no port.
            host->assign(text);
            return true;
        }
        host->assign(text, colon);
        if (host->empty()) return false;
        portText = colon + 1;
    }
    size_t digits = std::strlen(portText);
    // At most five digits keep the value within 99999, so the sum below cannot overflow a long. An
    // empty port, as in "name:" or "[::1]:", is refused.
    if (digits == 0 || digits > 5) return false;
    long value = 0;
    for (const char *p = portText; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + (*p - '0');
    }
    if (value < 1 || value > 65535) return false;
    *port = static_cast<int>(value);
    return true;
}

int AddressFamilyOf(int family) { return family == 4 ? ws::kAfInet : family == 6 ? ws::kAfInet6 : ws::kAfUnspec; }

std::string SocketErrorText(int error) {
    switch (error) {
    case ws::kConnRefused: return "connection refused";
    case ws::kTimedOut: return "timed out";
    case ws::kHostUnreach: return "host unreachable";
    case ws::kNetUnreach: return "network unreachable";
    case ws::kAddrNotAvail: return "address not available";
    case ws::kAfNoSupport: return "address family not supported";
    case ws::kAccessDenied: return "access denied";
    case ws::kConnReset: return "connection reset";
    case ws::kTooManySockets: return "too many sockets";
    case ws::kNoBuffers: return "no buffer space";
    default: return "socket error " + std::to_string(error);
    }
}

std::string ResolverErrorText(int status, int family) {
    switch (status) {
    case ws::kHostNotFound: return "no such name";
    case ws::kNoData: return family == 0 ? "the name has no address" : "the name has no address of that family";
    case ws::kTryAgain: return "the resolver failed: no name server answered";
    case ws::kNotEnoughMemory: return "the resolver ran out of memory";
    default: return "the resolver failed";
    }
}

int ResolveAddresses(const char *host, uint16_t port, int family, std::vector<NetAddress> *addresses) {
    addresses->clear();
    if (LoadWSockExtensions() != 0) {
        SetErrorDetail("%s: the system's socket library has no getaddrinfo (Windows Sockets 2)", host);
        return InetErrSocket;
    }
    ws::AddrInfo hints{};
    hints.ai_family = AddressFamilyOf(family);
    hints.ai_socktype = ws::kSockStream;
    hints.ai_protocol = ws::kIpProtoTcp;
    ws::AddrInfo *list = nullptr;
    int status = sock::getaddrinfo(host, nullptr, &hints, &list);
    if (status != 0) {
        // A literal of the other family is refused, never translated.
        uint32_t v4;
        if (family == 4 && std::strchr(host, ':'))
            SetErrorDetail("%s is an IPv6 address, and the options ask for IPv4 only", host);
        else if (family == 6 && ParseDottedV4(host, &v4))
            SetErrorDetail("%s is an IPv4 address, and the options ask for IPv6 only", host);
        else
            SetErrorDetail("%s: no %saddress (%s)", host, family == 4 ? "IPv4 " : family == 6 ? "IPv6 " : "",
                           ResolverErrorText(status, family).c_str());
        return InetErrHostNotFound;
    }
    for (ws::AddrInfo *entry = list; entry; entry = entry->ai_next) {
        if (!entry->ai_addr || (entry->ai_family != ws::kAfInet && entry->ai_family != ws::kAfInet6)) continue;
        if (entry->ai_addrlen > sizeof(ws::SockAddrIn6)) continue;
        NetAddress address;
        std::memcpy(&address.storage, entry->ai_addr, entry->ai_addrlen);
        address.length = static_cast<int>(entry->ai_addrlen);
        address.SetPort(port);
        // A resolver may give one address twice (glibc answers an IPv4 question about a name of
        // ::1 in the hosts file with 127.0.0.1); each is tried once.
        bool seen = false;
        for (const NetAddress &earlier : *addresses) seen = seen || earlier.SameHost(address);
        if (!seen) addresses->push_back(address);
    }
    if (list) sock::freeaddrinfo(list);
    if (addresses->empty()) {
        SetErrorDetail("%s: no address of a supported family", host);
        return InetErrHostNotFound;
    }
    return 0;
}

namespace {

// RFC 8305's connection attempt delay: the next address starts this long after the previous one
// while that one is still under way.
constexpr uint32_t kAttemptDelayMs = 250;

// One address of a race: not begun yet, under way, failed (error) or connected.
struct Attempt {
    NetAddress address;
    ws::Socket socket = ws::kInvalidSocket;
    enum { NotTried, Trying, Failed } state = NotTried;
    int error = 0;
};

// Begins a non-blocking connect to the attempt's address: true when it is under way or connected
// already (connected set), false when it failed at once.
bool Begin(Attempt &attempt, bool *connected) {
    *connected = false;
    ws::Socket s = sock::socket(attempt.address.Family(), ws::kSockStream, 0);
    if (s == ws::kInvalidSocket) {
        attempt.state = Attempt::Failed;
        attempt.error = sock::WSAGetLastError();
        return false;
    }
    uint32_t nonBlocking = 1;
    bool begun = false;
    int code = 0;
    if (sock::ioctlsocket(s, ws::kFionbio, &nonBlocking) != 0) {
        code = sock::WSAGetLastError();
    } else if (sock::connect(s, attempt.address.Get(), attempt.address.length) != 0) {
        code = sock::WSAGetLastError();
        // Winsock reports a non-blocking connect under way as would-block.
        begun = code == ws::kWouldBlock || code == ws::kInProgress;
    } else {
        begun = *connected = true;
    }
    if (!begun) {
        sock::closesocket(s);
        attempt.state = Attempt::Failed;
        attempt.error = code;
        return false;
    }
    attempt.socket = s;
    attempt.state = Attempt::Trying;
    return true;
}

// After the wait found the attempt's socket ready: true when it is connected; false when it is not
// yet (the wait ended early) or failed (then closed, with its error).
bool Settled(Attempt &attempt) {
    int failure = 0;
    int length = sizeof failure;
    if (sock::getsockopt(attempt.socket, ws::kSolSocket, ws::kSoError, reinterpret_cast<char *>(&failure), &length) != 0)
        failure = sock::WSAGetLastError();
    if (failure == 0) {
        NetAddress peer;
        int size = sizeof peer.storage;
        return sock::getpeername(attempt.socket, peer.Get(), &size) == 0;
    }
    sock::closesocket(attempt.socket);
    attempt.socket = ws::kInvalidSocket;
    attempt.state = Attempt::Failed;
    attempt.error = failure;
    return false;
}

// The addresses in the order of RFC 8305: the families alternate, the first address's family
// first, each family in the resolver's order.
std::vector<Attempt> Interleaved(const std::vector<NetAddress> &addresses) {
    std::vector<Attempt> first, other, order;
    for (const NetAddress &address : addresses)
        (address.Family() == addresses.front().Family() ? first : other).push_back(Attempt{address});
    for (size_t i = 0; i < first.size() || i < other.size(); ++i) {
        if (i < first.size()) order.push_back(first[i]);
        if (i < other.size()) order.push_back(other[i]);
    }
    return order;
}

// The race of RFC 8305 over attempts (at most ws::kFdSetSize under way at once): the next one
// begins kAttemptDelayMs after the previous one, or at once when one has just failed, all within
// timeoutMs from the start; the first that connects wins and the others are closed. The winner's
// index, or -1 with InetErrTimeout (time ran out) or InetErrSocket (every address failed) in
// *result; an attempt still under way at the end has its error kTimedOut.
int Race(std::vector<Attempt> &attempts, int timeoutMs, int *result) {
    uint32_t start = TickNow();
    size_t next = 0;
    uint32_t nextAt = 0;  // ms after start
    int winner = -1;
    *result = InetErrSocket;
    while (winner < 0) {
        std::vector<size_t> trying;
        for (size_t i = 0; i < next; ++i)
            if (attempts[i].state == Attempt::Trying) trying.push_back(i);
        uint32_t elapsed = ElapsedMs(start);
        if (TimedOut(start, timeoutMs)) {
            *result = InetErrTimeout;
            break;
        }
        if (next < attempts.size() && trying.size() < static_cast<size_t>(ws::kFdSetSize) &&
            (trying.empty() || elapsed >= nextAt)) {
            bool connected;
            Attempt &attempt = attempts[next++];
            // An attempt that failed at once lets the next one start at once too.
            nextAt = Begin(attempt, &connected) ? elapsed + kAttemptDelayMs : elapsed;
            if (attempt.state == Attempt::Trying && connected) winner = static_cast<int>(next - 1);
            continue;
        }
        if (trying.empty()) break;  // every address failed
        // Until the next attempt is due (or the time-out, when none is left to begin).
        int limit = RemainingMs(start, timeoutMs);
        bool canBegin = next < attempts.size() && trying.size() < static_cast<size_t>(ws::kFdSetSize);
        if (canBegin && static_cast<int>(nextAt - elapsed) < limit) limit = static_cast<int>(nextAt - elapsed);
        ws::Socket sockets[ws::kFdSetSize];
        bool ready[ws::kFdSetSize];
        for (size_t k = 0; k < trying.size(); ++k) sockets[k] = attempts[trying[k]].socket;
        uint32_t waitStart = TickNow();
        if (!WaitForSockets(sockets, static_cast<int>(trying.size()), Readiness::Connect, waitStart, limit, ready)) {
            if (CallStopped()) {
                *result = InetErrCancelled;
                break;
            }
            continue;  // the next attempt is due, or the time-out has come
        }
        // A wait that ended with none ready (select failed) leaves the errors to the sockets
        // themselves: each is asked, as a repeated call would.
        bool any = false;
        for (size_t k = 0; k < trying.size(); ++k) any = any || ready[k];
        for (size_t k = 0; k < trying.size() && winner < 0; ++k) {
            if (any && !ready[k]) continue;
            if (Settled(attempts[trying[k]])) winner = static_cast<int>(trying[k]);
            // One that failed while others still wait: the next one starts now (RFC 8305 5).
            else if (attempts[trying[k]].state == Attempt::Failed) nextAt = ElapsedMs(start);
        }
    }
    for (size_t i = 0; i < attempts.size(); ++i) {
        if (static_cast<int>(i) == winner || attempts[i].state != Attempt::Trying) continue;
        sock::closesocket(attempts[i].socket);
        attempts[i].socket = ws::kInvalidSocket;
        if (winner < 0) {
            attempts[i].state = Attempt::Failed;
            attempts[i].error = ws::kTimedOut;
        } else {
            attempts[i].state = Attempt::NotTried;  // given up: another address won
        }
    }
    if (winner >= 0) *result = InetSuccess;
    return winner;
}

}  // namespace

int ConnectToAddress(const NetAddress &address, int timeoutMs, ws::Socket *socketOut, int *error) {
    *socketOut = ws::kInvalidSocket;
    *error = 0;
    if (LoadWSockExtensions() != 0) {
        *error = ws::kSysNotReady;
        return InetErrSocket;
    }
    std::vector<Attempt> attempts{Attempt{address}};
    int result;
    if (Race(attempts, timeoutMs, &result) == 0) {
        *socketOut = attempts[0].socket;
        return InetSuccess;
    }
    *error = attempts[0].error;
    return result;
}

int ConnectToHost(const char *host, uint16_t port, int family, int timeoutMs, ws::Socket *socketOut,
                  NetAddress *peer) {
    *socketOut = ws::kInvalidSocket;
    std::vector<NetAddress> addresses;
    // Resolving comes before ConnectToAny starts its clock, so timeoutMs does not cover the name
    // lookup.
    if (int resolved = ResolveAddresses(host, port, family, &addresses)) return resolved;
    return ConnectToAny(host, addresses, timeoutMs, socketOut, peer);
}

int ConnectToAny(const char *host, const std::vector<NetAddress> &addresses, int timeoutMs, ws::Socket *socketOut,
                 NetAddress *peer) {
    *socketOut = ws::kInvalidSocket;
    if (LoadWSockExtensions() != 0) {
        SetErrorDetail("%s: the system's socket library has no Windows Sockets 2 calls", host);
        return InetErrSocket;
    }
    if (addresses.empty()) {
        SetErrorDetail("%s: no address to connect to", host);
        return InetErrHostNotFound;
    }
    std::vector<Attempt> attempts = Interleaved(addresses);
    int result;
    int winner = Race(attempts, timeoutMs, &result);
    if (winner >= 0) {
        *socketOut = attempts[winner].socket;
        *peer = attempts[winner].address;
        return InetSuccess;
    }
    std::string outcomes;
    for (const Attempt &attempt : attempts) {
        if (!outcomes.empty()) outcomes += "; ";
        outcomes += AddressText(attempt.address) + ": " +
                    (attempt.state == Attempt::NotTried ? std::string("not tried") : SocketErrorText(attempt.error));
    }
    SetErrorDetail("connect to %s port %u failed within %d ms (%s)", host, static_cast<unsigned>(addresses.front().Port()),
                   timeoutMs, outcomes.c_str());
    return result;
}
