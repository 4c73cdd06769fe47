// The built-in "ws2_32.dll": the socket API with the behaviour of Winsock 1.1, over BSD sockets.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "platform/posix/builtin.h"
#include "platform/wsock_abi.h"

namespace platform::posix {

namespace {

thread_local int t_wsaError = 0;
std::atomic<int> g_startups{0};

struct ErrnoMapping {
    int error;
    int wsa;
};

// Winsock reports a non-blocking connect that has begun as WSAEWOULDBLOCK, not WSAEINPROGRESS.
constexpr ErrnoMapping kErrnoMappings[] = {
    {EWOULDBLOCK, ws::kWouldBlock},      {EAGAIN, ws::kWouldBlock},
    {EINPROGRESS, ws::kWouldBlock},      {EALREADY, ws::kAlready},
    {ENOTSOCK, ws::kNotSocket},          {EBADF, ws::kNotSocket},
    {EMSGSIZE, ws::kMessageSize},        {EPROTOTYPE, ws::kProtocolType},
    {EPROTONOSUPPORT, ws::kProtocolNoSupport}, {ESOCKTNOSUPPORT, ws::kSocketTypeNoSupport},
    {EOPNOTSUPP, ws::kOpNotSupported},   {EAFNOSUPPORT, ws::kAfNoSupport},
    {EADDRINUSE, ws::kAddrInUse},        {EADDRNOTAVAIL, ws::kAddrNotAvail},
    {ENETDOWN, ws::kNetDown},            {ENETUNREACH, ws::kNetUnreach},
    {ECONNABORTED, ws::kConnAborted},    {ECONNRESET, ws::kConnReset},
    {EPIPE, ws::kConnReset},             {ENOBUFS, ws::kNoBuffers},
    {ENOMEM, ws::kNoBuffers},            {EISCONN, ws::kIsConnected},
    {ENOTCONN, ws::kNotConnected},       {ETIMEDOUT, ws::kTimedOut},
    {ECONNREFUSED, ws::kConnRefused},    {EHOSTUNREACH, ws::kHostUnreach},
    {EINVAL, ws::kInvalidArgument},      {EACCES, ws::kAccessDenied},
    {EPERM, ws::kAccessDenied},          {EFAULT, ws::kFault},
    {EMFILE, ws::kTooManySockets},       {ENFILE, ws::kTooManySockets},
    {EINTR, ws::kInterrupted},
};

int ToWsaError(int error) {
    for (const ErrnoMapping &mapping : kErrnoMappings)
        if (mapping.error == error) return mapping.wsa;
    return ws::kInvalidArgument;
}

int Fail(int wsaError) {
    t_wsaError = wsaError;
    return ws::kSocketError;
}

int FailErrno() { return Fail(ToWsaError(errno)); }

ws::Socket FailSocket(int wsaError) {
    t_wsaError = wsaError;
    return ws::kInvalidSocket;
}

ws::HostEnt *FailHost(int wsaError) {
    t_wsaError = wsaError;
    return nullptr;
}

bool Started() { return g_startups.load(std::memory_order_acquire) > 0; }

// A handle that cannot be a descriptor becomes -1, which every call refuses with EBADF.
int Fd(ws::Socket s) { return s <= static_cast<ws::Socket>(INT_MAX) ? static_cast<int>(s) : -1; }

// The socket's type (SOCK_STREAM...), or -1 with errno set when fd is no socket.
int SocketType(int fd) {
    int type;
    socklen_t length = sizeof type;
    return getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0 ? type : -1;
}

bool IsSocket(int fd) { return SocketType(fd) >= 0; }

// A socket address of either family in the system's layout.
struct NativeAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;
    sockaddr *Get() { return reinterpret_cast<sockaddr *>(&storage); }
    const sockaddr *Get() const { return reinterpret_cast<const sockaddr *>(&storage); }
    int Family() const { return storage.ss_family; }
};

int ToNativeFamily(int wsFamily) { return wsFamily == ws::kAfInet ? AF_INET : wsFamily == ws::kAfInet6 ? AF_INET6 : -1; }

// 0 or the error of an address that the caller hands in (Windows layout).
int ToNative(const ws::SockAddr *name, int length, NativeAddress *out) {
    *out = NativeAddress{};
    if (!name || length < static_cast<int>(sizeof(ws::SockAddrIn))) return ws::kFault;
    int16_t family;
    std::memcpy(&family, name, sizeof family);
    if (family == ws::kAfInet) {
        ws::SockAddrIn in;
        std::memcpy(&in, name, sizeof in);
        sockaddr_in native{};
        native.sin_family = AF_INET;
        native.sin_port = in.sin_port;
        native.sin_addr.s_addr = in.sin_addr.s_addr;
        std::memcpy(&out->storage, &native, sizeof native);
        out->length = sizeof native;
        return 0;
    }
    if (family != ws::kAfInet6) return ws::kAfNoSupport;
    if (length < static_cast<int>(sizeof(ws::SockAddrIn6))) return ws::kFault;
    ws::SockAddrIn6 in6;
    std::memcpy(&in6, name, sizeof in6);
    sockaddr_in6 native{};
    native.sin6_family = AF_INET6;
    native.sin6_port = in6.sin6_port;
    native.sin6_flowinfo = in6.sin6_flowinfo;
    std::memcpy(&native.sin6_addr, in6.sin6_addr.bytes, 16);
    native.sin6_scope_id = in6.sin6_scope_id;
    std::memcpy(&out->storage, &native, sizeof native);
    out->length = sizeof native;
    return 0;
}

// The size that the Windows layout of a native address takes (0: a family it has none for).
int WsSizeOf(const NativeAddress &native) {
    return native.Family() == AF_INET ? int(sizeof(ws::SockAddrIn)) : native.Family() == AF_INET6 ? int(sizeof(ws::SockAddrIn6)) : 0;
}

// Writes the Windows layout of a native address (the caller has checked the room for it).
void FromNative(const NativeAddress &native, ws::SockAddr *name, int *length) {
    if (native.Family() == AF_INET6) {
        sockaddr_in6 in6;
        std::memcpy(&in6, &native.storage, sizeof in6);
        ws::SockAddrIn6 out{};
        out.sin6_family = ws::kAfInet6;
        out.sin6_port = in6.sin6_port;
        out.sin6_flowinfo = in6.sin6_flowinfo;
        std::memcpy(out.sin6_addr.bytes, &in6.sin6_addr, 16);
        out.sin6_scope_id = in6.sin6_scope_id;
        std::memcpy(name, &out, sizeof out);
        *length = sizeof out;
        return;
    }
    sockaddr_in in;
    std::memcpy(&in, &native.storage, sizeof in);
    ws::SockAddrIn out{};
    out.sin_family = ws::kAfInet;
    out.sin_port = in.sin_port;
    out.sin_addr.s_addr = in.sin_addr.s_addr;
    std::memcpy(name, &out, sizeof out);
    *length = sizeof out;
}

// The port of a native address, network byte order.
uint16_t PortOf(const NativeAddress &native) {
    if (native.Family() == AF_INET6) return reinterpret_cast<const sockaddr_in6 *>(&native.storage)->sin6_port;
    return reinterpret_cast<const sockaddr_in *>(&native.storage)->sin_port;
}

// The address a socket is bound to (or, peer, connected to); false (errno set) when that cannot be read.
bool SocketAddress(int fd, NativeAddress *address, bool peer = false) {
    *address = NativeAddress{};
    address->length = sizeof address->storage;
    return (peer ? getpeername(fd, address->Get(), &address->length) : getsockname(fd, address->Get(), &address->length)) == 0;
}

// The family of a socket (AF_INET...), or -1 with errno set.
int SocketFamily(int fd) {
    int family;
    socklen_t length = sizeof family;
    return getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &family, &length) == 0 ? family : -1;
}

