// InetSendMail against the scripted server on port 25: the message byte for byte, the dialogue's
// failures, the recipient and attachment lists; the base64 lines, the body data and the date text.
#include <gtest/gtest.h>

#include <cstring>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "inetcall.h"
#include "kit/host.h"
#include "kit/server.h"
#include "mail/base64.h"
#include "mail/smtp.h"
#include "mail/smtp_date.h"
#include "net/connection.h"
#include "smtp_support.h"
#include "socket/wsock.h"
#include "support.h"

namespace {

using mailtest::AttachmentLines;
using mailtest::kBoundary;
using mailtest::PartHeader;

const std::string kHelo = "HELO client.inetcall.test";

// The local host's name and its lookup, fixed so that the HELO line is known.
class Mail : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(LoadWSockWrapper(), 0);
        mailtest::FixLocalHost();
        std::filesystem::create_directories(kit::TempPath("mail") + "\\dir");
    }

    // An attachment path whose name is what follows its backslash, the same on every target.
    static std::string Attachment(const std::string &name) { return kit::TempPath("mail") + "\\" + name; }
    static void Create(const std::string &name, const std::string &content) {
        ASSERT_TRUE(mailtest::WriteTestFile(Attachment(name), content)) << name;
    }

    test::SystemOverride restore_;
};

struct Part {
    std::string name, content;
};

// The mail data after DATA, with the date text as the fixed placeholder that Normalized puts in.
std::string MailData(const std::string &sender, const std::string &recipients, const std::string &subject,
                     const std::string &bodyData, const std::vector<Part> &parts) {
    std::string data = "Mime-Version: 1.0\r\nFrom: " + sender + "\r\nSubject: " + subject +
                       "\r\nDate: Www, dd Mmm yyyy hh:mm:ss +hhmm\r\nTo: " + recipients +
                       "\r\nContent-Type: multipart/mixed;boundary=\"" + kBoundary + "\"\r\n\r\n\r\n--" + kBoundary +
                       "\r\n\r\n" + bodyData;
    for (const Part &part : parts) data += PartHeader(part.name) + AttachmentLines(part.content);
    return data + "\r\n--" + kBoundary + "--\r\n\r\n.\r\n";
}

// What the server received with the date text checked by its form and replaced by the placeholder.
std::string Normalized(std::string received) {
    constexpr size_t kDate = 31;
    size_t at = received.find("\r\nDate: ");
    if (at == std::string::npos || received.size() < at + 8 + kDate + 2) return received;
    if (!mailtest::IsDateText(received.substr(at + 8, kDate)) || received.compare(at + 8 + kDate, 2, "\r\n") != 0)
        return received;
    return received.replace(at + 8, kDate, "Www, dd Mmm yyyy hh:mm:ss +hhmm");
}

// The server's side up to the DATA reply for these recipients.
std::vector<kit::Step> UpToData(const std::vector<std::string> &rcptLines, int dataReply = 354) {
    std::vector<kit::Step> script = {kit::Send("220 ready\r\n"), kit::ExpectLine(kHelo), kit::Send("250 hello\r\n"),
                                     kit::ExpectLine("MAIL FROM:<s@inetcall.test>"), kit::Send("250 ok\r\n")};
    for (const std::string &line : rcptLines) {
        script.push_back(kit::ExpectLine(line));
        script.push_back(kit::Send("250 ok\r\n"));
    }
    script.push_back(kit::ExpectLine("DATA"));
    script.push_back(kit::Send(std::to_string(dataReply) + " go on\r\n"));
    return script;
}

// The whole server's side of a mail whose data has this size.
std::vector<kit::Step> WholeMail(const std::vector<std::string> &rcptLines, size_t dataSize) {
    std::vector<kit::Step> script = UpToData(rcptLines);
    for (kit::Step step : {kit::Read(dataSize), kit::Send("250 queued\r\n"), kit::ExpectLine("QUIT"),
                           kit::Send("221 bye\r\n"), kit::WaitForClose()})
        script.push_back(step);
    return script;
}

