// InetSendMailEx against the scripted server: the choice of EHLO or HELO and of the login, the
// refusals before any connection, no downgrade, STARTTLS with bytes injected after its reply, the
// trace and the error detail; and the rule functions behind them as tables.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "inetcall.h"
#include "kit/host.h"
#include "kit/server.h"
#include "mail/base64.h"
#include "mail/smtp.h"
#include "smtp_support.h"
#include "socket/wsock.h"
#include "support.h"
#include "tls/tls.h"

namespace {

int g_connects;

// One trace line, as the callback got it.
struct TraceEntry {
    int direction;
    std::string line;
    bool operator==(const TraceEntry &) const = default;
};

void Record(void *context, int direction, const char *line, size_t length) {
    static_cast<std::vector<TraceEntry> *>(context)->push_back({direction, std::string(line, length)});
}

class MailEx : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(LoadWSockWrapper(), 0);
        mailtest::FixLocalHost();
        // A block of the first version's size: the classic call's message, which these tests check.
        mail_.size = offsetof(InetMail, cc);
        mail_.sender = "s@inetcall.test";
        mail_.recipients = "r@inetcall.test";
        mail_.subject = "Greetings";
        mail_.body = "Hello";
        std::filesystem::create_directories(kit::TempPath("mailex"));
        options_.size = sizeof options_;
        options_.timeoutMs = 10000;
        options_.trace = Record;
        options_.traceContext = &trace_;
    }

    // Sends the mail to the scripted server at its port.
    int Send(const kit::Server &server) {
        server_ = "127.0.0.1:" + std::to_string(server.Port());
        mail_.server = server_.c_str();
        return InetSendMailEx(&mail_, &options_);
    }

    void CountConnects() {
        g_connects = 0;
        WSockWrapper.connect = [](ws::Socket, const ws::SockAddr *, int) {
            ++g_connects;
            return -1;
        };
    }

    InetMail mail_{};
    InetOptions options_{};
    std::string server_;
    std::vector<TraceEntry> trace_;
    test::SystemOverride restore_;
};

const std::string kEhlo = "EHLO client.inetcall.test";
const std::string kPlain = "AUTH PLAIN " + Base64Text(std::string("\0anna\0secret", 12));

// A server's side as (the line it expects, its answer) pairs; the first pair expects nothing.
using Dialogue = std::vector<std::pair<std::string, std::string>>;

// The transaction after the login, up to QUIT, for the fixture's mail; its data is read whole.
Dialogue Transaction() {
    return {{"MAIL FROM:<s@inetcall.test>", "250 ok\r\n"}, {"RCPT TO:<r@inetcall.test>", "250 ok\r\n"},
            {"DATA", "354 go on\r\n"}};
}

// The size of the mail data of this sender, recipient list, subject and body, with one attachment
// of this name and content when the name is not empty (the date text has a fixed length).
size_t MailDataSize(const InetMail &m, const std::string &name = "", const std::string &content = "") {
    size_t size = std::strlen("Mime-Version: 1.0\r\nFrom: \r\nSubject: \r\nDate: \r\nTo: \r\n") + 31 +
                  std::strlen(m.sender) + std::strlen(m.subject) + std::strlen(m.recipients);
    size += ("Content-Type: multipart/mixed;boundary=\"" + mailtest::kBoundary + "\"\r\n\r\n\r\n--" +
             mailtest::kBoundary + "\r\n\r\n").size();
    size += MailBodyData(m.body).size();
    if (!name.empty()) size += mailtest::PartHeader(name).size() + mailtest::AttachmentLines(content).size();
    return size + ("\r\n--" + mailtest::kBoundary + "--\r\n\r\n.\r\n").size();
}