// -1 for flags that the call does not know.
int ToNativeFlags(int flags, int known) {
    if (flags & ~known) return -1;
    int native = 0;
    if (flags & ws::kMsgOob) native |= MSG_OOB;
    if (flags & ws::kMsgPeek) native |= MSG_PEEK;
    if (flags & ws::kMsgDontRoute) native |= MSG_DONTROUTE;
    return native;
}

int64_t MonotonicMs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

ws::Socket INET_WSAPI Accept(ws::Socket s, ws::SockAddr *addr, int *addrlen) {
    int fd = Fd(s);
    // The room for the peer's address is checked before a connection is taken.
    int family = SocketFamily(fd);
    int needed = family == AF_INET6 ? int(sizeof(ws::SockAddrIn6)) : int(sizeof(ws::SockAddrIn));
    if (addr && (!addrlen || *addrlen < needed)) return FailSocket(ws::kFault);
    int status = fcntl(fd, F_GETFL);
    if (status < 0) return FailSocket(ToWsaError(errno));
    // Winsock hands out the accepted socket in the listener's blocking mode; Linux does not.
    int flags = SOCK_CLOEXEC | ((status & O_NONBLOCK) ? SOCK_NONBLOCK : 0);
    NativeAddress peer;
    int accepted;
    do {
        peer.length = sizeof peer.storage;
        accepted = accept4(fd, peer.Get(), &peer.length, flags);
    } while (accepted < 0 && errno == EINTR);
    if (accepted < 0) return FailSocket(ToWsaError(errno));
    if (addr) FromNative(peer, addr, addrlen);
    return static_cast<ws::Socket>(accepted);
}