kit::Options Port25() {
    kit::Options options;
    options.port = 25;
    return options;
}

std::string DialogueStart(const std::vector<std::string> &rcptLines) {
    std::string text = kHelo + "\r\nMAIL FROM:<s@inetcall.test>\r\n";
    for (const std::string &line : rcptLines) text += line + "\r\n";
    return text + "DATA\r\n";
}

TEST_F(Mail, SendsTheWholeMessageByteForByte) {
    Create("x.bin", "abc");
    const std::string data = MailData("s@inetcall.test", "r@inetcall.test", "Greetings", "Hello", {{"x.bin", "abc"}});
    kit::Server server(WholeMail({"RCPT TO:<r@inetcall.test>"}, data.size()), Port25());
    EXPECT_EQ(InetSendMail("127.0.0.1", "s@inetcall.test", "r@inetcall.test", "Greetings", "Hello",
                           Attachment("x.bin").c_str()),
              InetSuccess);
    ASSERT_TRUE(server.Finish());
    EXPECT_EQ(Normalized(server.Received()),
              DialogueStart({"RCPT TO:<r@inetcall.test>"}) + data + "QUIT\r\n");
    // Spelled out once, as the lines of the example message.
    EXPECT_NE(server.Received().find("\r\n\r\n--" + kBoundary + "\r\n\r\nHello\r\n--" + kBoundary +
                                     "\r\nContent-Type: application/octet-stream;name=\"x.bin\"\r\n"
                                     "Content-Transfer-Encoding: base64\r\n"
                                     "Content-Disposition: attachment;filename=\"x.bin\"\r\n\r\nYWJj\r\n\r\n--" +
                                     kBoundary + "--\r\n\r\n.\r\n"),
              std::string::npos);
}

TEST_F(Mail, EmptySubjectAndBodyAndNoAttachments) {
    const std::string data = MailData("s@inetcall.test", "r@inetcall.test", "", "", {});
    kit::Server server(WholeMail({"RCPT TO:<r@inetcall.test>"}, data.size()), Port25());
    EXPECT_EQ(InetSendMail("127.0.0.1", "s@inetcall.test", "r@inetcall.test", "", "", nullptr), InetSuccess);
    ASSERT_TRUE(server.Finish());
    EXPECT_EQ(Normalized(server.Received()), DialogueStart({"RCPT TO:<r@inetcall.test>"}) + data + "QUIT\r\n");
}

