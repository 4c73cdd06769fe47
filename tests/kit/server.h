// A scripted TCP server that plays the server's side of one conversation, step by step, on its own thread.
//
//   kit::Server server({kit::Send("220 ready\r\n"),
//                       kit::ExpectLine("USER anna"),
//                       kit::Send("331 password\r\n"),
//                       kit::ExpectLine("PASV"),
//                       kit::Send("227 Entering Passive Mode ({pasv})\r\n"),
//                       kit::AcceptData(),
//                       kit::DataSend("file body"),
//                       kit::DataClose()});
//   ... point the client under test at 127.0.0.1:server.Port() ...
//   EXPECT_TRUE(server.Finish());
//
// The server accepts the first control connection before the first step. Text the server sends may
// name its passive data listener: "{pasv}" becomes "h1,h2,h3,h4,p1,p2", "{pasvport}" only "p1,p2"
// and "{dataport}" the port in decimal. The listener is opened at construction when Options::passiveData is set or when the
// script uses AcceptData or one of these names. Every wait is bounded by Options::stepLimit; when a
// step fails, or the script ends, the server closes all its sockets, so a script that should hold
// the connection without sending ends with Pause or WaitForClose.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kit/socket.h"

namespace kit {

using namespace std::chrono_literals;

struct Options {
    uint16_t port = 0;  // 0: an ephemeral port
    std::string address = "127.0.0.1";
    bool passiveData = false;               // open the data listener even if the script names none
    std::string dataAddress;                // the data listener's address ("{pasv}"); empty: address
    std::string dataSource = "127.0.0.1";   // the source address of ConnectData
    std::chrono::milliseconds stepLimit = 5s;
};

// A point of a script where the server stops until the test lets it go on: the Hold step marks it
// reached, then waits for Release (at most the step limit), so a test knows for certain that the
// client is in the middle of an exchange.
struct Latch {
    std::atomic<bool> reached{false};
    std::atomic<bool> released{false};
    // Whether the server reached its Hold within the limit.
    bool WaitReached(std::chrono::milliseconds limit) const;
    void Release() { released = true; }
};

// One step of a script, built by the functions below.
struct Step {
    enum class Kind {
        Send, SendEachByte, SendSplit, SendUrgent, Pause, Quiet, Hold, ExpectLine, Expect, Read, ReadToEnd, Close,
        AcceptNext, AcceptData, ConnectData, DataSend, DataRead, DataReadToEnd, DataClose, DataReset
    };
    Kind kind;
    std::string bytes;
    std::vector<size_t> offsets;
    size_t count = 0;
    std::chrono::milliseconds pause{0};
    Latch *latch = nullptr;

    std::string Describe() const;
};

Step Send(std::string bytes);                                     // all bytes in one send
Step SendEachByte(std::string bytes);                             // one byte a segment, a short pause between
Step SendSplit(std::string bytes, std::vector<size_t> offsets);   // cut at these offsets, a short pause between
Step SendUrgent(char byte);                                       // one out-of-band (urgent) byte
Step Pause(std::chrono::milliseconds duration);
Step Quiet(std::chrono::milliseconds duration);  // a pause in which the client must send nothing
Step Hold(Latch &latch);             // marks the latch reached and waits until it is released
Step ExpectLine(std::string line);   // the next line, compared without its "\r\n" or "\n"
Step ExpectLineStart(std::string prefix);  // the next line, which must begin with prefix
Step Expect(std::string bytes);      // exactly these next bytes
Step Read(size_t count);             // the next count bytes, whatever they are
Step ReadThrough(std::string end);   // the bytes up to and including the next end
Step ReadToEnd();                    // everything until the client closes
Step WaitForClose();                 // the same as ReadToEnd, for a server that stays silent
Step Close();                        // close the control connection now
Step AcceptNext();                   // close the control connection and accept the next one
Step AcceptData();                   // accept a connection on the passive data listener
Step ConnectData();                  // connect, from Options::dataSource, to the last PORT or EPRT received
Step DataSend(std::string bytes);
Step DataRead(size_t count);          // the next count bytes of the data connection, whatever they are
Step DataReadToEnd();
Step DataClose();
Step DataReset();                     // drop the data connection with a reset, unread bytes and all

class Server {
 public:
    explicit Server(std::vector<Step> script, Options options = {});
    ~Server();
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    uint16_t Port() const { return port_; }
    uint16_t DataPort() const { return dataPort_; }
    std::string PasvReply() const;     // "227 Entering Passive Mode (h1,h2,h3,h4,p1,p2)\r\n"
    std::string Received() const;      // every byte received on control connections so far
    std::string DataReceived() const;  // every byte received on data connections so far
    std::string DataPeer() const;      // the client's address on the last data connection, or ""

    // Waits (bounded) for the script to end, then stops the server. A failure names the step that
    // failed and why; a script still running at the limit fails too.
    ::testing::AssertionResult Finish(std::chrono::milliseconds limit = 10s);

 private:
    enum class Wait { Ready, Closed, TimedOut, Failed, Stopped };

    void Run();
    std::string Play(const Step &step);
    std::string Expand(const std::string &text) const;
    std::string SendPieces(const std::string &text, const std::vector<size_t> &offsets);
    std::string AcceptOn(const Socket &listener, Socket *into, std::string *peer);
    Wait Fill(Socket &socket, std::string &pending, std::string &log, bool toEnd);
    std::string Pending(const char *what, Wait result, const std::string &got) const;
    void Rest(std::chrono::milliseconds duration);
    void CloseGently(Socket &socket, std::string &log);

    std::vector<Step> script_;
    Options options_;
    Socket listener_, dataListener_, control_, data_;
    uint16_t port_ = 0, dataPort_ = 0;
    std::string setup_, pending_, dataPending_;  // setup_: why the listeners could not open

    mutable std::mutex mutex_;
    std::condition_variable ended_;
    bool done_ = false;
    std::string failure_, received_, dataReceived_, dataPeer_;
    std::atomic<size_t> current_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace kit
