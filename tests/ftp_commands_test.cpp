// The FTP commands without a data connection against the scripted server: the reply table of each
// export, the argument checks, the current directory, the passive-mode switch.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ftp_support.h"
#include "net/lines.h"

namespace {

using namespace std::chrono_literals;
using ftptest::AfterLogin;

using Call = std::function<int(int handle)>;

// Ties an export, called with fixed arguments, to the line it must put on the wire. The line has
// no line end: the test uses it both for what the server expects and as the start of the error
// detail.
struct Command {
    const char *name;
    Call call;
    std::string line;  // the line the server receives
};

// These live at namespace scope because the table of cases below refers to them by reference
// instead of copying them.
const Command kDelete{"delete", [](int h) { return InetFTPDelete(h, "old.txt"); }, "DELE old.txt"};
const Command kChangeDir{"change dir", [](int h) { return InetFTPChangeDir(h, "pub"); }, "CWD pub"};
const Command kMakeDir{"make dir", [](int h) { return InetFTPMakeDir(h, "new"); }, "MKD new"};
const Command kRemoveDir{"remove dir", [](int h) { return InetFTPRemoveDir(h, "gone"); }, "RMD gone"};

// The same reply can mean different things to different commands, so a shared mapping would not
// do. 200 is success for DELE but a failed command for CWD; 450 is a file error for DELE but a
// failed command for RMD; 550 means not authorized for MKD and a file error for the other three.
// 421 means a lost connection for all four.
TEST(FtpCommands, RepliesMapToResults) {
    const struct {
        const Command &command;
        const char *reply;
        int result;
    } cases[] = {
        {kDelete, "250 deleted", InetSuccess},   {kDelete, "200 ok", InetSuccess},
        {kDelete, "450 busy", InetErrFtpFile},   {kDelete, "550 no such file", InetErrFtpFile},
        {kDelete, "500 what", InetErrFtpCommandFailed}, {kDelete, "421 closing", InetErrFtpConnectionLost},
        {kChangeDir, "250 ok", InetSuccess},     {kChangeDir, "550 no", InetErrFtpFile},
        {kChangeDir, "200 ok", InetErrFtpCommandFailed}, {kChangeDir, "421 closing", InetErrFtpConnectionLost},
        {kMakeDir, "257 \"new\" created", InetSuccess}, {kMakeDir, "550 denied", InetErrFtpNotAuthorized},
        {kMakeDir, "250 ok", InetErrFtpCommandFailed}, {kMakeDir, "421 closing", InetErrFtpConnectionLost},
        {kRemoveDir, "250 ok", InetSuccess},     {kRemoveDir, "550 not empty", InetErrFtpFile},
        {kRemoveDir, "450 busy", InetErrFtpCommandFailed}, {kRemoveDir, "421 closing", InetErrFtpConnectionLost},
    };
    for (const auto &c : cases) {
        std::string what = std::string(c.command.name) + " answered " + c.reply;
        kit::Server server(AfterLogin({kit::ExpectLine(c.command.line), kit::Send(std::string(c.reply) + "\r\n"),
                                       kit::WaitForClose()}));
        // A fresh server and session for each case, because a 421 reply frees the slot and the
        // handle could not be used for the next one.
        ftptest::Session session(server);
        ASSERT_GE(session.handle, 0) << what;
        // For kDelete answered "550 no such file" the detail must read exactly "DELE old.txt: 550
        // no such file". After a success it must be empty.
        EXPECT_EQ(c.command.call(session.handle), c.result) << what;
        // A failure tells the command and the server's reply.
        EXPECT_EQ(Detail(), c.result < 0 ? c.command.line + ": " + c.reply : "") << what;
        // Only 421 frees the session.
        EXPECT_EQ(FtpConnectionTable[session.handle].inUse, c.result == InetErrFtpConnectionLost ? 0 : 1) << what;
    }
}

// Only 350 to RNFR leads on to RNTO; even 250, a success elsewhere, ends the rename as a failed
// command. The two steps read refusals differently: 550 is a file error after RNFR but a failed
// command after RNTO, where 553 and 532 mean not authorized.
TEST(FtpCommands, RenameSendsRntoOnlyAfter350) {
    const struct {
        std::vector<kit::Step> replies;
        int result;
        std::string received;
    } cases[] = {
        {{kit::Send("350 go on\r\n"), kit::ExpectLine("RNTO b"), kit::Send("250 renamed\r\n")}, InetSuccess,
         "RNFR a\r\nRNTO b\r\n"},
        {{kit::Send("350 go on\r\n"), kit::ExpectLine("RNTO b"), kit::Send("553 not allowed\r\n")},
         InetErrFtpNotAuthorized, "RNFR a\r\nRNTO b\r\n"},
        {{kit::Send("350 go on\r\n"), kit::ExpectLine("RNTO b"), kit::Send("532 account\r\n")},
         InetErrFtpNotAuthorized, "RNFR a\r\nRNTO b\r\n"},
        {{kit::Send("350 go on\r\n"), kit::ExpectLine("RNTO b"), kit::Send("550 no\r\n")}, InetErrFtpCommandFailed,
         "RNFR a\r\nRNTO b\r\n"},
        {{kit::Send("350 go on\r\n"), kit::ExpectLine("RNTO b"), kit::Send("421 bye\r\n")}, InetErrFtpConnectionLost,
         "RNFR a\r\nRNTO b\r\n"},
        {{kit::Send("550 no such file\r\n")}, InetErrFtpFile, "RNFR a\r\n"},
        {{kit::Send("450 busy\r\n")}, InetErrFtpFile, "RNFR a\r\n"},
        {{kit::Send("421 bye\r\n")}, InetErrFtpConnectionLost, "RNFR a\r\n"},
        {{kit::Send("250 odd\r\n")}, InetErrFtpCommandFailed, "RNFR a\r\n"},
    };
    for (const auto &c : cases) {
        std::vector<kit::Step> script{kit::ExpectLine("RNFR a")};
        script.insert(script.end(), c.replies.begin(), c.replies.end());
        kit::Server server(AfterLogin(script));
        ftptest::Session session(server);
        ASSERT_GE(session.handle, 0);
        EXPECT_EQ(InetFTPRename(session.handle, "a", "b"), c.result) << c.received;
        // The detail names the command that was refused, with the reply.
        const std::string refused = c.received.size() > 8 ? "RNTO b: " : "RNFR a: ";
        // "RNFR a" with its line end is 8 characters, so longer traffic means that RNTO was sent
        // and is the command refused. rfind with position 0 tests for a prefix: it gives 0 when
        // the detail starts with that command and npos otherwise, as with the empty detail of a
        // success.
        EXPECT_EQ(Detail().rfind(refused, 0), c.result < 0 ? 0u : std::string::npos) << Detail();
        EXPECT_TRUE(server.Finish());
        // Compares the whole traffic including the login, so an RNTO sent after a refused RNFR
        // would show up here.
        EXPECT_EQ(server.Received(), "USER anna\r\nPASS secret\r\n" + c.received);
    }
}

TEST(FtpCommands, ArgumentsAreCheckedBeforeAnythingIsSent) {
    kit::Server server(AfterLogin({kit::WaitForClose()}));
    ftptest::Session session(server);
    ASSERT_GE(session.handle, 0);
    const int h = session.handle;
    // The neighbouring slot, wrapping round to 0 after the last one. It is within the range of
    // handles but has no session, which is a different error from a handle out of range.
    const int freeSlot = (h + 1) % kFtpSlotCount;
    char buffer[64];
    // The calls run while this table is being built, and the loop below merely compares. A handle
    // out of range, such as -1 or 100, is an invalid parameter, while a free slot is an invalid
    // FTP handle. Where both the slot and the name are bad the name decides. CR and LF are refused
    // because they would end the command early and let the rest pass as another one, as in
    // "a\rDELE x".
    const struct {
        const char *what;
        int result;
        int expected;
    } cases[] = {
        {"delete: empty name", InetFTPDelete(h, ""), InetErrInvalidParameter},
        {"delete: null name", InetFTPDelete(h, nullptr), InetErrInvalidParameter},
        {"delete: handle -1", InetFTPDelete(-1, "a"), InetErrInvalidParameter},
        {"delete: handle 100", InetFTPDelete(100, "a"), InetErrInvalidParameter},
        {"delete: free slot", InetFTPDelete(freeSlot, "a"), InetErrInvalidFtpHandle},
        {"delete: free slot, bad name", InetFTPDelete(freeSlot, ""), InetErrInvalidParameter},
        {"change dir: CR", InetFTPChangeDir(h, "a\rDELE x"), InetErrInvalidParameter},
        {"change dir: LF", InetFTPChangeDir(h, "a\n"), InetErrInvalidParameter},
        {"make dir: empty", InetFTPMakeDir(h, ""), InetErrInvalidParameter},
        {"remove dir: LF", InetFTPRemoveDir(h, "\n"), InetErrInvalidParameter},
        {"rename: bad second name", InetFTPRename(h, "a", "b\r\n"), InetErrInvalidParameter},
        {"rename: null first name", InetFTPRename(h, nullptr, "b"), InetErrInvalidParameter},
        {"rename: free slot", InetFTPRename(freeSlot, "a", "b"), InetErrInvalidFtpHandle},
        {"get dir: null buffer", InetFTPGetDir(h, nullptr, 10), InetErrInvalidParameter},
        {"get dir: size 0", InetFTPGetDir(h, buffer, 0), InetErrInvalidParameter},
        {"get dir: free slot", InetFTPGetDir(freeSlot, buffer, sizeof buffer), InetErrInvalidFtpHandle},
        {"passive: handle -5", InetFTPSetPassiveMode(-5, 1), InetErrInvalidParameter},
        {"passive: free slot", InetFTPSetPassiveMode(freeSlot, 1), InetErrInvalidFtpHandle},
    };
    for (const auto &c : cases) EXPECT_EQ(c.result, c.expected) << c.what;
    // The script's last step waits for the connection to close, so the session is dropped before
    // the server is asked to finish.
    ftptest::Drop(h);
    EXPECT_TRUE(server.Finish());
    EXPECT_EQ(server.Received(), "USER anna\r\nPASS secret\r\n") << "nothing was sent";
}

// 100000 characters would show up a fixed-size command buffer. The server answers 250 after
// receiving the complete line, so a shortened name could not succeed.
TEST(FtpCommands, ALongNameIsSentWhole) {
    const std::string name(100000, 'n');
    kit::Server server(AfterLogin({kit::ExpectLine("CWD " + name), kit::Send("250 ok\r\n"), kit::WaitForClose()}));
    ftptest::Session session(server);
    EXPECT_EQ(InetFTPChangeDir(session.handle, name.c_str()), InetSuccess);
}

// Unlike a 421 reply, these failures keep the slot in use, so the handle still belongs to the
// caller. A closed connection and a reply without a code give the same result and the same text; a
// timeout has its own, naming the limit.
TEST(FtpCommands, FailuresLeaveTheSessionOpen) {
    const struct {
        const char *what;
        std::vector<kit::Step> script;
        int result;
        const char *detail;
    } cases[] = {
        {"no reply in time", {kit::ExpectLine("DELE a"), kit::Pause(1s)}, InetErrTimeout, "DELE a: no reply within 300 ms"},
        {"connection closed", {kit::ExpectLine("DELE a"), kit::Close()}, InetErrSocket,
         "DELE a: no readable reply (the connection broke, or the reply has no code)"},
        {"reply without a number", {kit::ExpectLine("DELE a"), kit::Send("hello\r\n"), kit::Pause(1s)}, InetErrSocket,
         "DELE a: no readable reply (the connection broke, or the reply has no code)"},
    };
    for (const auto &c : cases) {
        kit::Server server(AfterLogin(c.script));
        // The limit of 300 ms is well below the server's pause of one second, so the first case
        // times out before the script moves on. The same number appears in the expected detail.
        ftptest::Session session(server, 1, 300);
        ASSERT_GE(session.handle, 0);
        EXPECT_EQ(InetFTPDelete(session.handle, "a"), c.result) << c.what;
        EXPECT_EQ(Detail(), c.detail) << c.what;
        EXPECT_TRUE(FtpConnectionTable[session.handle].inUse) << c.what;
    }
}

// A reply may take 1 MiB with its line ends, and not a byte more, whatever the segments.
TEST(FtpCommands, AReplyOf1MiBIsReadAndOneByteMoreIsRefused) {
    // The limit is 1048576 bytes, so 1048577 must fail, and it does so as out of memory. The
    // multi-line cases show that the count runs over the whole reply and does not start again with
    // each line. Code 250 is a success for DELE, so the size alone decides the result.
    const struct {
        size_t size;
        bool multiLine;
        int result;
    } cases[] = {
        {kMaxReplyBytes, false, InetSuccess},
        {kMaxReplyBytes + 1, false, InetErrOutOfMemory},
        {kMaxReplyBytes, true, InetSuccess},
        {kMaxReplyBytes + 1, true, InetErrOutOfMemory},
    };
    for (const auto &c : cases) {
        const std::string what = std::to_string(c.size) + (c.multiLine ? " bytes, multi-line" : " bytes");
        const std::string reply = test::NumericReplyOfSize(250, c.size, c.multiLine);
        // Checks the helper first: a reply one byte off would move the boundary and make the cases
        // below meaningless.
        ASSERT_EQ(reply.size(), c.size) << what;
        kit::Server server(AfterLogin({kit::ExpectLine("DELE a"), kit::Send(reply), kit::WaitForClose()}));
        ftptest::Session session(server);
        ASSERT_GE(session.handle, 0) << what;
        EXPECT_EQ(InetFTPDelete(session.handle, "a"), c.result) << what << ": " << Detail();
    }
}

TEST(FtpGetDir, TakesTheDirectoryOutOfTheReply) {
    const struct {
        const char *what;
        // A whole step rather than a string, so that a case can also send its reply in pieces.
        kit::Step reply;
        size_t size;
        int result;
        const char *directory;  // the buffer afterwards
    } cases[] = {
        {"quoted path and words", kit::Send("257 \"/pub/data\" is current\r\n"), 64, InetSuccess, "/pub/data"},
        {"buffer one byte short", kit::Send("257 \"/pub/data\" is current\r\n"), 9, InetErrInvalidParameter, "untouched"},
        {"buffer just big enough", kit::Send("257 \"/pub/data\" is current\r\n"), 10, InetSuccess, "/pub/data"},
        {"two blanks before the mark", kit::Send("257  \"/pub\"\r\n"), 64, InetSuccess, "/pub"},
        {"no quotation marks", kit::Send("257 /pub\r\n"), 64, InetSuccess, "pub"},
        {"no quotation marks, LF alone", kit::Send("257 /pub\n"), 64, InetSuccess, "pub"},
        {"no closing mark, LF alone", kit::Send("257 \"/pub\n"), 64, InetSuccess, "/pub"},
        {"no closing mark, CR alone inside", kit::Send("257 \"/a\rb\"\r\n"), 64, InetSuccess, "/a"},
        {"empty name", kit::Send("257 \"\"\r\n"), 64, InetErrSocket, "untouched"},
        {"nothing after the code", kit::Send("257\r\n"), 64, InetErrSocket, "untouched"},
        {"doubled marks end the name", kit::Send("257 \"/a\"\"b\"\r\n"), 64, InetSuccess, "/a"},
        {"in pieces", kit::SendSplit("257 \"/split/dir\"\r\n", {6, 12}), 64, InetSuccess, "/split/dir"},
        {"multi-line", kit::Send("257-\"/multi\" first\r\n257 end\r\n"), 64, InetSuccess, "/multi"},
        {"550", kit::Send("550 no\r\n"), 64, InetErrFtpFile, "untouched"},
        {"250", kit::Send("250 \"/x\"\r\n"), 64, InetErrFtpCommandFailed, "untouched"},
        {"421", kit::Send("421 bye\r\n"), 64, InetErrFtpConnectionLost, "untouched"},
        {"no number", kit::Send("\"/x\"\r\n"), 64, InetErrSocket, "untouched"},
    };
    for (const auto &c : cases) {
        kit::Server server(AfterLogin({kit::ExpectLine("PWD"), c.reply, kit::WaitForClose()}));
        ftptest::Session session(server);
        ASSERT_GE(session.handle, 0) << c.what;
        // The marker shows whether a failing call wrote to the buffer. The array has 64 bytes in
        // every case; the size passed to the call may be smaller, so the short-buffer case cannot
        // overrun it.
        char buffer[64] = "untouched";
        EXPECT_EQ(InetFTPGetDir(session.handle, buffer, c.size), c.result) << c.what;
        EXPECT_STREQ(buffer, c.directory) << c.what;
        EXPECT_EQ(Detail().empty(), c.result == InetSuccess) << c.what << ": " << Detail();
        EXPECT_EQ(FtpConnectionTable[session.handle].inUse, c.result == InetErrFtpConnectionLost ? 0 : 1) << c.what;
    }
}

// The server closes right after the login, and the slot stays in use all the same. A switch that
// sent a command or waited for a reply could therefore not succeed.
TEST(FtpSetPassiveMode, StoresTheSettingWithoutTraffic) {
    kit::Server server(AfterLogin({kit::Close()}));
    ftptest::Session session(server);
    ASSERT_GE(session.handle, 0);
    ASSERT_TRUE(server.Finish());  // the connection is gone: the switch needs none
    const struct {
        int passive, stored;
    } cases[] = {{5, 1}, {0, 0}, {-1, 1}, {1, 1}};
    // Any value but 0 is stored as 1, so 5 and -1 both become 1. The cases share one session and
    // the 0 stands between them, so the 1 stored for -1 cannot be left over from the 5.
    for (const auto &c : cases) {
        EXPECT_EQ(InetFTPSetPassiveMode(session.handle, c.passive), InetSuccess);
        EXPECT_EQ(FtpConnectionTable[session.handle].passiveMode, c.stored) << c.passive;
    }
}

}  // namespace