// The server's side of a dialogue; with dataSize, the mail data is read whole and QUIT answered.
std::vector<kit::Step> Script(const Dialogue &dialogue, size_t dataSize) {
    std::vector<kit::Step> steps;
    for (const auto &[expect, answer] : dialogue) {
        if (!expect.empty()) steps.push_back(kit::ExpectLine(expect));
        steps.push_back(kit::Send(answer));
    }
    if (dataSize > 0) {
        steps.push_back(kit::Read(dataSize));
        steps.push_back(kit::Send("250 queued\r\n"));
        steps.push_back(kit::ExpectLine("QUIT"));
        steps.push_back(kit::Send("221 bye\r\n"));
    }
    steps.push_back(kit::WaitForClose());
    return steps;
}

// The commands a dialogue expects, in order, each with its CR LF.
std::string Commands(const Dialogue &dialogue) {
    std::string text;
    for (const auto &step : dialogue)
        if (!step.first.empty()) text += step.first + "\r\n";
    return text;
}

// EHLO answered so, then AUTH LOGIN with the name and the password, the password answered so.
Dialogue LoginDialogue(const std::string &ehloReply, const std::string &passwordReply = "235 welcome\r\n") {
    return {{kEhlo, ehloReply},
            {"AUTH LOGIN", "334 VXNlcm5hbWU6\r\n"},
            {Base64Text("anna"), "334 UGFzc3dvcmQ6\r\n"},
            {Base64Text("secret"), passwordReply}};
}

// The choice of EHLO or HELO, of the login mechanism, and the refusals: each row a dialogue, and
// nothing more sent than its commands (the mail's data and QUIT when it gets that far).
TEST_F(MailEx, DialogueRules) {
    const Dialogue greet = {{"", "220 ready\r\n"}};
    const struct {
        const char *what;
        int tls;
        bool login;
        Dialogue dialogue;
        int result;
    } cases[] = {
        {"EHLO taken", InetTlsNone, false, {{kEhlo, "250-hello\r\n250 8BITMIME\r\n"}}, InetSuccess},
        {"EHLO refused: HELO", InetTlsNone, false,
         {{kEhlo, "502 what\r\n"}, {"HELO client.inetcall.test", "250 hello\r\n"}}, InetSuccess},
        {"EHLO refused with a login asked: no HELO", InetTlsNone, true, {{kEhlo, "500 what\r\n"}}, InetErrSendMail},
        {"EHLO refused with TLS asked: no TLS offered", InetTlsExplicit, false, {{kEhlo, "502 what\r\n"}},
         InetErrTlsNotOffered},
        {"PLAIN and LOGIN offered: PLAIN", InetTlsNone, true,
         {{kEhlo, "250-hello\r\n250 AUTH LOGIN PLAIN\r\n"}, {kPlain, "235 welcome\r\n"}}, InetSuccess},
        {"LOGIN only", InetTlsNone, true, LoginDialogue("250-hello\r\n250 AUTH LOGIN CRAM-MD5\r\n"), InetSuccess},
        {"the older AUTH= form, lower case", InetTlsNone, true, LoginDialogue("250-hello\r\n250 auth=login\r\n"),
         InetSuccess},
        {"no mechanism known", InetTlsNone, true, {{kEhlo, "250-hello\r\n250 AUTH CRAM-MD5 XOAUTH2\r\n"}},
         InetErrAuthRefused},
        {"no AUTH at all", InetTlsNone, true, {{kEhlo, "250 hello\r\n"}}, InetErrAuthRefused},
        {"PLAIN refused", InetTlsNone, true,
         {{kEhlo, "250-hello\r\n250 AUTH PLAIN\r\n"}, {kPlain, "535 5.7.8 bad credentials\r\n"}}, InetErrAuthRefused},
        {"LOGIN's password refused", InetTlsNone, true, LoginDialogue("250-hello\r\n250 AUTH LOGIN\r\n", "535 no\r\n"),
         InetErrAuthRefused},
        {"LOGIN's name refused", InetTlsNone, true,
         {{kEhlo, "250-hello\r\n250 AUTH LOGIN\r\n"}, {"AUTH LOGIN", "334 VXNlcm5hbWU6\r\n"}, {Base64Text("anna"), "501 no\r\n"}},
         InetErrAuthRefused},
        {"STARTTLS not offered", InetTlsExplicit, true, {{kEhlo, "250-hello\r\n250 AUTH PLAIN\r\n"}},
         InetErrTlsNotOffered},
        {"STARTTLS refused", InetTlsExplicit, true,
         {{kEhlo, "250-hello\r\n250-STARTTLS\r\n250 AUTH PLAIN\r\n"}, {"STARTTLS", "454 TLS not available now\r\n"}},
         InetErrTlsNotOffered},
        {"STARTTLS answered 250", InetTlsExplicit, false,
         {{kEhlo, "250-hello\r\n250 STARTTLS\r\n"}, {"STARTTLS", "250 fine\r\n"}}, InetErrTlsNotOffered},
    };
    for (const auto &c : cases) {
        if (c.tls != InetTlsNone && !TlsAvailable()) continue;  // refused before any connection (below)
        Dialogue dialogue = greet;
        dialogue.insert(dialogue.end(), c.dialogue.begin(), c.dialogue.end());
        const bool whole = c.result == InetSuccess;
        if (whole) {
            const Dialogue tail = Transaction();
            dialogue.insert(dialogue.end(), tail.begin(), tail.end());
        }
        kit::Server server(Script(dialogue, whole ? MailDataSize(mail_) : 0));
        options_.tls = c.tls;
        mail_.user = c.login ? "anna" : nullptr;
        mail_.password = c.login ? "secret" : nullptr;
        EXPECT_EQ(Send(server), c.result) << c.what << ": " << Detail();
        ASSERT_TRUE(server.Finish()) << c.what;
        const std::string received = server.Received();
        const std::string commands = Commands(dialogue);
        if (whole) {
            ASSERT_EQ(received.compare(0, commands.size(), commands), 0) << c.what << ": " << received;
            EXPECT_EQ(received.substr(received.size() - 6), "QUIT\r\n") << c.what;
            EXPECT_EQ(Detail(), "") << c.what;
        } else {
            EXPECT_EQ(received, commands) << c.what;
            // The detail names the last command and the server's answer to it.
            EXPECT_NE(Detail().find(c.dialogue.back().second.substr(0, 3)), std::string::npos) << c.what << ": " << Detail();
        }
    }
}

