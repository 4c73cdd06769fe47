// Cancelling a call under way from a second thread (InetFTPCancel, InetPop3Cancel,
// InetTelnetCancel) against scripted servers that stall, the progress callback while a transfer
// stalls, and a cancel with no call under way.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>

#include "ftp/session.h"
#include "ftp_support.h"
#include "inetcall.h"
#include "kit/server.h"
#include "mail/pop3.h"
#include "pop3_support.h"
#include "support.h"
#include "telnet_support.h"

namespace {

using namespace std::chrono_literals;
using ftptest::AfterLogin;
using ftptest::operator+;
using Steps = std::vector<kit::Step>;
using Clock = std::chrono::steady_clock;

// A cancel must end the call within half a second; asserted generously.
constexpr auto kCancelBound = 2000ms;

// One call run on its own thread; CancelAndWait cancels it from this one and tells how long the
// call took to return after the cancel.
class Background {
public:
    template <class Call>
    explicit Background(Call call)
        : thread_([this, call] {
              result = call();
              detail = Detail();  // the call's own thread's
              ended_ = Clock::now();
              done = true;
          }) {}
    ~Background() {
        if (thread_.joinable()) thread_.join();
    }
    std::chrono::milliseconds CancelAndWait(int (*cancel)(int), int handle,
                                            std::chrono::milliseconds stall = 300ms) {
        // The call is in its wait: the server stalls and the call has had time to reach it.
        std::this_thread::sleep_for(stall);
        EXPECT_FALSE(done) << "the call ended before the cancel";
        Clock::time_point at = Clock::now();
        EXPECT_EQ(cancel(handle), InetSuccess);
        thread_.join();
        return std::chrono::duration_cast<std::chrono::milliseconds>(ended_ - at);
    }
    std::atomic<int> result{1};
    std::atomic<bool> done{false};
    std::string detail;  // read after CancelAndWait

private:
    Clock::time_point ended_;
    std::thread thread_;
};

const Steps kPasvAsciiRetr{kit::ExpectLine("PASV"), kit::Send("227 Entering Passive Mode ({pasv})\r\n"),
                           kit::AcceptData(),        kit::ExpectLine("TYPE A"),
                           kit::Send("200 ASCII\r\n"), kit::ExpectLine("RETR r"),
                           kit::Send("150 opening\r\n")};

int Record(void *context, long long done, long long) {
    static_cast<std::vector<long long> *>(context)->push_back(done);
    return 0;
}

// A download (ASCII type: no SIZE first) with a progress callback that records each call.
int Download(int handle, const std::string &path, std::vector<long long> *calls) {
    InetTransfer transfer{};
    transfer.size = sizeof transfer;
    transfer.progress = Record;
    transfer.progressContext = calls;
    return InetFTPRetrieveFileEx(handle, path.c_str(), "r", 1, &transfer);
}

// A download whose data stops after its first part, and the server's answer to ABOR: the call
// returns InetErrCancelled within the bound, with ABOR sent; the session goes on when the server
// answers, and ends when it does not.
TEST(FtpCancel, AStalledDownloadEndsWithAbor) {
    const std::string first(5000, 'x');
    const struct {
        const char *what;
        Steps answer;
        bool usable;
        const char *detail;
    } cases[] = {
        {"the server answers ABOR",
         {kit::Send("426 Transfer aborted.\r\n226 ABOR successful.\r\n"), kit::ExpectLine("CWD next"),
          kit::Send("250 here\r\n")},
         true, "cancelled by InetFTPCancel"},
        {"the server never answers ABOR", {kit::WaitForClose()}, false,
         "cancelled by InetFTPCancel; the server did not answer ABOR within 400 ms, so the session ended"},
    };
    for (const auto &c : cases) {
        kit::Latch stalled;
        kit::Server server(AfterLogin(kPasvAsciiRetr + Steps{kit::DataSend(first), kit::Hold(stalled)} +
                                      Steps{kit::ExpectLine("ABOR")} + c.answer));
        ftptest::Session session(server);
        ASSERT_GE(session.handle, 0) << c.what;
        const int handle = session.handle;
        std::string path = ftptest::LocalFile("stalled.bin");
        std::vector<long long> calls;
        Background download([&] { return Download(handle, path, &calls); });
        ASSERT_TRUE(stalled.WaitReached(5s)) << c.what;
        stalled.Release();  // from here the server reads the control connection and sends nothing
        EXPECT_LT(download.CancelAndWait(InetFTPCancel, handle), kCancelBound) << c.what;
        EXPECT_EQ(download.result, InetErrCancelled) << c.what;
        EXPECT_EQ(download.detail, c.detail) << c.what;
        // The progress went on while the data stood still, always at what had come.
        EXPECT_GE(calls.size(), 2u) << c.what;
        for (long long done : calls) EXPECT_EQ(done, static_cast<long long>(first.size())) << c.what;
        EXPECT_EQ(FtpConnectionTable[handle].inUse != 0, c.usable) << c.what;
        if (c.usable) {
            ftptest::ExpectNoDataConnection(handle, c.what);
            EXPECT_EQ(InetFTPChangeDir(handle, "next"), InetSuccess) << c.what << ": " << Detail();
        } else {
            EXPECT_EQ(InetFTPChangeDir(handle, "next"), InetErrInvalidFtpHandle) << c.what;
        }
        EXPECT_TRUE(server.Finish()) << c.what;
    }
}

// An upload that the server stops reading: the send waits, its progress goes on at what was sent,
// and the cancel ends it with ABOR.
TEST(FtpCancel, AStalledUploadEndsWithAbor) {
    const std::string content = ftptest::Pattern(24 << 20);  // more than the sockets' buffers hold
    std::string path = ftptest::LocalFile("upload.bin", &content);
    kit::Server server(AfterLogin({kit::ExpectLine("PASV"), kit::Send("227 Entering Passive Mode ({pasv})\r\n"),
                                   kit::AcceptData(), kit::ExpectLine("TYPE I"), kit::Send("200 binary\r\n"),
                                   kit::ExpectLine("STOR up"), kit::Send("150 go\r\n"), kit::ExpectLine("ABOR"),
                                   kit::Send("426 aborted\r\n226 ABOR ok\r\n"), kit::ExpectLine("NOOP"),
                                   kit::Send("200 ok\r\n")}));
    ftptest::Session session(server);
    ASSERT_GE(session.handle, 0);
    const int handle = session.handle;
    std::vector<long long> calls;
    Background upload([&] {
        InetTransfer transfer{};
        transfer.size = sizeof transfer;
        transfer.progress = Record;
        transfer.progressContext = &calls;
        return InetFTPSendFileEx(handle, path.c_str(), "up", 2, &transfer);
    });
    // Long enough for the buffers to fill and two progress calls to follow.
    EXPECT_LT(upload.CancelAndWait(InetFTPCancel, handle, 900ms), kCancelBound);
    EXPECT_EQ(upload.result, InetErrCancelled) << upload.detail;
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[calls.size() - 1], calls[calls.size() - 2]);  // nothing moved between the last two
    EXPECT_LT(calls.back(), static_cast<long long>(content.size()));
    EXPECT_EQ(InetFTPCommand(handle, "NOOP", nullptr, 0, nullptr), 200);
    EXPECT_TRUE(server.Finish());
}

