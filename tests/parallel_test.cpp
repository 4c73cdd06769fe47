// Calls on different sessions run in parallel, calls on one session one after another: scripted
// servers hold a transfer in its middle while other threads call, close and wait; and the session
// gate itself, whose generation count turns away a call that waited for a slot now used otherwise.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "core/sessions.h"
#include "ftp_support.h"
#include "kit/host.h"
#include "kit/server.h"
#include "telnet_support.h"

namespace {

using namespace std::chrono_literals;
using ftptest::AfterLogin;
using Steps = std::vector<kit::Step>;

// A passive retrieval whose data stops after its first part until the latch is released.
Steps HeldRetrieval(kit::Latch &latch, const std::string &first, const std::string &rest) {
    return {kit::ExpectLine("PASV"),     kit::Send("227 Entering Passive Mode ({pasv})\r\n"),
            kit::ExpectLine("TYPE I"),   kit::Send("200 type set\r\n"),
            kit::ExpectLine("RETR big"), kit::AcceptData(),
            kit::Send("150 opening\r\n"), kit::DataSend(first),
            kit::Hold(latch),            kit::DataSend(rest),
            kit::DataClose(),            kit::Send("226 done\r\n")};
}

// Runs a retrieval of "big" on its own thread, keeping its result.
struct Retrieval {
    Retrieval(int handle, std::string local)
        : local(std::move(local)), thread([this, handle] {
              result = InetFTPRetrieveFile(handle, this->local.c_str(), "big", 2);
              done = true;
          }) {}
    ~Retrieval() {
        if (thread.joinable()) thread.join();
    }
    std::string local;
    std::atomic<int> result{1};
    std::atomic<bool> done{false};
    std::thread thread;
};

TEST(ParallelSessions, ACallOnASecondSessionCompletesWhileATransferOnTheFirstIsHeld) {
    kit::Latch latch;
    kit::Server first(AfterLogin(HeldRetrieval(latch, "first part, ", "the rest")));
    kit::Server second(AfterLogin({kit::ExpectLine("PWD"), kit::Send("257 \"/second\"\r\n"), kit::ExpectLine("CWD up"),
                                   kit::Send("250 ok\r\n")}));
    ftptest::Session a(first), b(second);
    ASSERT_GE(a.handle, 0);
    ASSERT_GE(b.handle, 0);
    Retrieval transfer(a.handle, ftptest::LocalFile("held.bin"));
    ASSERT_TRUE(latch.WaitReached(5s));

    // The first session's transfer cannot end before the latch is released.
    char directory[64];
    EXPECT_EQ(InetFTPGetDir(b.handle, directory, sizeof directory), InetSuccess);
    EXPECT_STREQ(directory, "/second");
    EXPECT_EQ(InetFTPChangeDir(b.handle, "up"), InetSuccess);
    EXPECT_FALSE(transfer.done);

    latch.Release();
    transfer.thread.join();
    EXPECT_EQ(transfer.result, InetSuccess);
    std::string got;
    EXPECT_TRUE(kit::ReadFile(transfer.local, &got));
    EXPECT_EQ(got, "first part, the rest");
    EXPECT_TRUE(first.Finish());
    EXPECT_TRUE(second.Finish());
    kit::RemoveFile(transfer.local);
}

TEST(ParallelSessions, CloseFromAnotherThreadWaitsForTheTransferAndThenQuits) {
    kit::Latch latch;
    Steps script = HeldRetrieval(latch, "part one ", "part two");
    script.insert(script.end(), {kit::ExpectLine("QUIT"), kit::Send("221 bye\r\n")});
    kit::Server server(AfterLogin(script));
    ftptest::Session session(server);
    ASSERT_GE(session.handle, 0);
    Retrieval transfer(session.handle, ftptest::LocalFile("closed-meanwhile.bin"));
    ASSERT_TRUE(latch.WaitReached(5s));

    std::atomic<int> closed{1};
    std::atomic<bool> closeDone{false};
    std::thread closer([&] {
        closed = InetFTPClose(session.handle);
        closeDone = true;
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(closeDone) << "the close waits for the transfer";
    latch.Release();
    transfer.thread.join();
    closer.join();
    EXPECT_EQ(transfer.result, InetSuccess);
    EXPECT_EQ(closed, InetSuccess);
    std::string got;
    EXPECT_TRUE(kit::ReadFile(transfer.local, &got));
    EXPECT_EQ(got, "part one part two");
    char directory[16];
    EXPECT_EQ(InetFTPGetDir(session.handle, directory, sizeof directory), InetErrInvalidFtpHandle);
    EXPECT_TRUE(server.Finish());
    kit::RemoveFile(transfer.local);
}

TEST(ParallelSessions, ACallWaitingForASessionThatEndsMeanwhileGetsTheFreedHandle) {
    kit::Latch latch;
    // The server ends the session while the first call holds it: 421 releases it.
    kit::Server server(AfterLogin({kit::ExpectLine("CWD somewhere"), kit::Hold(latch), kit::Send("421 closing\r\n")}));
    ftptest::Session session(server);
    ASSERT_GE(session.handle, 0);
    std::atomic<int> changed{1};
    std::thread first([&] { changed = InetFTPChangeDir(session.handle, "somewhere"); });
    ASSERT_TRUE(latch.WaitReached(5s));
    std::atomic<int> waited{1};
    std::thread second([&] {
        char directory[16];
        waited = InetFTPGetDir(session.handle, directory, sizeof directory);
    });
    std::this_thread::sleep_for(100ms);
    latch.Release();
    first.join();
    second.join();
    EXPECT_EQ(changed, InetErrFtpConnectionLost);
    EXPECT_EQ(waited, InetErrInvalidFtpHandle);
    EXPECT_TRUE(server.Finish());
}

// A Telnet session that another thread holds: each call that finds it busy for its whole time-out
// returns as its own time-out with nothing moved would, one with arguments to refuse still gets -1,
// another session is not held up, and a close waits for the holder and then closes.
TEST(ParallelSessions, TelnetCallsOnABusySessionReturnAsTheirTimeOutsWould) {
    kit::Latch latch;
    // The server holds only once the script's first reply has come: the holder is inside its call.
    kit::Server busy({kit::Send("ready\r\n"), kit::ExpectLine("start"), kit::Hold(latch), kit::Send("go\r\n"),
                      kit::WaitForClose()});
    kit::Server other({kit::Send("other\r\n"), kit::WaitForClose()});
    telnet_test::Session held(busy), free(other);
    ASSERT_GE(held.handle, 0);
    ASSERT_GE(free.handle, 0);
    std::atomic<int> waited{1};
    char heldText[64];
    const char *holderScript[] = {"ready", "start", "go", nullptr};
    std::thread holder([&] {
        waited = InetTelnetRunScript(held.handle, holderScript, "\r\n", 2, heldText, sizeof heldText, 5000);
    });
    ASSERT_TRUE(latch.WaitReached(5s));

    char text[16];
    unsigned long long n = 99;
    EXPECT_EQ(InetTelnetRead(held.handle, text, sizeof text, &n, 50), InetSuccess);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(InetTelnetReadUntil(held.handle, text, sizeof text, "x", 50), InetErrTelnetTimeoutNoData);
    n = 99;
    EXPECT_EQ(InetTelnetWrite(held.handle, "a", nullptr, 1, &n, 50), InetSuccess);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(InetTelnetWrite(held.handle, nullptr, nullptr, 1, &n, 50), InetErrInvalidParameter);
    EXPECT_EQ(InetTelnetReadUntil(held.handle, text, 1, "x", 50), InetErrInvalidParameter);
    const char *script[] = {"x", nullptr};
    EXPECT_EQ(InetTelnetRunScript(held.handle, script, "\r\n", 1, nullptr, 0, 50), InetErrTimeout);
    EXPECT_EQ(InetTelnetReadUntil(free.handle, text, sizeof text, "other", 5000), InetSuccess);

    std::atomic<int> closed{1};
    std::atomic<bool> closeDone{false};
    std::thread closer([&] {
        closed = InetTelnetClose(held.handle);
        closeDone = true;
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(closeDone) << "the close waits for the read";
    latch.Release();
    holder.join();
    closer.join();
    EXPECT_EQ(waited, InetSuccess);
    EXPECT_STREQ(heldText, "readystart\r\n\r\ngo\r\n");  // each wait keeps what came up to its text
    EXPECT_EQ(closed, InetSuccess);
    EXPECT_EQ(InetTelnetRead(held.handle, text, sizeof text, &n, 50), InetErrInvalidTelnetHandle);
    held.handle = -1;
}

// The gate alone, on a slot of its own: a session of the slot that another thread holds is waited
// for within the limit; one that ended (or was replaced) meanwhile turns the waiting call away.
TEST(SessionGate, WaitsWithinItsLimitAndTurnsAwayACallWhoseSessionEnded) {
    SessionGate gate;
    bool inUse = false;
    auto used = [&] { return inUse; };
    {
        SlotReservation reservation;
        int cursor = -1;
        ASSERT_EQ(reservation.Reserve(&gate, cursor, 1, InetErrTooManyConnections, [&](int) { return inUse; }), 0);
        SlotReservation second;
        EXPECT_EQ(second.Reserve(&gate, cursor, 1, InetErrTooManyConnections, [&](int) { return inUse; }),
                  InetErrTooManyConnections)
            << "a reserved slot is taken";
        reservation.Publish([&] { inUse = true; });
    }
    SessionHold missing;
    bool free = false;
    EXPECT_EQ(missing.Enter(gate, InetErrInvalidFtpHandle, [&] { return free; }, [] { return 0; }),
              InetErrInvalidFtpHandle);

    std::atomic<bool> held{false}, leave{false};
    std::thread holder([&] {
        SessionHold hold;
        EXPECT_EQ(hold.Enter(gate, InetErrInvalidFtpHandle, used, [] { return 0; }), 0);
        held = true;
        for (int i = 0; i < 500 && !leave; ++i) std::this_thread::sleep_for(10ms);
        // The session ends and another takes the slot: in use again, one generation on.
        LibraryLockGuard table;
        EndSessionInSlot(gate);
    });
    for (int i = 0; i < 500 && !held; ++i) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(held);
    {
        SessionHold busy;
        EXPECT_EQ(busy.Enter(gate, InetErrInvalidFtpHandle, used, [] { return 20; }), InetErrTimeout);
    }
    std::atomic<int> waited{1};
    std::atomic<bool> asked{false};  // the waiter has read the generation and is about to wait
    std::thread waiter([&] {
        SessionHold hold;
        waited = hold.Enter(gate, InetErrInvalidFtpHandle, used, [&] {
            asked = true;
            return kSessionWaitForever;
        });
    });
    for (int i = 0; i < 500 && !asked; ++i) std::this_thread::sleep_for(1ms);
    leave = true;
    holder.join();
    waiter.join();
    EXPECT_EQ(waited, InetErrInvalidFtpHandle);
    {
        SessionHold again;
        EXPECT_EQ(again.Enter(gate, InetErrInvalidFtpHandle, used, [] { return 0; }), 0) << "the new session is held";
    }
    platform::CloseMutex(gate.lock);  // a table's gates keep theirs for the library's life
}

}  // namespace