// The message is the classic call's, byte for byte: both calls are sent to scripted servers and
// what each received after DATA is compared, date line aside.
TEST_F(MailEx, TheMessageIsTheClassicCallsOwn) {
    const std::string path = kit::TempPath("mailex") + "\\x.bin";
    ASSERT_TRUE(mailtest::WriteTestFile(path, mailtest::TestBytes(1000, 7)));
    mail_.attachments = path.c_str();
    mail_.body = ".lead\r\nline\n.";
    const size_t size = MailDataSize(mail_, "x.bin", mailtest::TestBytes(1000, 7));
    auto afterData = [](std::string received) {
        size_t at = received.find("DATA\r\n");
        size_t date = received.find("\r\nDate: ");
        if (at == std::string::npos || date == std::string::npos) return received;
        received.erase(date, received.find("\r\n", date + 2) - date);
        return received.substr(at);
    };
    kit::Options port25;
    port25.port = 25;
    kit::Server classic(Script({{"", "220 ready\r\n"}, {"HELO client.inetcall.test", "250 hi\r\n"},
                                {"MAIL FROM:<s@inetcall.test>", "250 ok\r\n"},
                                {"RCPT TO:<r@inetcall.test>", "250 ok\r\n"}, {"DATA", "354 go on\r\n"}},
                               size),
                        port25);
    ASSERT_EQ(InetSendMail("127.0.0.1", mail_.sender, mail_.recipients, mail_.subject, mail_.body, path.c_str()),
              InetSuccess);
    ASSERT_TRUE(classic.Finish());
    Dialogue dialogue = {{"", "220 ready\r\n"}, {kEhlo, "250 hi\r\n"}};
    for (const auto &step : Transaction()) dialogue.push_back(step);
    kit::Server ex(Script(dialogue, size));
    ASSERT_EQ(Send(ex), InetSuccess) << Detail();
    ASSERT_TRUE(ex.Finish());
    EXPECT_GT(ex.Received().size(), 1400u);
    EXPECT_EQ(afterData(ex.Received()), afterData(classic.Received()));
}

