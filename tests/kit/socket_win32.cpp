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

bool Started() {
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

SOCKET Raw(std::intptr_t handle) { return static_cast<SOCKET>(handle); }

bool MakeAddress(const std::string &address, uint16_t port, sockaddr_in *out) {
    *out = {};
    out->sin_family = AF_INET;
    out->sin_port = htons(port);
    return inet_pton(AF_INET, address.c_str(), &out->sin_addr) == 1;
}

timeval Interval(std::chrono::milliseconds limit) {
    long long ms = limit.count() < 0 ? 0 : limit.count();
    return timeval{static_cast<long>(ms / 1000), static_cast<long>(ms % 1000 * 1000)};
}

}  // namespace

Socket::~Socket() { Close(); }

Socket::Socket(Socket &&other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

Socket &Socket::operator=(Socket &&other) noexcept {
    if (this != &other) {
        Close();
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

Socket Socket::Listen(const std::string &address, uint16_t port, int backlog) {
    sockaddr_in where;
    if (!Started() || !MakeAddress(address, port, &where)) return {};
    Socket s(static_cast<std::intptr_t>(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)));
    if (!s.Valid()) return {};
    BOOL on = TRUE;  // a port nobody else may take while the test runs
    setsockopt(Raw(s.handle_), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char *>(&on), sizeof on);
    if (bind(Raw(s.handle_), reinterpret_cast<sockaddr *>(&where), sizeof where) != 0 ||
        listen(Raw(s.handle_), backlog) != 0)
        return {};
    return s;
}

Socket Socket::Connect(const std::string &address, uint16_t port, std::chrono::milliseconds limit,
                       const std::string &source) {
    sockaddr_in where, from;
    if (!Started() || !MakeAddress(address, port, &where)) return {};
    if (!source.empty() && !MakeAddress(source, 0, &from)) return {};
    Socket s(static_cast<std::intptr_t>(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)));
    SOCKET raw = Raw(s.handle_);
    if (!s.Valid()) return {};
    if (!source.empty() && bind(raw, reinterpret_cast<sockaddr *>(&from), sizeof from) != 0) return {};
    u_long nonblocking = 1;
    ioctlsocket(raw, FIONBIO, &nonblocking);
    if (connect(raw, reinterpret_cast<sockaddr *>(&where), sizeof where) != 0) {
        if (WSAGetLastError() != WSAEWOULDBLOCK) return {};
        fd_set writable, failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(raw, &writable);
        FD_SET(raw, &failed);
        timeval interval = Interval(limit);
        if (select(0, nullptr, &writable, &failed, &interval) != 1 || !FD_ISSET(raw, &writable)) return {};
        int error = 0;
        int size = sizeof error;
        if (getsockopt(raw, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&error), &size) != 0 || error != 0)
            return {};
    }
    nonblocking = 0;
    ioctlsocket(raw, FIONBIO, &nonblocking);
    s.NoDelay();
    return s;
}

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

Socket Socket::Accept() const {
    SOCKET raw = accept(Raw(handle_), nullptr, nullptr);
    Socket s(raw == INVALID_SOCKET ? -1 : static_cast<std::intptr_t>(raw));
    if (s.Valid()) s.NoDelay();
    return s;
}

long Socket::Receive(char *buffer, size_t size) const {
    int n = recv(Raw(handle_), buffer, static_cast<int>(size > 1 << 30 ? 1 << 30 : size), 0);
    return n == SOCKET_ERROR ? -1 : n;
}

bool Socket::SendAll(std::string_view bytes) const {
    while (!bytes.empty()) {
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

void Socket::ShutdownSend() const {
    if (Valid()) shutdown(Raw(handle_), SD_SEND);
}

void Socket::Close() {
    if (Valid()) closesocket(Raw(std::exchange(handle_, -1)));
}

void Socket::Reset() {
    if (!Valid()) return;
    linger abort{1, 0};
    setsockopt(Raw(handle_), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char *>(&abort), sizeof abort);
    Close();
}

namespace {

sockaddr_in Name(std::intptr_t handle, bool peer) {
    sockaddr_in where{};
    int size = sizeof where;
    SOCKET raw = Raw(handle);
    if ((peer ? getpeername(raw, reinterpret_cast<sockaddr *>(&where), &size)
              : getsockname(raw, reinterpret_cast<sockaddr *>(&where), &size)) != 0)
        where = {};
    return where;
}

std::string Text(const sockaddr_in &where) {
    if (where.sin_family != AF_INET) return "";
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &where.sin_addr, text, sizeof text);
    return text;
}

}  // namespace

uint16_t Socket::LocalPort() const { return ntohs(Name(handle_, false).sin_port); }
std::string Socket::LocalAddress() const { return Text(Name(handle_, false)); }
uint16_t Socket::PeerPort() const { return ntohs(Name(handle_, true).sin_port); }
std::string Socket::PeerAddress() const { return Text(Name(handle_, true)); }

}  // namespace kit
