// FTP sessions against the scripted server: login, the port suffix, the table and its cursor,
// close, the passive-mode default, and the sessions closed at unload.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ftp_support.h"
#include "lifecycle.h"
#include "mail/pop3.h"
#include "net/connection.h"
#include "pop3_support.h"
#include "support.h"

namespace {

using namespace std::chrono_literals;
using ftptest::AfterLogin;
using ftptest::Drop;
using ftptest::Steps;
using ftptest::operator+;

// Each row runs one login against its own scripted server. A row with result 0 must yield a usable
// handle, any other row exactly the listed error code. The same reply can mean different things by
// stage: 530 to USER is a failed command, 530 to PASS is a refused authorization, while 421 means
// a lost connection at every stage.
TEST(FtpLogin, RepliesOfTheDialogue) {
    const kit::Step greet = kit::Send("220 ready\r\n");
    const kit::Step user = kit::ExpectLine("USER anna");
    const kit::Step pass = kit::ExpectLine("PASS secret");
    const struct {
        const char *what;
        std::vector<kit::Step> script;
        int timeoutMs;
        int result;  // 0: logged in
    } cases[] = {
        {"USER 331, PASS 230", {greet, user, kit::Send("331 pw\r\n"), pass, kit::Send("230 ok\r\n")}, 2000, 0},
        {"PASS 202", {greet, user, kit::Send("331 pw\r\n"), pass, kit::Send("202 fine\r\n")}, 2000, 0},
        {"USER 230: no PASS", {greet, user, kit::Send("230 ok\r\n"), kit::WaitForClose()}, 2000, 0},
        {"multi-line greeting in pieces",
         {kit::SendSplit("220-welcome\r\n220 ready\r\n", {5, 14}), user, kit::Send("230 ok\r\n")}, 2000, 0},
        {"greeting 421", {kit::Send("421 busy\r\n")}, 2000, InetErrFtpConnectionLost},
        {"greeting 500", {kit::Send("500 no\r\n")}, 2000, InetErrFtpCommandFailed},
        {"USER 421", {greet, user, kit::Send("421 bye\r\n")}, 2000, InetErrFtpConnectionLost},
        {"USER 332", {greet, user, kit::Send("332 account\r\n")}, 2000, InetErrFtpCommandFailed},
        {"USER 530", {greet, user, kit::Send("530 no\r\n")}, 2000, InetErrFtpCommandFailed},
        {"PASS 530", {greet, user, kit::Send("331 pw\r\n"), pass, kit::Send("530 wrong\r\n")}, 2000,
         InetErrFtpNotAuthorized},
        {"PASS 421", {greet, user, kit::Send("331 pw\r\n"), pass, kit::Send("421 bye\r\n")}, 2000,
         InetErrFtpConnectionLost},
        {"PASS 500", {greet, user, kit::Send("331 pw\r\n"), pass, kit::Send("500 ?\r\n")}, 2000,
         InetErrFtpCommandFailed},
        {"silent after USER", {greet, user, kit::WaitForClose()}, 300, InetErrTimeout},
        {"closed after USER", {greet, user, kit::Close()}, 2000, InetErrSocket},
        {"time-out 0", {kit::Pause(300ms), greet, kit::WaitForClose()}, 0, InetErrTimeout},
    };
    // Created before the first login and checked after the last, so it spans the successful rows
    // as well as the failing ones.
    ftptest::DescriptorCheck descriptors;
    for (const auto &c : cases) {
        kit::Server server(c.script);
        int handle = ftptest::LogIn(server, c.timeoutMs);
        // A successful login returns the slot it was given, which depends on where the table's
        // cursor stands, so only the sign is checked here. Errors are compared exactly.
        if (c.result == 0) {
            ASSERT_GE(handle, 0) << c.what;
            EXPECT_EQ(FtpConnectionTable[handle].timeoutMs, c.timeoutMs) << c.what;
            Drop(handle);
        } else {
            EXPECT_EQ(handle, c.result) << c.what;
        }
        // Holds for both branches: a failed login must give its slot back by itself, a successful
        // one has just been dropped.
        EXPECT_EQ(ftptest::SessionsInUse(), 0) << c.what;
        EXPECT_TRUE(server.Finish()) << c.what;
        // The exact text received shows that a 230 straight after USER ends the dialogue and the
        // password never goes over the wire.
        if (std::string(c.what) == "USER 230: no PASS") {
            EXPECT_EQ(server.Received(), "USER anna\r\n");
        }
    }
    descriptors.Expect("failed logins");
}

// Each row has exactly one bad argument and no server is started, so a check that came after the
// connection attempt would show up as a different error code. CR and LF are refused because they
// would end the command line early and let the rest pass as a second command.
TEST(FtpLogin, ArgumentsAreCheckedBeforeAnyConnection) {
    char host[] = "127.0.0.1";
    const struct {
        const char *what;
        char *host;
        const char *user;
        const char *password;
        int timeoutMs;
    } cases[] = {
        {"null host", nullptr, "u", "p", 1000},     {"null user", host, nullptr, "p", 1000},
        {"null password", host, "u", nullptr, 1000}, {"CR in the user", host, "u\rx", "p", 1000},
        {"LF in the password", host, "u", "p\nx", 1000}, {"negative time-out", host, "u", "p", -1},
    };
    for (const auto &c : cases) EXPECT_EQ(InetFTPLoginEx(c.host, c.user, c.password, c.timeoutMs), InetErrInvalidParameter) << c.what;
}

// The command lines are 3005 and 5005 characters before their CRLF. The server compares the whole
// line, so a fixed buffer that cut either of them short would break the dialogue.
TEST(FtpLogin, LongUserAndPasswordAreSentWhole) {
    const std::string user(3000, 'u'), password(5000, 'p');
    kit::Server server({kit::Send("220 ready\r\n"), kit::ExpectLine("USER " + user), kit::Send("331 pw\r\n"),
                        kit::ExpectLine("PASS " + password), kit::Send("230 ok\r\n")});
    std::string host = ftptest::HostOf(server);
    int handle = InetFTPLoginEx(host.data(), user.c_str(), password.c_str(), 2000);
    EXPECT_GE(handle, 0);
    Drop(handle);
    EXPECT_TRUE(server.Finish());
}

TEST(FtpLogin, ThePortSuffixIsReadAndTheCallersStringLeftAsItIs) {
    // The script greets exactly two connections, one for each of the first two rows. The other
    // rows must fail without using up a greeting.
    kit::Server server({kit::Send("421 a\r\n"), kit::AcceptNext(), kit::Send("421 b\r\n"), kit::WaitForClose()});
    const std::string port = std::to_string(server.Port());
    const struct {
        std::string host;
        int result;  // InetErrFtpConnectionLost: connected (the server greets with 421)
    } cases[] = {
        {"127.0.0.1:" + port, InetErrFtpConnectionLost},
        {"localhost:" + port + "abc", InetErrFtpConnectionLost},  // read as atoi reads it
        {"127.0.0.1:0", InetErrInvalidParameter},
        {"127.0.0.1:65536", InetErrInvalidParameter},
        {"127.0.0.1:abc", InetErrInvalidParameter},
        {"127.0.0.1:", InetErrInvalidParameter},
        {"127.0.0.1:-21", InetErrInvalidParameter},
        {"127.0.0.1:x:" + port, InetErrFtpConnect},  // the last colon counts
        {"no-such-host.invalid:" + port, InetErrFtpConnect},
    };
    for (const auto &c : cases) {
        const std::string host = c.host;  // the library only reads it
        EXPECT_EQ(InetFTPLoginEx(host.c_str(), "u", "p", 2000), c.result) << c.host;
        EXPECT_EQ(host, c.host);
    }
}

TEST(FtpLogin, AHostInReadOnlyMemoryIsOnlyRead) {
    // A literal and a const buffer: a write into either would fault or show.
    static const char kHost[] = "127.0.0.1:21";
    kit::Server server(AfterLogin({kit::ExpectLine("QUIT"), kit::Send("221 bye\r\n"), kit::WaitForClose()}));
    const std::string host = "127.0.0.1:" + std::to_string(server.Port());
    test::Recorder &recorder = test::Recorder::Get();
    // Cleared before the login so that the first entry below is the registration this login makes.
    recorder.Bind();
    recorder.Clear();
    int handle = InetFTPLogin(host.c_str(), ftptest::kUser, ftptest::kPassword);
    ASSERT_GE(handle, 0);
    EXPECT_EQ(host, "127.0.0.1:" + std::to_string(server.Port()));
    std::vector<RecordedResource> entries = recorder.Entries();
    // Stops the test here when nothing was recorded, since the next line reads the first entry.
    ASSERT_FALSE(entries.empty());
    EXPECT_STREQ(entries[0].description, "FTP connection to '127.0.0.1'") << "registered without the port";
    EXPECT_EQ(InetFTPClose(handle), InetSuccess);
    EXPECT_TRUE(server.Finish());
    // Refused before any connection, and still untouched.
    EXPECT_EQ(InetFTPLoginEx("127.0.0.1:0", "u", "p", 100), InetErrInvalidParameter);
    EXPECT_EQ(InetFTPAutoRetrieve("127.0.0.1:0", "u", "p", "local", "remote", 2), InetErrInvalidParameter);
    // The host is well formed this time, with a valid port. The empty local name is what gets the
    // call refused.
    EXPECT_EQ(InetFTPAutoSend(kHost, "u", "p", "", "remote", 2), InetErrInvalidParameter);
    EXPECT_STREQ(kHost, "127.0.0.1:21");
}

// Logs in on a server that expects count logins one after another.
std::vector<kit::Step> Logins(int count) {
    std::vector<kit::Step> script;
    // The first connection needs no accept step, so one is added only from the second login on.
    // For a count of 2 the script is greeting, USER, 230, accept, greeting, USER, 230, wait. USER
    // is answered with 230, so no PASS step is needed.
    for (int i = 0; i < count; ++i) {
        if (i > 0) script.push_back(kit::AcceptNext());
        script.push_back(kit::Send("220 ready\r\n"));
        script.push_back(kit::ExpectLine("USER anna"));
        script.push_back(kit::Send("230 ok\r\n"));
    }
    script.push_back(kit::WaitForClose());
    return script;
}

TEST(FtpSessionTable, HundredSessionsThenRefusedAndTheCursorGoesRound) {
    // A session left open by an earlier test would take a slot, and the loop that fills the table
    // would fail before its end.
    ASSERT_EQ(ftptest::SessionsInUse(), 0);
    // With 100 slots, 102 logins are enough: 100 fill the table and two more follow after slots
    // are freed. The login refused by the full table has no dialogue in the script.
    kit::Server server(Logins(102));
    // The cursor holds the slot handed out last, and the search starts one after it. With the
    // cursor at 41 the handles run 42 to 99 and then 0 to 41, so the cursor ends where it began.
    const int first = (FtpSlotCursor + 1) % kFtpSlotCount;
    for (int i = 0; i < kFtpSlotCount; ++i) ASSERT_EQ(ftptest::LogIn(server), (first + i) % kFtpSlotCount) << i;
    const int last = FtpSlotCursor;
    EXPECT_EQ(ftptest::LogIn(server), InetErrTooManyConnections);
    EXPECT_EQ(FtpSlotCursor, last) << "a refused search leaves the cursor";

    // The one free slot is found, also when it is the slot handed out last.
    Drop(last);
    // The search starts behind the cursor, so the slot at the cursor is the last one it looks at.
    // It has to go the full round to find it; stopping one short would report a full table.
    EXPECT_EQ(ftptest::LogIn(server), last);
    // Half a round away from the cursor, wrapped into range: with 100 slots and the last at 41
    // this is 91, with the last at 99 it is 49.
    const int middle = (last + 50) % kFtpSlotCount;
    Drop(middle);
    EXPECT_EQ(ftptest::LogIn(server), middle);
    EXPECT_EQ(FtpSlotCursor, middle);
    // The table is full again at this point, so every slot has to be emptied for the tests that
    // follow.
    for (int i = 0; i < kFtpSlotCount; ++i) Drop(i);
}

TEST(FtpSessionTable, ANewSessionTakesTheSlotAfterTheLastOneHandedOut) {
    // One server plays both sessions in turn: it sees the QUIT of the first before it accepts the
    // second.
    kit::Server server(AfterLogin({kit::ExpectLine("QUIT"), kit::Send("221 bye\r\n"), kit::AcceptNext(),
                                   kit::Send("220 ready\r\n"), kit::ExpectLine("USER anna"), kit::Send("230 ok\r\n"),
                                   kit::WaitForClose()}));
    int handle = ftptest::LogIn(server);
    ASSERT_GE(handle, 0);
    EXPECT_EQ(InetFTPClose(handle), InetSuccess);
    int next = ftptest::LogIn(server);
    // The modulo covers the end of the table: after a handle of 99 out of 100 slots the next one
    // is 0.
    EXPECT_EQ(next, (handle + 1) % kFtpSlotCount) << "the closed slot is not taken again at once";
    Drop(next);
}

TEST(FtpClose, SendsQuitReleasesAndChecksTheHandle) {
    test::Recorder &recorder = test::Recorder::Get();
    recorder.Bind();
    recorder.Enable(true);
    recorder.Clear();
    kit::Server server(AfterLogin({kit::ExpectLine("QUIT"), kit::Send("221 bye\r\n"), kit::WaitForClose()}));
    int handle = ftptest::LogIn(server);
    ASSERT_GE(handle, 0);
    // Two kinds of refusal are told apart. A number outside 0 to kFtpSlotCount - 1 is an invalid
    // parameter; a number inside the range whose slot is not in use is an invalid FTP handle. A
    // handle already closed falls into the second kind.
    EXPECT_EQ(InetFTPClose(-1), InetErrInvalidParameter);
    EXPECT_EQ(InetFTPClose(kFtpSlotCount), InetErrInvalidParameter);
    EXPECT_EQ(InetFTPClose((handle + 1) % kFtpSlotCount), InetErrInvalidFtpHandle);
    EXPECT_EQ(InetFTPClose(handle), InetSuccess);
    EXPECT_EQ(InetFTPClose(handle), InetErrInvalidFtpHandle);
    EXPECT_TRUE(server.Finish());

    std::vector<RecordedResource> entries = recorder.Entries();
    recorder.Enable(false);
    // Exactly one registration and one release: none of the four refused closes may leave an
    // entry. The resource recorded is the address of the session's slot in the table.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].released, 0);
    EXPECT_EQ(entries[0].resource, &FtpConnectionTable[handle]);
    EXPECT_STREQ(entries[0].category, "Internet library");
    EXPECT_STREQ(entries[0].description, "FTP connection to '127.0.0.1'");
    EXPECT_EQ(entries[1].released, 1);
    EXPECT_EQ(entries[1].resource, &FtpConnectionTable[handle]);
}

// A close ends the session whatever it still owes: QUIT goes out at once, what the server still
// sends is read for a short while only, and the result tells whether QUIT could be sent.
TEST(FtpClose, AReplyThatNeverCameDoesNotHoldTheCloseOrItsQuit) {
    const Steps passive{kit::ExpectLine("PASV"), kit::Send("227 Entering Passive Mode ({pasv})\r\n"), kit::AcceptData(),
                        kit::ExpectLine("TYPE I"), kit::Send("200 binary\r\n"), kit::ExpectLine("RETR f"),
                        kit::Send("150 opening\r\n")};
    const Steps active{kit::ExpectLineStart("PORT "), kit::Send("200 ok\r\n"), kit::ExpectLine("TYPE I"),
                       kit::Send("200 binary\r\n"), kit::ExpectLine("RETR f"), kit::Send("150 opening\r\n")};
    const struct {
        const char *what;
        int passive;
        Steps script;  // up to the end of the transfer, whose final reply never comes
        int retrieve;  // 0: any failure (wine reports a reset data connection as its end)
    } cases[] = {
        {"passive, the data connection reset", 1, passive + Steps{kit::DataReset()}, 0},
        {"passive, the data ended, no final reply", 1, passive + Steps{kit::DataClose()}, InetErrTimeout},
        {"active, nobody connected", 0, active, InetErrTimeout},
    };
    for (const auto &c : cases) {
        kit::Server server(AfterLogin(c.script + Steps{kit::ExpectLine("QUIT"), kit::WaitForClose()}));
        ftptest::Session session(server, c.passive, 800);
        ASSERT_GE(session.handle, 0) << c.what;
        std::string path = ftptest::LocalFile("never-ended.bin");
        int retrieved = InetFTPRetrieveFile(session.handle, path.c_str(), "f", 2);
        if (c.retrieve) {
            EXPECT_EQ(retrieved, c.retrieve) << c.what;
        } else {
            EXPECT_LT(retrieved, 0) << c.what;
        }
        ASSERT_GT(FtpConnectionTable[session.handle].pendingReplies, 0) << c.what;
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(InetFTPClose(session.handle), InetSuccess) << c.what;
        EXPECT_LT(std::chrono::steady_clock::now() - started, 2500ms) << c.what;
        EXPECT_FALSE(FtpConnectionTable[session.handle].inUse) << c.what;
        EXPECT_TRUE(server.Finish()) << c.what;
        kit::RemoveFile(path);
    }
}

// What the server still sends before QUIT's answer is read, within the same short bound.
TEST(FtpClose, LateRepliesAndQuitsAnswerAreRead) {
    const Steps quit{kit::ExpectLine("QUIT")};
    const std::string trickled = "221-" + std::string(1500, 'x') + "\r\n221 bye\r\n";
    for (const std::string &late : std::vector<std::string>{"226 late\r\n221 bye\r\n",
                                                           "150 more\r\n226 late\r\n221 bye\r\n", "",
                                                           "226 late\r\n" + trickled}) {
        // The last one trickles in a byte every few milliseconds, for seconds in all.
        const kit::Step answer = late.size() > 1000 ? kit::SendEachByte(late) : kit::Send(late);
        kit::Options patient;
        patient.stepLimit = 20s;
        kit::Server server(AfterLogin(quit + Steps{answer, kit::WaitForClose()}), patient);
        int handle = ftptest::LogIn(server, 60000);
        ASSERT_GE(handle, 0);
        FtpConnectionTable[handle].pendingReplies = 1;
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(InetFTPClose(handle), InetSuccess) << late.substr(0, 30);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 2500ms) << late.substr(0, 30);
        EXPECT_FALSE(FtpConnectionTable[handle].inUse) << late.substr(0, 30);
        // The trickling server meets the closed connection before its reply has gone out.
        const bool cutOff = !server.Finish(20s);
        EXPECT_EQ(cutOff, late.size() > 1000) << late.substr(0, 30);
    }
}

