// The socket layer on BSD sockets.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

#include "kit/socket.h"

namespace kit {
namespace {

// An IPv4 or (with a colon) IPv6 address.
struct Address {
    // Zeroed storage means family 0 (AF_UNSPEC), which Port and Text below answer with 0 and an
    // empty string.
    sockaddr_storage storage{};
    socklen_t length = 0;
    sockaddr *Get() { return reinterpret_cast<sockaddr *>(&storage); }
    int Family() const { return storage.ss_family; }
};

bool MakeAddress(const std::string &address, uint16_t port, Address *out) {
    *out = {};
    if (address.find(':') != std::string::npos) {
        auto *in6 = reinterpret_cast<sockaddr_in6 *>(&out->storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        out->length = sizeof *in6;
        return inet_pton(AF_INET6, address.c_str(), &in6->sin6_addr) == 1;
    }
    auto *in = reinterpret_cast<sockaddr_in *>(&out->storage);
    in->sin_family = AF_INET;
    in->sin_port = htons(port);
    out->length = sizeof *in;
    return inet_pton(AF_INET, address.c_str(), &in->sin_addr) == 1;
}

// Returns 1 for an error or hang-up as well as for the requested event, since poll reports those
// unasked. A caller learns which it was from its next call on the socket.
int Poll(int fd, short events, std::chrono::milliseconds limit) {
    pollfd entry{fd, events, 0};
    int ready;
    do {
        ready = poll(&entry, 1, static_cast<int>(limit.count()));
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) return -1;
    return ready > 0 ? 1 : 0;
}

}  // namespace

Socket::~Socket() { Close(); }

// Leaving -1 behind keeps ownership single, so the moved-from object's destructor closes nothing.
Socket::Socket(Socket &&other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

// The old descriptor is closed before the new one is taken. Without the self check, Close would
// drop the very handle being moved.
Socket &Socket::operator=(Socket &&other) noexcept {
    if (this != &other) {
        Close();
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

// With port 0 the system picks a free port, which LocalPort then reports. On each early return
// after the socket exists, the destructor of s closes it.
Socket Socket::Listen(const std::string &address, uint16_t port, int backlog) {
    Address where;
    if (!MakeAddress(address, port, &where)) return {};
    Socket s(socket(where.Family(), SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!s.Valid()) return {};
    int on = 1;
    // Lets a fixed port be bound again while connections of an earlier run are still in TIME_WAIT.
    setsockopt(static_cast<int>(s.handle_), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(static_cast<int>(s.handle_), where.Get(), where.length) != 0 ||
        listen(static_cast<int>(s.handle_), backlog) != 0)
        return {};
    return s;
}

Socket Socket::Connect(const std::string &address, uint16_t port, std::chrono::milliseconds limit,
                       const std::string &source) {
    Address where, from;
    if (!MakeAddress(address, port, &where)) return {};
    // Port 0 fixes only the source address and leaves the choice of source port to the system.
    if (!source.empty() && !MakeAddress(source, 0, &from)) return {};
    Socket s(socket(where.Family(), SOCK_STREAM | SOCK_CLOEXEC, 0));
    int fd = static_cast<int>(s.handle_);
    if (fd < 0) return {};
    if (!source.empty() && bind(fd, from.Get(), from.length) != 0) return {};
    // A blocking connect could not be held to limit, so the socket is non-blocking until the
    // connection stands.
    int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    if (connect(fd, where.Get(), where.length) != 0) {
        if (errno != EINPROGRESS || Poll(fd, POLLOUT, limit) != 1) return {};
        // A refused connection also ends the wait in Poll, so only SO_ERROR tells success from
        // failure.
        int error = 0;
        socklen_t size = sizeof error;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) return {};
    }
    // Back to blocking mode: SendAll would otherwise take a full send buffer (EAGAIN) for a
    // failure.
    fcntl(fd, F_SETFL, flags);
    s.NoDelay();
    return s;
}

// The check matters because poll ignores negative descriptors and would report a time-out instead
// of a failure.
int Socket::WaitReadable(std::chrono::milliseconds limit) const {
    return Valid() ? Poll(static_cast<int>(handle_), POLLIN, limit) : -1;
}

// Blocks until a client arrives, so a bounded accept calls WaitReadable first. A failed accept4
// yields -1, which is already the invalid handle.
Socket Socket::Accept() const {
    int fd;
    do {
        fd = accept4(static_cast<int>(handle_), nullptr, nullptr, SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    Socket s(fd);
    if (s.Valid()) s.NoDelay();
    return s;
}

long Socket::Receive(char *buffer, size_t size) const {
    ssize_t n;
    do {
        n = recv(static_cast<int>(handle_), buffer, size, 0);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? -1 : static_cast<long>(n);
}

// send may take only part of the bytes: if 4 of 10 go out, the next round offers the other 6.
// Empty input succeeds without a system call.
bool Socket::SendAll(std::string_view bytes) const {
    while (!bytes.empty()) {
        // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE
        // and by default end the whole process.
        ssize_t n = send(static_cast<int>(handle_), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

bool Socket::SendUrgent(char byte) const {
    ssize_t n;
    do {
        n = send(static_cast<int>(handle_), &byte, 1, MSG_OOB | MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n == 1;
}

// Turns off Nagle's algorithm, which would hold back a small piece while earlier data is
// unacknowledged and join it with later ones.
void Socket::NoDelay() const {
    int on = 1;
    setsockopt(static_cast<int>(handle_), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// Ends only the sending direction: the peer reads end of stream, while Receive here still works.
void Socket::ShutdownSend() const {
    if (Valid()) shutdown(static_cast<int>(handle_), SHUT_WR);
}

// The handle becomes -1 before the call, so a second Close or the destructor cannot close a
// descriptor number the system has since given to something else.
void Socket::Close() {
    if (Valid()) close(static_cast<int>(std::exchange(handle_, -1)));
}

void Socket::Reset() {
    if (!Valid()) return;
    // Linger on with zero seconds makes close drop unsent data and send a reset, so it must be set
    // before Close.
    linger abort{1, 0};
    setsockopt(static_cast<int>(handle_), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    Close();
}

namespace {

// Any failure, such as an invalid handle or an unconnected peer, gives a cleared Address instead
// of an error.
Address Name(std::intptr_t handle, bool peer) {
    Address where;
    where.length = sizeof where.storage;
    int fd = static_cast<int>(handle);
    if ((peer ? getpeername(fd, where.Get(), &where.length) : getsockname(fd, where.Get(), &where.length)) != 0)
        where = {};
    return where;
}

uint16_t Port(const Address &where) {
    if (where.Family() == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6 *>(&where.storage)->sin6_port);
    if (where.Family() == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in *>(&where.storage)->sin_port);
    return 0;
}

std::string Text(const Address &where) {
    char text[INET6_ADDRSTRLEN] = "";
    if (where.Family() == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6 *>(&where.storage)->sin6_addr, text, sizeof text);
    else if (where.Family() == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(&where.storage)->sin_addr, text, sizeof text);
    return text;
}

}  // namespace

uint16_t Socket::LocalPort() const { return Port(Name(handle_, false)); }
std::string Socket::LocalAddress() const { return Text(Name(handle_, false)); }
uint16_t Socket::PeerPort() const { return Port(Name(handle_, true)); }
std::string Socket::PeerAddress() const { return Text(Name(handle_, true)); }

}  // namespace kit
