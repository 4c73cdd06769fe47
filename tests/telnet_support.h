// Helpers of the Telnet tests: Telnet byte strings, a session on the scripted server, and a
// listener that takes any number of connections.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "inetcall.h"
#include "kit/server.h"
#include "kit/socket.h"
#include "telnet/session.h"

namespace telnet_test {

// The Telnet codes by their names, as bytes of a std::string.
const std::string IAC = "\xff", WILL = "\xfb", WONT = "\xfc", DO = "\xfd", DONT = "\xfe", SB = "\xfa",
                  SE = "\xf0", NOP = "\xf1", GA = "\xf9";
inline std::string Byte(int value) { return std::string(1, static_cast<char>(value)); }

// A Telnet session on a server at 127.0.0.1, closed at the end of the test.
struct Session {
    explicit Session(uint16_t port) : handle(InetTelnetOpen("127.0.0.1", port, 0)) {}
    explicit Session(const kit::Server &server) : Session(server.Port()) {}
    ~Session() { Close(); }
    void Close() {
        if (handle >= 0) InetTelnetClose(handle);
        handle = -1;
    }
    ws::Socket Socket() const { return TelnetConnectionTable[handle].socket; }
    int handle;
};

// Accepts every connection on 127.0.0.1 and holds it until destruction (or, when told not to hold,
// closes it at once). Its backlog holds a whole table of sessions, so a connect never waits for the
// accepting thread.
class Acceptor {
public:
    explicit Acceptor(bool hold = true)
        : hold_(hold), listener_(kit::Socket::Listen("127.0.0.1", 0, 2 * kTelnetSlots)), thread_([this] { Run(); }) {}
    ~Acceptor() {
        stop_ = true;
        thread_.join();
    }
    uint16_t Port() const { return listener_.LocalPort(); }

private:
    void Run() {
        while (!stop_)
            if (listener_.WaitReadable(std::chrono::milliseconds(20)) == 1) {
                kit::Socket accepted = listener_.Accept();
                if (hold_ && accepted.Valid()) held_.push_back(std::move(accepted));
            }
    }
    bool hold_;
    kit::Socket listener_;
    std::vector<kit::Socket> held_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace telnet_test
