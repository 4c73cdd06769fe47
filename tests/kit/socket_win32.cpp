// The socket layer on Winsock.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <ws2tcpip.h>

#include <utility>

#include "kit/socket.h"

namespace kit {
namespace {

// Winsock must be started before any other call to it. The static local runs WSAStartup once even
// if several threads arrive together, and later calls return the remembered result.
bool Started() {
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

// SOCKET is unsigned, and INVALID_SOCKET has all bits set, so it converts to -1 as intptr_t. That
// is why Valid can test for -1 here too.
SOCKET Raw(std::intptr_t handle) { return static_cast<SOCKET>(handle); }

// An IPv4 or (with a colon) IPv6 address.
struct Address {
    sockaddr_storage storage{};
    int length = 0;
    sockaddr *Get() { return reinterpret_cast<sockaddr *>(&storage); }
    int Family() const { return storage.ss_family; }
};

// A colon selects IPv6, anything else is parsed as IPv4. The text must be a numeric address, so a
// host name returns false.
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

// Splits milliseconds into seconds and microseconds: 2500 gives 2 and 500 * 1000 = 500000. A
// negative limit becomes 0, a wait that returns at once.
timeval Interval(std::chrono::milliseconds limit) {
    long long ms = limit.count() < 0 ? 0 : limit.count();
    return timeval{static_cast<long>(ms / 1000), static_cast<long>(ms % 1000 * 1000)};
}

}  // namespace

Socket::~Socket() { Close(); }

Socket::Socket(Socket &&other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

// Closes the socket held so far, then takes over the other's handle and leaves it invalid. Moving
// an object onto itself changes nothing.
Socket &Socket::operator=(Socket &&other) noexcept {
    if (this != &other) {
        Close();
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

Socket Socket::Listen(const std::string &address, uint16_t port, int backlog) {
    Address where;
    // Started comes first because inet_pton is itself a Winsock call and fails before WSAStartup.
    if (!Started() || !MakeAddress(address, port, &where)) return {};
    Socket s(static_cast<std::intptr_t>(socket(where.Family(), SOCK_STREAM, IPPROTO_TCP)));
    if (!s.Valid()) return {};
    BOOL on = TRUE;  // a port nobody else may take while the test runs
    // On Windows SO_REUSEADDR would let another socket bind a port already in use, so the
    // exclusive option stands in its place. It has to be set before bind.
    setsockopt(Raw(s.handle_), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char *>(&on), sizeof on);
    if (bind(Raw(s.handle_), where.Get(), where.length) != 0 ||
        listen(Raw(s.handle_), backlog) != 0)
        return {};
    return s;
}

Socket Socket::Connect(const std::string &address, uint16_t port, std::chrono::milliseconds limit,
                       const std::string &source) {
    Address where, from;
    if (!Started() || !MakeAddress(address, port, &where)) return {};
    if (!source.empty() && !MakeAddress(source, 0, &from)) return {};
    Socket s(static_cast<std::intptr_t>(socket(where.Family(), SOCK_STREAM, IPPROTO_TCP)));
    SOCKET raw = Raw(s.handle_);
    if (!s.Valid()) return {};
    if (!source.empty() && bind(raw, from.Get(), from.length) != 0) return {};
    // Non-blocking only for the connect, so that select can bound the wait by limit.
    u_long nonblocking = 1;
    ioctlsocket(raw, FIONBIO, &nonblocking);
    if (connect(raw, where.Get(), where.length) != 0) {
        if (WSAGetLastError() != WSAEWOULDBLOCK) return {};
        // Winsock reports a failed connect in the exception set, not the writable one. Watching
        // both ends the wait at once on a refusal instead of at the limit.
        fd_set writable, failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(raw, &writable);
        FD_SET(raw, &failed);
        timeval interval = Interval(limit);
        // The first argument is ignored on Windows. A result of 0 is a time-out, and a socket
        // found only in the failed set is a refused or unreachable connection.
        if (select(0, nullptr, &writable, &failed, &interval) != 1 || !FD_ISSET(raw, &writable)) return {};
        int error = 0;
        int size = sizeof error;
        if (getsockopt(raw, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&error), &size) != 0 || error != 0)
            return {};
    }
    // The callers of SendAll and Receive rely on blocking calls, where WSAEWOULDBLOCK would
    // otherwise look like a failure.
    nonblocking = 0;
    ioctlsocket(raw, FIONBIO, &nonblocking);
    s.NoDelay();
    return s;
}

// A closed or reset connection counts as readable too, so 1 promises only that the next Receive or
// Accept will not wait, not that there is data.
int Socket::WaitReadable(std::chrono::milliseconds limit) const {
    if (!Valid()) return -1;
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(Raw(handle_), &readable);
    timeval interval = Interval(limit);
    int ready = select(0, &readable, nullptr, nullptr, &interval);
    if (ready == SOCKET_ERROR) return -1;
    return ready > 0 ? 1 : 0;
}

// Waits for a client without a limit of its own, so WaitReadable goes first where time is bounded.
Socket Socket::Accept() const {
    SOCKET raw = accept(Raw(handle_), nullptr, nullptr);
    Socket s(raw == INVALID_SOCKET ? -1 : static_cast<std::intptr_t>(raw));
    if (s.Valid()) s.NoDelay();
    return s;
}

// recv takes an int length, so a request is capped at 1 << 30 bytes. A short count is normal on a
// stream, and the caller reads again for the rest.
long Socket::Receive(char *buffer, size_t size) const {
    int n = recv(Raw(handle_), buffer, static_cast<int>(size > 1 << 30 ? 1 << 30 : size), 0);
    return n == SOCKET_ERROR ? -1 : n;
}

bool Socket::SendAll(std::string_view bytes) const {
    while (!bytes.empty()) {
        // The same cap for send's int length. The loop sends whatever remains, so larger input
        // goes out in several pieces.
        int piece = static_cast<int>(bytes.size() > 1 << 30 ? 1 << 30 : bytes.size());
        int n = send(Raw(handle_), bytes.data(), piece, 0);
        if (n == SOCKET_ERROR || n == 0) return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

bool Socket::SendUrgent(char byte) const { return send(Raw(handle_), &byte, 1, MSG_OOB) == 1; }

void Socket::NoDelay() const {
    BOOL on = TRUE;
    setsockopt(Raw(handle_), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&on), sizeof on);
}

// The peer sees the end of the stream once it has read what was sent, and this side can go on
// receiving.
void Socket::ShutdownSend() const {
    if (Valid()) shutdown(Raw(handle_), SD_SEND);
}

// Clearing the handle first makes a repeated Close, or the destructor after it, do nothing.
void Socket::Close() {
    if (Valid()) closesocket(Raw(std::exchange(handle_, -1)));
}

void Socket::Reset() {
    if (!Valid()) return;
    // A zero linger time turns closesocket into an abortive close: unsent data is discarded and
    // the peer gets a reset rather than an orderly end.
    linger abort{1, 0};
    setsockopt(Raw(handle_), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char *>(&abort), sizeof abort);
    Close();
}

namespace {

// Reads the peer's or the local address of the socket. On failure the family stays 0, from which
// Port makes 0 and Text an empty string.
Address Name(std::intptr_t handle, bool peer) {
    Address where;
    where.length = sizeof where.storage;
    SOCKET raw = Raw(handle);
    if ((peer ? getpeername(raw, where.Get(), &where.length) : getsockname(raw, where.Get(), &where.length)) != 0)
        where = {};
    return where;
}

uint16_t Port(const Address &where) {
    if (where.Family() == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6 *>(&where.storage)->sin6_port);
    if (where.Family() == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in *>(&where.storage)->sin_port);
    return 0;
}

// Gives the numeric address without its port, in the form MakeAddress accepts. The buffer has room
// for the longest IPv6 text.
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