// A command whose reply stalls (a simple command, and the size asked through the call that tells
// why it failed): the call returns cancelled, and the late reply is read by the next command, which
// gets its own.
TEST(FtpCancel, AStalledReplyEndsTheCallAndTheNextCommandReadsItsOwn) {
    long long size = -1;
    const struct {
        const char *what, *line;
        std::function<int(int)> call;
        const char *late, *detail;
    } cases[] = {
        {"CWD", "CWD slow", [](int handle) { return InetFTPChangeDir(handle, "slow"); }, "250 late\r\n",
         "CWD slow: cancelled by InetFTPCancel before the reply"},
        {"SIZE", "SIZE big", [&size](int handle) { return InetFTPGetFileSize(handle, "big", &size); }, "213 7\r\n",
         "SIZE big: cancelled by InetFTPCancel before the reply"},
    };
    for (const auto &c : cases) {
        kit::Latch asked;
        Steps script{kit::ExpectLine(c.line), kit::Hold(asked), kit::Send(c.late), kit::ExpectLine("PWD"),
                     kit::Send("257 \"/now\"\r\n")};
        if (std::string(c.what) == "SIZE")
            script.insert(script.begin(), {kit::ExpectLine("FEAT"), kit::Send("211-Features:\r\n SIZE\r\n211 End\r\n"),
                                           kit::ExpectLine("TYPE I"), kit::Send("200 ok\r\n")});
        kit::Server server(AfterLogin(script));
        ftptest::Session session(server);
        ASSERT_GE(session.handle, 0) << c.what;
        const int handle = session.handle;
        Background call([&] { return c.call(handle); });
        ASSERT_TRUE(asked.WaitReached(5s)) << c.what;
        EXPECT_LT(call.CancelAndWait(InetFTPCancel, handle), kCancelBound) << c.what;
        EXPECT_EQ(call.result, InetErrCancelled) << c.what;
        EXPECT_EQ(call.detail, c.detail) << c.what;
        asked.Release();
        char folder[64];
        EXPECT_EQ(InetFTPGetDir(handle, folder, sizeof folder), InetSuccess) << c.what << ": " << Detail();
        EXPECT_STREQ(folder, "/now") << c.what;
        EXPECT_TRUE(server.Finish()) << c.what;
    }
}