int INET_WSAPI Bind(ws::Socket s, const ws::SockAddr *name, int namelen) {
    NativeAddress address;
    if (int error = ToNative(name, namelen, &address)) return Fail(error);
    int fd = Fd(s);
    int type = SocketType(fd);
    if (type < 0) return FailErrno();
    // Winsock binds a port whose old connections linger in TIME_WAIT; Linux only with
    // SO_REUSEADDR, which still refuses a second listener on the port.
    if (type == SOCK_STREAM) {
        int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    }
    if (bind(fd, address.Get(), address.length) != 0) return FailErrno();
    return 0;
}

int INET_WSAPI CloseSocket(ws::Socket s) {
    int fd = Fd(s);
    if (!IsSocket(fd)) return Fail(ws::kNotSocket);
    // After EINTR the descriptor is released all the same.
    if (close(fd) != 0 && errno != EINTR) return FailErrno();
    return 0;
}

bool IsUnspecified(const NativeAddress &address) {
    if (address.Family() == AF_INET)
        return reinterpret_cast<const sockaddr_in *>(&address.storage)->sin_addr.s_addr == htonl(INADDR_ANY);
    return IN6_IS_ADDR_UNSPECIFIED(&reinterpret_cast<const sockaddr_in6 *>(&address.storage)->sin6_addr);
}

int INET_WSAPI Connect(ws::Socket s, const ws::SockAddr *name, int namelen) {
    NativeAddress address;
    if (int error = ToNative(name, namelen, &address)) return Fail(error);
    // Linux takes the unspecified address for the local host; Winsock refuses it as a remote address.
    if (IsUnspecified(address)) return Fail(ws::kAddrNotAvail);
    int fd = Fd(s);
    // Linux completes a finished non-blocking connect with a second call; Winsock reports the
    // connection as made.
    NativeAddress peer;
    if (SocketAddress(fd, &peer, true)) return Fail(ws::kIsConnected);
    if (connect(fd, address.Get(), address.length) == 0) return 0;
    if (errno != EINTR) return FailErrno();
    // A signal does not end a Winsock connect: the attempt goes on, so wait for its outcome.
    pollfd entry{fd, POLLOUT, 0};
    while (poll(&entry, 1, -1) < 0)
        if (errno != EINTR) return FailErrno();
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return FailErrno();
    return error ? Fail(ToWsaError(error)) : 0;
}

// The resolver's result of the calling thread, in the Windows layout. The names and addresses
// stay in the scratch buffer that the resolver filled, until the thread's next lookup.
struct HostResult {
    ws::HostEnt entry{};
    std::vector<char> scratch;
    // The local host when the resolver does not know its name.
    char localName[256];
    char *noAliases[1];
    uint32_t loopback;
    char *localAddresses[2];
};
thread_local HostResult t_host;

int ToWsaHostError(int hostError) {
    switch (hostError) {
    case HOST_NOT_FOUND: return ws::kHostNotFound;
    case TRY_AGAIN: return ws::kTryAgain;
    case NO_DATA: return ws::kNoData;
    default: return ws::kNoRecovery;
    }
}

// The calling thread's result: IPv4 addresses with the given names, kept where they are.
ws::HostEnt *Publish(char *name, char **aliases, char **addresses) {
    ws::HostEnt &entry = t_host.entry;
    entry.h_name = name;
    entry.h_aliases = aliases;
    entry.h_addrtype = ws::kAfInet;
    entry.h_length = 4;
    entry.h_addr_list = addresses;
    return &entry;
}

