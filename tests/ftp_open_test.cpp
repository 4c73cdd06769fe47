// InetFTPOpen against the scripted server: what is refused before any connection, the refused
// AUTH TLS with nothing sent after it, the login codes of an opened session, the port and time-out
// of the options, the trace with the password masked, the detail of each failure, and EPSV first in
// passive mode with PASV after a refusal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/detail.h"
#include "ftp/data.h"
#include "ftp_support.h"
#include "kit/socket.h"
#include "support.h"

namespace {

using namespace std::chrono_literals;
using ftptest::Drop;

// Zero in a member means its default, so a test changes just what it is about. The size must still
// be filled in, because a block with too small a size is refused, as the first row of the next
// test expects.
InetOptions Defaults() {
    InetOptions options{};
    options.size = sizeof options;
    return options;
}

// The trace of a session: each line with its direction, "> " sent and "< " received.
void Record(void *context, int direction, const char *line, size_t length) {
    // The context is the address the test put in traceContext, so the vector must outlive the
    // session. The line comes as pointer and length and is copied by that length, without relying
    // on a terminator.
    static_cast<std::vector<std::string> *>(context)->push_back((direction == 0 ? "> " : "< ") +
                                                                std::string(line, length));
}

TEST(FtpOpen, BadArgumentsAndOptionsAreRefusedBeforeAnyConnection) {
    // Port 0 lets the system choose a free port. The listener never accepts; it is there so that a
    // connection made by mistake has somewhere to arrive and can be seen afterwards.
    kit::Socket listener = kit::Socket::Listen("127.0.0.1", 0);
    ASSERT_TRUE(listener.Valid());
    const std::string host = "127.0.0.1:" + std::to_string(listener.LocalPort());
    // Builds a whole options block from one change, so a row differs from a valid call in a single
    // member.
    auto with = [](auto change) {
        InetOptions options = Defaults();
        change(options);
        return options;
    };
    // Each row has one fault and is otherwise valid, so a refusal cannot be owed to another
    // argument. Most rows name the live listener, where a missed check would connect. The last two
    // rows cannot reach it, and for them the result code and the detail are the proof. The c_str()
    // pointers stay valid because host outlives the table.
    const struct {
        const char *what;
        const char *host, *user, *password;
        InetOptions options;
    } cases[] = {
        {"size below the first version", host.c_str(), "anna", "secret", with([](InetOptions &o) { o.size = 8; })},
        {"port above 65535", host.c_str(), "anna", "secret", with([](InetOptions &o) { o.port = 65536; })},
        {"negative port", host.c_str(), "anna", "secret", with([](InetOptions &o) { o.port = -1; })},
        {"negative time-out", host.c_str(), "anna", "secret", with([](InetOptions &o) { o.timeoutMs = -5; })},
        {"unknown TLS mode", host.c_str(), "anna", "secret", with([](InetOptions &o) { o.tls = 3; })},
        {"unknown flag", host.c_str(), "anna", "secret", with([](InetOptions &o) { o.tlsFlags = 0x100; })},
        {"unknown family", host.c_str(), "anna", "secret", with([](InetOptions &o) { o.family = 5; })},
        {"null host", nullptr, "anna", "secret", Defaults()},
        {"null user", host.c_str(), nullptr, "secret", Defaults()},
        {"null password", host.c_str(), "anna", nullptr, Defaults()},
        {"CR in the user", host.c_str(), "an\rna", "secret", Defaults()},
        {"LF in the password", host.c_str(), "anna", "sec\nret", Defaults()},
        {"port 0 in the host", "127.0.0.1:0", "anna", "secret", Defaults()},
        {"empty host name", ":21", "anna", "secret", Defaults()},
    };
    // Taken once the listener is open, so that its socket belongs to the starting state and is not
    // counted as a leak of the refused opens.
    ftptest::DescriptorCheck descriptors;
    for (const auto &c : cases) {
        // A planted text tells a fresh detail from a leftover one. Without it the message of the
        // previous row would pass the check for a non-empty detail.
        SetErrorDetail("stale");
        EXPECT_EQ(InetFTPOpen(c.host, c.user, c.password, &c.options), InetErrInvalidParameter) << c.what;
        EXPECT_NE(Detail(), "stale") << c.what;
        EXPECT_FALSE(Detail().empty()) << c.what;
    }
    // A connection that was made would wait in the listener's queue and make it readable, so one
    // poll without waiting covers all the rows before it that name this port.
    EXPECT_EQ(listener.WaitReadable(0ms), 0) << "no connection was made";
    EXPECT_EQ(ftptest::SessionsInUse(), 0);
    descriptors.Expect("refused opens");
}

TEST(FtpOpen, ARefusedAuthTlsIsNotOfferedAndNothingElseIsSent) {
    // The four 5xx replies mean the server will not do TLS, whatever their wording. The 421
    // announces the end of the connection and so keeps its own result.
    const struct {
        const char *reply;
        int result;
    } cases[] = {
        {"530 Please login with USER and PASS.\r\n", InetErrTlsNotOffered},
        {"500 AUTH not understood\r\n", InetErrTlsNotOffered},
        {"502 Command not implemented\r\n", InetErrTlsNotOffered},
        {"504 Security mechanism not understood\r\n", InetErrTlsNotOffered},
        {"421 Service not available\r\n", InetErrFtpConnectionLost},
    };
    ftptest::DescriptorCheck descriptors;
    for (const auto &c : cases) {
        // After its reply the server just waits for the client to close. The client therefore has
        // to give up the connection by itself, and a further command would show up in what the
        // server received.
        kit::Server server({kit::Send("220 ready\r\n"), kit::ExpectLine("AUTH TLS"), kit::Send(c.reply),
                            kit::WaitForClose()});
        InetOptions options = Defaults();
        options.port = server.Port();
        options.tls = InetTlsExplicit;
        EXPECT_EQ(InetFTPOpen("127.0.0.1", "anna", "secret", &options), c.result) << c.reply;
        EXPECT_TRUE(server.Finish()) << c.reply;
        // The comparison is with the whole text received, which proves that neither USER nor PASS
        // went out in the clear after the refusal.
        EXPECT_EQ(server.Received(), "AUTH TLS\r\n") << c.reply;
        // The detail is expected to hold the reply without its line end: "500 AUTH not
        // understood\r\n" loses its last two characters and is looked for as "AUTH TLS: 500 AUTH
        // not understood".
        std::string reply(c.reply);
        EXPECT_NE(Detail().find("AUTH TLS: " + reply.substr(0, reply.size() - 2)), std::string::npos) << Detail();
    }
    EXPECT_EQ(ftptest::SessionsInUse(), 0);
    descriptors.Expect("refused AUTH TLS");
}

TEST(FtpOpen, ALoginRefusedOnAnOpenedSessionIsAuthRefused) {
    // The steps common to the scripts below; a script stops at the reply or the close that makes
    // the login fail.
    const kit::Step greet = kit::Send("220 ready\r\n"), user = kit::ExpectLine("USER anna"),
                    pass = kit::ExpectLine("PASS secret");
    // The result depends on the reply code and on the step it answers. A 530 is a refused login
    // after USER as well as after PASS, a 500 to PASS is an ordinary failed command, a 421 in
    // place of the greeting is a lost connection, and a close without a reply is a socket error.
    const struct {
        const char *what;
        std::vector<kit::Step> script;
        int result;
        const char *detail;
    } cases[] = {
        {"PASS 530", {greet, user, kit::Send("331 pw\r\n"), pass, kit::Send("530 Login incorrect.\r\n")},
         InetErrAuthRefused, "PASS ****: 530 Login incorrect."},
        {"USER 530", {greet, user, kit::Send("530 This FTP server is anonymous only.\r\n")}, InetErrAuthRefused,
         "USER anna: 530 This FTP server is anonymous only."},
        {"PASS 500", {greet, user, kit::Send("331 pw\r\n"), pass, kit::Send("500 ?\r\n")}, InetErrFtpCommandFailed,
         "PASS ****: 500 ?"},
        {"greeting 421", {kit::Send("421 busy\r\n")}, InetErrFtpConnectionLost, "greeting: 421 busy"},
        {"closed after USER", {greet, user, kit::Close()}, InetErrSocket, "USER anna: the connection broke"},
    };
    for (const auto &c : cases) {
        kit::Server server(c.script);
        InetOptions options = Defaults();
        options.port = server.Port();
        EXPECT_EQ(InetFTPOpen("127.0.0.1", "anna", "secret", &options), c.result) << c.what;
        EXPECT_TRUE(server.Finish()) << c.what;
        // The detail begins with the step that failed, either the command as sent or "greeting",
        // followed by the server's reply. For PASS the command is shown with its argument masked.
        EXPECT_NE(Detail().find(c.detail), std::string::npos) << c.what << ": " << Detail();
        EXPECT_EQ(Detail().find("secret"), std::string::npos) << c.what << ": the password is never in the detail";
    }
    // The classic login keeps its code for the same refusal.
    kit::Server server({kit::Send("220 ready\r\n"), kit::ExpectLine("USER anna"), kit::Send("331 pw\r\n"),
                        kit::ExpectLine("PASS secret"), kit::Send("530 Login incorrect.\r\n")});
    EXPECT_EQ(ftptest::LogIn(server), InetErrFtpNotAuthorized);
    EXPECT_TRUE(server.Finish());
    // Neither the refused opens nor the refused classic login may keep a slot of the connection
    // table.
    EXPECT_EQ(ftptest::SessionsInUse(), 0);
}

TEST(FtpOpen, APlainSessionTakesTheOptionsPortAndTimeOutIsRegisteredAndTracesEveryLine) {
    // AfterLogin puts the greeting and a successful login in front of these steps. Its three
    // replies are the "220", "331" and "230" lines in the trace expected below.
    kit::Server server(ftptest::AfterLogin({kit::ExpectLine("PWD"), kit::Send("257 \"/home/anna\"\r\n"),
                                            kit::ExpectLine("QUIT"), kit::Send("221 bye\r\n"), kit::WaitForClose()}));
    test::Recorder &recorder = test::Recorder::Get();
    // The recorder is bound, switched on and emptied before the open, so the entries read later
    // belong to this session alone.
    recorder.Bind();
    recorder.Enable(true);
    recorder.Clear();
    std::vector<std::string> trace;
    InetOptions options = Defaults();
    options.port = server.Port();  // wins over the host's port
    options.timeoutMs = 4321;
    options.trace = Record;
    options.traceContext = &trace;
    // The host names port 1 and the server listens elsewhere, so the open can succeed only if the
    // port of the options is used.
    int handle = InetFTPOpen("127.0.0.1:1", "anna", "secret", &options);
    ASSERT_GE(handle, 0) << Detail();
    // The handle is the index of the session's slot, which lets the test read the stored time-out
    // directly.
    EXPECT_EQ(FtpConnectionTable[handle].timeoutMs, 4321);
    EXPECT_FALSE(FtpConnectionTable[handle].protectData);
    char directory[64];
    EXPECT_EQ(InetFTPGetDir(handle, directory, sizeof directory), InetSuccess);
    EXPECT_STREQ(directory, "/home/anna");
    EXPECT_EQ(InetFTPClose(handle), InetSuccess);
    EXPECT_TRUE(server.Finish());
    // Registered and withdrawn with the host's tracker as a classic session is.
    std::vector<RecordedResource> entries = recorder.Entries();
    recorder.Enable(false);
    // Exactly two entries are expected: the registration, made under the address of the slot, and
    // the withdrawal on close, marked as released. The description names the host without the ":1"
    // that was passed with it.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].resource, &FtpConnectionTable[handle]);
    EXPECT_STREQ(entries[0].category, "Internet library");
    EXPECT_STREQ(entries[0].description, "FTP connection to '127.0.0.1'");
    EXPECT_EQ(entries[1].released, 1);
    // Lines reach the trace without their line ends and in the order they crossed the connection.
    // The close adds two of them, since it sends QUIT and reads the 221 before it returns.
    const std::vector<std::string> expected{"< 220 ready",  "> USER anna",         "< 331 password please",
                                            "> PASS ****",  "< 230 logged in",     "> PWD",
                                            "< 257 \"/home/anna\"", "> QUIT", "< 221 bye"};
    EXPECT_EQ(trace, expected);
}

TEST(FtpOpen, TheHostsPortAndTheDefaultsApply) {
    // Without the options' port, the host's is used; a null options block means all defaults.
    kit::Server server(ftptest::AfterLogin({kit::WaitForClose()}));
    std::string host = ftptest::HostOf(server);
    int handle = InetFTPOpen(host.c_str(), "anna", "secret", nullptr);
    ASSERT_GE(handle, 0) << Detail();
    // The default time-out is 180000 ms, three minutes.
    EXPECT_EQ(FtpConnectionTable[handle].timeoutMs, 180000);
    // The session is dropped before Finish because the script ends by waiting for the client to
    // close. In the other order the server would still be waiting for it.
    Drop(handle);
    EXPECT_TRUE(server.Finish());
}

TEST(FtpOpen, ImplicitTlsToAPlainServerFailsTheHandshakeWithoutALogin) {
    // The server greets in plain text at once, so the client finds "220 ready" where it expects a
    // TLS record.
    kit::Server server({kit::Send("220 ready\r\n"), kit::WaitForClose()});
    InetOptions options = Defaults();
    options.port = server.Port();
    options.tls = InetTlsImplicit;
    // With certificate checks off, a failure here can come only from the handshake itself.
    options.tlsFlags = InetTlsNoVerifyUnsafe;
    // Keeps the test short should the handshake wait for more bytes instead of failing on the
    // first ones.
    options.timeoutMs = 3000;
    EXPECT_EQ(InetFTPOpen("127.0.0.1", "anna", "secret", &options), InetErrTlsHandshake);
    EXPECT_TRUE(server.Finish());
    // The client may already have sent handshake bytes, so the test looks for the absence of USER
    // and not for an empty text.
    EXPECT_EQ(server.Received().find("USER"), std::string::npos);
    EXPECT_FALSE(Detail().empty());
    EXPECT_EQ(ftptest::SessionsInUse(), 0);
}

}  // namespace

