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

// 0 or the error of an address that the caller hands in.
int ToNative(const ws::SockAddr *name, int length, sockaddr_in *out) {
    if (!name || length < static_cast<int>(sizeof(ws::SockAddrIn))) return ws::kFault;
    ws::SockAddrIn in;
    std::memcpy(&in, name, sizeof in);
    if (in.sin_family != ws::kAfInet) return ws::kAfNoSupport;
    *out = sockaddr_in{};
    out->sin_family = AF_INET;
    out->sin_port = in.sin_port;
    out->sin_addr.s_addr = in.sin_addr.s_addr;
    return 0;
}

void FromNative(const sockaddr_in &native, ws::SockAddr *name, int *length) {
    ws::SockAddrIn out{};
    out.sin_family = ws::kAfInet;
    out.sin_port = native.sin_port;
    out.sin_addr.s_addr = native.sin_addr.s_addr;
    std::memcpy(name, &out, sizeof out);
    *length = sizeof out;
}

// The address a socket is bound to; false (errno set) when that cannot be read.
bool LocalAddress(int fd, sockaddr_in *address) {
    socklen_t length = sizeof *address;
    *address = sockaddr_in{};
    return getsockname(fd, reinterpret_cast<sockaddr *>(address), &length) == 0;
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
    if (addr && (!addrlen || *addrlen < static_cast<int>(sizeof(ws::SockAddrIn)))) return FailSocket(ws::kFault);
    int fd = Fd(s);
    int status = fcntl(fd, F_GETFL);
    if (status < 0) return FailSocket(ToWsaError(errno));
    // Winsock hands out the accepted socket in the listener's blocking mode; Linux does not.
    int flags = SOCK_CLOEXEC | ((status & O_NONBLOCK) ? SOCK_NONBLOCK : 0);
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    int accepted;
    do {
        accepted = accept4(fd, reinterpret_cast<sockaddr *>(&peer), &length, flags);
    } while (accepted < 0 && errno == EINTR);
    if (accepted < 0) return FailSocket(ToWsaError(errno));
    if (addr) FromNative(peer, addr, addrlen);
    return static_cast<ws::Socket>(accepted);
}

int INET_WSAPI Bind(ws::Socket s, const ws::SockAddr *name, int namelen) {
    sockaddr_in address;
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
    if (bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) return FailErrno();
    return 0;
}

int INET_WSAPI CloseSocket(ws::Socket s) {
    int fd = Fd(s);
    if (!IsSocket(fd)) return Fail(ws::kNotSocket);
    // After EINTR the descriptor is released all the same.
    if (close(fd) != 0 && errno != EINTR) return FailErrno();
    return 0;
}

int INET_WSAPI Connect(ws::Socket s, const ws::SockAddr *name, int namelen) {
    sockaddr_in address;
    if (int error = ToNative(name, namelen, &address)) return Fail(error);
    // Linux takes INADDR_ANY for the local host; Winsock refuses it as a remote address.
    if (address.sin_addr.s_addr == htonl(INADDR_ANY)) return Fail(ws::kAddrNotAvail);
    int fd = Fd(s);
    // Linux completes a finished non-blocking connect with a second call; Winsock reports the
    // connection as made.
    sockaddr_in peer;
    socklen_t peerLength = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &peerLength) == 0) return Fail(ws::kIsConnected);
    if (connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0) return 0;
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

int INET_WSAPI GetSockName(ws::Socket s, ws::SockAddr *name, int *namelen) {
    if (!name || !namelen || *namelen < static_cast<int>(sizeof(ws::SockAddrIn))) return Fail(ws::kFault);
    sockaddr_in address;
    if (!LocalAddress(Fd(s), &address)) return FailErrno();
    // Winsock has no name for a socket that is not bound yet.
    if (address.sin_port == 0) return Fail(ws::kInvalidArgument);
    FromNative(address, name, namelen);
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
    sockaddr_in address;
    if (!LocalAddress(fd, &address)) return FailErrno();
    // Linux would bind an unbound socket to some port; Winsock refuses to listen on it.
    if (address.sin_port == 0) return Fail(ws::kInvalidArgument);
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
        if (ready < 0 && errno != EINTR) return FailErrno();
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
    if (af != ws::kAfInet) return FailSocket(ws::kAfNoSupport);
    int nativeType;
    switch (type) {
    case ws::kSockStream: nativeType = SOCK_STREAM; break;
    case ws::kSockDgram: nativeType = SOCK_DGRAM; break;
    case ws::kSockRaw: nativeType = SOCK_RAW; break;
    default: return FailSocket(ws::kSocketTypeNoSupport);
    }
    // Not inherited by programs that the library starts.
    int fd = socket(AF_INET, nativeType | SOCK_CLOEXEC, protocol);
    if (fd < 0) return FailSocket(ToWsaError(errno));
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

// Each entry has the exact type of the system's function of that name.
const BuiltinModule &SocketModule() {
    static const BuiltinFunction functions[] = {
        {"accept", Address<ws::AcceptFn>(Accept)},
        {"bind", Address<ws::BindFn>(Bind)},
        {"closesocket", Address<ws::CloseSocketFn>(CloseSocket)},
        {"connect", Address<ws::ConnectFn>(Connect)},
        {"gethostbyaddr", Address<ws::GetHostByAddrFn>(GetHostByAddr)},
        {"gethostbyname", Address<ws::GetHostByNameFn>(GetHostByName)},
        {"gethostname", Address<ws::GetHostNameFn>(GetHostName)},
        {"getsockname", Address<ws::GetSockNameFn>(GetSockName)},
        {"htonl", Address<ws::HtonlFn>(Htonl)},
        {"htons", Address<ws::HtonsFn>(Htons)},
        {"ioctlsocket", Address<ws::IoctlSocketFn>(IoctlSocket)},
        {"inet_addr", Address<ws::InetAddrFn>(InetAddr)},
        {"inet_ntoa", Address<ws::InetNtoaFn>(InetNtoa)},
        {"listen", Address<ws::ListenFn>(Listen)},
        {"ntohs", Address<ws::NtohsFn>(Ntohs)},
        {"recv", Address<ws::RecvFn>(Recv)},
        {"select", Address<ws::SelectFn>(Select)},
        {"send", Address<ws::SendFn>(Send)},
        {"socket", Address<ws::SocketFn>(Socket)},
        {"WSAStartup", Address<ws::WsaStartupFn>(WsaStartup)},
        {"WSACleanup", Address<ws::WsaCleanupFn>(WsaCleanup)},
        {"WSASetLastError", Address<ws::WsaSetLastErrorFn>(WsaSetLastError)},
        {"WSAGetLastError", Address<ws::WsaGetLastErrorFn>(WsaGetLastError)},
    };
    static const BuiltinModule module{functions, sizeof functions / sizeof functions[0]};
    return module;
}

}  // namespace platform::posix