// Runs one reentrant lookup with a scratch buffer that grows until the result fits.
template <class Lookup>
ws::HostEnt *Resolve(Lookup lookup) {
    constexpr size_t kInitialScratch = 1024, kMaxScratch = 1 << 20;
    HostResult &result = t_host;
    hostent native{};
    hostent *found = nullptr;
    int hostError = 0;
    for (size_t size = kInitialScratch;; size *= 2) {
        if (size > kMaxScratch) return FailHost(ws::kNoBuffers);
        try {
            result.scratch.resize(size);
        } catch (...) {
            return FailHost(ws::kNoBuffers);
        }
        int status = lookup(&native, result.scratch.data(), size, &found, &hostError);
        if (status == ERANGE) continue;
        if (status == 0 && found) break;
        return FailHost(ToWsaHostError(hostError));
    }
    if (found->h_addrtype != AF_INET || found->h_length != 4) return FailHost(ws::kNoData);
    return Publish(found->h_name, found->h_aliases, found->h_addr_list);
}

ws::HostEnt *INET_WSAPI GetHostByAddr(const char *addr, int len, int type) {
    if (!Started()) return FailHost(ws::kNotInitialised);
    if (!addr || len != 4) return FailHost(ws::kFault);
    if (type != ws::kAfInet) return FailHost(ws::kAfNoSupport);
    return Resolve([addr](hostent *native, char *buffer, size_t size, hostent **found, int *hostError) {
        return gethostbyaddr_r(addr, 4, AF_INET, native, buffer, size, found, hostError);
    });
}

ws::HostEnt *ResolveName(const char *name) {
    return Resolve([name](hostent *native, char *buffer, size_t size, hostent **found, int *hostError) {
        return gethostbyname2_r(name, AF_INET, native, buffer, size, found, hostError);
    });
}

// Winsock takes "" for the local host, and knows the host's own name without asking a server: the
// resolver's addresses for it, else (a name the resolver cannot answer for) the loopback address.
ws::HostEnt *LocalHost() {
    HostResult &result = t_host;
    if (gethostname(result.localName, sizeof result.localName - 1) != 0) return FailHost(ToWsaError(errno));
    result.localName[sizeof result.localName - 1] = '\0';
    if (ws::HostEnt *entry = ResolveName(result.localName)) return entry;
    result.noAliases[0] = nullptr;
    result.loopback = htonl(INADDR_LOOPBACK);
    result.localAddresses[0] = reinterpret_cast<char *>(&result.loopback);
    result.localAddresses[1] = nullptr;
    return Publish(result.localName, result.noAliases, result.localAddresses);
}

// IPv4 addresses in the order the system's resolver gives them (address sorting would reorder).
ws::HostEnt *INET_WSAPI GetHostByName(const char *name) {
    if (!Started()) return FailHost(ws::kNotInitialised);
    if (!name) return FailHost(ws::kFault);
    return *name ? ResolveName(name) : LocalHost();
}

int INET_WSAPI GetHostName(char *name, int namelen) {
    if (!Started()) return Fail(ws::kNotInitialised);
    if (!name || namelen <= 0) return Fail(ws::kFault);
    char host[256] = "";
    if (gethostname(host, sizeof host - 1) != 0) return FailErrno();
    size_t size = std::strlen(host) + 1;
    if (size > static_cast<size_t>(namelen)) return Fail(ws::kFault);
    std::memcpy(name, host, size);
    return 0;
}

// getsockname and getpeername: the address in the Windows layout, when the caller's room holds it.
int NameOf(ws::Socket s, ws::SockAddr *name, int *namelen, bool peer) {
    if (!name || !namelen || *namelen < static_cast<int>(sizeof(ws::SockAddrIn))) return Fail(ws::kFault);
    NativeAddress address;
    if (!SocketAddress(Fd(s), &address, peer)) return FailErrno();
    // Winsock has no name for a socket that is not bound yet.
    if (!peer && PortOf(address) == 0) return Fail(ws::kInvalidArgument);
    int size = WsSizeOf(address);
    if (size == 0) return Fail(ws::kAfNoSupport);
    if (*namelen < size) return Fail(ws::kFault);
    FromNative(address, name, namelen);
    return 0;
}

int INET_WSAPI GetSockName(ws::Socket s, ws::SockAddr *name, int *namelen) { return NameOf(s, name, namelen, false); }
int INET_WSAPI GetPeerName(ws::Socket s, ws::SockAddr *name, int *namelen) { return NameOf(s, name, namelen, true); }