// A listing whose data stalls: the call returns cancelled, and its detail says so and names the
// command.
TEST(FtpCancel, AStalledListingSaysItWasCancelled) {
    kit::Latch stalled;
    kit::Server server(AfterLogin(
        {kit::ExpectLine("FEAT"), kit::Send("211-Features:\r\n MLST type*;size*;\r\n211 End\r\n"),
         kit::ExpectLine("TYPE A"), kit::Send("200 ascii\r\n"), kit::ExpectLine("PASV"),
         kit::Send("227 Entering Passive Mode ({pasv})\r\n"), kit::ExpectLine("MLSD dir"), kit::AcceptData(),
         kit::Send("150 here\r\n"), kit::DataSend("type=file;size=1; a\r\n"), kit::Hold(stalled)}));
    ftptest::Session session(server);
    ASSERT_GE(session.handle, 0);
    const int handle = session.handle;
    InetFTPEntry *entries = nullptr;
    int count = -1;
    Background listing([&] { return InetFTPListEntries(handle, "dir", &entries, &count); });
    ASSERT_TRUE(stalled.WaitReached(5s));
    EXPECT_LT(listing.CancelAndWait(InetFTPCancel, handle), kCancelBound);
    EXPECT_EQ(listing.result, InetErrCancelled);
    EXPECT_EQ(listing.detail, "MLSD dir: cancelled by InetFTPCancel");
    EXPECT_EQ(entries, nullptr);
    stalled.Release();
    EXPECT_TRUE(server.Finish());
}

// A raw command whose data stalls inside its data callback: the data call returns cancelled, the
// callback hands that back, and the detail names the cancel, not a progress callback.
TEST(FtpCancel, AStalledRawCommandSaysItWasCancelled) {
    kit::Latch stalled;
    kit::Server server(AfterLogin({kit::ExpectLine("PASV"), kit::Send("227 Entering Passive Mode ({pasv})\r\n"),
                                   kit::ExpectLine("LIST flow"), kit::AcceptData(), kit::Send("150 here\r\n"),
                                   kit::DataSend("a line\r\n"), kit::Hold(stalled)}));
    ftptest::Session session(server);
    ASSERT_GE(session.handle, 0);
    const int handle = session.handle;
    Background command([&] {
        return InetFTPCommand(handle, "LIST flow", nullptr, 0, [](int h, int) -> int {
            char buffer[256];
            long long n;
            while ((n = InetFTPReceiveData(h, buffer, sizeof buffer)) > 0) {
            }
            return static_cast<int>(n);
        });
    });
    ASSERT_TRUE(stalled.WaitReached(5s));
    EXPECT_LT(command.CancelAndWait(InetFTPCancel, handle), kCancelBound);
    EXPECT_EQ(command.result, InetErrCancelled);
    EXPECT_NE(command.detail.find("cancelled by InetFTPCancel"), std::string::npos) << command.detail;
    stalled.Release();
    EXPECT_TRUE(server.Finish());
}

// The progress callback runs at its cadence while the data stands still, then the transfer ends
// whole: a stall is no failure.
TEST(FtpCancel, TheProgressCallbackRunsWhileADownloadStalls) {
    const std::string first(1000, 'a'), rest(3000, 'b');
    kit::Server server(AfterLogin(kPasvAsciiRetr + Steps{kit::DataSend(first), kit::Pause(900ms), kit::DataSend(rest),
                                                         kit::DataClose(), kit::Send("226 done\r\n")}));
    ftptest::Session session(server);
    ASSERT_GE(session.handle, 0);
    std::vector<long long> calls;
    EXPECT_EQ(Download(session.handle, ftptest::LocalFile("paused.bin"), &calls), InetSuccess) << Detail();
    // About every 200 ms during the pause: at least three calls at the first part (asserted loosely).
    size_t atFirst = 0;
    for (long long done : calls) atFirst += done == static_cast<long long>(first.size()) ? 1 : 0;
    EXPECT_GE(atFirst, 3u);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), static_cast<long long>(first.size() + rest.size()));
    EXPECT_TRUE(server.Finish());
}

