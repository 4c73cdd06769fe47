// InetSendMailEx against the real submission server (tests/servers/submit.sh): STARTTLS and a login
// on 587, TLS from the first byte on 465, each mail arriving byte for byte; a wrong password, a
// certificate of another CA, a server without STARTTLS, a handshake that never ends; and what the
// server saw in the clear. Against the plain relay (tests/servers/relay.sh), with PIPELINING and
// without: refused recipients among many, each reply matched to its own RCPT.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "inetcall.h"
#include "kit/host.h"
#include "mail/smtp.h"
#include "smtp_support.h"
#include "tls/tls.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;

// Sends mails through InetSendMailEx and judges them by what the servers leave on disk: delivered
// messages, the last line of an envelope log and the bytes seen before TLS. ReadSettings finds
// these places in environment variables. Submit prepares a mail and options that its tests adjust
// before sending; SubmitModern fills the whole InetMail block and can leave mail and expectations
// for a checker. Tests share the server's folders, so these are emptied beforehand, or old results
// would be taken for new. InetMail and InetOptions hold bare pointers, so the strings behind them
// must outlive the call.
struct Settings {
    std::string host, user, password, maildir, cleartext, envelopes, ca, otherCa;
    int port = 0, implicitPort = 0;
};

// Stops at the first variable that is missing, so after a false result the struct may be partly
// filled and must not be used.
bool ReadSettings(Settings *s) {
    auto text = [](const char *name, std::string *out) {
        const char *value = std::getenv(name);
        // A variable set to an empty string counts as missing, so that a half-configured run skips
        // the tests instead of failing them.
        if (!value || !*value) return false;
        *out = value;
        return true;
    };
    std::string port, implicitPort;
    if (!text("INETCALL_SUBMIT_HOST", &s->host) || !text("INETCALL_SUBMIT_PORT", &port) ||
        !text("INETCALL_SUBMIT_IMPLICIT_PORT", &implicitPort) || !text("INETCALL_SUBMIT_USER", &s->user) ||
        !text("INETCALL_SUBMIT_PASSWORD", &s->password) || !text("INETCALL_SUBMIT_MAILDIR", &s->maildir) ||
        !text("INETCALL_SUBMIT_CLEARTEXT", &s->cleartext) || !text("INETCALL_SUBMIT_ENVELOPES", &s->envelopes) ||
        !text("INETCALL_TLS_CA", &s->ca) || !text("INETCALL_TLS_OTHER_CA", &s->otherCa))
        return false;
    s->port = std::atoi(port.c_str());
    s->implicitPort = std::atoi(implicitPort.c_str());
    // The CA files are opened by the library, so they are turned into native paths once, here. The
    // maildir, cleartext and envelopes paths stay as given and go through kit::NativePath where
    // they are used.
    s->ca = kit::NativePath(s->ca);
    s->otherCa = kit::NativePath(s->otherCa);
    return true;
}

// Empties the folder but keeps it. The folder must exist, since directory_iterator throws if it
// can't open it, and so does fs::remove on a subfolder that isn't empty.
void Clear(const std::string &folder) {
    for (const auto &entry : fs::directory_iterator(kit::NativePath(folder))) fs::remove(entry.path());
}

// Every file of a folder, read whole, in the order of their names.
std::vector<std::string> Contents(const std::string &folder) {
    std::vector<std::string> names, contents;
    for (const auto &entry : fs::directory_iterator(kit::NativePath(folder))) names.push_back(entry.path().string());
    // A directory iterator gives its entries in no defined order; sorting makes the result the
    // same for the same files.
    std::sort(names.begin(), names.end());
    for (const std::string &name : names) {
        std::string content;
        // A file that can't be read is left out, so the result can be shorter than the folder's
        // listing.
        if (kit::ReadFile(name, &content)) contents.push_back(content);
    }
    return contents;
}

// The messages delivered to the maildir's new/, waiting (bounded) until there is one.
std::vector<std::string> WaitForDelivery(const std::string &maildir) {
    std::vector<std::string> messages;
    // The first look comes without a pause and the 99 others after 100 ms each, so the wait ends
    // after about ten seconds. An empty result then means that nothing came, which callers catch
    // by checking the size before they use element 0.
    for (int i = 0; i < 100 && messages.empty(); ++i) {
        if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        messages = Contents(maildir + "/new");
    }
    return messages;
}

// The mail data as sent, without the end-of-data line and the doubled periods, the date text
// replaced by its form (the body's line breaks are CR LF already).
std::string Expected(const std::string &sender, const std::string &to, const std::string &subject,
                     const std::string &body, const std::string &name, const std::string &content) {
    using mailtest::kBoundary;
    // The first part has no header lines of its own, so its delimiter is followed at once by the
    // blank line and the body. Periods stand single here: the doubling belongs to the SMTP
    // transfer and the receiving server takes it back.
    return "Mime-Version: 1.0\r\nFrom: " + sender + "\r\nSubject: " + subject + "\r\nDate: DATE\r\nTo: " + to +
           "\r\nContent-Type: multipart/mixed;boundary=\"" + kBoundary + "\"\r\n\r\n\r\n--" + kBoundary + "\r\n\r\n" +
           body + mailtest::PartHeader(name) + mailtest::AttachmentLines(content) + "\r\n--" +
           kBoundary + "--\r\n\r\n";
}

// Makes a delivered message comparable with Expected, which can't know the time of sending. The
// text searched for is 8 characters long and the date 31, so the message must reach at least 39
// characters past the match. A date that is missing or malformed is left as it is, and the
// comparison in SendAndCheck then fails on it.
std::string WithoutDate(std::string message) {
    size_t at = message.find("\r\nDate: ");
    if (at == std::string::npos || message.size() < at + 8 + 31) return message;
    if (!mailtest::IsDateText(message.substr(at + 8, 31))) return message;
    return message.replace(at + 8, 31, "DATE");
}