// Only SO_ERROR: the error of a connect that ended (and cleared by the reading), as a Winsock number.
int INET_WSAPI GetSockOpt(ws::Socket s, int level, int optname, char *optval, int *optlen) {
    if (!optval || !optlen || *optlen < static_cast<int>(sizeof(int))) return Fail(ws::kFault);
    if (level != ws::kSolSocket || optname != ws::kSoError) return Fail(ws::kNoProtocolOption);
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(Fd(s), SOL_SOCKET, SO_ERROR, &error, &length) != 0) return FailErrno();
    int wsError = error ? ToWsaError(error) : 0;
    std::memcpy(optval, &wsError, sizeof wsError);
    *optlen = sizeof wsError;
    return 0;
}

// The Winsock numbers of getaddrinfo's and getnameinfo's failures.
int ToWsaAddrInfoError(int error) {
    switch (error) {
    case EAI_AGAIN: return ws::kTryAgain;
    case EAI_BADFLAGS: return ws::kInvalidArgument;
    case EAI_FAIL: return ws::kNoRecovery;
    case EAI_FAMILY: return ws::kAfNoSupport;
    case EAI_MEMORY: return ws::kNotEnoughMemory;
    case EAI_SERVICE: return ws::kTypeNotFound;
    case EAI_SOCKTYPE: return ws::kSocketTypeNoSupport;
    case EAI_OVERFLOW: return ws::kFault;
    case EAI_SYSTEM: return ToWsaError(errno);
    // A literal of the other family, and a name without addresses, are names not found to Winsock.
    default: return ws::kHostNotFound;
    }
}

int AddrInfoFail(int wsaError) {
    t_wsaError = wsaError;
    return wsaError;
}

// One entry of a list in the Windows layout, with its address in the same block.
struct AddrInfoNode {
    ws::AddrInfo info;
    ws::SockAddrIn6 address;  // room for either family
};

void INET_WSAPI FreeAddrInfo(ws::AddrInfo *list) {
    while (list) {
        ws::AddrInfo *next = list->ai_next;
        std::free(list->ai_canonname);
        delete reinterpret_cast<AddrInfoNode *>(list);
        list = next;
    }
}

int INET_WSAPI GetAddrInfo(const char *node, const char *service, const ws::AddrInfo *hints, ws::AddrInfo **result) {
    if (!result) return AddrInfoFail(ws::kInvalidArgument);
    *result = nullptr;
    if (!Started()) return AddrInfoFail(ws::kNotInitialised);
    if (!node && !service) return AddrInfoFail(ws::kHostNotFound);
    addrinfo native{};
    if (hints) {
        constexpr int kKnown = ws::kAiPassive | ws::kAiCanonName | ws::kAiNumericHost;
        if (hints->ai_flags & ~kKnown) return AddrInfoFail(ws::kInvalidArgument);
        if (hints->ai_flags & ws::kAiPassive) native.ai_flags |= AI_PASSIVE;
        if (hints->ai_flags & ws::kAiCanonName) native.ai_flags |= AI_CANONNAME;
        if (hints->ai_flags & ws::kAiNumericHost) native.ai_flags |= AI_NUMERICHOST;
        if (hints->ai_family != ws::kAfUnspec) {
            native.ai_family = ToNativeFamily(hints->ai_family);
            if (native.ai_family < 0) return AddrInfoFail(ws::kAfNoSupport);
        }
        switch (hints->ai_socktype) {
        case 0: break;
        case ws::kSockStream: native.ai_socktype = SOCK_STREAM; break;
        case ws::kSockDgram: native.ai_socktype = SOCK_DGRAM; break;
        case ws::kSockRaw: native.ai_socktype = SOCK_RAW; break;
        default: return AddrInfoFail(ws::kSocketTypeNoSupport);
        }
        native.ai_protocol = hints->ai_protocol;
    }
    addrinfo *found = nullptr;
    int status = getaddrinfo(node, service, &native, &found);
    if (status != 0) return AddrInfoFail(ToWsaAddrInfoError(status));
    // The system's order is kept; addresses of other families are left out.
    ws::AddrInfo *head = nullptr, **tail = &head;
    for (addrinfo *entry = found; entry; entry = entry->ai_next) {
        if (entry->ai_family != AF_INET && entry->ai_family != AF_INET6) continue;
        if (entry->ai_addrlen > sizeof(sockaddr_storage)) continue;
        AddrInfoNode *node = new (std::nothrow) AddrInfoNode{};
        char *name = entry->ai_canonname ? strdup(entry->ai_canonname) : nullptr;
        if (!node || (entry->ai_canonname && !name)) {
            delete node;
            std::free(name);
            FreeAddrInfo(head);
            freeaddrinfo(found);
            return AddrInfoFail(ws::kNotEnoughMemory);
        }
        NativeAddress address;
        std::memcpy(&address.storage, entry->ai_addr, entry->ai_addrlen);
        address.length = entry->ai_addrlen;
        int length = 0;
        FromNative(address, reinterpret_cast<ws::SockAddr *>(&node->address), &length);
        node->info.ai_flags = hints ? hints->ai_flags : 0;
        node->info.ai_family = entry->ai_family == AF_INET6 ? ws::kAfInet6 : ws::kAfInet;
        node->info.ai_socktype = entry->ai_socktype == SOCK_STREAM ? ws::kSockStream
                                 : entry->ai_socktype == SOCK_DGRAM ? ws::kSockDgram
                                                                    : ws::kSockRaw;
        node->info.ai_protocol = entry->ai_protocol;
        node->info.ai_addrlen = static_cast<size_t>(length);
        node->info.ai_canonname = name;
        node->info.ai_addr = reinterpret_cast<ws::SockAddr *>(&node->address);
        *tail = &node->info;
        tail = &node->info.ai_next;
    }
    freeaddrinfo(found);
    if (!head) return AddrInfoFail(ws::kHostNotFound);
    *result = head;
    return 0;
}