// The port: the options' wins over the one in the server name, which wins over 25.
TEST_F(MailEx, PortFromTheOptionsThenTheServerNameThenTwentyFive) {
    kit::Options port25;
    port25.port = 25;
    const Dialogue refuse = {{"", "554 not now\r\n"}};
    {
        kit::Server server(Script(refuse, 0), port25);
        mail_.server = "127.0.0.1";
        EXPECT_EQ(InetSendMailEx(&mail_, &options_), InetErrSendMail);
        EXPECT_TRUE(server.Finish());
    }
    {
        kit::Server server(Script(refuse, 0));
        const std::string name = "127.0.0.1:" + std::to_string(server.Port());
        mail_.server = name.c_str();
        EXPECT_EQ(InetSendMailEx(&mail_, &options_), InetErrSendMail);
        EXPECT_TRUE(server.Finish());
    }
    {
        kit::Server server(Script(refuse, 0));
        options_.port = server.Port();
        mail_.server = "127.0.0.1:1";
        EXPECT_EQ(InetSendMailEx(&mail_, &options_), InetErrSendMail);
        EXPECT_TRUE(server.Finish());
    }
    EXPECT_NE(Detail().find("greeting: 554 not now"), std::string::npos) << Detail();
}

// The trace: every command and reply line, the login's data masked, nothing of the mail's data.
TEST_F(MailEx, TraceShowsEveryControlLineWithTheLoginMasked) {
    Dialogue dialogue = {{"", "220 ready\r\n"}};
    for (const auto &step : LoginDialogue("250-hello\r\n250 AUTH LOGIN\r\n")) dialogue.push_back(step);
    for (const auto &step : Transaction()) dialogue.push_back(step);
    kit::Server server(Script(dialogue, MailDataSize(mail_)));
    mail_.user = "anna";
    mail_.password = "secret";
    ASSERT_EQ(Send(server), InetSuccess) << Detail();
    ASSERT_TRUE(server.Finish());
    const std::vector<TraceEntry> expected = {
        {1, "220 ready"},
        {0, kEhlo},
        {1, "250-hello"},
        {1, "250 AUTH LOGIN"},
        {0, "AUTH LOGIN"},
        {1, "334 VXNlcm5hbWU6"},
        {0, "****"},
        {1, "334 UGFzc3dvcmQ6"},
        {0, "****"},
        {1, "235 welcome"},
        {0, "MAIL FROM:<s@inetcall.test>"},
        {1, "250 ok"},
        {0, "RCPT TO:<r@inetcall.test>"},
        {1, "250 ok"},
        {0, "DATA"},
        {1, "354 go on"},
        {0, "."},
        {1, "250 queued"},
        {0, "QUIT"},
        {1, "221 bye"},
    };
    EXPECT_EQ(trace_, expected);
}