// Fixture with a ready mail, login and TLS options. The pointers in mail_ and options_ lead into
// s_, server_ and string literals, so s_ and server_ must not be changed after SetUp without
// setting the pointers again. Tests may point single fields at their own locals, as long as these
// live until the send returns.
class Submit : public ::testing::Test {
protected:
    void SetUp() override {
        if (!ReadSettings(&s_)) GTEST_SKIP() << "the submission server is not running (tests/servers/run.sh)";
        if (!TlsAvailable()) GTEST_SKIP() << "no TLS provider in this build";
        // Tests count the files in both folders, so leftovers of an earlier test would break
        // checks such as a size of exactly 1.
        Clear(s_.maildir + "/new");
        Clear(s_.cleartext);
        fs::create_directories(kit::TempPath("submit"));
        // The port is part of the server text, as host:port, while options_.port stays 0. Tests of
        // implicit TLS set options_.port instead.
        server_ = s_.host + ":" + std::to_string(s_.port);
        // A block of the first version's size: the classic call's message, which these tests check.
        mail_.size = offsetof(InetMail, cc);
        mail_.server = server_.c_str();
        mail_.sender = "sender@inetcall.test";
        mail_.recipients = "first@inetcall.test, second@inetcall.test";
        mail_.subject = "Over TLS";
        mail_.body = "Hello,\r\n.a line that starts with a period\r\n.\r\nend";
        mail_.user = s_.user.c_str();
        mail_.password = s_.password.c_str();
        options_.size = sizeof options_;
        options_.tls = InetTlsExplicit;
        options_.caFile = s_.ca.c_str();
        options_.timeoutMs = 20000;
    }

    // Sends a mail with an attachment of size bytes and checks that it arrives byte for byte.
    void SendAndCheck(size_t size) {
        // The content depends only on size and a fixed second argument, so the same bytes can be
        // used for the file and for the expected message.
        const std::string content = mailtest::TestBytes(size, 17);
        const std::string path = kit::TempPath("submit") + "\\report.bin";
        ASSERT_TRUE(mailtest::WriteTestFile(path, content));
        // Points into a local string, valid only until this method returns. A further send from
        // the same test has to set attachments again or clear it.
        mail_.attachments = path.c_str();
        // A failed ASSERT leaves only this method, not the test that called it; the test's own
        // checks still run afterwards.
        ASSERT_EQ(InetSendMailEx(&mail_, &options_), InetSuccess) << Detail();
        const std::vector<std::string> delivered = WaitForDelivery(s_.maildir);
        // Two recipients but one file: the server stores one copy for a transaction, and the
        // recipients are checked in the envelope record below.
        ASSERT_EQ(delivered.size(), 1u);
        // The attachment's lines are those of the tests' own encoder: it decodes to the file.
        const std::string got = WithoutDate(delivered[0]);
        const std::string expected =
            Expected(mail_.sender, mail_.recipients, mail_.subject, mail_.body, "report.bin", content);
        // Serves only the failure text. With a difference at 1000, the excerpt covers characters
        // 960 to 1039, the 40 before it and the 40 from it on, instead of printing the whole mail.
        size_t differ = 0;
        while (differ < got.size() && differ < expected.size() && got[differ] == expected[differ]) ++differ;
        EXPECT_TRUE(got == expected) << "sizes " << got.size() << " and " << expected.size() << ", first difference at "
                                     << differ << ": " << got.substr(differ > 40 ? differ - 40 : 0, 80);
        std::string envelopes;
        ASSERT_TRUE(kit::ReadFile(kit::NativePath(s_.envelopes), &envelopes));
        // Cuts out the last record. The search starts at size - 2 to pass over the newline that
        // ends the file: in "a\nb\n" it finds index 1 and the result is "b\n". With a single
        // record rfind gives npos, and npos + 1 is 0, so the whole text is taken.
        const std::string last = envelopes.substr(envelopes.rfind('\n', envelopes.size() - 2) + 1);
        // Compared as text, so the blanks after colon and comma and the order of the recipients
        // count. The two addresses were given in one string with a comma and a blank, and must
        // arrive as two separate recipients.
        EXPECT_NE(last.find("\"rcpt_tos\": [\"first@inetcall.test\", \"second@inetcall.test\"]"), std::string::npos)
            << last;
        EXPECT_NE(last.find("\"login\": \"" + s_.user + "\""), std::string::npos) << last;
        // The text stops after the period, so the check accepts whichever TLS 1.x version was
        // negotiated.
        EXPECT_NE(last.find("\"tls\": \"TLSv1."), std::string::npos) << last;
    }

    Settings s_;
    // Kept as a member because mail_.server points into it for the whole test.
    std::string server_;
    // Value-initialized, so that fields a test doesn't set, such as html or attachments, are null
    // or zero.
    InetMail mail_{};
    InetOptions options_{};
};

TEST_F(Submit, StartTlsAndALogin) {
    SendAndCheck(300 * 1000);
    // In the clear: EHLO and STARTTLS, nothing else.
    const std::vector<std::string> clear = Contents(s_.cleartext);
    ASSERT_EQ(clear.size(), 1u);
    EXPECT_EQ(clear[0].substr(0, 5), "EHLO ");
    // All that follows the first line must be exactly this command. A second EHLO, a login or a
    // MAIL sent before the handshake would lengthen the text and fail the comparison.
    EXPECT_EQ(clear[0].substr(clear[0].find("\r\n") + 2), "STARTTLS\r\n");
}