int INET_WSAPI GetNameInfo(const ws::SockAddr *address, int length, char *host, uint32_t hostSize, char *service,
                           uint32_t serviceSize, int flags) {
    if (!Started()) return AddrInfoFail(ws::kNotInitialised);
    NativeAddress native;
    if (int error = ToNative(address, length, &native)) return AddrInfoFail(error);
    constexpr int kKnown = ws::kNiNoFqdn | ws::kNiNumericHost | ws::kNiNameReqd | ws::kNiNumericServ | ws::kNiDgram;
    if (flags & ~kKnown) return AddrInfoFail(ws::kInvalidArgument);
    int nativeFlags = 0;
    if (flags & ws::kNiNoFqdn) nativeFlags |= NI_NOFQDN;
    if (flags & ws::kNiNumericHost) nativeFlags |= NI_NUMERICHOST;
    if (flags & ws::kNiNameReqd) nativeFlags |= NI_NAMEREQD;
    if (flags & ws::kNiNumericServ) nativeFlags |= NI_NUMERICSERV;
    if (flags & ws::kNiDgram) nativeFlags |= NI_DGRAM;
    int status = getnameinfo(native.Get(), native.length, host, host ? hostSize : 0, service,
                             service ? serviceSize : 0, nativeFlags);
    if (status != 0) return AddrInfoFail(ToWsaAddrInfoError(status));
    // Winsock writes a scoped address's zone as its number; the system writes the interface's name.
    char *zone = host && (flags & ws::kNiNumericHost) ? std::strchr(host, '%') : nullptr;
    if (zone && native.Family() == AF_INET6) {
        unsigned scope = reinterpret_cast<const sockaddr_in6 *>(&native.storage)->sin6_scope_id;
        size_t room = hostSize - static_cast<size_t>(zone - host);
        if (std::snprintf(zone, room, "%%%u", scope) >= static_cast<int>(room)) return AddrInfoFail(ws::kFault);
    }
    return 0;
}

uint32_t INET_WSAPI Htonl(uint32_t value) { return htonl(value); }
uint16_t INET_WSAPI Htons(uint16_t value) { return htons(value); }
uint16_t INET_WSAPI Ntohs(uint16_t value) { return ntohs(value); }

int INET_WSAPI IoctlSocket(ws::Socket s, int32_t cmd, uint32_t *argp) {
    int fd = Fd(s);
    if (!IsSocket(fd)) return Fail(ws::kNotSocket);
    if (!argp) return Fail(ws::kFault);
    if (cmd == ws::kFionbio) {
        int status = fcntl(fd, F_GETFL);
        if (status < 0) return FailErrno();
        status = *argp ? (status | O_NONBLOCK) : (status & ~O_NONBLOCK);
        if (fcntl(fd, F_SETFL, status) != 0) return FailErrno();
        return 0;
    }
    if (cmd == ws::kFionread) {
        int available = 0;
        if (ioctl(fd, FIONREAD, &available) != 0) return FailErrno();
        *argp = static_cast<uint32_t>(available);
        return 0;
    }
    return Fail(ws::kInvalidArgument);
}