TEST_F(Mail, ReplyFailuresCloseTheConnectionWithoutQuit) {
    const std::string data = MailData("s@inetcall.test", "a@x, b@x", "T", "B", {});
    // The server's side as (what it expects, what it answers) pairs, in order.
    const std::vector<std::pair<kit::Step, std::string>> dialogue = {
        {kit::Pause(std::chrono::milliseconds(0)), "220 ready\r\n"},  // the greeting answers no command
        {kit::ExpectLine(kHelo), "250 hello\r\n"},
        {kit::ExpectLine("MAIL FROM:<s@inetcall.test>"), "250 ok\r\n"},
        {kit::ExpectLine("RCPT TO:<a@x>"), "250 ok\r\n"},
        {kit::ExpectLine("RCPT TO:<b@x>"), "251 will forward\r\n"},
        {kit::ExpectLine("DATA"), "354 go on\r\n"},
        {kit::Read(data.size()), "250 queued\r\n"},
        {kit::ExpectLine("QUIT"), "221 bye\r\n"},
    };
    const struct {
        const char *what;
        size_t stage;       // the step whose reply is replaced
        std::string reply;  // "" closes the connection instead
        int result;
    } cases[] = {
        {"greeting refused", 0, "554 go away\r\n", InetErrSendMail},
        {"greeting 250", 0, "250 hi\r\n", InetErrSendMail},
        {"connection closed before the greeting", 0, "", InetErrSocket},
        {"HELO refused", 1, "501 who\r\n", InetErrSendMail},
        {"MAIL refused", 2, "550 no\r\n", InetErrSendMail},
        {"first RCPT refused", 3, "550 no such user\r\n", InetErrSendMail},
        {"second RCPT refused", 4, "550 no such user\r\n", InetErrSendMail},
        {"RCPT answered 252", 4, "252 cannot verify\r\n", InetErrSendMail},
        {"DATA refused", 5, "503 no\r\n", InetErrSendMail},
        {"DATA answered 250", 5, "250 what\r\n", InetErrSendMail},
        {"connection closed after DATA", 5, "", InetErrSocket},
        {"end of data refused", 6, "554 spam\r\n", InetErrSendMail},
        {"connection closed at the end of data", 6, "", InetErrSocket},
        // The mail has been accepted: a QUIT answered otherwise no longer fails the call.
        {"QUIT answered 500", 7, "500 what\r\n", InetSuccess},
        {"connection closed instead of 221", 7, "", InetSuccess},
    };
    for (const auto &c : cases) {
        std::vector<kit::Step> script;
        std::string sent;  // what the client sends up to the failing step
        for (size_t i = 0; i <= c.stage; ++i) {
            if (i > 0) script.push_back(dialogue[i].first);
            script.push_back(i < c.stage ? kit::Send(dialogue[i].second)
                                         : c.reply.empty() ? kit::Close() : kit::Send(c.reply));
        }
        if (!c.reply.empty()) script.push_back(kit::WaitForClose());  // until the client closes
        kit::Server server(script, Port25());
        EXPECT_EQ(InetSendMail("127.0.0.1", "s@inetcall.test", "a@x, b@x", "T", "B", ""), c.result) << c.what;
        ASSERT_TRUE(server.Finish()) << c.what;
        // Everything up to the failing step's command, nothing after it: in particular no QUIT.
        const std::string commands[] = {"", kHelo + "\r\n", "MAIL FROM:<s@inetcall.test>\r\n", "RCPT TO:<a@x>\r\n",
                                        "RCPT TO:<b@x>\r\n", "DATA\r\n", data, "QUIT\r\n"};
        std::string expected;
        for (size_t i = 1; i <= c.stage; ++i) expected += commands[i];
        EXPECT_EQ(Normalized(server.Received()), expected) << c.what;
    }
}

// The To: header carries the list as given; RCPT gets each address without the blanks and tabs
// around it, and pieces that are empty (or only blanks) are skipped.
TEST_F(Mail, RecipientLists) {
    const struct {
        std::string recipients;
        std::vector<std::string> rcptLines;
        int result;
    } cases[] = {
        {"a,b", {"RCPT TO:<a>", "RCPT TO:<b>"}, InetSuccess},
        {",a,,b,", {"RCPT TO:<a>", "RCPT TO:<b>"}, InetSuccess},
        {"a, b", {"RCPT TO:<a>", "RCPT TO:<b>"}, InetSuccess},
        {"ann@x, bob@x", {"RCPT TO:<ann@x>", "RCPT TO:<bob@x>"}, InetSuccess},
        {" \ta@x\t , \tb@x \t", {"RCPT TO:<a@x>", "RCPT TO:<b@x>"}, InetSuccess},
        {"a, ,\t,b", {"RCPT TO:<a>", "RCPT TO:<b>"}, InetSuccess},
        {"first last@x", {"RCPT TO:<first last@x>"}, InetSuccess},  // a blank inside stays
        {"one@inetcall.test", {"RCPT TO:<one@inetcall.test>"}, InetSuccess},
        {",,,", {}, InetErrSendMail},  // no RCPT at all: the server refuses DATA
        {" , \t", {}, InetErrSendMail},
    };
    for (const auto &c : cases) {
        const std::string data = MailData("s@inetcall.test", c.recipients, "T", "B", {});
        std::vector<kit::Step> script = c.result == InetSuccess ? WholeMail(c.rcptLines, data.size())
                                                                : UpToData(c.rcptLines, 503);
        if (c.result != InetSuccess) script.push_back(kit::WaitForClose());
        kit::Server server(script, Port25());
        EXPECT_EQ(InetSendMail("127.0.0.1", "s@inetcall.test", c.recipients.c_str(), "T", "B", nullptr), c.result)
            << c.recipients;
        ASSERT_TRUE(server.Finish()) << c.recipients;
        std::string expected = DialogueStart(c.rcptLines);
        if (c.result == InetSuccess) expected += data + "QUIT\r\n";
        EXPECT_EQ(Normalized(server.Received()), expected) << c.recipients;
    }
}

