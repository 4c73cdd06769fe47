// Telnet sessions: the table and its cursor, open, write, close, and the handle checks of every
// Telnet export.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/hooks.h"
#include "inetcall.h"
#include "kit/server.h"
#include "socket/wsock.h"
#include "support.h"
#include "telnet/session.h"
#include "telnet_support.h"

namespace {

using namespace std::chrono_literals;
using namespace telnet_test;

// Every session of the table is closed, and the cursor is where a fresh load leaves it.
void FreshTable() {
    // The handle is the index of the slot, so the loop can close whatever an earlier test left
    // open without knowing who opened it.
    for (int i = 0; i < kTelnetSlots; ++i)
        if (TelnetConnectionTable[i].inUse) InetTelnetClose(i);
    // The search begins one past the cursor, so -1 makes the next open return 0. The tests that
    // expect fixed handle numbers depend on this.
    TelnetSlotCursor = -1;
}

TEST(TelnetOpen, TakesTheSlotAfterTheLastOneHandedOut) {
    FreshTable();
    Acceptor peer;
    EXPECT_EQ(InetTelnetOpen("127.0.0.1", peer.Port(), 0), 0);
    EXPECT_EQ(InetTelnetClose(0), InetSuccess);
    EXPECT_EQ(InetTelnetOpen("127.0.0.1", peer.Port(), 0), 1);  // not 0 again

    // Refused before the search: no slot and no cursor change.
    EXPECT_EQ(InetTelnetOpen(nullptr, peer.Port(), 0), InetErrInvalidParameter);
    // An empty host name is refused like a null one.
    EXPECT_EQ(InetTelnetOpen("", peer.Port(), 0), InetErrInvalidParameter);
    EXPECT_EQ(TelnetSlotCursor, 1);
    // A failed connection keeps the slot free but moves the cursor past it.
    EXPECT_EQ(InetTelnetOpen("no-such-host.invalid", peer.Port(), 0), InetErrTelnetConnect);
    // The slot was chosen before the connection failed, so the cursor stays on 2 and the next open
    // returns 3 although slot 2 is free.
    EXPECT_EQ(TelnetSlotCursor, 2);
    EXPECT_EQ(TelnetConnectionTable[2].inUse, 0);
    EXPECT_EQ(InetTelnetOpen("127.0.0.1", peer.Port(), 0), 3);
    // Handles 1 and 3 are still open here.
    FreshTable();
}

TEST(TelnetOpen, HoldsExactly1024Sessions) {
    FreshTable();
    Acceptor peer;
    // From a cursor of -1 the slots are handed out in order, so each handle must equal the loop
    // counter, and the cursor ends on 1023.
    for (int i = 0; i < kTelnetSlots; ++i) ASSERT_EQ(InetTelnetOpen("127.0.0.1", peer.Port(), 0), i);
    // Refused before anything is resolved or connected: the host need not exist.
    EXPECT_EQ(InetTelnetOpen("no-such-host.invalid", peer.Port(), 0), InetErrTooManyTelnetConnections);
    // A refusal for lack of slots leaves the cursor where it was.
    EXPECT_EQ(TelnetSlotCursor, 1023);
    // Each round leaves exactly one free slot, and the open must find it from wherever the cursor
    // stands. With the cursor on 1023, freeing 1023 makes the search go round the whole table and
    // look at its starting point last; freeing 0 tests the wrap, and 517 a slot further on.
    for (int freed : {1023, 0, 517}) {
        EXPECT_EQ(InetTelnetClose(freed), InetSuccess);
        EXPECT_EQ(InetTelnetOpen("127.0.0.1", peer.Port(), 0), freed);
    }
    FreshTable();
}

TEST(TelnetOpen, BindsTheLocalPortAndRegistersTheSession) {
    kit::Server server({kit::WaitForClose()});
    test::Recorder &recorder = test::Recorder::Get();
    recorder.Bind();
    recorder.Clear();
    // Recording covers just the open and the close, so the two entries expected below are the
    // registration and its release.
    recorder.Enable(true);
    const uint16_t localPort = test::FreeLocalPort();
    int handle = InetTelnetOpen("127.0.0.1", server.Port(), localPort);
    ASSERT_GE(handle, 0);
    EXPECT_EQ(InetTelnetClose(handle), InetSuccess);
    recorder.Enable(false);
    ASSERT_TRUE(server.Finish());

    auto entries = recorder.Entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].released, 0);
    // The session is registered under the address of its table slot, not under its socket. The
    // release must name the same address for the two to be paired.
    EXPECT_EQ(entries[0].resource, static_cast<void *>(&TelnetConnectionTable[handle]));
    EXPECT_STREQ(entries[0].category, "Internet library");
    // The text names the host and the remote port; the local port does not appear in it.
    EXPECT_EQ(std::string(entries[0].description),
              "Telnet connection to '127.0.0.1' on port " + std::to_string(server.Port()));
    EXPECT_EQ(entries[1].released, 1);
    EXPECT_EQ(entries[1].resource, entries[0].resource);
    recorder.Clear();
    // The recorder was bound in place of the usual hooks, so they are bound anew before other
    // tests run.
    BindResourceHooks();
}