// A cancel with no call under way changes nothing: the next call runs as usual. A cancel of a
// handle out of range or of a free slot is refused.
TEST(FtpCancel, WithNoCallUnderWayIsZeroAndAffectsNothingLater) {
    kit::Server server(AfterLogin({kit::ExpectLine("CWD there"), kit::Send("250 ok\r\n")}));
    ftptest::Session session(server);
    ASSERT_GE(session.handle, 0);
    EXPECT_EQ(InetFTPCancel(session.handle), InetSuccess);
    EXPECT_EQ(InetFTPChangeDir(session.handle, "there"), InetSuccess) << Detail();
    EXPECT_TRUE(server.Finish());
    const int free = session.handle == 0 ? 1 : 0;
    ASSERT_FALSE(FtpConnectionTable[free].inUse);
    EXPECT_EQ(InetFTPCancel(free), InetErrInvalidFtpHandle);
    for (int outside : {-1, kFtpSlotCount}) EXPECT_EQ(InetFTPCancel(outside), InetErrInvalidParameter) << outside;
}

// POP3: a response that never comes; the session ends, as its rest could still arrive.
TEST(Pop3Cancel, AStalledResponseEndsTheCallAndTheSession) {
    POP3_NEEDS_TEST_NETWORK();
    kit::Server server(pop3test::LoggedIn({kit::ExpectLine("STAT")}), pop3test::OnPop3Port());
    int handle = -1;
    ASSERT_EQ(InetPop3Open("127.0.0.1", "u", "p", &handle), InetSuccess) << Detail();
    int count = -1;
    Background stat([&] { return InetPop3GetNumMessages(handle, &count); });
    EXPECT_LT(stat.CancelAndWait(InetPop3Cancel, handle), kCancelBound);
    EXPECT_EQ(stat.result, InetErrCancelled);
    EXPECT_EQ(stat.detail, "STAT: cancelled by InetPop3Cancel");
    EXPECT_EQ(InetPop3GetNumMessages(handle, &count), InetErrInvalidParameter);  // the session ended
    EXPECT_EQ(InetPop3Cancel(handle), InetErrInvalidParameter);
    EXPECT_EQ(InetPop3Cancel(-1), InetErrInvalidParameter);
    EXPECT_EQ(InetPop3Cancel(kPop3Slots), InetErrInvalidParameter);
    EXPECT_TRUE(server.Finish());
}

TEST(Pop3Cancel, WithNoCallUnderWayIsZeroAndAffectsNothingLater) {
    POP3_NEEDS_TEST_NETWORK();
    Steps script{kit::ExpectLine("STAT"), kit::Send("+OK 2 320\r\n")};
    for (const kit::Step &step : pop3test::Quit()) script.push_back(step);
    kit::Server server(pop3test::LoggedIn(script), pop3test::OnPop3Port());
    int handle = -1;
    ASSERT_EQ(InetPop3Open("127.0.0.1", "u", "p", &handle), InetSuccess) << Detail();
    EXPECT_EQ(InetPop3Cancel(handle), InetSuccess);
    int count = -1;
    EXPECT_EQ(InetPop3GetNumMessages(handle, &count), InetSuccess) << Detail();
    EXPECT_EQ(count, 2);
    EXPECT_EQ(InetPop3Close(handle), InetSuccess);
    EXPECT_TRUE(server.Finish());
}

// Telnet: a read without a time-out on a silent server ends at the cancel; the session stays open
// and the next call runs as usual.
TEST(TelnetCancel, AReadWithoutATimeOutEndsAndTheSessionGoesOn) {
    kit::Server server({kit::Expect("after"), kit::Send("more")});
    telnet_test::Session session(server);
    ASSERT_GE(session.handle, 0);
    const int handle = session.handle;
    char buffer[64];
    unsigned long long got = 99;
    Background read([&] { return InetTelnetRead(handle, buffer, sizeof buffer, &got, -1); });
    EXPECT_LT(read.CancelAndWait(InetTelnetCancel, handle), kCancelBound);
    EXPECT_EQ(read.result, InetErrCancelled);
    EXPECT_EQ(got, 0u);
    unsigned long long written = 0;
    EXPECT_EQ(InetTelnetWrite(handle, "after", nullptr, 5, &written, 2000), InetSuccess);
    EXPECT_EQ(InetTelnetCancel(handle), InetSuccess);  // no call under way: the read below runs
    EXPECT_EQ(InetTelnetReadUntil(handle, buffer, sizeof buffer, "more", 2000), InetSuccess);
    EXPECT_TRUE(server.Finish());
    EXPECT_EQ(InetTelnetCancel(-1), InetErrInvalidParameter);
    EXPECT_EQ(InetTelnetCancel(kTelnetSlots), InetErrInvalidParameter);
}

}  // namespace