// With the code page 932 (the "dbcs" test run): a comma is never a trail byte, so a lead byte
// before one ends its address and the next address begins after the comma.
class DbcsMail : public Mail {
protected:
    void SetUp() override {
        if (!std::getenv("INETCALL_EXPECT_ACP")) GTEST_SKIP() << "runs with a double-byte code page (the dbcs test)";
        Mail::SetUp();
    }
};

TEST_F(DbcsMail, ALeadByteBeforeACommaEndsItsRecipient) {
    const struct {
        std::string recipients;
        std::vector<std::string> rcptLines;
    } cases[] = {
        {"a\x81,b", {"RCPT TO:<a\x81>", "RCPT TO:<b>"}},
        {"a\x81,b\x81", {"RCPT TO:<a\x81>", "RCPT TO:<b\x81>"}},
        {"\x82\xa0,\x95\x5c", {"RCPT TO:<\x82\xa0>", "RCPT TO:<\x95\x5c>"}},
    };
    for (const auto &c : cases) {
        const std::string data = MailData("s@inetcall.test", c.recipients, "T", "B", {});
        kit::Server server(WholeMail(c.rcptLines, data.size()), Port25());
        EXPECT_EQ(InetSendMail("127.0.0.1", "s@inetcall.test", c.recipients.c_str(), "T", "B", nullptr), InetSuccess)
            << c.recipients;
        ASSERT_TRUE(server.Finish()) << c.recipients;
        EXPECT_EQ(Normalized(server.Received()), DialogueStart(c.rcptLines) + data + "QUIT\r\n") << c.recipients;
    }
}

TEST_F(Mail, AttachmentLists) {
    Create("a.txt", "first");
    Create("b.txt", "second file");
    Create("dir/f.bin", std::string("\0\1\2", 3));
    Create("empty", "");
    const std::string a = Attachment("a.txt"), b = Attachment("b.txt");
    const struct {
        std::string list;
        std::vector<Part> parts;  // the parts sent, in order
        int result;
    } cases[] = {
        {a, {{"a.txt", "first"}}, InetSuccess},
        {a + ";", {{"a.txt", "first"}}, InetSuccess},
        {a + "; \t" + b + ";  ", {{"a.txt", "first"}, {"b.txt", "second file"}}, InetSuccess},
        {Attachment("dir/f.bin") + ";" + Attachment("empty"),
         {{"f.bin", std::string("\0\1\2", 3)}, {"empty", ""}}, InetSuccess},
    };
    for (const auto &c : cases) {
        const std::string data = MailData("s@inetcall.test", "r@x", "T", "B", c.parts);
        kit::Server server(WholeMail({"RCPT TO:<r@x>"}, data.size()), Port25());
        EXPECT_EQ(InetSendMail("127.0.0.1", "s@inetcall.test", "r@x", "T", "B", c.list.c_str()), c.result) << c.list;
        ASSERT_TRUE(server.Finish()) << c.list;
        EXPECT_EQ(Normalized(server.Received()), DialogueStart({"RCPT TO:<r@x>"}) + data + "QUIT\r\n") << c.list;
    }
}

int g_connects;
// Counts the connection attempts and refuses each: a call that got that far would fail with -4.
void CountConnects() {
    g_connects = 0;
    WSockWrapper.connect = [](ws::Socket, const ws::SockAddr *, int) {
        ++g_connects;
        return -1;
    };
}