TEST(TelnetHandles, EveryExportChecksTheHandle) {
    kit::Server server({kit::WaitForClose()});
    // Opened and closed again to get a number that is in range but whose slot is not in use. Such
    // a handle has its own error code, while -1, 1024 and INT_MIN are rejected as parameters.
    int closed = InetTelnetOpen("127.0.0.1", server.Port(), 0);
    ASSERT_GE(closed, 0);
    EXPECT_EQ(InetTelnetClose(closed), InetSuccess);
    const char *script[] = {"x", "y"};
    const struct {
        int handle;
        int result;
    } cases[] = {{-1, InetErrInvalidParameter}, {1024, InetErrInvalidParameter}, {INT_MIN, InetErrInvalidParameter},
                 {closed, InetErrInvalidTelnetHandle}};
    for (const auto &c : cases) {
        char buffer[8] = "keep";
        unsigned long long count = 99;
        EXPECT_EQ(InetTelnetWrite(c.handle, "x", nullptr, 1, &count, 100), c.result) << c.handle;
        // A refused write leaves the caller's count alone, whereas the refused read below sets it
        // to 0. This check therefore has to come before the read.
        EXPECT_EQ(count, 99u);
        EXPECT_EQ(InetTelnetRead(c.handle, buffer, sizeof buffer, &count, 100), c.result) << c.handle;
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(InetTelnetReadUntil(c.handle, buffer, sizeof buffer, "x", 100), c.result) << c.handle;
        EXPECT_EQ(InetTelnetRunScript(c.handle, script, "\r\n", 1, buffer, sizeof buffer, 100), c.result);
        // A script of zero steps has nothing to do but must still report the bad handle.
        EXPECT_EQ(InetTelnetRunScript(c.handle, script, "\r\n", 0, buffer, sizeof buffer, 100), c.result);
        EXPECT_EQ(InetTelnetClose(c.handle), c.result) << c.handle;
        // None of the refused calls may touch the text buffer, not even to terminate it.
        EXPECT_STREQ(buffer, "keep");
    }
}

struct Written {
    int result;
    unsigned long long count;
};

// The count starts at 424242, a value no test here can produce by writing, so a call that leaves
// it alone can be recognised. A length of -1 makes the library measure the data up to its NUL,
// which std::string::data supplies.
Written Write(int handle, const std::string &data, const char *terminator, long long length, int timeoutMs) {
    unsigned long long count = 424242;
    int result = InetTelnetWrite(handle, data.data(), terminator, length, &count, timeoutMs);
    return {result, count};
}

