// InetPop3OpenEx against the scripted server: the options and arguments it refuses before any
// connection, host and port, the login dialogue with and without STLS, the session's own time-out,
// the trace and the error detail.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "inetcall.h"
#include "kit/server.h"
#include "pop3_support.h"
#include "tls/tls.h"
#include "support.h"

namespace {

using namespace std::chrono_literals;
using pop3test::OnPop3Port;
using pop3test::Quit;
using pop3test::Take;

// The greeting, then a login of user "u" with password "s3cret".
std::vector<kit::Step> Login(std::vector<kit::Step> then) {
    // The texts the server sends here do not contain s3cret, and neither do the replies in the
    // tests' own scripts. Finding it in an error detail therefore means that the client put its
    // own password there.
    std::vector<kit::Step> script = {kit::Send("+OK ready\r\n"), kit::ExpectLine("USER u"), kit::Send("+OK\r\n"),
                                     kit::ExpectLine("PASS s3cret"), kit::Send("+OK logged in\r\n")};
    script.insert(script.end(), then.begin(), then.end());
    // This wait has to stay the last step: TheSessionKeepsItsTimeOut overwrites script.back() with
    // a close and would otherwise replace a step of its own dialogue.
    script.push_back(kit::WaitForClose());
    return script;
}

// Each table row spoils one thing and leaves the rest valid: the first seven change an option and
// keep a plain host, the others keep the default test options and spoil the host text. A refusal
// can thus be put down to the thing the row names. The calls after the table cover the plain
// arguments in the same way.
TEST(Pop3OpenEx, RefusesBadOptionsAndArgumentsBeforeAnyConnection) {
    // Nobody listens on the ports named here: an attempt to connect would give InetErrSocket.
    auto with = [](auto change) {
        // A fresh set of options for each row, so that one row's bad value cannot reach the next
        // and hide what is being refused there.
        InetOptions options = TlsOptions();
        change(options);
        return options;
    };
    const struct {
        const char *what;
        const char *server;
        InetOptions options;
    } rows[] = {
        {"size below the first version", "127.0.0.1", with([](InetOptions &o) { o.size = sizeof(size_t); })},
        {"negative port", "127.0.0.1", with([](InetOptions &o) { o.port = -1; })},
        {"port over 65535", "127.0.0.1", with([](InetOptions &o) { o.port = 65536; })},
        {"negative time-out", "127.0.0.1", with([](InetOptions &o) { o.timeoutMs = -5; })},
        {"unknown TLS mode", "127.0.0.1", with([](InetOptions &o) { o.tls = 3; })},
        {"unknown flag", "127.0.0.1", with([](InetOptions &o) { o.tlsFlags = 0x100; })},
        {"unknown family", "127.0.0.1", with([](InetOptions &o) { o.family = 5; })},
        {"no host before the port", ":1", TlsOptions()},
        {"no port after the colon", "127.0.0.1:", TlsOptions()},
        {"port not a number", "127.0.0.1:11x", TlsOptions()},
        {"port 0", "127.0.0.1:0", TlsOptions()},
        {"port over 65535 in the host", "127.0.0.1:65536", TlsOptions()},
        {"an unclosed bracket", "[::1", TlsOptions()},
        {"text after the bracket", "[::1]110", TlsOptions()},
        {"an empty bracket", "[]:110", TlsOptions()},
    };
    for (const auto &row : rows) {
        // Preset to a value that no refused call may touch. It is set again for each row, so a
        // stray write is reported for the row that made it.
        int handle = 77;
        EXPECT_EQ(InetPop3OpenEx(row.server, "u", "p", &row.options, &handle), InetErrInvalidParameter) << row.what;
        EXPECT_EQ(handle, 77) << row.what;
        EXPECT_NE(Detail(), "") << row.what;
    }
    int handle = 77;
    InetOptions options = TlsOptions();
    EXPECT_EQ(InetPop3OpenEx(nullptr, "u", "p", &options, &handle), InetErrInvalidParameter);
    EXPECT_EQ(InetPop3OpenEx("", "u", "p", &options, &handle), InetErrInvalidParameter);
    // Sent as it stands, this user name would put two lines on the wire, "USER u" and "DELE 1". A
    // line break in an argument must therefore be refused and not passed on; the password in the
    // next call follows the same rule with a lone line feed.
    EXPECT_EQ(InetPop3OpenEx("127.0.0.1", "u\r\nDELE 1", "p", &options, &handle), InetErrInvalidParameter);
    EXPECT_EQ(InetPop3OpenEx("127.0.0.1", "u", "p\n", &options, &handle), InetErrInvalidParameter);
    EXPECT_EQ(InetPop3OpenEx("127.0.0.1", "u", "p", &options, nullptr), InetErrInvalidParameter);
    // Where TLS cannot be used, asking for it has a code of its own. It must also come before the
    // connection attempt, which would end in InetErrSocket here.
    if (!TlsAvailable()) {
        options = TlsOptions(InetTlsExplicit);
        EXPECT_EQ(InetPop3OpenEx("127.0.0.1", "u", "p", &options, &handle), InetErrTlsUnavailable);
    }
    // The variable is not reset between the calls above, so this one check covers all of them that
    // were given its address.
    EXPECT_EQ(handle, 77);
}

// Round 0 puts the server's port into the host text and passes no options at all. Round 1 gives a
// wrong port in the host and the right one in the options. Round 2 names no port anywhere, so the
// server itself has to sit on 110.
TEST(Pop3OpenEx, TheHostsPortAndTheOptionsPort) {
    // The options' port wins over the host's; the host's over the default; the default is 110.
    for (int round = 0; round < 3; ++round) {
        // The fixed port 110 can be counted on only inside the test network; the first two rounds
        // take whatever port the server reports and run anywhere.
        if (round == 2 && !InTestNetwork()) continue;
        kit::Options where;
        if (round == 2) where = OnPop3Port();
        kit::Server server(Login(Quit()), where);
        std::string host = "127.0.0.1";
        InetOptions options = TlsOptions();
        if (round == 0) host += ":" + std::to_string(server.Port());
        if (round == 1) {
            // Port 1 is the wrong one on purpose: if the host's port won, the client would not
            // reach the scripted server and the open below would fail.
            host += ":1";
            options.port = server.Port();
        }
        int handle = -1;
        // The null options of round 0 also show that a session can be opened without any options
        // structure.
        ASSERT_EQ(InetPop3OpenEx(host.c_str(), "u", "s3cret", round == 0 ? nullptr : &options, &handle), InetSuccess)
            << host << ": " << Detail();
        EXPECT_EQ(InetPop3Close(handle), InetSuccess);
        EXPECT_TRUE(server.Finish()) << host;
    }
}

// Each case plays one script and checks four things: the result, the error detail, the handle and
// the exact bytes the client sent. The bytes prove the missing downgrade: after a refused STLS the
// server has received "STLS" and nothing else, so no login followed in plain text. A refused USER
// or PASS gives InetErrAuthRefused here, while InetPop3Open reports the same replies as
// InetErrPop3Server.
TEST(Pop3OpenEx, LoginDialogueAndNoDowngrade) {
    const struct {
        const char *what;
        int tls;
        std::vector<kit::Step> script;
        int result;
        // Looked at only when the open is expected to fail; the empty text of the successful row
        // is not compared.
        const char *detail;  // a part of the error detail
        // Null where the client may have begun a TLS handshake: those bytes cannot be written down
        // in advance, so the loop searches them for login words instead of comparing them.
        const char *received;  // all the client sent
    } cases[] = {
        {"plain login", InetTlsNone, Login(Quit()), InetSuccess, "", "USER u\r\nPASS s3cret\r\nQUIT\r\n"},
        {"-ERR to PASS", InetTlsNone,
         {kit::Send("+OK\r\n"), kit::ExpectLine("USER u"), kit::Send("+OK\r\n"), kit::ExpectLine("PASS s3cret"),
          kit::Send("-ERR [AUTH] Authentication failed.\r\n"), kit::WaitForClose()},
         InetErrAuthRefused, "PASS ****: -ERR [AUTH] Authentication failed.", "USER u\r\nPASS s3cret\r\n"},
        {"-ERR to USER", InetTlsNone,
         {kit::Send("+OK\r\n"), kit::ExpectLine("USER u"), kit::Send("-ERR who\r\n"), kit::WaitForClose()},
         InetErrAuthRefused, "USER u: -ERR who", "USER u\r\n"},
        {"-ERR greeting", InetTlsNone, {kit::Send("-ERR busy\r\n"), kit::WaitForClose()}, InetErrPop3Server,
         "greeting: -ERR busy", ""},
        {"closed before the reply to USER", InetTlsNone, {kit::Send("+OK\r\n"), kit::ExpectLine("USER u"), kit::Close()},
         InetErrSocket,
         "closed the connection", "USER u\r\n"},
        {"STLS refused", InetTlsExplicit,
         {kit::Send("+OK ready\r\n"), kit::ExpectLine("STLS"), kit::Send("-ERR TLS support isn't enabled.\r\n"),
          kit::WaitForClose()},
         InetErrTlsNotOffered, "STLS: -ERR TLS support isn't enabled.", "STLS\r\n"},
        // Plain text where the handshake should begin: the handshake fails, nothing more is sent.
        {"STLS accepted, no TLS follows", InetTlsExplicit,
         {kit::Send("+OK ready\r\n"), kit::ExpectLine("STLS"), kit::Send("+OK begin\r\n-ERR not TLS\r\n"),
          kit::WaitForClose()},
         InetErrTlsHandshake, "TLS handshake", nullptr},
        {"TLS from the first byte, plain server", InetTlsImplicit, {kit::Send("+OK plain\r\n"), kit::WaitForClose()},
         InetErrTlsHandshake, "TLS handshake", nullptr},
    };
    for (const auto &c : cases) {
        // Without TLS the open would be refused before it connects, and the script would wait for
        // a client that does not come.
        if (c.tls != InetTlsNone && !TlsAvailable()) continue;
        kit::Server server(c.script);
        InetOptions options = TlsOptions(c.tls, server.Port());
        int handle = -1;
        EXPECT_EQ(InetPop3OpenEx("127.0.0.1", "u", "s3cret", &options, &handle), c.result) << c.what;
        if (c.result == InetSuccess) {
            EXPECT_EQ(InetPop3Close(handle), InetSuccess) << c.what;
        } else {
            // A failed open leaves the caller's handle as it was, so -1 still means that there is
            // no session to close.
            EXPECT_EQ(handle, -1) << c.what;
            EXPECT_NE(Detail().find(c.detail), std::string::npos) << c.what << ": " << Detail();
            // The detail may quote the command that failed, as in "PASS ****: -ERR ...", but with
            // the password masked.
            EXPECT_EQ(Detail().find("s3cret"), std::string::npos) << c.what;
        }
        EXPECT_TRUE(server.Finish()) << c.what;
        // Read after Finish, when the dialogue is over, so that the comparison sees all the client
        // sent and not just a part.
        std::string received = server.Received();
        if (c.received) {
            EXPECT_EQ(received, c.received) << c.what;
        } else {
            // Only the TLS client's hello, maybe: no command and no login in plain text.
            for (const char *secret : {"USER", "PASS", "s3cret"})
                EXPECT_EQ(received.find(secret), std::string::npos) << c.what << ": " << secret;
        }
    }
}

// The server takes STAT and stays silent for 1 s, while the session was opened with a limit of 200
// ms. The client has to give up about 800 ms before the server closes, so the result is a time-out
// and not a lost connection.
TEST(Pop3OpenEx, TheSessionKeepsItsTimeOut) {
    std::vector<kit::Step> script = Login({kit::ExpectLine("STAT"), kit::Pause(1s)});
    script.back() = kit::Close();  // in place of the wait for the client's close
    kit::Server server(script);
    InetOptions options = TlsOptions(InetTlsNone, server.Port());
    options.timeoutMs = 200;
    int handle = -1;
    ASSERT_EQ(InetPop3OpenEx("127.0.0.1", "u", "s3cret", &options, &handle), InetSuccess) << Detail();
    int count = -1;
    EXPECT_EQ(InetPop3GetNumMessages(handle, &count), InetErrTimeout);
    // A call that timed out does not write its output.
    EXPECT_EQ(count, -1);
    EXPECT_NE(Detail().find("STAT: no reply within 200 ms"), std::string::npos) << Detail();
    // A time-out keeps the session; the server has closed meanwhile, so the close ends it.
    EXPECT_TRUE(server.Finish());
    // QUIT can no longer be answered, so this close reports the lost connection but still gives up
    // the session. That is why the second close finds no session on the handle.
    EXPECT_EQ(InetPop3Close(handle), InetErrSocket);
    EXPECT_EQ(InetPop3Close(handle), InetErrInvalidParameter);
}

// Direction 0 marks what the client sent and 1 what the server sent, and the lines come without
// their line breaks. Of the reply to RETR only the status line is traced; the header, the empty
// line, the body and the closing period stay out.
TEST(Pop3OpenEx, TracesEveryLineWithThePasswordMaskedAndNoMessageBody) {
    kit::Server server(Login({kit::ExpectLine("STAT"), kit::Send("+OK 1 29\r\n"), kit::ExpectLine("RETR 1"),
                              kit::Send("+OK 29 octets\r\nSubject: s\r\n\r\nbody line\r\n.\r\n"),
                              kit::ExpectLine("QUIT"), kit::Send("+OK bye\r\n")}));
    std::vector<std::pair<int, std::string>> lines;
    InetOptions options = TlsOptions(InetTlsNone, server.Port());
    // The lambda captures nothing, so that it converts to a plain function pointer; the vector
    // reaches it through traceContext. The text is copied by its length, so the trace needs
    // neither a closing null nor a line that outlives the callback.
    options.trace = [](void *context, int direction, const char *line, size_t length) {
        static_cast<std::vector<std::pair<int, std::string>> *>(context)->emplace_back(direction,
                                                                                       std::string(line, length));
    };
    // The session goes on tracing up to the answer to QUIT, so the vector must live until the
    // close below has returned.
    options.traceContext = &lines;
    int handle = -1;
    ASSERT_EQ(InetPop3OpenEx("127.0.0.1", "u", "s3cret", &options, &handle), InetSuccess) << Detail();
    int count = 0;
    EXPECT_EQ(InetPop3GetNumMessages(handle, &count), InetSuccess);
    EXPECT_EQ(count, 1);
    char *header = nullptr, *body = nullptr;
    // Message indexes start at 0 and POP3 numbers at 1: index 0 goes out as "RETR 1", as the
    // script expects.
    ASSERT_EQ(InetPop3GetMessage(handle, 0, -1, &header, &body), InetSuccess);
    EXPECT_EQ(Take(header), "Subject: s");
    EXPECT_EQ(Take(body), "body line\r\n");
    EXPECT_EQ(InetPop3Close(handle), InetSuccess);
    EXPECT_TRUE(server.Finish());
    // The whole list is compared, so an extra line, such as one from the message body, fails the
    // test just as a lost or reordered one does.
    const std::vector<std::pair<int, std::string>> expected = {
        {1, "+OK ready"}, {0, "USER u"},    {1, "+OK"},           {0, "PASS ****"}, {1, "+OK logged in"},
        {0, "STAT"},      {1, "+OK 1 29"}, {0, "RETR 1"},        {1, "+OK 29 octets"},
        {0, "QUIT"},      {1, "+OK bye"},
    };
    EXPECT_EQ(lines, expected);
}

}  // namespace