TEST_F(Submit, TlsFromTheFirstByte) {
    options_.tls = InetTlsImplicit;
    // The bare host replaces the host:port text of SetUp, so the port can come only from
    // options_.port.
    mail_.server = s_.host.c_str();
    options_.port = s_.implicitPort;
    SendAndCheck(100 * 1000);
    // With TLS from the first byte no SMTP command is ever readable, so not even an EHLO may have
    // been recorded.
    EXPECT_TRUE(Contents(s_.cleartext).empty());
}

TEST_F(Submit, AWrongPasswordIsRefused) {
    for (int mode : {InetTlsExplicit, InetTlsImplicit}) {
        options_.tls = mode;
        // Port 0 leaves the choice to the port in server_. For implicit TLS the server text still
        // names the STARTTLS port, so the test needs options_.port to take precedence over it.
        options_.port = mode == InetTlsImplicit ? s_.implicitPort : 0;
        mail_.password = "not the password";
        EXPECT_EQ(InetSendMailEx(&mail_, &options_), InetErrAuthRefused) << mode;
        // 535 is the server's reply to credentials it doesn't accept. The detail must show the
        // command with its argument masked, and the next check makes sure that the password
        // doesn't appear in it as plain text.
        EXPECT_NE(Detail().find("AUTH PLAIN ****: 535"), std::string::npos) << Detail();
        EXPECT_EQ(Detail().find("not the password"), std::string::npos) << Detail();
    }
    EXPECT_TRUE(Contents(s_.maildir + "/new").empty());
}

TEST_F(Submit, ACertificateOfAnotherCaIsRefusedBeforeTheLogin) {
    options_.caFile = s_.otherCa.c_str();
    EXPECT_EQ(InetSendMailEx(&mail_, &options_), InetErrCertUntrusted);
    EXPECT_NE(Detail().find("certificate"), std::string::npos) << Detail();
    // One session was begun in the clear and ended at the handshake. Neither the login nor the
    // envelope may have been tried in it.
    const std::vector<std::string> clear = Contents(s_.cleartext);
    ASSERT_EQ(clear.size(), 1u);
    EXPECT_EQ(clear[0].find("AUTH"), std::string::npos) << clear[0];
    EXPECT_EQ(clear[0].find("MAIL"), std::string::npos) << clear[0];
    // The unsafe flag takes the same certificate.
    options_.tlsFlags = InetTlsNoVerifyUnsafe;
    mail_.attachments = nullptr;
    // caFile still names the other CA, so only the flag can turn the refusal of the first call
    // into a success.
    EXPECT_EQ(InetSendMailEx(&mail_, &options_), InetSuccess) << Detail();
}

TEST_F(Submit, AServerWithoutStartTls) {
    const char *host = std::getenv("INETCALL_SMTP_HOST");
    const char *port = std::getenv("INETCALL_SMTP_PORT");
    if (!host || !port) GTEST_SKIP() << "the SMTP server is not running (tests/servers/run.sh)";
    // The plain server of the other SMTP tests is used here, with its own variables and its own
    // skip. options_.tls is still InetTlsExplicit, so the call has to fail rather than go on
    // without encryption.
    const std::string server = std::string(host) + ":" + port;
    mail_.server = server.c_str();
    EXPECT_EQ(InetSendMailEx(&mail_, &options_), InetErrTlsNotOffered);
    EXPECT_NE(Detail().find("STARTTLS"), std::string::npos) << Detail();
}

TEST_F(Submit, AHandshakeThatNeverEndsEndsAtTheTimeOut) {
    const char *host = std::getenv("INETCALL_TLS_PEER_HOST");
    const char *stall = std::getenv("INETCALL_TLS_PEER_STALL");
    if (!host || !stall) GTEST_SKIP() << "the TLS peer is not running (tests/servers/run.sh)";
    const std::string server = std::string(host) + ":" + stall;
    mail_.server = server.c_str();
    // With implicit TLS the handshake is the first thing on the connection, so the time-out
    // strikes there and not while waiting for a greeting.
    options_.tls = InetTlsImplicit;
    options_.timeoutMs = 300;
    EXPECT_EQ(InetSendMailEx(&mail_, &options_), InetErrTimeout);
    // The detail must state the limit that was set, which shows that the 300 of this test was
    // applied and not the 20000 of SetUp.
    EXPECT_NE(Detail().find("300 ms"), std::string::npos) << Detail();
}