TEST(TelnetWrite, SendsTheBytesAsGivenThenTheTerminator) {
    // The last byte is 255, the value of IAC. It must arrive once, because the write does not
    // double it; a caller sending binary data has to do that itself.
    const std::string thousand = std::string(999, 'w') + "\xff";
    const struct {
        const char *what;
        std::string data;
        const char *terminator;
        long long length;
        int timeoutMs;
        std::string wire;
    } cases[] = {
        {"1000 bytes and CR LF", thousand, "\r\n", 1000, -1, thousand + "\r\n"},
        {"a string, no terminator", "ls -l", nullptr, -1, 5000, "ls -l"},
        {"an empty string sends only the terminator", "", "\r\n", -1, 5000, "\r\n"},
        {"an empty terminator", "exit", "", -1, 5000, "exit"},
        {"the length counts, not the NUL", std::string("a\0b", 3), "\n", 3, 5000, std::string("a\0b\n", 4)},
        {"time-out 0 on a free connection", "short", "\r\n", -1, 0, "short\r\n"},
        {"time-out 0: the first send takes all 1000 bytes", thousand, "\r\n", 1000, 0, thousand + "\r\n"},
    };
    for (const auto &c : cases) {
        kit::Server server({kit::Expect(c.wire), kit::WaitForClose()});
        Session session(server);
        Written got = Write(session.handle, c.data, c.terminator, c.length, c.timeoutMs);
        EXPECT_EQ(got.result, InetSuccess) << c.what;
        // The count includes the terminator: 1000 bytes and CR LF give 1002, and the three bytes
        // of "a\0b" with a line feed give 4.
        EXPECT_EQ(got.count, c.wire.size()) << c.what;
        session.Close();
        ASSERT_TRUE(server.Finish()) << c.what;
        EXPECT_EQ(server.Received(), c.wire) << c.what;
    }
}

// Counts the library's sends while it lives, passing each to the real one.
struct SendCounter {
    // As the replacement cannot capture, the real function and the total are static, and the total
    // is reset for each new counter.
    SendCounter() {
        real = WSockWrapper.send;
        sends = 0;
        WSockWrapper.send = [](ws::Socket s, const char *b, int n, int f) { return ++sends, real(s, b, n, f); };
    }
    test::SystemOverride restore;
    static inline ws::SendFn real;
    static inline int sends;
};

TEST(TelnetWrite, AShortLineGoesOutWithItsTerminatorInOneSend) {
    // Data and terminator are joined up to 4096 bytes in total: 4094 + 2 just fits, while 4095 + 2
    // = 4097 takes two sends.
    const struct {
        std::string data;
        const char *terminator;
        int sends;
    } cases[] = {
        {"exit", "\r\n", 1},
        {std::string(4094, 'a'), "\r\n", 1},
        {std::string(4095, 'a'), "\r\n", 2},  // too long to join: the line, then the terminator
        {"", "\r\n", 2},                      // a send of zero bytes, then the terminator
    };
    for (const auto &c : cases) {
        const std::string wire = c.data + c.terminator;
        kit::Server server({kit::Expect(wire), kit::WaitForClose()});
        Session session(server);
        Written got{};
        // Copied out inside the scope, so that the session is closed and the server finished with
        // the real send in place again.
        int sends;
        {
            SendCounter counter;
            got = Write(session.handle, c.data, c.terminator, -1, 5000);
            sends = SendCounter::sends;
        }
        EXPECT_EQ(got.result, InetSuccess);
        EXPECT_EQ(got.count, wire.size());
        EXPECT_EQ(sends, c.sends) << c.data.size();
        session.Close();
        ASSERT_TRUE(server.Finish());
        EXPECT_EQ(server.Received(), wire);
    }
}