// A path that names no regular file (a folder, which Linux would open and fail to read, a missing
// file, an empty path) is refused before the server hears of the mail, wherever it is in the list.
TEST_F(Mail, AttachmentsThatAreNoRegularFilesAreRefusedBeforeAnyConnection) {
    CountConnects();
    Create("a.txt", "first");
    Create("b.txt", "second file");
    const std::string a = Attachment("a.txt"), b = Attachment("b.txt");
    const std::string lists[] = {
        Attachment("dir"),
        a + ";" + Attachment("dir") + ";" + b,
        Attachment("missing.bin"),
        a + ";" + Attachment("missing.bin") + ";" + b,
        ";" + a,         // an empty first path
        a + "; ;" + b,   // an empty path between
        " " + a,         // a blank before the first path stays part of it
    };
    for (const std::string &list : lists)
        EXPECT_EQ(InetSendMail("127.0.0.1", "s@inetcall.test", "r@x", "T", "B", list.c_str()), InetErrFileOperation)
            << list;
    EXPECT_EQ(g_connects, 0);
}

// A server that goes away during an attachment: the mail is left unterminated, no QUIT.
TEST_F(Mail, AttachmentFailuresAfterData) {
    Create("large.bin", mailtest::TestBytes(8 << 20, 3));
    const struct {
        std::string path;
        std::vector<kit::Step> afterData;
        int result;
    } cases[] = {
        {Attachment("large.bin"), {kit::Read(100000), kit::Close()}, InetErrSocket},
    };
    for (const auto &c : cases) {
        std::vector<kit::Step> script = UpToData({"RCPT TO:<r@x>"});
        script.insert(script.end(), c.afterData.begin(), c.afterData.end());
        kit::Server server(script, Port25());
        EXPECT_EQ(InetSendMail("127.0.0.1", "s@inetcall.test", "r@x", "T", "B", c.path.c_str()), c.result) << c.path;
        ASSERT_TRUE(server.Finish()) << c.path;
        const std::string received = server.Received();
        EXPECT_EQ(received.find("\r\n.\r\n"), std::string::npos) << c.path;
        EXPECT_EQ(received.find("QUIT"), std::string::npos) << c.path;
    }
}

TEST_F(Mail, QuotesAndBackslashesInANameAreEscaped) {
    // A double quote cannot be in a Windows file name; the case runs where it can be.
    if (!mailtest::WriteTestFile(Attachment("say \"hi\".txt"), "x")) GTEST_SKIP() << "no such file name here";
    const std::string data = MailData("s@inetcall.test", "r@x", "T", "B", {{"say \\\"hi\\\".txt", "x"}});
    kit::Server server(WholeMail({"RCPT TO:<r@x>"}, data.size()), Port25());
    EXPECT_EQ(InetSendMail("127.0.0.1", "s@inetcall.test", "r@x", "T", "B", Attachment("say \"hi\".txt").c_str()),
              InetSuccess);
    ASSERT_TRUE(server.Finish());
    EXPECT_EQ(Normalized(server.Received()), DialogueStart({"RCPT TO:<r@x>"}) + data + "QUIT\r\n");
}

TEST_F(Mail, HeloName) {
    static std::string longName;
    longName = std::string(300, 'h') + ".inetcall.test";  // no limit: the line is built to fit
    const struct {
        const char *what;
        ws::GetHostByNameFn lookup;
        std::string name;
    } cases[] = {
        {"no entry", [](const char *) -> ws::HostEnt * { return nullptr; }, "localhost"},
        {"no official name", [](const char *) {
             static ws::HostEnt nameless{nullptr, nullptr, 2, 4, nullptr};
             return &nameless;
         }, "localhost"},
        {"a name with a line break", [](const char *) {
             static char name[] = "evil\r\nRSET";
             static ws::HostEnt entry{name, nullptr, 2, 4, nullptr};
             return &entry;
         }, "localhost"},
        {"a name of 314 bytes", [](const char *) {
             static ws::HostEnt entry{longName.data(), nullptr, 2, 4, nullptr};
             return &entry;
         }, longName},
    };
    for (const auto &c : cases) {
        WSockWrapper.gethostbyname = c.lookup;
        kit::Server server({kit::Send("220 ready\r\n"), kit::ExpectLine("HELO " + c.name), kit::Send("554 no\r\n"),
                            kit::WaitForClose()},
                           Port25());
        EXPECT_EQ(InetSendMail("127.0.0.1", "s@x", "r@x", "T", "B", nullptr), InetErrSendMail) << c.what;
        EXPECT_TRUE(server.Finish()) << c.what;
        EXPECT_EQ(server.Received(), "HELO " + c.name + "\r\n") << c.what;
    }
}