TEST(FtpClose, ABrokenConnectionIsReleasedAndReported) {
    kit::Server server(AfterLogin({kit::Close()}));
    int handle = ftptest::LogIn(server);
    ASSERT_GE(handle, 0);
    // The server must have finished, and so closed its end, before the client starts sending
    // below.
    ASSERT_TRUE(server.Finish());
    // The first line may still reach the closed connection's buffer; a later one meets the reset.
    const FtpConnection &session = FtpConnectionTable[handle];
    // Sends until one fails, so that the close below meets a connection already known to be
    // broken. The loop sleeps for at most 50 times 10 ms, about half a second.
    for (int i = 0; i < 50 && FtpSendLine(session.control, "NOOP", nullptr, 1000) == 0; ++i)
        std::this_thread::sleep_for(10ms);
    // The error is reported, but the session is gone all the same: the slot is freed and its
    // socket field reset, so the caller has nothing left to close.
    EXPECT_EQ(InetFTPClose(handle), InetErrSocket);
    EXPECT_FALSE(FtpConnectionTable[handle].inUse) << "the slot is free again";
    EXPECT_EQ(FtpConnectionTable[handle].control.socket, ws::kInvalidSocket);
}

TEST(FtpClose, AQuitThatRunsOutOfTimeKeepsTheSession) {
    kit::Server server(AfterLogin({kit::Pause(3s)}));  // reads nothing more
    ftptest::Session session(server, 1, 200);
    ASSERT_GE(session.handle, 0);
    // Fill the connection until sending stalls, then QUIT cannot go out in time.
    std::string block(8 << 20, 'z');
    // The 8 MiB block is meant to get stuck partway while the server reads nothing, so the result
    // is not looked at.
    SendAll(FtpConnectionTable[session.handle].control, block.data(), block.size(), 200);
    // The code is the same as for a broken connection, but here the slot stays in use. The result
    // alone does not tell a caller whether the handle is still valid.
    EXPECT_EQ(InetFTPClose(session.handle), InetErrSocket);
    EXPECT_TRUE(FtpConnectionTable[session.handle].inUse);
}