// A JSON string of UTF-8 text.
std::string Json(const std::string &text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        if (static_cast<unsigned char>(c) < 0x20) {
            char code[8];
            std::snprintf(code, sizeof code, "\\u%04x", unsigned(c));
            out += code;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string Hex(const std::string &bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // The bytes are read as unsigned so that both indexes stay within 0 to 15. With a signed char,
    // a byte from 0x80 up would give a negative index. The letter x, 0x78, comes out as "78".
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// The second version's mail through the real server: with INETCALL_MAIL_CHECK_DIR set (the
// mail-decode test), each delivered mail is left there beside its expectations for
// tests/mail_check.py, which reads it back with Python's email package.
class SubmitModern : public Submit {
protected:
    void SetUp() override {
        Submit::SetUp();
        // GTEST_SKIP returns only from the base method, so without this line the setup would go on
        // with settings that may be incomplete.
        if (IsSkipped()) return;
        // The base class gave a size that ends just before cc. The full size brings cc and the
        // fields after it into the mail.
        mail_.size = sizeof mail_;
        mail_.sender = "Sam Sender <sender@inetcall.test>";
        // Together with cc and bcc this yields the envelope first, second, third, hidden, which
        // SendAndKeep checks after every send. Tests that replace these fields must keep the four
        // addresses in that order; only the names may change.
        mail_.recipients = "Ann Ünïcode <first@inetcall.test>, second@inetcall.test";
        mail_.cc = "\"Example, Carl\" <third@inetcall.test>";
        mail_.bcc = "Dora Hidden <hidden@inetcall.test>";
        mail_.replyTo = replyTo_.c_str();
        mail_.headers = kHeaders;
    }

    // The null pointer ends the list; no count is passed along with it.
    static constexpr const char *kHeaders[] = {"X-Mailer-Test: one", nullptr};
    const std::string replyTo_ = "Zoë Antwort <answers@inetcall.test>";

    // An attachment as the checker should find it. For a file on disk the type is only an
    // expectation, because the library is given nothing but the path.
    struct Attachment {
        std::string name, type, content;
    };

    // Sends the mail with these attachments, checks the envelope and that no Bcc reached the
    // delivered copy, and leaves it for the checker with the expectations in json.
    // files, when given, is the JSON of the attachments' expectations (for names that are not UTF-8).
    void SendAndKeep(const std::string &name, const std::vector<Attachment> &attachments, const std::string &json,
                     const std::vector<Attachment> &inMemory = {}, const std::string &files = {}) {
        // The entries point into the strings of inMemory, and mail_ points to this vector, so all
        // of it is valid only during this call. Each call sets parts, partCount and attachments
        // anew, even when there are none, so nothing stale is carried over from an earlier send.
        std::vector<InetAttachment> parts;
        // If the wanted type equals what AttachmentContentType gives for the name, null is passed
        // and the library has to find the type itself. Otherwise the type is passed explicitly.
        for (const Attachment &a : inMemory)
            parts.push_back({nullptr, a.name.c_str(), a.content.data(), a.content.size(),
                             a.type == AttachmentContentType(a.name) ? nullptr : a.type.c_str()});
        mail_.parts = parts.data();
        mail_.partCount = static_cast<int>(parts.size());
        std::string list;
        for (const Attachment &a : attachments) {
            const std::string path = kit::TempPath("submit") + "\\" + a.name;
            ASSERT_TRUE(mailtest::WriteTestFile(path, a.content));
            // The paths are joined with semicolons into one string, so a file name here must not
            // contain one.
            list += (list.empty() ? "" : ";") + path;
        }
        mail_.attachments = list.empty() ? nullptr : list.c_str();
        // SetUp clears the folder only once for each test, and some tests send several mails.
        // Without this, WaitForDelivery would return at once with the previous one.
        Clear(s_.maildir + "/new");
        ASSERT_EQ(InetSendMailEx(&mail_, &options_), InetSuccess) << Detail();
        const std::vector<std::string> delivered = WaitForDelivery(s_.maildir);
        ASSERT_EQ(delivered.size(), 1u);
        EXPECT_EQ(delivered[0].find("hidden@"), std::string::npos);
        EXPECT_EQ(delivered[0].find("Dora"), std::string::npos);
        std::string envelopes;
        ASSERT_TRUE(kit::ReadFile(kit::NativePath(s_.envelopes), &envelopes));
        const std::string last = envelopes.substr(envelopes.rfind('\n', envelopes.size() - 2) + 1);
        // The envelope lists the addresses of recipients, cc and bcc in that order, without
        // display names. The hidden recipient must be here although the message itself may not
        // mention it.
        EXPECT_NE(last.find("\"rcpt_tos\": [\"first@inetcall.test\", \"second@inetcall.test\", "
                            "\"third@inetcall.test\", \"hidden@inetcall.test\"]"),
                  std::string::npos)
            << last;
        // Without the folder the test ends after its own checks, and nothing is written.
        const char *dir = std::getenv("INETCALL_MAIL_CHECK_DIR");
        if (!dir || !*dir) return;
        std::string expected = "[";
        std::vector<Attachment> all = attachments;
        all.insert(all.end(), inMemory.begin(), inMemory.end());
        // The files come first and the parts from memory after them, in the order given. A length
        // above 1 means that an entry already follows the opening bracket, so a comma is due; with
        // no attachments the result is "[]".
        for (const Attachment &a : all)
            expected += std::string(expected.size() > 1 ? ", " : "") + "{\"filename\": " + Json(a.name) +
                        ", \"type\": " + Json(a.type) + ", \"hex\": \"" + Hex(a.content) + "\"}";
        expected += "]";
        const std::string base = std::string(dir) + "/" + name;
        ASSERT_TRUE(mailtest::WriteTestFile(base + ".eml", delivered[0]));
        // The argument json is a list of members without braces and must not be empty, because a
        // comma follows it directly. A non-empty files argument replaces the generated list: Json
        // copies name bytes as they are, so a Latin-1 name would make the JSON invalid.
        ASSERT_TRUE(mailtest::WriteTestFile(base + ".json", "{" + json + ", \"attachments\": " +
                                                             (files.empty() ? expected : files) + "}"));
    }

    // Describes the sender, recipients, cc, reply-to and extra header that SetUp fills in. It fits
    // only tests that leave these alone; the others write their own expectations.
    std::string Headers(const std::string &subject) const {
        return "\"headers\": {\"Subject\": " + Json(subject) +
               ", \"From\": \"Sam Sender <sender@inetcall.test>\", \"To\": " +
               Json("Ann Ünïcode <first@inetcall.test>, second@inetcall.test") +
               ", \"Cc\": \"\\\"Example, Carl\\\" <third@inetcall.test>\", \"Reply-To\": " + Json(replyTo_) +
               ", \"X-Mailer-Test\": \"one\"}, \"absent\": [\"Bcc\"]";
    }
};

TEST_F(SubmitModern, NamesSubjectHtmlAndAttachments) {
    const std::string subject = "Grüße aus Köln — ein Betreff, der lang genug ist, um gefaltet zu werden 😀 ✓ Ende";
    const std::string body = "Grüße,\r\n.a line that starts with a period\r\nend";
    const std::string html = "<p>Grüße</p>";
    mail_.subject = subject.c_str();
    mail_.body = body.c_str();
    mail_.html = html.c_str();
    // The upper-case extension in data.CSV must still lead to text/csv. 57 bytes make a full
    // base64 line of 76 characters, so blob.bin ends exactly at a line's end after 10 lines.
    SendAndKeep("names", {{"Résumé.pdf", "application/pdf", mailtest::TestBytes(20000, 3)},
                          {"data.CSV", "text/csv", "a,b\r\n1,2\r\n"},
                          {"blob.bin", "application/octet-stream", mailtest::TestBytes(57 * 10, 5)}},
                Headers(subject) + ", \"text\": {\"charset\": \"utf-8\", \"cte\": \"8bit\", \"content\": " + Json(body) +
                    "}, \"html\": {\"charset\": \"utf-8\", \"cte\": \"8bit\", \"content\": " + Json(html) + "}",
                {{"Übersicht.png", "image/png", mailtest::TestBytes(57 * 1150 * 2, 9)},
                 {"notes", "text/x-notes", "in memory\r\n"},
                 {"empty.zip", "application/zip", ""}});
}

TEST_F(SubmitModern, LongLinesGoQuotedPrintable) {
    const std::string subject = "ASCII subject";
    // The blanks before the line break must survive, and quoted-printable has to encode the last
    // of them, since blanks at a line's end may be dropped on the way.
    std::string body = "Zeile mit Umlaut ä und Leerzeichen am Ende   \r\n";
    // Each piece has 8 bytes, as the umlaut takes two. The line exceeds the 998 characters that
    // SMTP mail allows, so it can't go as 8bit, and its equals signs must be escaped as =3D.
    for (int i = 0; i < 150; ++i) body += "ö=lang ";  // 1200 bytes
    body += "\r\n.\r\nEnde";
    mail_.subject = subject.c_str();
    mail_.body = body.c_str();
    SendAndKeep("long", {}, Headers(subject) + ", \"text\": {\"charset\": \"utf-8\", \"cte\": \"quoted-printable\", "
                                               "\"content\": " + Json(body) + "}");
}

std::string Repeat(std::string_view piece, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += piece;
    return out;
}

// The JSON of an address list: [[name, address], ...].
std::string JsonAddresses(const std::vector<std::pair<std::string, std::string>> &list) {
    // An address without a display name is given with an empty string as its name. An empty list
    // gives "[]".
    std::string out = "[";
    for (const auto &[name, address] : list)
        out += std::string(out.size() > 1 ? ", " : "") + "[" + Json(name) + ", " + Json(address) + "]";
    return out + "]";
}

// Long display names (ASCII, quoted, encoded), a long subject of words, a long Reply-To, body and
// HTML lines that are delimiters of the first version's boundaries, a non-ASCII extra header, and
// attachments with a name of 160 Cyrillic letters and a long ASCII one: every line within its
// limits, every text and name back whole.
TEST_F(SubmitModern, LongLinesOfTheHeaderAndDelimitersInTheText) {
    const std::string longName = Repeat("Very Long Name ", 14) + "End";
    // The comma would end the address if the name weren't quoted, so cc puts quotes around it. The
    // expectation uses this string without them, as a parser returns the name.
    const std::string quotedName = "Example, " + Repeat("Quoted Person ", 10) + "Z";
    const std::string encodedName = Repeat("Jörg ", 30) + "Ende";
    const std::string recipients = longName + " <first@inetcall.test>, " + encodedName + " <second@inetcall.test>";
    const std::string cc = "\"" + quotedName + "\" <third@inetcall.test>";
    const std::string replyTo = longName + " <answers@inetcall.test>";
    const std::string subject = Repeat("A subject of words ", 20) + "end";
    // These lines look like the end of a part. A mail that used such a fixed boundary would be cut
    // off here, so the one chosen has to differ from every line of both texts. Both texts are pure
    // ASCII, hence the 7bit expected below.
    const std::string body = "Quoted:\r\n--" + mailtest::kBoundary + "--\r\n--TessmarkZEPH=_Alternative--\r\nend";
    const std::string html = "<pre>\r\n--" + mailtest::kBoundary + "\r\n--TessmarkZEPH=_Alternative\r\n</pre>";
    const std::string note = "Grüße aus Köln, " + Repeat("und noch mehr Wörter ", 6) + "Ende";
    const std::string noteLine = "X-Note: " + note;
    // Replaces the header of SetUp, so X-Mailer-Test isn't expected here. The array and noteLine
    // must stay alive until the send.
    const char *const headers[] = {noteLine.c_str(), "In-Reply-To: <earlier@inetcall.test>", nullptr};
    mail_.recipients = recipients.c_str();
    mail_.cc = cc.c_str();
    mail_.replyTo = replyTo.c_str();
    mail_.subject = subject.c_str();
    mail_.body = body.c_str();
    mail_.html = html.c_str();
    mail_.headers = headers;
    // Each letter takes two bytes, so the name has 324 with its extension. That is more than the
    // 255 many file systems allow, which is why this part is handed over from memory.
    std::string cyrillic;
    for (int i = 0; i < 160; ++i) cyrillic += "Ж";
    SendAndKeep("long-header", {},
                "\"headers\": {\"Subject\": " + Json(subject) + ", \"X-Note\": " + Json(note) +
                    ", \"In-Reply-To\": \"<earlier@inetcall.test>\"}, \"addresses\": {\"To\": " +
                    JsonAddresses({{longName, "first@inetcall.test"}, {encodedName, "second@inetcall.test"}}) +
                    ", \"Cc\": " + JsonAddresses({{quotedName, "third@inetcall.test"}}) +
                    ", \"Reply-To\": " + JsonAddresses({{longName, "answers@inetcall.test"}}) +
                    "}, \"absent\": [\"Bcc\"], \"text\": {\"charset\": \"utf-8\", \"cte\": \"7bit\", \"content\": " +
                    Json(body) + "}, \"html\": {\"charset\": \"utf-8\", \"cte\": \"7bit\", \"content\": " + Json(html) + "}",
                {{cyrillic + ".txt", "text/plain", "one"},
                 {Repeat("a long file name ", 12) + "end.pdf", "application/pdf", mailtest::TestBytes(100, 1)}});
}

// A mail whose text is Latin-1, in the charset the mail names: labelled so, and read back as the
// same letters.
TEST_F(SubmitModern, TextInTheCharsetTheMailNames) {
    // The literal is split before the e because e is a hex digit and would otherwise be read as
    // part of the escape \xDF.
    const std::string subject = "Gr\xFC\xDF" "e aus K\xF6ln", body = "Sch\xF6ne Gr\xFC\xDF" "e\r\nEnde";
    const std::string sender = "J\xF6rg Sender <sender@inetcall.test>";
    mail_.charset = "iso-8859-1";
    mail_.sender = sender.c_str();
    mail_.subject = subject.c_str();
    mail_.body = body.c_str();
    // The texts of SetUp are UTF-8 and would be wrong in a mail declared as Latin-1. Plain ASCII
    // recipients and no Reply-To avoid this and keep the addresses the envelope check wants.
    mail_.recipients = "first@inetcall.test, second@inetcall.test";
    mail_.cc = "third@inetcall.test";
    mail_.replyTo = nullptr;
    SendAndKeep("latin1", {{"K\xF6ln.txt", "text/plain", "x"}},
                "\"headers\": {\"Subject\": \"Grüße aus Köln\"}, \"addresses\": {\"From\": [[\"Jörg Sender\", "
                "\"sender@inetcall.test\"]]}, \"text\": {\"charset\": \"iso-8859-1\", \"cte\": \"8bit\", "
                "\"content\": \"Schöne Grüße\\r\\nEnde\"}",
                {}, "[{\"filename\": \"Köln.txt\", \"type\": \"text/plain\", \"hex\": \"78\"}]");
}

// Display names as Python's default policy reads them (which keeps a blank between two encoded
// words of a name): a non-ASCII name that fits one encoded word after bare addresses of every
// length, short names of other charsets, and names of one long word on the first address of
// From, To and Cc (each line within 998 characters).
TEST_F(SubmitModern, DisplayNamesComeBackAsPythonReadsThem) {
    std::string replyTo;
    std::vector<std::pair<std::string, std::string>> replies;
    // The bare address grows from 14 to 72 characters, so the encoded name after it starts at a
    // different column each time. This tries the folding at many positions, where a name might be
    // split although it would fit one encoded word.
    for (int k = 1; k < 60; ++k) {
        const std::string bare = Repeat("x", k) + "@example.test", named = "z" + std::to_string(k) + "@example.test";
        replyTo += (replyTo.empty() ? "" : ", ") + bare + ", Zoë Ångström <" + named + ">";
        replies.push_back({"", bare});
        replies.push_back({"Zoë Ångström", named});
    }
    // With "From: " before it the name would make a line of 1001 characters, and with "To: " one
    // of 999, so both must move to a continuation line, where a leading blank makes 996. The 990
    // letters of cc still fit after "Cc: " with 994.
    const std::string sender = Repeat("A", 995) + " <sender@inetcall.test>";
    const std::string recipients = Repeat("T", 995) + " <first@inetcall.test>, Zoë 😀 Ångström <second@inetcall.test>";
    const std::string cc = Repeat("C", 990) + " <third@inetcall.test>";
    mail_.sender = sender.c_str();
    mail_.recipients = recipients.c_str();
    mail_.cc = cc.c_str();
    mail_.replyTo = replyTo.c_str();
    mail_.subject = "names";
    mail_.body = "names";
    SendAndKeep("display-names", {},
                "\"names\": {\"From\": " + JsonAddresses({{Repeat("A", 995), "sender@inetcall.test"}}) +
                    ", \"To\": " +
                    JsonAddresses({{Repeat("T", 995), "first@inetcall.test"}, {"Zoë 😀 Ångström", "second@inetcall.test"}}) +
                    ", \"Cc\": " + JsonAddresses({{Repeat("C", 990), "third@inetcall.test"}}) +
                    ", \"Reply-To\": " + JsonAddresses(replies) +
                    "}, \"text\": {\"charset\": \"utf-8\", \"cte\": \"7bit\", \"content\": \"names\"}");
    // Each row holds a name in the bytes of its charset and the same name in UTF-8 as the checker
    // should see it. In shift_jis and gb18030 a byte below 0x80 can be part of a character, so the
    // library can't treat every such byte as ASCII.
    const struct {
        const char *charset, *name, *utf8;
    } charsets[] = {
        {"iso-8859-15", "Prix 5\xA4 \xBDuvre", "Prix 5€ œuvre"},
        {"windows-1251", "\xCF\xF0\xE8\xE2\xE5\xF2 \xEC\xE8\xF0", "Привет мир"},
        {"shift_jis", "\x93\xfa\x96\x7b\x8c\xea \x83\x65\x83\x4c\x83\x58\x83\x67", "日本語 テキスト"},
        {"euc-kr", "\xc7\xd1\xb1\xb9\xbe\xee \xc5\xd8\xbd\xba\xc6\xae", "한국어 텍스트"},
        {"gb18030", "\xd6\xd0\xce\xc4 \x95\x32\x82\x36", "中文 𠀀"},
    };
    for (const auto &c : charsets) {
        const std::string from = std::string(c.name) + " <sender@inetcall.test>";
        const std::string to = std::string(c.name) + " <first@inetcall.test>, second@inetcall.test";
        // Subject and body stay the plain word "names", which has the same bytes in all these
        // charsets. The text is therefore still 7bit, but it must be labelled with the charset
        // named here.
        mail_.charset = c.charset;
        mail_.sender = from.c_str();
        mail_.recipients = to.c_str();
        mail_.cc = "third@inetcall.test";
        mail_.replyTo = nullptr;
        SendAndKeep(std::string("names-") + c.charset, {},
                    "\"names\": {\"From\": " + JsonAddresses({{c.utf8, "sender@inetcall.test"}}) + ", \"To\": " +
                        JsonAddresses({{c.utf8, "first@inetcall.test"}, {"", "second@inetcall.test"}}) +
                        "}, \"text\": {\"charset\": \"" + c.charset + "\", \"cte\": \"7bit\", \"content\": \"names\"}");
    }
}

// A sample of mails built from a seeded generator of names, texts and parts (blanks, specials,
// non-ASCII letters, delimiter lines, long lines) for the second oracle: each comes back whole.
TEST_F(SubmitModern, GeneratedMailsComeBackWhole) {
    // The fixed start value gives the same mails in every run, so a failure can be repeated. All
    // values come from one sequence: one more call of next anywhere changes everything generated
    // after it.
    uint32_t seed = 20240601;
    auto next = [&](uint32_t n) {
        seed = seed * 1664525u + 1013904223u;
        // The low bits of such a generator repeat after short periods, so the lowest 8 are
        // dropped. The result lies in 0 to n - 1, and n must not be 0.
        return (seed >> 8) % n;
    };
    static const char *const kPieces[] = {"Ann", "Example", " ", "  ", ",", ".", "\"", "(x)", "ä", "Ж", "😀",
                                          "\\", ":", "=", "long" , "Zoë", "-", "'"};
    // Joins that many random pieces, not words in the usual sense. The result can be empty or
    // consist of blanks only, which the callers handle where it matters.
    auto text = [&](size_t words) {
        std::string out;
        for (size_t i = 0; i < words; ++i) out += kPieces[next(std::size(kPieces))];
        return out;
    };
    static const char *const kLines[] = {"--TessmarkZEPH=_InternetLibrary", "--TessmarkZEPH=_InternetLibrary--",
                                         "--TessmarkZEPH=_Alt_", ".", "..", "trailing blanks   ", "=?UTF-8?B?QQ==?=",
                                         "Grüße", ""};
    for (int round = 0; round < 6; ++round) {
        const std::string name = "generated-" + std::to_string(round);
        std::string trimmed = text(3 + next(40));
        // For a name of blanks only, find_first_not_of gives npos and everything is erased. The
        // next line then erases from npos + 1, that is 0, in a string already empty, and the name
        // falls back to "Ann".
        trimmed.erase(0, trimmed.find_first_not_of(' '));
        trimmed.erase(trimmed.find_last_not_of(' ') + 1);
        if (trimmed.empty()) trimmed = "Ann";
        std::string quoted;
        for (char c : trimmed) {
            // Within a quoted string a quote or backslash needs a backslash before it. The
            // expectation uses trimmed without them, so a"b is sent as a\"b and must come back as
            // a"b.
            if (c == '"' || c == '\\') quoted += '\\';
            quoted += c;
        }
        const std::string recipients = "\"" + quoted + "\" <first@inetcall.test>, second@inetcall.test";
        std::string body;
        // n is drawn once, in the loop's initializer; in the condition it would be drawn again for
        // each line. The body has 1 to 12 lines, about a third of them from kLines.
        for (size_t i = 0, n = 1 + next(12); i < n; ++i)
            body += (next(3) == 0 ? std::string(kLines[next(std::size(kLines))]) : text(next(60))) + "\r\n";
        const std::string subject = text(next(30));
        mail_.recipients = recipients.c_str();
        // The sender and bcc of SetUp stay in use, and cc keeps its address, so that the envelope
        // check of SendAndKeep still holds.
        mail_.cc = "third@inetcall.test";
        mail_.replyTo = nullptr;
        mail_.headers = nullptr;
        mail_.subject = subject.c_str();
        mail_.body = body.c_str();
        mail_.html = nullptr;
        std::vector<Attachment> parts;
        for (size_t i = 0, n = next(3); i < n; ++i) {
            // Such names can contain quotes, colons and backslashes, which a path on disk could
            // not carry everywhere, so these parts are passed from memory. A name of blanks only
            // is replaced by "x".
            std::string file = text(1 + next(30));
            if (file.find_first_not_of(' ') == std::string::npos) file = "x";
            parts.push_back({file, "application/octet-stream", mailtest::TestBytes(next(200), round)});
        }
        // Decides between 7bit and 8bit. Quoted-printable can't be needed: the longest piece has 7
        // bytes, so a line of at most 59 pieces stays within 413 bytes, well below 998.
        const bool ascii = std::all_of(body.begin(), body.end(), [](char c) { return (c & 0x80) == 0; });
        SendAndKeep(name, {},
                    "\"headers\": {\"Subject\": " + Json(subject) + "}, \"addresses\": {\"To\": " +
                        JsonAddresses({{trimmed, "first@inetcall.test"}, {"", "second@inetcall.test"}}) +
                        "}, \"text\": {\"charset\": \"utf-8\", \"cte\": \"" + (ascii ? "7bit" : "8bit") +
                        "\", \"content\": " + Json(body) + "}",
                    parts);
    }
}

// What the relay test records: every RCPT's answer, and the trace's directions in order.
struct RelayLog {
    // Address and reply are copied into strings, so the checks after the send don't depend on how
    // long the callback's pointers remain valid.
    struct Answer {
        std::string address;
        int code;
        std::string reply;
    };
    std::vector<Answer> answers;
    std::string directions;  // one character a traced line: '>' sent, '<' received
};

// 100 recipients, two of them refused by the relay, to its port with PIPELINING and to its port
// without, with and without InetMailDeliverToAccepted: each answer reaches the callback with its
// own address in order, the refusals' texts naming the address refused; the mail goes to the 98
// others with the flag and to nobody without it. With PIPELINING, MAIL and every RCPT go out
// before the first of their replies comes back.
TEST(Relay, RefusedRecipientsAmongManyWithAndWithoutPipelining) {
    const char *host = std::getenv("INETCALL_RELAY_HOST");
    const char *pipelining = std::getenv("INETCALL_RELAY_PIPELINING_PORT");
    const char *serial = std::getenv("INETCALL_RELAY_SERIAL_PORT");
    const char *maildirSetting = std::getenv("INETCALL_RELAY_MAILDIR");
    const char *envelopesSetting = std::getenv("INETCALL_RELAY_ENVELOPES");
    if (!host || !pipelining || !serial || !maildirSetting || !envelopesSetting)
        GTEST_SKIP() << "the relay server is not running (tests/servers/run.sh)";
    const std::string maildir = maildirSetting, envelopes = envelopesSetting;
    std::vector<std::string> addresses;
    std::string list;
    for (int i = 1; i <= 100; ++i) {
        char address[40];
        // Gives r001 to r100, with refused17 and refused64 in their places. The longest address
        // has 23 characters and fits the buffer.
        std::snprintf(address, sizeof address, i == 17 || i == 64 ? "refused%d@inetcall.test" : "r%03d@inetcall.test", i);
        addresses.push_back(address);
        list += (i > 1 ? ", " : "") + addresses.back();
    }
    RelayLog log;
    InetMail mail{};
    mail.size = sizeof mail;
    mail.sender = "Sam Sender <sender@inetcall.test>";
    mail.recipients = list.c_str();
    mail.subject = "Many recipients";
    mail.body = "Hello";
    mail.recipientContext = &log;
    // A lambda without captures converts to a plain function pointer, so the log reaches it
    // through the context pointer.
    mail.recipientResult = [](void *context, const char *address, int code, const char *reply) {
        static_cast<RelayLog *>(context)->answers.push_back({address, code, reply});
    };
    InetOptions options{};
    options.size = sizeof options;
    options.timeoutMs = 20000;
    options.traceContext = &log;
    options.trace = [](void *context, int direction, const char *, size_t) {
        static_cast<RelayLog *>(context)->directions += direction == 0 ? '>' : '<';
    };
    for (const char *port : {pipelining, serial}) {
        for (int flags : {int(InetMailDeliverToAccepted), 0}) {
            const std::string what = std::string(port == pipelining ? "PIPELINING" : "no PIPELINING") +
                                     (flags ? ", to those accepted" : ", all or nothing");
            Clear(maildir + "/new");
            // Assigned in place, so the context pointers in mail and options stay valid. Without
            // the reset the answers of all four sends would pile up and the size check would fail.
            log = RelayLog{};
            const std::string server = std::string(host) + ":" + port;
            mail.server = server.c_str();
            mail.flags = flags;
            // With the flag the result is 2, as many as the recipients refused, and not
            // InetSuccess. Without it two refusals are enough to fail the whole mail.
            EXPECT_EQ(InetSendMailEx(&mail, &options), flags ? 2 : InetErrSendMail) << what << ": " << Detail();
            // All 100 answers are due in both cases, so even the mail that goes to nobody must
            // have asked for every recipient. The check also guards the indexes of the loop below.
            ASSERT_EQ(log.answers.size(), addresses.size()) << what;
            for (size_t i = 0; i < addresses.size(); ++i) {
                const bool refused = addresses[i].rfind("refused", 0) == 0;
                EXPECT_EQ(log.answers[i].address, addresses[i]) << what;
                EXPECT_EQ(log.answers[i].code, refused ? 550 : 250) << what << ": " << addresses[i];
                if (refused) {
                    // The number in the name tells the two refusals apart: if the reply for
                    // refused64 were matched to refused17, this would fail although both codes are
                    // 550.
                    EXPECT_NE(log.answers[i].reply.find("<" + addresses[i] + ">"), std::string::npos) << what;
                }
            }
            // After the greeting and EHLO's reply (its lines end at the first '>' that follows them):
            // MAIL and the RCPTs, then 101 replies in one go, or each reply after its command.
            const size_t mailAt = log.directions.find('>', log.directions.find('>') + 1);
            ASSERT_NE(mailAt, std::string::npos) << what;
            // MAIL and 100 RCPTs are 101 commands, each with a reply of one line, which makes 202
            // characters on either port. Only their order differs.
            const std::string envelope = log.directions.substr(mailAt, 202);
            std::string expected;
            for (int i = 0; i < 101; ++i) expected += port == pipelining ? ">" : "><";
            if (port == pipelining) expected += std::string(101, '<');
            EXPECT_EQ(envelope, expected) << what;
            const std::vector<std::string> delivered = Contents(maildir + "/new");
            if (!flags) {
                EXPECT_TRUE(delivered.empty()) << what;
                // Nothing was delivered, so the last envelope record would be that of an earlier
                // send.
                continue;
            }
            ASSERT_EQ(delivered.size(), 1u) << what;
            std::string records;
            ASSERT_TRUE(kit::ReadFile(kit::NativePath(envelopes), &records));
            const std::string last = records.substr(records.rfind('\n', records.size() - 2) + 1);
            // Checks the two ends of the list instead of all 98 addresses. The bracket after r100
            // shows that it is the last one.
            EXPECT_NE(last.find("\"r001@inetcall.test\", \"r002@inetcall.test\""), std::string::npos) << last;
            EXPECT_NE(last.find("\"r100@inetcall.test\"]"), std::string::npos) << last;
            EXPECT_EQ(last.find("refused"), std::string::npos) << last;
        }
    }
}

}  // namespace