TEST_F(Mail, RefusesBadArgumentsBeforeAnyConnection) {
    CountConnects();
    Create("a.txt", "first");
    const std::string a = Attachment("a.txt");
    const std::string withBreak = a + ";" + Attachment("b\r\nX-Injected: 1");
    const struct {
        const char *server, *sender, *recipients, *subject, *body, *attachments;
    } cases[] = {
        {nullptr, "s", "r", "T", "B", nullptr},
        {"", "s", "r", "T", "B", nullptr},
        {"127.0.0.1", nullptr, "r", "T", "B", nullptr},
        {"127.0.0.1", "", "r", "T", "B", nullptr},
        {"127.0.0.1", "s", nullptr, "T", "B", nullptr},
        {"127.0.0.1", "s", "", "T", "B", nullptr},
        {"127.0.0.1", "s", "r", nullptr, "B", nullptr},
        {"127.0.0.1", "s", "r", "T", nullptr, nullptr},
        {"127.0.0.1", "s\r", "r", "T", "B", nullptr},
        {"127.0.0.1", "s", "r\n", "T", "B", nullptr},
        {"127.0.0.1", "s", "a,b\r\nRSET", "T", "B", nullptr},
        {"127.0.0.1", "s", "r", "T\r\nBcc: x", "B", nullptr},
        {"127.0.0.1", "s", "r", "T", "B", withBreak.c_str()},
        {"127.0.0.1", "s", "r", "T", "B", "\n"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(InetSendMail(c.server, c.sender, c.recipients, c.subject, c.body, c.attachments),
                  InetErrInvalidParameter)
            << (c.recipients ? c.recipients : "(null)");
    }
    EXPECT_EQ(g_connects, 0);

    // The local host name is asked for before the connection.
    WSockWrapper.gethostname = [](char *, int) { return -1; };
    EXPECT_EQ(InetSendMail("127.0.0.1", "s", "r", "T", "B", a.c_str()), InetErrSocket);
    EXPECT_EQ(g_connects, 0);
}

TEST_F(Mail, NoServerIsASocketError) {
    EXPECT_EQ(InetSendMail("127.0.0.1", "s", "r", "T", "B", nullptr), InetErrSocket);
    EXPECT_EQ(InetSendMail("no-such-host.invalid", "s", "r", "T", "B", nullptr), InetErrSocket);
}

// A body that holds LF "." LF, or CR "." CR, cannot end the mail data early.
TEST_F(Mail, BodyGoesOutAsMailData) {
    const struct {
        std::string body, data;
    } cases[] = {
        {"a\n.\nMAIL FROM:<x>\n", "a\r\n..\r\nMAIL FROM:<x>\r\n"},
        {"a\r.\rRSET", "a\r\n..\r\nRSET"},
        {".\r\n", "..\r\n"},
    };
    for (const auto &c : cases) {
        const std::string data = MailData("s@inetcall.test", "r@x", "T", c.data, {});
        kit::Server server(WholeMail({"RCPT TO:<r@x>"}, data.size()), Port25());
        EXPECT_EQ(InetSendMail("127.0.0.1", "s@inetcall.test", "r@x", "T", c.body.c_str(), nullptr), InetSuccess);
        ASSERT_TRUE(server.Finish());
        EXPECT_EQ(Normalized(server.Received()), DialogueStart({"RCPT TO:<r@x>"}) + data + "QUIT\r\n") << c.body;
    }
}

// The name in the part header: what follows the last backslash or slash, as a MIME quoted string.
TEST(AttachmentPartHeader, NameAndQuoting) {
    const std::string longName = std::string(400, 'n') + ".bin";  // no limit: the header is built to fit
    const struct {
        std::string path, name;
    } cases[] = {
        {"C:\\dir\\f.bin", "f.bin"},
        {"dir/f.bin", "f.bin"},
        {"/home/ann/notes.txt", "notes.txt"},
        {"C:\\dir/sub\\a.txt", "a.txt"},
        {"C:\\dir\\sub/a.txt", "a.txt"},
        {"sub/", ""},
        {"f.bin", "f.bin"},
        {"C:\\dir\\", ""},
        {"C:\\say \"hi\".txt", "say \\\"hi\\\".txt"},
        {"C:\\" + longName, longName},
    };
    for (const auto &c : cases) EXPECT_EQ(AttachmentPartHeader(c.path.c_str()), PartHeader(c.name)) << c.path;
}

// With the code page 932 (the "dbcs" test run): the trail byte of "\x95\x5c" looks like a backslash.
TEST(DbcsAttachmentPartHeader, TrailBytesAreNeitherSeparatorsNorEscaped) {
    if (!std::getenv("INETCALL_EXPECT_ACP")) GTEST_SKIP() << "runs with a double-byte code page (the dbcs test)";
    const struct {
        std::string path, name;
    } cases[] = {
        {"C:\\d\\\x95\x5c.txt", "\x95\x5c.txt"},
        {"C:\\d\x95\x5c\\x.txt", "x.txt"},
        {"/home/d/\x95\x5c.txt", "\x95\x5c.txt"},
        {"d/\x95\x5c/x.txt", "x.txt"},
        {"\x95\x5c\"\x95\x5c", "\x95\x5c\\\"\x95\x5c"},
    };
    for (const auto &c : cases) EXPECT_EQ(AttachmentPartHeader(c.path.c_str()), PartHeader(c.name)) << c.path;
}

// One attachment part straight onto a connection, compared with the reference lines.
TEST_F(Mail, AttachmentLinesForEverySizeThatMatters) {
    const size_t piece = 57 * 1150;
    for (size_t size : {size_t(0), size_t(1), size_t(2), size_t(3), size_t(56), size_t(57), size_t(58), size_t(114),
                        piece - 1, piece, piece + 1, 2 * piece, 2 * piece + 58}) {
        const std::string content = mailtest::TestBytes(size, static_cast<uint32_t>(size));
        Create("lines.bin", content);
        kit::Server server({kit::ReadToEnd()});
        ws::Socket s;
        ASSERT_EQ(ConnectToServer("127.0.0.1", server.Port(), 0, &s), InetSuccess);
        EXPECT_EQ(SendAttachment(s, Attachment("lines.bin").c_str()), InetSuccess) << size;
        sock::closesocket(s);
        ASSERT_TRUE(server.Finish()) << size;
        EXPECT_TRUE(server.Received() == PartHeader("lines.bin") + AttachmentLines(content)) << size;
    }
}

TEST(EncodeBase64, LineEncoderContract) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"abc", "YWJj"}, {std::string("\xff\xfe\0", 3), "//4A"},
    };
    for (const auto &c : cases) {
        char out[203];
        size_t length = 999;
        ASSERT_EQ(EncodeBase64(reinterpret_cast<const unsigned char *>(c.in.data()), c.in.size(), out, &length), 0);
        EXPECT_EQ(std::string(out), c.out);
        EXPECT_EQ(length, c.out.size());
    }
    const std::string max = mailtest::TestBytes(145, 7);
    const auto *bytes = reinterpret_cast<const unsigned char *>(max.data());
    char out[203];
    size_t length = 0;
    ASSERT_EQ(EncodeBase64(bytes, 144, out, &length), 0);
    EXPECT_EQ(length, 192u);
    EXPECT_EQ(std::string(out), mailtest::Base64(max.substr(0, 144)));

    std::memset(out, 'X', sizeof out);
    length = 5;
    EXPECT_EQ(EncodeBase64(bytes, 145, out, &length), InetErrInvalidParameter);
    EXPECT_EQ(EncodeBase64(bytes, 3, nullptr, &length), InetErrInvalidParameter);
    EXPECT_EQ(EncodeBase64(bytes, 3, out, nullptr), InetErrInvalidParameter);
    EXPECT_EQ(out[0], 'X');
    EXPECT_EQ(length, 5u);
}