TEST(FtpSessions, UnloadSaysQuitOnEverySessionStillOpen) {
    const auto script = AfterLogin({kit::ExpectLine("QUIT"), kit::Send("221 bye\r\n"), kit::WaitForClose()});
    kit::Server one(script), two(script);
    int a = ftptest::LogIn(one), b = ftptest::LogIn(two);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    // Unload runs with both sessions open, and the library is loaded again at once because the
    // checks and later tests need it.
    UnloadLibrary();
    ASSERT_EQ(InitializeLibrary(), InetSuccess);
    EXPECT_EQ(ftptest::SessionsInUse(), 0);  // counted under the lock, which the load made again
    EXPECT_TRUE(one.Finish());
    EXPECT_TRUE(two.Finish());
    // The whole text is compared, so each server must have received QUIT exactly once and nothing
    // after it.
    EXPECT_EQ(one.Received(), "USER anna\r\nPASS secret\r\nQUIT\r\n");
    EXPECT_EQ(two.Received(), "USER anna\r\nPASS secret\r\nQUIT\r\n");
}

// Every way the library ends a session withdraws its registration: the tracker lists no session
// that is gone, and a later close finds a free slot without releasing anything again.
TEST(FtpSessions, ASessionTheLibraryEndsLeavesTheTracker) {
    // Each row ends the session in another way, and call returns what the library reported at that
    // moment. The checks in the loop are the same for all rows.
    const struct {
        const char *what;
        std::vector<kit::Step> steps;
        std::function<int(int handle)> call;
        int result;
    } cases[] = {
        {"421 to DELE", {kit::ExpectLine("DELE a"), kit::Send("421 closing\r\n")},
         [](int h) { return InetFTPDelete(h, "a"); }, InetErrFtpConnectionLost},
        {"421 to PASV", {kit::ExpectLine("PASV"), kit::Send("421 closing\r\n")},
         [](int h) {
             // Set on the session itself, so that the transfer opens with PASV whatever default
             // the registry holds.
             InetFTPSetPassiveMode(h, 1);
             return InetFTPRetrieveFile(h, "never-made.bin", "f", 2);
         },
         InetErrFtpConnectionLost},
        {"421 to PWD", {kit::ExpectLine("PWD"), kit::Send("421 closing\r\n")},
         [](int h) {
             char buffer[16];
             return InetFTPGetDir(h, buffer, sizeof buffer);
         },
         InetErrFtpConnectionLost},
        {"an owed reply that never comes", {kit::ExpectLine("NOOP")},
         [](int h) {
             // This leaves one reply outstanding. The delete has to wait for it before its own
             // command, the server never sends it, and the wait ends with the session's 300 ms
             // time-out. After that the replies could no longer be matched to commands, so the
             // session is ended.
             FtpSendCommand(h, "NOOP");  // as a command whose reply was not read
             return InetFTPDelete(h, "a");
         },
         InetErrFtpConnectionLost},
        {"a broken connection at close", {kit::Close()},
         [](int h) {
             for (int i = 0; i < 50 && FtpSendLine(FtpConnectionTable[h].control, "NOOP", nullptr, 1000) == 0; ++i)
                 std::this_thread::sleep_for(10ms);
             return InetFTPClose(h);
         },
         InetErrSocket},
    };
    test::Recorder &recorder = test::Recorder::Get();
    recorder.Bind();
    for (const auto &c : cases) {
        std::vector<kit::Step> steps = c.steps;
        // The pause is longer than the sessions' 300 ms time-out, so in the row with the owed
        // reply it is the time-out that ends the session and not the server hanging up.
        steps.push_back(kit::Pause(600ms));
        kit::Server server(AfterLogin(steps));
        recorder.Clear();
        int handle = ftptest::LogIn(server, 300);
        ASSERT_GE(handle, 0) << c.what;
        EXPECT_EQ(c.call(handle), c.result) << c.what;
        EXPECT_FALSE(FtpConnectionTable[handle].inUse) << c.what;
        // The library has already freed the slot, so the close is refused and must not add a third
        // entry.
        EXPECT_EQ(InetFTPClose(handle), InetErrInvalidFtpHandle) << c.what;
        std::vector<RecordedResource> entries = recorder.Entries();
        ASSERT_EQ(entries.size(), 2u) << c.what;
        EXPECT_EQ(entries[0].released, 0) << c.what;
        EXPECT_EQ(entries[1].released, 1) << c.what;
        EXPECT_EQ(entries[1].resource, &FtpConnectionTable[handle]) << c.what;
    }
    // A one-call transfer whose session the server ends: registered once, released once.
    ASSERT_TRUE(kit::InstallRegistry("REGEDIT4\n\n[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvane\\Brevault]\n"));
    kit::Server server(AfterLogin({kit::ExpectLineStart("PORT "), kit::Send("421 closing\r\n"), kit::WaitForClose()}));
    recorder.Clear();
    const std::string host = ftptest::HostOf(server);
    EXPECT_EQ(InetFTPAutoRetrieve(host.c_str(), ftptest::kUser, ftptest::kPassword, "never-made.bin", "f", 2),
              InetErrFtpConnectionLost);
    EXPECT_TRUE(server.Finish());
    std::vector<RecordedResource> entries = recorder.Entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].released, 0);
    EXPECT_EQ(entries[1].released, 1);
    // A one-call transfer never hands out its handle, so the two entries are compared with each
    // other instead of with a known slot.
    EXPECT_EQ(entries[1].resource, entries[0].resource);
    recorder.Clear();
}