namespace {

TEST(FtpParseEpsvReply, TakesThePortBetweenTheDelimiters) {
    // A valid reply has, inside parentheses, three equal delimiters, the port and the same
    // delimiter again. The delimiter need not be a bar: "(!!!21!)" gives 21, while the mixed
    // "(|!|6446|)" is refused. The port must lie in 1 to 65535, so 65535 passes and 65536 and 0
    // fail. The port column means nothing in the refused rows.
    const struct {
        const char *reply;
        int result;
        int port;
    } cases[] = {
        {"229 Entering Extended Passive Mode (|||6446|)\r\n", 0, 6446},
        {"229 ok (!!!21!)\r\n", 0, 21},
        {"229 ok (|||65535|)\r\n", 0, 65535},
        {"229 ok (|||65536|)\r\n", InetErrFtpCommandFailed, 0},
        {"229 ok (|||0|)\r\n", InetErrFtpCommandFailed, 0},
        {"229 ok (||6446|)\r\n", InetErrFtpCommandFailed, 0},
        {"229 ok (|!|6446|)\r\n", InetErrFtpCommandFailed, 0},
        {"229 ok (||||)\r\n", InetErrFtpCommandFailed, 0},
        {"229 ok (|||6446)\r\n", InetErrFtpCommandFailed, 0},
        {"229 ok |||6446|\r\n", InetErrFtpCommandFailed, 0},
    };
    for (const auto &c : cases) {
        // No reply can yield -1, so a success that left the port unset would be noticed. After a
        // refusal the value is not checked.
        int port = -1;
        EXPECT_EQ(FtpParseEpsvReply(c.reply, &port), c.result) << c.reply;
        if (c.result == 0) {
            EXPECT_EQ(port, c.port) << c.reply;
        }
    }
}

// The server's side of one passive download of "f" after the data connection was prepared.
std::vector<kit::Step> Download(std::vector<kit::Step> prepare) {
    // The client connects as soon as it knows the port, before it sends TYPE and RETR. The data
    // connection is closed ahead of the 226 because the close is what marks the end of the file.
    prepare.insert(prepare.end(), {kit::AcceptData(), kit::ExpectLine("TYPE I"), kit::Send("200 binary\r\n"),
                                   kit::ExpectLine("RETR f"), kit::Send("150 opening\r\n"), kit::DataSend("data"),
                                   kit::DataClose(), kit::Send("226 done\r\n")});
    return prepare;
}

TEST(FtpOpen, PassiveSessionsAskEpsvFirstAndFallBackToPasvForGood) {
    // Two downloads run in one session. After a refused EPSV the second script begins with PASV,
    // so a session that asked EPSV again would break the script. The names in braces are filled in
    // by the server, whose data port is known only at run time.
    const struct {
        const char *what;
        std::vector<kit::Step> first, second;
    } cases[] = {
        {"EPSV answered",
         Download({kit::ExpectLine("EPSV"), kit::Send("229 Entering Extended Passive Mode (|||{dataport}|)\r\n")}),
         Download({kit::ExpectLine("EPSV"), kit::Send("229 Entering Extended Passive Mode (|||{dataport}|)\r\n")})},
        {"EPSV refused",
         Download({kit::ExpectLine("EPSV"), kit::Send("500 Unknown command.\r\n"), kit::ExpectLine("PASV"),
                   kit::Send("227 Entering Passive Mode ({pasv})\r\n")}),
         Download({kit::ExpectLine("PASV"), kit::Send("227 Entering Passive Mode ({pasv})\r\n")})},
    };
    for (const auto &c : cases) {
        // One login is followed by both scripts, so whatever the session learned in the first
        // download is still there for the second.
        std::vector<kit::Step> script = ftptest::AfterLogin(c.first);
        script.insert(script.end(), c.second.begin(), c.second.end());
        kit::Server server(script);
        InetOptions options = Defaults();
        options.port = server.Port();
        int handle = InetFTPOpen("127.0.0.1", "anna", "secret", &options);
        ASSERT_GE(handle, 0) << c.what;
        ASSERT_EQ(InetFTPSetPassiveMode(handle, 1), InetSuccess);
        std::string local = ftptest::LocalFile("epsv.bin");
        // Both rounds write the same local file, so the second also shows that the file is
        // replaced: appended content would read "datadata".
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(InetFTPRetrieveFile(handle, local.c_str(), "f", 2), InetSuccess) << c.what << " " << i;
            std::string got;
            EXPECT_TRUE(kit::ReadFile(local, &got));
            EXPECT_EQ(got, "data") << c.what;
        }
        EXPECT_TRUE(server.Finish()) << c.what;
        Drop(handle);
    }
}