// The call holds no lock of the library's: a second mail on this thread goes out whole while the
// first, on another thread, waits for its server in the middle of its dialogue.
TEST_F(MailEx, MailsOnOtherThreadsGoOutSideBySide) {
    Dialogue dialogue = {{"", "220 ready\r\n"}, {kEhlo, "250 hi\r\n"}};
    for (const auto &step : Transaction()) dialogue.push_back(step);
    std::vector<kit::Step> held = Script(dialogue, MailDataSize(mail_));
    kit::Latch latch;
    held.insert(held.begin() + 2, kit::Hold(latch));  // after EHLO arrived, before its reply
    kit::Server first(held), second(Script(dialogue, MailDataSize(mail_)));
    const std::string firstName = "127.0.0.1:" + std::to_string(first.Port());
    InetMail firstMail = mail_;
    firstMail.server = firstName.c_str();
    InetOptions quiet = options_;
    quiet.trace = nullptr;
    int firstResult = 1;
    std::thread other([&] { firstResult = InetSendMailEx(&firstMail, &quiet); });
    const bool reached = latch.WaitReached(std::chrono::seconds(5));
    EXPECT_TRUE(reached);
    EXPECT_EQ(Send(second), InetSuccess) << Detail();
    EXPECT_TRUE(second.Finish());
    latch.Release();
    other.join();
    EXPECT_EQ(firstResult, InetSuccess);
    EXPECT_TRUE(first.Finish());
}

// What is refused before any connection: the blocks, the fields, the server's form, a login in
// plain text to an address that is no loopback one, what this build cannot do.
TEST_F(MailEx, RefusedBeforeAnyConnection) {
    CountConnects();
    WSockWrapper.gethostbyname = [](const char *) { return mailtest::FixedHostEntry(); };
    const InetMail good = mail_;
    const InetOptions goodOptions = options_;
    const struct {
        const char *what;
        void (*change)(InetMail &, InetOptions &);
        int result;
    } cases[] = {
        {"mail block too small", [](InetMail &m, InetOptions &) { m.size = offsetof(InetMail, password); },
         InetErrInvalidParameter},
        {"options block too small", [](InetMail &, InetOptions &o) { o.size = sizeof(size_t); },
         InetErrInvalidParameter},
        {"no server", [](InetMail &m, InetOptions &) { m.server = nullptr; }, InetErrInvalidParameter},
        {"no sender", [](InetMail &m, InetOptions &) { m.sender = ""; }, InetErrInvalidParameter},
        {"subject with a line break", [](InetMail &m, InetOptions &) { m.subject = "a\r\nBcc: x"; },
         InetErrInvalidParameter},
        {"port 0", [](InetMail &m, InetOptions &) { m.server = "127.0.0.1:0"; }, InetErrInvalidParameter},
        {"port not a number", [](InetMail &m, InetOptions &) { m.server = "127.0.0.1:smtp"; }, InetErrInvalidParameter},
        {"port too large", [](InetMail &m, InetOptions &) { m.server = "127.0.0.1:65536"; }, InetErrInvalidParameter},
        {"no host before the port", [](InetMail &m, InetOptions &) { m.server = ":25"; }, InetErrInvalidParameter},
        {"a login without a password",
         [](InetMail &m, InetOptions &) {
             m.user = "anna";
             m.password = nullptr;
         },
         InetErrInvalidParameter},
        {"a login name with a line break",
         [](InetMail &m, InetOptions &) {
             m.user = "anna\r\nRSET";
             m.password = "x";
         },
         InetErrInvalidParameter},
        {"a login in plain text to a remote address",
         [](InetMail &m, InetOptions &) {
             m.server = "10.1.2.3:587";
             m.user = "anna";
             m.password = "secret";
         },
         InetErrInvalidParameter},
        {"a login in plain text to a remote IPv6 address",
         [](InetMail &m, InetOptions &) {
             m.server = "[2001:db8::25]:587";
             m.user = "anna";
             m.password = "secret";
         },
         InetErrInvalidParameter},
        {"a missing attachment", [](InetMail &m, InetOptions &) { m.attachments = "no-such-file.bin"; },
         InetErrFileOperation},
        {"an IPv4 literal with IPv6 only", [](InetMail &, InetOptions &o) { o.family = 6; }, InetErrHostNotFound},
        {"an IPv6 literal with IPv4 only", [](InetMail &m, InetOptions &o) { m.server = "[::1]:25"; o.family = 4; },
         InetErrHostNotFound},
        {"an unknown TLS mode", [](InetMail &, InetOptions &o) { o.tls = 3; }, InetErrInvalidParameter},
    };
    for (const auto &c : cases) {
        mail_ = good;
        mail_.server = "127.0.0.1";
        options_ = goodOptions;
        c.change(mail_, options_);
        EXPECT_EQ(InetSendMailEx(&mail_, &options_), c.result) << c.what;
        EXPECT_NE(Detail(), "") << c.what;
        EXPECT_EQ(Detail().find("secret"), std::string::npos) << c.what;
    }
    EXPECT_EQ(InetSendMailEx(nullptr, nullptr), InetErrInvalidParameter);
    if (!TlsAvailable()) {
        mail_ = good;
        mail_.server = "127.0.0.1";
        options_ = goodOptions;
        for (int mode : {InetTlsExplicit, InetTlsImplicit}) {
            options_.tls = mode;
            EXPECT_EQ(InetSendMailEx(&mail_, &options_), InetErrTlsUnavailable) << mode;
        }
    }
    EXPECT_EQ(g_connects, 0);
    EXPECT_TRUE(trace_.empty());
    // The same login to a loopback name gets as far as the connection.
    mail_ = good;
    mail_.server = "127.0.0.1";
    mail_.user = "anna";
    mail_.password = "secret";
    options_ = goodOptions;
    EXPECT_EQ(InetSendMailEx(&mail_, &options_), InetErrSocket);
    EXPECT_EQ(g_connects, 1);
}