// Unload waits for the answers to QUIT only a short while in all, then closes the connections.
TEST(FtpSessions, UnloadDoesNotWaitLongForServersThatNeverAnswerQuit) {
    POP3_NEEDS_TEST_NETWORK();
    kit::Options patient;
    // Must stay above the 30 s limit checked below, or a server giving up could end a wait that
    // the library should have ended itself.
    patient.stepLimit = 60s;  // the servers stay silent until the client closes
    kit::Options pop3Port = patient;
    // The POP3 open call below is given no port, so the server has to listen on the standard one.
    pop3Port.port = 110;
    const auto silent = AfterLogin({kit::ExpectLine("QUIT"), kit::WaitForClose()});
    kit::Server one(silent, patient), two(silent, patient);
    kit::Server mailbox(pop3test::LoggedIn({kit::ExpectLine("QUIT")}), pop3Port);
    test::Recorder &recorder = test::Recorder::Get();
    recorder.Bind();
    int a = ftptest::LogIn(one, 60000), b = ftptest::LogIn(two, 60000), mail = -1;
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    ASSERT_EQ(InetPop3Open("127.0.0.1", "u", "p", &mail), InetSuccess);
    // Drops the registrations made by the three logins, leaving only what unload records.
    recorder.Clear();
    const auto started = std::chrono::steady_clock::now();
    UnloadLibrary();
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_EQ(InitializeLibrary(), InetSuccess);  // the count goes through the lock that unload deletes
    EXPECT_EQ(ftptest::SessionsInUse(), 0);
    EXPECT_EQ(Pop3ConnectionTable[mail].inUse, 0);
    // Each server got its QUIT and then saw the connection closed.
    EXPECT_TRUE(one.Finish());
    EXPECT_TRUE(two.Finish());
    EXPECT_TRUE(mailbox.Finish());
    EXPECT_EQ(one.Received(), "USER anna\r\nPASS secret\r\nQUIT\r\n");
    EXPECT_EQ(two.Received(), "USER anna\r\nPASS secret\r\nQUIT\r\n");
    // Far below the sessions' own time-outs (a minute for FTP, three for POP3).
    EXPECT_LT(took, 30s);
    // Collected as a set because the order in which unload releases the sessions does not matter.
    std::set<void *> released;
    for (const RecordedResource &entry : recorder.Entries())
        if (entry.released) released.insert(entry.resource);
    EXPECT_EQ(released, (std::set<void *>{&FtpConnectionTable[a], &FtpConnectionTable[b], &Pop3ConnectionTable[mail]}));
    recorder.Clear();
}