// With InetFtpTrustPasvAddress a session whose server refused EPSV connects to the address of the
// 227 reply (a private server naming a neighbour: the data listener on 127.0.0.2); without it, to
// the control connection's peer, where nothing listens on that port.
TEST(FtpOpen, TheAddressOfA227ReplyOnlyWhenTrusted) {
    for (bool trust : {true, false}) {
        // EPSV is refused in both runs because its reply carries just a port. The address under
        // test appears only in the 227 reply to PASV.
        std::vector<kit::Step> steps = {kit::ExpectLine("EPSV"), kit::Send("500 Unknown command.\r\n"),
                                        kit::ExpectLine("PASV"), kit::Send("227 Entering Passive Mode ({pasv})\r\n")};
        // Without trust the client never reaches the data listener, so a script that went on to
        // accept a data connection would wait in vain.
        if (trust) {
            steps = Download(steps);
        } else {
            steps.push_back(kit::WaitForClose());
        }
        kit::Options where;
        where.dataAddress = "127.0.0.2";
        kit::Server server(ftptest::AfterLogin(steps), where);
        InetOptions options = Defaults();
        options.port = server.Port();
        if (trust) options.ftpFlags = InetFtpTrustPasvAddress;
        int handle = InetFTPOpen("127.0.0.1", "anna", "secret", &options);
        ASSERT_GE(handle, 0) << Detail();
        ASSERT_EQ(InetFTPSetPassiveMode(handle, 1), InetSuccess);
        std::string local = ftptest::LocalFile("trusted-227.bin");
        if (trust) {
            EXPECT_EQ(InetFTPRetrieveFile(handle, local.c_str(), "f", 2), InetSuccess) << Detail();
            std::string got;
            EXPECT_TRUE(kit::ReadFile(local, &got));
            EXPECT_EQ(got, "data");
        } else {
            // The failure alone would not show which address was tried; the detail names the peer
            // of the control connection, not the address in the reply.
            EXPECT_EQ(InetFTPRetrieveFile(handle, local.c_str(), "f", 2), InetErrFtpConnect);
            EXPECT_NE(Detail().find("the data connection to 127.0.0.1 port"), std::string::npos) << Detail();
        }
        // The drop comes first because the untrusted script ends by waiting for the close.
        Drop(handle);
        EXPECT_TRUE(server.Finish()) << (trust ? "trusted" : "not trusted");
    }
}

}  // namespace