TEST(MailBodyData, EveryLineBreakIsCrLfAndLeadingPeriodsAreDoubled) {
    const struct {
        std::string body, data;
    } cases[] = {
        {"", ""},
        {"Hello", "Hello"},
        {".", ".."},
        {".x", "..x"},
        {"a\r\nb\r\n", "a\r\nb\r\n"},
        {"a\nb\n", "a\r\nb\r\n"},
        {"a\rb\r", "a\r\nb\r\n"},
        {"a\n\rb", "a\r\n\r\nb"},  // LF CR is two line breaks
        {"a\r\n.\r\nb", "a\r\n..\r\nb"},
        {"a\n.\nMAIL FROM:<x>", "a\r\n..\r\nMAIL FROM:<x>"},
        {"a\r.\rb", "a\r\n..\r\nb"},
        {"x.y\n..z", "x.y\r\n...z"},
        {"end\r", "end\r\n"},
    };
    for (const auto &c : cases) EXPECT_EQ(MailBodyData(c.body), c.data) << c.body;
}

TEST(MailDate, WrittenFromTheBrokenDownTime) {
    auto at = [](int year, int mon, int mday, int wday, int hour, int min, int sec) {
        std::tm t{};
        t.tm_year = year - 1900, t.tm_mon = mon, t.tm_mday = mday, t.tm_wday = wday;
        t.tm_hour = hour, t.tm_min = min, t.tm_sec = sec;
        return t;
    };
    const struct {
        std::tm local;
        int offset;
        const char *text;
    } cases[] = {
        {at(2025, 2, 4, 2, 9, 5, 7), 60, "Tue,  4 Mar 2025 09:05:07 +0100"},
        {at(1999, 11, 31, 5, 23, 59, 60), 0, "Fri, 31 Dec 1999 23:59:60 +0000"},
        {at(2026, 0, 11, 0, 0, 0, 0), -330, "Sun, 11 Jan 2026 00:00:00 -0530"},
        {at(2026, 5, 20, 6, 12, 30, 1), 13 * 60 + 45, "Sat, 20 Jun 2026 12:30:01 +1345"},
    };
    for (const auto &c : cases) EXPECT_EQ(MailDateText(c.local, c.offset), c.text);

    // Today's text has the same form on every target.
    EXPECT_TRUE(mailtest::IsDateText(MailDateNow())) << MailDateNow();
}

// The current time in the zone that the environment sets (TZ, read by the C runtime of either
// target): the "mail-date-*" test runs give a zone and its offset.
TEST(MailDate, NowInTheZoneOfTheEnvironment) {
    const char *zone = std::getenv("INETCALL_EXPECT_ZONE");
    if (!zone) GTEST_SKIP() << "runs with a fixed zone (the mail-date test runs)";
    const int sign = zone[0] == '-' ? -1 : 1;
    const int offset = sign * (std::atoi(std::string(zone + 1, 2).c_str()) * 60 + std::atoi(zone + 3));
    std::string expected, now;
    for (int attempt = 0; attempt < 3 && (expected.empty() || now != expected); ++attempt) {
        std::time_t t = std::time(nullptr);
        now = MailDateNow();
        std::time_t shifted = t + offset * 60;
        expected = MailDateText(*std::gmtime(&shifted), offset);  // a second boundary may fall between
    }
    EXPECT_EQ(now, expected);
    EXPECT_EQ(now.substr(26), zone);
}

}  // namespace