TEST(FtpSessions, PassiveModeDefaultComesFromTheRegistry) {
    const std::string key = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvane\\Brevault]\n";
    // The value counts as on when it has at most 4 bytes and one of them is not zero. The text
    // "no" is therefore on, and two zero bytes are off. The eight-byte row begins with 01 but is
    // too long, so it is treated as if the value were missing.
    const struct {
        const char *what;
        std::string values;  // after the key; empty: the key is deleted
        int passive;
    } cases[] = {
        {"dword 1", key + "\"Passive Mode\"=dword:00000001\n", 1},
        {"dword 0", key + "\"Passive Mode\"=dword:00000000\n", 0},
        {"a non-empty text", key + "\"Passive Mode\"=\"no\"\n", 1},
        {"bytes all zero", key + "\"Passive Mode\"=hex:00,00\n", 0},
        {"longer than 4 bytes counts as missing", key + "\"Passive Mode\"=hex:01,00,00,00,00,00,00,00\n", 0},
        {"value missing", key + "\"Other\"=dword:00000001\n", 0},
        {"key missing", "", 0},
    };
    for (const auto &c : cases) {
        // Every text deletes the key first, so a value written for one row cannot carry over into
        // the next.
        std::string text = "REGEDIT4\n\n[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvane\\Brevault]\n\n" + c.values;
        ASSERT_TRUE(kit::InstallRegistry(text)) << c.what;
        // Starts as something other than 0 or 1. If the read reported success without storing
        // anything, the rows that expect 0 would see 7 and fail.
        uint32_t value = 7;
        int read = FtpReadPassiveDefault(&value);
        EXPECT_EQ(read == 0 && value != 0, c.passive == 1) << c.what;
        kit::Server server(AfterLogin({kit::WaitForClose()}));
        int handle = ftptest::LogIn(server);
        ASSERT_GE(handle, 0) << c.what;
        // The login copies the default into the session, so the registry has to be set up before
        // it.
        EXPECT_EQ(FtpConnectionTable[handle].passiveMode, c.passive) << c.what;
        Drop(handle);
    }
    // Leaves the key deleted, so that later tests start from the default of active mode.
    ASSERT_TRUE(kit::InstallRegistry("REGEDIT4\n\n[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvane\\Brevault]\n"));
}

