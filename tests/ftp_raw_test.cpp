// FTP raw commands against the scripted server: the command line and its reply, the data callback
// and its results, the data calls inside it (passive and active), and what is refused outside it.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ftp/raw.h"
#include "ftp_support.h"

namespace {

using namespace std::chrono_literals;
using ftptest::AfterLogin;

// Puts the parts into one script in the order given. They are copied because an initializer list
// only gives const elements.
std::vector<kit::Step> Join(std::initializer_list<std::vector<kit::Step>> parts) {
    std::vector<kit::Step> all;
    for (const auto &part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The data connection of one command in either mode, up to the command's first reply (the server
// has the data connection afterwards).
std::vector<kit::Step> Opened(bool passive, const std::string &command, const std::string &reply) {
    // In both modes the first three steps are the set-up line, its reply and the command line. A
    // test below cuts the script after them, so this order has to stay. What follows differs: a
    // passive server accepts before its reply, an active one connects after it.
    if (passive)
        return {kit::ExpectLine("PASV"), kit::Send("227 Entering Passive Mode ({pasv})\r\n"), kit::ExpectLine(command),
                kit::AcceptData(), kit::Send(reply + "\r\n")};
    return {kit::ExpectLineStart("PORT "), kit::Send("200 ok\r\n"), kit::ExpectLine(command), kit::Send(reply + "\r\n"),
            kit::ConnectData()};
}

const char *ModeName(bool passive) { return passive ? "passive" : "active"; }

// What the callbacks of a test see and do; one callback runs at a time.
struct CallbackState {
    // Counts each entry into Recording, so 0 after a command means the callback was never run.
    int calls = 0;
    int handle = -1;
    int code = 0;
    // What the callback gives back. With 0 the command goes on to read the final reply; another
    // value becomes the command's own result.
    int result = 0;
    std::vector<long long> received;  // the results of the receive calls
    std::string data;
    // The size asked of each receive call. Assigning {} to the state brings it back to 100.
    long long piece = 100;
    std::string toSend;
    // The result of the one send call: the full size, or a negative error.
    int sent = 0;
    std::thread::id thread;
    // A copy taken while the callback runs, as the buffer itself may have changed by the time the
    // test looks.
    std::string replyText;
    // The test's own reply buffer, not owned here. It often lies on the test's stack, so the state
    // is cleared before the next command; null means there is nothing to copy.
    char *replyBuffer = nullptr;
};
// Global because the callback is a plain function that gets only a handle and a code, with no room
// for a pointer of the test's own. Tests clear it before a command that uses it.
CallbackState g_state;

// Used alone as a callback and as the first step of the others, which then ignore its return
// value.
int Recording(int handle, int code) {
    ++g_state.calls;
    g_state.handle = handle;
    g_state.code = code;
    g_state.thread = std::this_thread::get_id();
    if (g_state.replyBuffer) g_state.replyText = g_state.replyBuffer;
    return g_state.result;
}

// Receives until the end of the data or a failure, recording every result.
int Receiving(int handle, int code) {
    Recording(handle, code);
    // Sized from the state, so a test has to set the piece before it sends the command.
    std::vector<char> buffer(static_cast<size_t>(g_state.piece));
    for (;;) {
        long long n = InetFTPReceiveData(handle, buffer.data(), g_state.piece);
        // The last result is recorded too, so the list shows whether the data ended with 0 or with
        // an error code.
        g_state.received.push_back(n);
        if (n > 0) g_state.data.append(buffer.data(), static_cast<size_t>(n));
        // The limit on the number of results stops the loop if a fault made the receive call
        // return bytes for ever.
        if (n <= 0 || g_state.received.size() > 100000) break;
    }
    // A failed receive does not change the result. The test chooses it in advance, and so decides
    // whether a final reply is waited for.
    return g_state.result;
}

int Sending(int handle, int code) {
    Recording(handle, code);
    // The whole text goes into a single call, so any cutting into pieces has to happen inside it.
    g_state.sent = InetFTPSendData(handle, g_state.toSend.data(), g_state.toSend.size());
    return g_state.result;
}

// The number comes back unchanged whether it means success or not, so callers have to judge it
// themselves. The text is copied with its line ends, and a reply of several lines is copied whole.
TEST(FtpCommand, WithoutACallbackTheReplyCodeIsTheResult) {
    kit::Server server(AfterLogin({kit::ExpectLine("NOOP"), kit::Send("200 fine\r\n"), kit::ExpectLine("NOOP"),
                                   kit::Send("200 fine\r\n"), kit::ExpectLine("STAT"),
                                   kit::Send("211-status\r\n more\r\n211 end\r\n"), kit::ExpectLine("SITE X"),
                                   kit::Send("421 going away\r\n"), kit::ExpectLine("NOOP"), kit::Send("200 still\r\n")}));
    ftptest::Session session(server);
    ASSERT_GE(session.handle, 0);
    char reply[256];
    EXPECT_EQ(InetFTPCommand(session.handle, "NOOP", reply, sizeof reply, nullptr), 200);
    EXPECT_STREQ(reply, "200 fine\r\n");
    // Room for three characters and the NUL: the text is cut to 200, while the result still comes
    // from the full reply.
    char small[4];
    EXPECT_EQ(InetFTPCommand(session.handle, "NOOP", small, sizeof small, nullptr), 200);
    EXPECT_STREQ(small, "200");
    EXPECT_EQ(InetFTPCommand(session.handle, "STAT", reply, sizeof reply, nullptr), 211);
    EXPECT_STREQ(reply, "211-status\r\n more\r\n211 end\r\n");
    // A 421 is only a reply code here: the session stays.
    EXPECT_EQ(InetFTPCommand(session.handle, "SITE X", nullptr, 0, nullptr), 421);
    // Without a buffer the size is ignored, so 12345 does no harm. A buffer with size 0, by
    // contrast, is refused in the next test.
    EXPECT_EQ(InetFTPCommand(session.handle, "NOOP", nullptr, 12345, nullptr), 200);
    EXPECT_TRUE(server.Finish());
}

// A line break inside the command would let one call send two, as in NOOP followed by DELE x, so
// CR and LF are refused wherever they stand, even at the end.
TEST(FtpCommand, ArgumentsAndLineBreaksAreRefusedBeforeAnythingIsSent) {
    // The script takes no command at all and only waits for the connection to end.
    kit::Server server(AfterLogin({kit::WaitForClose()}));
    ftptest::Session session(server);
    ASSERT_GE(session.handle, 0);
    const struct {
        const char *what;
        int handle;
        const char *command;
        size_t replySize;
        int result;
    } cases[] = {
        {"negative handle", -1, "NOOP", 8, InetErrInvalidParameter},
        {"handle past the table", kFtpSlotCount, "NOOP", 8, InetErrInvalidParameter},
        {"null command", session.handle, nullptr, 8, InetErrInvalidParameter},
        {"empty command", session.handle, "", 8, InetErrInvalidParameter},
        {"reply buffer of size 0", session.handle, "NOOP", 0, InetErrInvalidParameter},
        {"CR LF inside", session.handle, "NOOP\r\nDELE x", 8, InetErrInvalidParameter},
        {"LF inside", session.handle, "NOOP\nDELE x", 8, InetErrInvalidParameter},
        {"CR at the end", session.handle, "NOOP\r", 8, InetErrInvalidParameter},
        {"free slot", session.handle == 0 ? 1 : 0, "NOOP", 8, InetErrInvalidFtpHandle},
    };
    for (const auto &c : cases) {
        // Each case runs without and with a callback, because a command with a callback also sets
        // up a data connection, and that must not happen before the checks.
        for (FtpDataCallback callback : {static_cast<FtpDataCallback>(nullptr), &Recording}) {
            // Filled with x, so that an emptied buffer can be told from an untouched one.
            char reply[8] = "x";
            g_state = {};
            EXPECT_EQ(InetFTPCommand(c.handle, c.command, reply, c.replySize, callback), c.result) << c.what;
            EXPECT_EQ(g_state.calls, 0) << c.what;
            // With good arguments but a free slot the reply is emptied, so the caller does not
            // read an older text as the answer.
            if (c.replySize > 0 && c.result == InetErrInvalidFtpHandle) {
                EXPECT_STREQ(reply, "") << c.what;
            }
        }
    }
    ftptest::ExpectNoDataConnection(session.handle, "refused commands");
    // Ends the connection that the script is waiting on; without it Finish would have nothing to
    // finish with.
    ftptest::Drop(session.handle);
    EXPECT_TRUE(server.Finish());
    // The whole stream is compared, so a PASV sent ahead of a refused command would fail the test
    // as surely as the command itself.
    EXPECT_EQ(server.Received(), "USER anna\r\nPASS secret\r\n");
}

// With 0 the command reads the 226 and returns it. With 7 or -20 it returns that value at once and
// leaves the 226 unread on the connection.
TEST(FtpCommand, TheCallbackResultDecidesWhetherTheFinalReplyIsRead) {
    const struct {
        const char *what;
        int callbackResult;
        int result;
    } cases[] = {{"0 reads the final reply", 0, 226}, {"7 is returned", 7, 7}, {"-20 is returned", -20, -20}};
    for (const auto &c : cases) {
        // The 226 is sent in all three cases, so what differs is only whether this command or the
        // next one reads it.
        std::vector<kit::Step> script = Join({Opened(true, "LIST", "150 here"), {kit::DataClose(), kit::Send("226 done\r\n")}});
        if (c.callbackResult != 0) {
            // The final reply is still owed: the next command reads it before its own line goes out.
            script.push_back(kit::ExpectLine("PWD"));
            script.push_back(kit::Send("257 \"/home\" is current\r\n"));
        }
        kit::Server server(AfterLogin(script));
        ftptest::Session session(server);
        ASSERT_GE(session.handle, 0) << c.what;
        char reply[64];
        g_state = {};
        g_state.result = c.callbackResult;
        g_state.replyBuffer = reply;
        EXPECT_EQ(InetFTPCommand(session.handle, "LIST", reply, sizeof reply, &Recording), c.result) << c.what;
        // Only a negative result counts as a failure and gets a detail text; 7 is returned and
        // leaves the text empty.
        EXPECT_EQ(Detail(), c.result < 0 ? "LIST: the data callback returned -20" : "") << c.what;
        EXPECT_EQ(g_state.calls, 1) << c.what;
        EXPECT_EQ(g_state.handle, session.handle) << c.what;
        EXPECT_EQ(g_state.code, 150) << c.what;
        EXPECT_EQ(g_state.replyText, "150 here\r\n") << c.what;  // in the buffer before the callback runs
        // The callback runs on the caller's own thread, inside the call, so it may use the
        // caller's locals.
        EXPECT_EQ(g_state.thread, std::this_thread::get_id()) << c.what;
        // The mark must be down again on each way out, or all later calls on this thread would be
        // refused.
        EXPECT_EQ(FtpInCallback, 0) << c.what;
        ftptest::ExpectNoDataConnection(session.handle, c.what);
        if (c.callbackResult != 0) {
            EXPECT_EQ(InetFTPCommand(session.handle, "PWD", reply, sizeof reply, nullptr), 257) << c.what;
            EXPECT_STREQ(reply, "257 \"/home\" is current\r\n") << c.what << ": not the stale 226";
        }
        EXPECT_TRUE(server.Finish()) << c.what;
    }
}

TEST(FtpCommand, AnErrorReplyStillReachesTheCallback) {
    kit::Server server(AfterLogin(Join({Opened(true, "RETR missing", "550 no such file"), {kit::ExpectLine("NOOP"), kit::Send("200 ok\r\n")}})));
    ftptest::Session session(server);
    ASSERT_GE(session.handle, 0);
    g_state = {};
    g_state.result = 1;  // the final reply never comes: 550 was the only one
    EXPECT_EQ(InetFTPCommand(session.handle, "RETR missing", nullptr, 0, &Recording), 1);
    EXPECT_EQ(g_state.code, 550);
    // After a 550 no further reply is owed, unlike after a 150. A client that looked for one would
    // wait here for a line the script does not have before sending NOOP.
    EXPECT_EQ(InetFTPCommand(session.handle, "NOOP", nullptr, 0, nullptr), 200);
    EXPECT_TRUE(server.Finish());
}

TEST(FtpCommand, ARefusedPortEndsTheCommandBeforeItIsSent) {
    kit::Server server(AfterLogin({kit::ExpectLineStart("PORT "), kit::Send("500 no\r\n"), kit::ExpectLine("NOOP"),
                                   kit::Send("200 ok\r\n")}));
    ftptest::Session session(server, 0);
    ASSERT_GE(session.handle, 0);
    // Made after the login, so the control connection is part of the starting count and only what
    // the command itself opens can show up.
    ftptest::DescriptorCheck descriptors;
    g_state = {};
    EXPECT_EQ(InetFTPCommand(session.handle, "RETR f", nullptr, 0, &Recording), InetErrFtpCommandFailed);
    // Only the start of the text is fixed, because the rest depends on the port that was chosen. A
    // search from the end limited to position 0 is a test for a prefix.
    EXPECT_EQ(Detail().rfind("PORT 127,0,0,1,", 0), 0u) << Detail();
    // The client was already listening when the PORT was refused, so that socket has to be closed
    // again on this path.
    descriptors.Expect("refused PORT");
    EXPECT_EQ(g_state.calls, 0);
    EXPECT_EQ(FtpInCallback, 0);
    ftptest::ExpectNoDataConnection(session.handle, "refused PORT");
    // A refused PORT ends the command but not the session, and its reply has been read, so NOOP
    // gets its own 200.
    EXPECT_EQ(InetFTPCommand(session.handle, "NOOP", nullptr, 0, nullptr), 200);
    EXPECT_TRUE(server.Finish());
    EXPECT_EQ(server.Received().find("RETR"), std::string::npos);
}

// The callback needs a reply code, so without a first reply it is not run at all. The error is
// returned and the data connection that was already prepared is closed.
TEST(FtpCommand, AFailedFirstReplyEndsTheCommandWithoutTheCallback) {
    const struct {
        const char *what;
        kit::Step after;
        int result;
    } cases[] = {{"connection closed", kit::Close(), InetErrSocket}, {"no reply", kit::WaitForClose(), InetErrTimeout}};
    for (const auto &c : cases) {
        for (bool passive : {true, false}) {
            // The empty reply is never sent: the cut below removes it together with the data
            // connection step.
            std::vector<kit::Step> script = Opened(passive, "RETR f", "");
            script.resize(3);  // up to the command line itself
            script.push_back(c.after);
            kit::Server server(AfterLogin(script));
            // The short time-out is what ends the case in which the server stays silent.
            ftptest::Session session(server, passive, 300);
            ASSERT_GE(session.handle, 0) << c.what;
            g_state = {};
            EXPECT_EQ(InetFTPCommand(session.handle, "RETR f", nullptr, 0, &Recording), c.result) << c.what;
            EXPECT_EQ(Detail().rfind("RETR f: ", 0), 0u) << c.what << ": " << Detail();
            EXPECT_EQ(g_state.calls, 0) << c.what;
            EXPECT_EQ(FtpInCallback, 0) << c.what;
            ftptest::ExpectNoDataConnection(session.handle, c.what);
            // In the silent case the script waits for the end of the connection, so the session
            // has to go before Finish is called.
            ftptest::Drop(session.handle);
            EXPECT_TRUE(server.Finish()) << c.what << ", " << ModeName(passive);
        }
    }
}

// A receive fills its buffer unless the data ends first, however the bytes arrive. With pieces of
// 100, a body of 250 gives 100, 100 and 50, and then 0 for the end.
TEST(FtpCommand, ReceiveInPiecesInBothModes) {
    const std::string body = ftptest::Pattern(250);
    for (bool passive : {true, false}) {
        kit::Server server(AfterLogin(
            Join({Opened(passive, "RETR f", "150 here"), {kit::DataSend(body), kit::DataClose(), kit::Send("226 done\r\n")}})));
        ftptest::Session session(server, passive);
        ASSERT_GE(session.handle, 0) << ModeName(passive);
        g_state = {};
        EXPECT_EQ(InetFTPCommand(session.handle, "RETR f", nullptr, 0, &Receiving), 226) << ModeName(passive);
        EXPECT_EQ(g_state.received, (std::vector<long long>{100, 100, 50, 0})) << ModeName(passive);
        EXPECT_TRUE(g_state.data == body) << ModeName(passive);
        ftptest::ExpectNoDataConnection(session.handle, ModeName(passive));
        EXPECT_TRUE(server.Finish()) << ModeName(passive);
    }
}

// Receives twice in active mode, noting whether the first call accepted the connection.
int g_acceptedAfterFirst = -1;
ws::Socket g_dataAfterFirst = ws::kInvalidSocket;
// Puts four values into the list: the accepted mark before any data call, the first size, the
// second size, and 1 if both calls used the same socket.
int ReceivingTwice(int handle, int code) {
    Recording(handle, code);
    char buffer[10];
    g_state.received.push_back(FtpDataAccepted);
    g_state.received.push_back(InetFTPReceiveData(handle, buffer, 5));
    g_acceptedAfterFirst = FtpDataAccepted;
    // Read after the first receive, since in active mode it is that call which accepts the
    // server's connection.
    g_dataAfterFirst = FtpConnectionTable[handle].data.socket;
    g_state.received.push_back(InetFTPReceiveData(handle, buffer, 5));
    g_state.received.push_back(FtpConnectionTable[handle].data.socket == g_dataAfterFirst);
    return 0;
}

// The ten bytes are taken as 5 and 5, and nobody reads the end of the data. The command must still
// come to its 226, so a callback need not read on until it gets 0.
TEST(FtpCommand, InActiveModeTheFirstDataCallAcceptsAndTheSecondDoesNot) {
    kit::Server server(AfterLogin(
        Join({Opened(false, "RETR f", "150 here"), {kit::DataSend("0123456789"), kit::DataClose(), kit::Send("226 done\r\n")}})));
    ftptest::Session session(server, 0);
    ASSERT_GE(session.handle, 0);
    g_state = {};
    EXPECT_EQ(InetFTPCommand(session.handle, "RETR f", nullptr, 0, &ReceivingTwice), 226);
    // Not accepted before, 5 bytes, accepted, 5 more bytes on the same connection.
    EXPECT_EQ(g_state.received, (std::vector<long long>{0, 5, 5, 1}));
    EXPECT_EQ(g_acceptedAfterFirst, 1);
    EXPECT_TRUE(server.Finish());
}

// The first call waits for 100 bytes, has 50 when its time is up and returns those, so they are
// not lost. The second has nothing to give and returns the time-out.
TEST(FtpCommand, AReceiveThatRunsOutOfTimeAfterBytesReportsThemThenTheTimeOut) {
    for (bool passive : {true, false}) {
        // The pause has to be longer than two time-outs of 300 together, as both receive calls
        // wait one out. If the server closed sooner, the second call would see the end of the data
        // and return 0.
        kit::Server server(AfterLogin(Join({Opened(passive, "RETR f", "150 here"),
                                            {kit::DataSend(std::string(50, 'x')), kit::Pause(700ms), kit::DataClose()}})));
        ftptest::Session session(server, passive, 300);
        ASSERT_GE(session.handle, 0) << ModeName(passive);
        g_state = {};
        g_state.result = 9;  // the final reply never comes
        EXPECT_EQ(InetFTPCommand(session.handle, "RETR f", nullptr, 0, &Receiving), 9) << ModeName(passive);
        EXPECT_EQ(g_state.received, (std::vector<long long>{50, InetErrTimeout})) << ModeName(passive);
        EXPECT_EQ(g_state.data, std::string(50, 'x')) << ModeName(passive);
        EXPECT_TRUE(server.Finish()) << ModeName(passive);
    }
}

TEST(FtpCommand, SendReturnsTheWholeSizeInBothModes) {
    // That is 3,145,745 bytes. The odd 17 keep the size from being a multiple of a round piece, so
    // a lost remainder would be noticed.
    const std::string body = ftptest::Pattern(3 * 1024 * 1024 + 17);  // far above any piece of a send
    for (bool passive : {true, false}) {
        // The server sends its 226 only once it has read the data to its end. The callback does
        // not close anything, so the command has to end the data connection before it waits for
        // the final reply, or both sides would wait for each other.
        kit::Server server(
            AfterLogin(Join({Opened(passive, "STOR f", "150 send"), {kit::DataReadToEnd(), kit::Send("226 stored\r\n")}})));
        ftptest::Session session(server, passive);
        ASSERT_GE(session.handle, 0) << ModeName(passive);
        g_state = {};
        g_state.toSend = body;
        EXPECT_EQ(InetFTPCommand(session.handle, "STOR f", nullptr, 0, &Sending), 226) << ModeName(passive);
        EXPECT_EQ(g_state.sent, static_cast<int>(body.size())) << ModeName(passive);
        EXPECT_TRUE(server.Finish()) << ModeName(passive);
        // The sizes could agree with the bytes wrong or out of order, so the content itself is
        // compared as well.
        EXPECT_TRUE(server.DataReceived() == body) << ModeName(passive);
    }
}

// Every FTP export called from inside the callback, with the results in call order.
std::vector<int> g_inside;
// The elements of a braced list are evaluated from left to right, so the position in g_inside
// tells which call gave a result. The names and paths are dummies, since each call has to be
// refused before it looks at them.
int CallingEverything(int handle, int code) {
    Recording(handle, code);
    // An array and not a literal, because the login calls take the host as text that may be
    // written to.
    char host[] = "127.0.0.1";
    char buffer[16] = "x";
    char **list = nullptr;
    int count = 0;
    g_inside = {
        InetFTPLogin(host, "u", "p"),
        InetFTPLoginEx(host, "u", "p", 10),
        InetFTPClose(handle),
        InetFTPDelete(handle, "a"),
        InetFTPRename(handle, "a", "b"),
        InetFTPChangeDir(handle, "a"),
        InetFTPMakeDir(handle, "a"),
        InetFTPRemoveDir(handle, "a"),
        InetFTPGetDir(handle, buffer, sizeof buffer),
        InetFTPSetPassiveMode(handle, 1),
        InetFTPRetrieveFile(handle, "a", "b", 2),
        InetFTPSendFile(handle, "a", "b", 2),
        InetFTPAutoRetrieve(host, "u", "p", "a", "b", 2),
        InetFTPAutoSend(host, "u", "p", "a", "b", 2),
        InetFTPGetDirList(handle, &list, &count),
        InetFTPCommand(handle, "NOOP", buffer, sizeof buffer, nullptr),
        InetFTPCommand(handle, "NOOP", nullptr, 0, &Recording),
    };
    g_state.replyText = buffer;  // emptied by the refused command
    return 0;
}

TEST(FtpCommand, EveryOtherFtpExportIsRefusedInsideTheCallback) {
    kit::Server server(AfterLogin(Join({Opened(true, "LIST", "150 here"), {kit::DataClose(), kit::Send("226 done\r\n")}})));
    ftptest::Session session(server);
    ASSERT_GE(session.handle, 0);
    g_state = {};
    // The outer command still ends with its 226, so the refused calls have not disturbed its
    // connection or taken its reply.
    EXPECT_EQ(InetFTPCommand(session.handle, "LIST", nullptr, 0, &CallingEverything), 226);
    EXPECT_EQ(g_state.calls, 1);  // the inner command with a callback never called it
    // Keeps the loop below from passing on an empty list, and has to be raised when a call is
    // added above.
    ASSERT_EQ(g_inside.size(), 17u);
    for (size_t i = 0; i < g_inside.size(); ++i) EXPECT_EQ(g_inside[i], InetErrInFtpCallback) << "export " << i;
    EXPECT_EQ(g_state.replyText, "");
    // InetFTPClose was among the refused calls, so the slot must still be taken.
    EXPECT_EQ(FtpConnectionTable[session.handle].inUse, 1);
    EXPECT_TRUE(server.Finish());
}

TEST(FtpCommand, DataCallsOutsideTheCallbackAndTheirArguments) {
    kit::Server server(AfterLogin({kit::WaitForClose()}));
    ftptest::Session session(server);
    ASSERT_GE(session.handle, 0);
    char buffer[8] = {};
    // The arguments are good and the session is open, so the only reason left to refuse is that no
    // callback is running.
    EXPECT_EQ(InetFTPSendData(session.handle, buffer, sizeof buffer), InetErrNotInFtpCallback);
    EXPECT_EQ(InetFTPReceiveData(session.handle, buffer, sizeof buffer), InetErrNotInFtpCallback);
    const struct {
        const char *what;
        int handle;
        void *buffer;
        long long size;
        int result;
    } cases[] = {
        {"negative handle", -1, buffer, 8, InetErrInvalidParameter},
        {"handle past the table", kFtpSlotCount, buffer, 8, InetErrInvalidParameter},
        {"null buffer", session.handle, nullptr, 8, InetErrInvalidParameter},
        {"size 0", session.handle, buffer, 0, InetErrInvalidParameter},
        {"free slot", session.handle == 0 ? 1 : 0, buffer, 8, InetErrInvalidFtpHandle},
    };
    // Gets the calls past the check for a callback, so that the argument checks behind it can be
    // seen. Each call made while it is set has to be one that is refused, because there is no data
    // connection to use.
    FtpInCallback = 1;  // as inside a callback; nothing is connected
    for (const auto &c : cases) {
        EXPECT_EQ(InetFTPSendData(c.handle, c.buffer, static_cast<size_t>(c.size)), c.result) << c.what;
        EXPECT_EQ(InetFTPReceiveData(c.handle, c.buffer, c.size), c.result) << c.what;
    }
    EXPECT_EQ(InetFTPReceiveData(session.handle, buffer, -1), InetErrInvalidParameter);
    // A size the result could not report is refused rather than sent in part.
    EXPECT_EQ(InetFTPSendData(session.handle, buffer, size_t(INT_MAX) + 1), InetErrInvalidParameter);
    FtpInCallback = 0;
    ftptest::Drop(session.handle);
    EXPECT_TRUE(server.Finish());
}

// The callback state is its thread's own: while the callback runs, another thread's export on
// another slot runs at once and never sees it (a free slot still gives -8, a data call -34), and
// a call on the command's own session waits for the command to end, then runs normally.
std::atomic<bool> g_sameDone{false};
std::atomic<int> g_otherResult{0};
std::atomic<long long> g_otherData{0};
std::atomic<int> g_sameResult{1};
// Not atomic: one thread fills it, and the test reads it only after joining that thread.
char g_sameDirectory[16];
// Outlives the callback on purpose. The thread waits for the command to end, and the command waits
// for the callback, so joining it in the callback would never return.
std::thread g_same;
int g_otherHandle = -1;  // a free slot
int StartingOtherThreads(int handle, int code) {
    Recording(handle, code);
    // This thread and the next are joined before the callback returns, which already shows that
    // neither waits for the running command.
    std::thread other([] {
        char buffer[16];
        g_otherResult = InetFTPGetDir(g_otherHandle, buffer, sizeof buffer);
    });
    // Uses the very handle whose callback is running. The permission belongs to the thread and not
    // to the session, so the call is refused and takes no bytes from the transfer.
    std::thread data([handle] {
        char buffer[4];
        g_otherData = InetFTPReceiveData(handle, buffer, sizeof buffer);
    });
    g_same = std::thread([handle] {
        g_sameResult = InetFTPGetDir(handle, g_sameDirectory, sizeof g_sameDirectory);
        g_sameDone = true;
    });
    other.join();
    data.join();
    // Gives the third thread time to get as far as its wait. Without the pause, the 0 noted below
    // might only mean that it had not started yet.
    std::this_thread::sleep_for(100ms);
    g_state.received.push_back(g_sameDone ? 1 : 0);
    return 0;
}

TEST(FtpCommand, OtherThreadsRunWhileTheCallbackRunsAndTheSameSessionWaits) {
    // PWD stands after the 226, so a directory call that did not wait and sent its line during the
    // LIST would be out of step with the script.
    kit::Server server(AfterLogin(Join({Opened(true, "LIST", "150 here"),
                                        {kit::DataClose(), kit::Send("226 done\r\n"), kit::ExpectLine("PWD"),
                                         kit::Send("257 \"/x\"\r\n")}})));
    ftptest::Session session(server);
    ASSERT_GE(session.handle, 0);
    // The slot after the session's own, with the last slot wrapping round to 0. It has to be free,
    // because the other thread expects the error for an unused handle.
    g_otherHandle = (session.handle + 1) % kFtpSlotCount;
    ASSERT_FALSE(FtpConnectionTable[g_otherHandle].inUse);
    g_state = {};
    g_sameDone = false;
    EXPECT_EQ(InetFTPCommand(session.handle, "LIST", nullptr, 0, &StartingOtherThreads), 226);
    // Joined before its result and directory are read. It also has to be joined before the program
    // ends, as destroying a thread object that is still joinable terminates the process.
    g_same.join();
    EXPECT_EQ(g_otherResult, InetErrInvalidFtpHandle);             // not InetErrInFtpCallback
    EXPECT_EQ(g_otherData, InetErrNotInFtpCallback);               // on a thread outside a callback
    EXPECT_EQ(g_state.received, (std::vector<long long>{0}));      // the same session still waiting
    EXPECT_EQ(g_sameResult, InetSuccess);
    EXPECT_STREQ(g_sameDirectory, "/x");
    EXPECT_TRUE(server.Finish());
}

}  // namespace