// STARTTLS's "220" comes with more bytes behind it in the same segment: they are no reply and no
// part of the handshake. Thrown away, they leave the handshake waiting for the server, which says
// nothing more, until the time-out; left in place, they would fail the handshake at once as
// something that is not TLS. No EHLO, AUTH or mail data goes out in the clear.
TEST_F(MailEx, BytesAfterTheStartTlsReplyAreThrownAway) {
    if (!TlsAvailable()) GTEST_SKIP() << "no TLS provider in this build";
    kit::Server server({kit::Send("220 ready\r\n"), kit::ExpectLine(kEhlo),
                        kit::Send("250-hello\r\n250-STARTTLS\r\n250 AUTH PLAIN\r\n"), kit::ExpectLine("STARTTLS"),
                        kit::Send("220 go ahead\r\n250-injected\r\n250 AUTH PLAIN\r\n"), kit::Read(5),
                        kit::WaitForClose()});
    options_.tls = InetTlsExplicit;
    options_.serverName = "localhost";
    options_.timeoutMs = 1000;
    mail_.user = "anna";
    mail_.password = "secret";
    EXPECT_EQ(Send(server), InetErrTimeout) << Detail();
    ASSERT_TRUE(server.Finish());
    const std::string received = server.Received();
    const std::string clear = kEhlo + "\r\nSTARTTLS\r\n";
    ASSERT_EQ(received.compare(0, clear.size(), clear), 0) << received;
    EXPECT_EQ(received.substr(clear.size(), 2), "\x16\x03");  // a TLS handshake record
    EXPECT_EQ(received.find("EHLO", clear.size()), std::string::npos);
    EXPECT_EQ(received.find("AUTH"), std::string::npos);
    EXPECT_NE(Detail().find("TLS handshake"), std::string::npos) << Detail();
    for (const TraceEntry &entry : trace_) EXPECT_EQ(entry.line.find("injected"), std::string::npos);
}