// The classic forms a, a.b, a.b.c and a.b.c.d with decimal, octal and hexadecimal parts.
uint32_t INET_WSAPI InetAddr(const char *cp) {
    in_addr address;
    if (!cp || !*cp || inet_aton(cp, &address) == 0) return ws::kInaddrNone;
    return address.s_addr;
}

char *INET_WSAPI InetNtoa(ws::InAddr in) {
    thread_local char text[16];
    unsigned char bytes[4];
    std::memcpy(bytes, &in.s_addr, sizeof bytes);
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
    return text;
}

int INET_WSAPI Listen(ws::Socket s, int backlog) {
    int fd = Fd(s);
    NativeAddress address;
    if (!SocketAddress(fd, &address)) return FailErrno();
    // Linux would bind an unbound socket to some port; Winsock refuses to listen on it.
    if (PortOf(address) == 0) return Fail(ws::kInvalidArgument);
    if (backlog < 0) backlog = 0;
    if (backlog > SOMAXCONN) backlog = SOMAXCONN;  // Winsock's SOMAXCONN is INT_MAX
    if (listen(fd, backlog) != 0) return FailErrno();
    return 0;
}

int INET_WSAPI Recv(ws::Socket s, char *buf, int len, int flags) {
    if (len < 0) return Fail(ws::kInvalidArgument);
    if (!buf && len > 0) return Fail(ws::kFault);
    int native = ToNativeFlags(flags, ws::kMsgOob | ws::kMsgPeek);
    if (native < 0) return Fail(ws::kOpNotSupported);
    ssize_t n;
    do {
        n = recv(Fd(s), buf, static_cast<size_t>(len), native);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? FailErrno() : static_cast<int>(n);
}

struct PollSet {
    pollfd entries[3 * ws::kFdSetSize];
    int count = 0;

    pollfd *Find(int fd) {
        for (int i = 0; i < count; ++i)
            if (entries[i].fd == fd) return &entries[i];
        return nullptr;
    }
    void Add(int fd, short events) {
        pollfd *entry = Find(fd);
        if (!entry) {
            entry = &entries[count++];
            *entry = pollfd{fd, 0, 0};
        }
        entry->events = static_cast<short>(entry->events | events);
    }
};

// Keeps the sockets of the set whose poll result shows one of the events; returns how many.
int KeepReady(ws::FdSet *set, PollSet &polled, short events) {
    if (!set) return 0;
    uint32_t kept = 0;
    for (uint32_t i = 0; i < set->fd_count; ++i)
        if (polled.Find(Fd(set->fd_array[i]))->revents & events) set->fd_array[kept++] = set->fd_array[i];
    set->fd_count = kept;
    return static_cast<int>(kept);
}

int INET_WSAPI Select(int, ws::FdSet *readfds, ws::FdSet *writefds, ws::FdSet *exceptfds,
                      const ws::TimeVal *timeout) {
    ws::FdSet *sets[3] = {readfds, writefds, exceptfds};
    const short interest[3] = {POLLIN, POLLOUT, POLLPRI};
    PollSet polled;
    for (int k = 0; k < 3; ++k) {
        if (!sets[k]) continue;
        if (sets[k]->fd_count > ws::kFdSetSize) return Fail(ws::kInvalidArgument);
        for (uint32_t i = 0; i < sets[k]->fd_count; ++i) {
            int fd = Fd(sets[k]->fd_array[i]);
            if (fd < 0) return Fail(ws::kNotSocket);
            polled.Add(fd, interest[k]);
        }
    }
    // Winsock refuses a select with nothing to wait for.
    if (polled.count == 0) return Fail(ws::kInvalidArgument);
    if (timeout && (timeout->tv_sec < 0 || timeout->tv_usec < 0)) return Fail(ws::kInvalidArgument);

    int64_t deadline = 0;
    if (timeout) deadline = MonotonicMs() + int64_t(timeout->tv_sec) * 1000 + (int64_t(timeout->tv_usec) + 999) / 1000;
    for (;;) {
        int wait = -1;
        if (timeout) {
            int64_t remaining = deadline - MonotonicMs();
            wait = remaining <= 0 ? 0 : remaining > INT_MAX ? INT_MAX : static_cast<int>(remaining);
        }
        int ready = poll(polled.entries, static_cast<nfds_t>(polled.count), wait);
        // A signal ends the wait as WSAEINTR, as Winsock's select reports a cancelled blocking
        // call: the caller's watch looks at once (a Ctrl-C in the program), then waits again.
        if (ready < 0) return FailErrno();
        if (ready > 0) break;
        if (ready == 0 && (!timeout || deadline - MonotonicMs() <= 0)) break;
    }
    for (int i = 0; i < polled.count; ++i)
        if (polled.entries[i].revents & POLLNVAL) return Fail(ws::kNotSocket);
    // A closed or reset connection is readable (the next recv reports it); a failed connect
    // shows in the except set.
    return KeepReady(readfds, polled, POLLIN | POLLHUP | POLLERR) +
           KeepReady(writefds, polled, POLLOUT | POLLERR | POLLHUP) + KeepReady(exceptfds, polled, POLLPRI | POLLERR);
}

int INET_WSAPI Send(ws::Socket s, const char *buf, int len, int flags) {
    if (len < 0) return Fail(ws::kInvalidArgument);
    if (!buf && len > 0) return Fail(ws::kFault);
    int native = ToNativeFlags(flags, ws::kMsgOob | ws::kMsgDontRoute);
    if (native < 0) return Fail(ws::kOpNotSupported);
    // A connection that the peer closed must give an error, never SIGPIPE in the host process.
    ssize_t n;
    do {
        n = send(Fd(s), buf, static_cast<size_t>(len), native | MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? FailErrno() : static_cast<int>(n);
}

ws::Socket INET_WSAPI Socket(int af, int type, int protocol) {
    if (!Started()) return FailSocket(ws::kNotInitialised);
    int family = ToNativeFamily(af);
    if (family < 0) return FailSocket(ws::kAfNoSupport);
    int nativeType;
    switch (type) {
    case ws::kSockStream: nativeType = SOCK_STREAM; break;
    case ws::kSockDgram: nativeType = SOCK_DGRAM; break;
    case ws::kSockRaw: nativeType = SOCK_RAW; break;
    default: return FailSocket(ws::kSocketTypeNoSupport);
    }
    // Not inherited by programs that the library starts.
    int fd = socket(family, nativeType | SOCK_CLOEXEC, protocol);
    if (fd < 0) return FailSocket(ToWsaError(errno));
    // Winsock's IPv6 sockets take IPv6 only; Linux's would take IPv4 too, as mapped addresses.
    if (family == AF_INET6) {
        int on = 1;
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    }
    return static_cast<ws::Socket>(fd);
}

int INET_WSAPI WsaStartup(uint16_t versionRequested, ws::WsaData *data) {
    unsigned major = versionRequested & 0xFF, minor = versionRequested >> 8;
    if (major < 1 || (major == 1 && minor < 1)) return ws::kVerNotSupported;
    if (!data) return ws::kFault;
    *data = ws::WsaData{};
    data->wVersion = 0x0101;
    data->wHighVersion = 0x0202;
    data->iMaxSockets = 32767;
    data->iMaxUdpDg = 65467;
    std::snprintf(data->szDescription, sizeof data->szDescription, "inetcall sockets 1.1");
    std::snprintf(data->szSystemStatus, sizeof data->szSystemStatus, "Running");
    g_startups.fetch_add(1, std::memory_order_acq_rel);
    return 0;
}

int INET_WSAPI WsaCleanup() {
    int count = g_startups.load(std::memory_order_acquire);
    do {
        if (count <= 0) return Fail(ws::kNotInitialised);
    } while (!g_startups.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel));
    return 0;
}

void INET_WSAPI WsaSetLastError(int error) { t_wsaError = error; }
int INET_WSAPI WsaGetLastError() { return t_wsaError; }

}  // namespace

// Each entry has the exact type of the system's function of that name: Kind above, for the
// function name of the lists in wsock_abi.h (the classic ones, then those of Windows Sockets 2).
const BuiltinModule &SocketModule() {
#define INET_WSOCK_BUILTIN(name, Kind, failure) {#name, Address<ws::Kind##Fn>(Kind)},
    static const BuiltinFunction functions[] = {INET_WSOCK_FUNCTIONS(INET_WSOCK_BUILTIN)
                                                    INET_WSOCK2_FUNCTIONS(INET_WSOCK_BUILTIN)};
#undef INET_WSOCK_BUILTIN
    static const BuiltinModule module{functions, sizeof functions / sizeof functions[0]};
    return module;
}

}  // namespace platform::posix
