// A small layer over the system's TCP sockets (IPv4 and IPv6), for the scripted server and the tests' own clients.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kit {

class Socket {
 public:
    Socket() = default;
    ~Socket();
    Socket(Socket &&other) noexcept;
    Socket &operator=(Socket &&other) noexcept;
    Socket(const Socket &) = delete;
    Socket &operator=(const Socket &) = delete;

    // Invalid sockets on failure. Connect binds to `source` first when it is not empty.
    static Socket Listen(const std::string &address, uint16_t port, int backlog = 16);
    static Socket Connect(const std::string &address, uint16_t port, std::chrono::milliseconds limit,
                          const std::string &source = "");

    bool Valid() const { return handle_ != -1; }
    // 1 when a read or an accept would not block, 0 on time-out, -1 on failure.
    int WaitReadable(std::chrono::milliseconds limit) const;
    Socket Accept() const;
    // Bytes read (> 0), 0 at the end of the stream, -1 on failure (a reset among them).
    long Receive(char *buffer, size_t size) const;
    bool SendAll(std::string_view bytes) const;
    bool SendUrgent(char byte) const;  // one byte out of band
    void NoDelay() const;
    void ShutdownSend() const;
    void Close();
    void Reset();  // closes with a reset (no lingering), whatever is still unread or unsent

    uint16_t LocalPort() const;
    std::string LocalAddress() const;
    uint16_t PeerPort() const;
    std::string PeerAddress() const;

 private:
    explicit Socket(std::intptr_t handle) : handle_(handle) {}
    std::intptr_t handle_ = -1;
};

}  // namespace kit