// The TLS handshake fails: its code, and nothing secret after it.
TEST_F(MailEx, AFailedHandshakeEndsTheCall) {
    if (!TlsAvailable()) GTEST_SKIP() << "no TLS provider in this build";
    for (int mode : {InetTlsExplicit, InetTlsImplicit}) {
        std::vector<kit::Step> steps;
        if (mode == InetTlsExplicit)
            steps = {kit::Send("220 ready\r\n"), kit::ExpectLine(kEhlo), kit::Send("250-hello\r\n250 STARTTLS\r\n"),
                     kit::ExpectLine("STARTTLS"), kit::Send("220 go ahead\r\n")};
        steps.push_back(kit::Read(5));
        steps.push_back(kit::Close());
        kit::Server server(steps);
        options_.tls = mode;
        options_.serverName = "localhost";
        mail_.user = "anna";
        mail_.password = "secret";
        EXPECT_EQ(Send(server), InetErrTlsHandshake) << mode;
        EXPECT_TRUE(server.Finish()) << mode;
        EXPECT_EQ(server.Received().find("AUTH"), std::string::npos) << mode;
        EXPECT_NE(Detail().find("TLS handshake"), std::string::npos) << Detail();
    }
}

TEST_F(MailEx, TheCallersTimeOut) {
    kit::Server server({kit::Pause(std::chrono::milliseconds(800)), kit::Close()});
    options_.timeoutMs = 200;
    EXPECT_EQ(Send(server), InetErrTimeout);
    EXPECT_NE(Detail().find("greeting: no reply"), std::string::npos) << Detail();
    EXPECT_TRUE(server.Finish());
}

TEST(SmtpRules, EhloReply) {
    const struct {
        const char *reply;
        bool startTls, plain, login;
    } cases[] = {
        {"250 hello\r\n", false, false, false},
        {"250-hello\r\n250-STARTTLS\r\n250 AUTH PLAIN LOGIN\r\n", true, true, true},
        {"250-hello\r\n250-starttls\r\n250 auth login\r\n", true, false, true},
        {"250-hello\r\n250-AUTH=PLAIN\r\n250 SIZE 100\r\n", false, true, false},
        {"250-hello\r\n250 AUTH CRAM-MD5 PLAINX LOGINS\r\n", false, false, false},
        {"250-hello\r\n250 STARTTLSX\r\n", false, false, false},
        {"250-hello\r\n250 X-AUTH PLAIN\r\n", false, false, false},
        // The greeting line names the server, no extension.
        {"250 STARTTLS AUTH PLAIN\r\n", false, false, false},
    };
    for (const auto &c : cases) {
        SmtpExtensions offered = ParseEhloReply(c.reply);
        EXPECT_EQ(offered.startTls, c.startTls) << c.reply;
        EXPECT_EQ(offered.authPlain, c.plain) << c.reply;
        EXPECT_EQ(offered.authLogin, c.login) << c.reply;
    }
    EXPECT_EQ(ChooseAuth({false, true, true}), SmtpAuth::Plain);
    EXPECT_EQ(ChooseAuth({false, false, true}), SmtpAuth::Login);
    EXPECT_EQ(ChooseAuth({true, false, false}), SmtpAuth::None);
}

TEST(SmtpRules, ServerAndPort) {
    const struct {
        const char *server;
        bool ok;
        const char *host;
        uint16_t port;
    } cases[] = {
        {"mail.example", true, "mail.example", 0},
        {"mail.example:587", true, "mail.example", 587},
        {"10.0.0.1:65535", true, "10.0.0.1", 65535},
        {"10.0.0.1:1", true, "10.0.0.1", 1},
        {"mail.example:", false, "", 0},
        {"mail.example:0", false, "", 0},
        {"mail.example:65536", false, "", 0},
        {"mail.example:100000", false, "", 0},
        {"mail.example:+25", false, "", 0},
        {"mail.example:25x", false, "", 0},
        {":25", false, "", 0},
        {"", false, "", 0},
    };
    for (const auto &c : cases) {
        std::string host;
        uint16_t port = 99;
        ASSERT_EQ(SplitServer(c.server, &host, &port), c.ok) << c.server;
        if (!c.ok) continue;
        EXPECT_EQ(host, c.host) << c.server;
        EXPECT_EQ(port, c.port) << c.server;
    }
}

}  // namespace