TEST(FtpSessions, EveryExportRefusesInsideTheDataCallback) {
    char host[] = "127.0.0.1";
    char buffer[16];
    // Set by hand, with no transfer running. The calls below use handle 0 without any login, so
    // the callback check has to come before the handle and argument checks to give the expected
    // code.
    FtpInCallback = 1;
    const int results[] = {
        InetFTPLogin(host, "u", "p"),
        InetFTPLoginEx(host, "u", "p", 10),
        InetFTPClose(0),
        InetFTPDelete(0, "a"),
        InetFTPRename(0, "a", "b"),
        InetFTPChangeDir(0, "a"),
        InetFTPMakeDir(0, "a"),
        InetFTPRemoveDir(0, "a"),
        InetFTPGetDir(0, buffer, sizeof buffer),
        InetFTPSetPassiveMode(0, 1),
        InetFTPRetrieveFile(0, "a", "b", 2),
        InetFTPSendFile(0, "a", "b", 2),
        InetFTPAutoRetrieve(host, "u", "p", "a", "b", 2),
        InetFTPAutoSend(host, "u", "p", "a", "b", 2),
    };
    // Reset before the results are checked, because every later call in the process would be
    // refused while it is set.
    FtpInCallback = 0;
    // The number in the message is the position in the list above: 0 is InetFTPLogin, 13 is
    // InetFTPAutoSend.
    for (size_t i = 0; i < std::size(results); ++i) EXPECT_EQ(results[i], InetErrInFtpCallback) << "export " << i;
}

}  // namespace