TEST(TelnetWrite, RefusesBadArgumentsWithoutTouchingTheCount) {
    kit::Server server({kit::WaitForClose()});
    Session session(server);
    // Of the negative lengths only -1 has a meaning. Zero is refused too, so an empty line has to
    // be written as an empty string with the length -1.
    for (long long length : {0LL, -2LL, LLONG_MIN}) {
        Written got = Write(session.handle, "x", "\r\n", length, 100);
        EXPECT_EQ(got.result, InetErrInvalidParameter) << length;
        EXPECT_EQ(got.count, 424242u);
    }
    unsigned long long count = 7;
    EXPECT_EQ(InetTelnetWrite(session.handle, nullptr, "\r\n", -1, &count, 100), InetErrInvalidParameter);
    EXPECT_EQ(count, 7u);
    EXPECT_EQ(InetTelnetWrite(session.handle, "x", nullptr, 1, nullptr, 100), InetSuccess);  // no count wanted
    session.Close();
    ASSERT_TRUE(server.Finish());
    // Just the one valid write reached the peer; the refused calls did not even send their
    // terminator.
    EXPECT_EQ(server.Received(), "x");
}

TEST(TelnetWrite, ATimeOutIsNoErrorAndTheCountTellsWhatWentOut) {
    kit::Server server({kit::Pause(1500ms), kit::ReadToEnd()});  // reads nothing at first
    Session session(server);
    const std::string block(32 << 20, 'b');
    auto start = std::chrono::steady_clock::now();
    Written got = Write(session.handle, block, "\r\n", static_cast<long long>(block.size()), 300);
    auto elapsed = std::chrono::steady_clock::now() - start;
    // Callers have to compare the count with the length they passed, because the result does not
    // tell a partial write from a complete one.
    EXPECT_EQ(got.result, InetSuccess);
    EXPECT_GT(got.count, 0u);
    EXPECT_LT(got.count, block.size());
    EXPECT_GE(elapsed, 250ms);  // the library's tick may step up to 16 ms at a time on Windows
    // Below the server's pause of 1500 ms, which shows that the call ended by its own time-out and
    // not because the peer began to read.
    EXPECT_LT(elapsed, 1400ms);
    session.Close();
    ASSERT_TRUE(server.Finish());
    EXPECT_EQ(server.Received().size(), got.count);  // exactly what was counted reached the peer
}

TEST(TelnetWrite, AClosedConnectionFailsWithTheBytesSentBefore) {
    kit::Server server({kit::Close()});
    Session session(server);
    ASSERT_TRUE(server.Finish());
    Written got{0, 0};
    // The first writes after the peer has closed can still succeed, since the local system accepts
    // the bytes before it learns that the connection is gone. The loop repeats with short pauses
    // until the error surfaces.
    for (int i = 0; i < 50 && got.result == InetSuccess; ++i) {
        got = Write(session.handle, "line", "\r\n", -1, 1000);
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(got.result, InetErrSocket);
    // The count belongs to the failing call alone and cannot exceed "line" with CR LF, 4 + 2
    // bytes, however many writes went before.
    EXPECT_LE(got.count, 6u);
    EXPECT_GE(session.handle, 0);
    EXPECT_EQ(TelnetConnectionTable[session.handle].inUse, 1);  // a failure leaves the session open
}

TEST(TelnetClose, ClosesOnceAndSendsNothing) {
    kit::Server server({kit::ReadToEnd()});
    int handle = InetTelnetOpen("127.0.0.1", server.Port(), 0);
    ASSERT_GE(handle, 0);
    EXPECT_EQ(InetTelnetClose(handle), InetSuccess);
    EXPECT_EQ(TelnetConnectionTable[handle].socket, ws::kInvalidSocket);
    // The slot is no longer in use, so a second close is reported as an invalid handle and does
    // not reach a socket.
    EXPECT_EQ(InetTelnetClose(handle), InetErrInvalidTelnetHandle);
    ASSERT_TRUE(server.Finish());
    EXPECT_EQ(server.Received(), "");
}

}  // namespace
