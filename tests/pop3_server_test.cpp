// The POP3 client against a real server (tests/servers/pop3.sh): a maildir filled by the test, then
// counts, sizes, whole and TOP retrievals, header fields and deletions.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "inetcall.h"
#include "mail/pop3.h"
#include "pop3_support.h"
#include "socket/wsock.h"

namespace {

namespace fs = std::filesystem;
using pop3test::Take;

// Where the server is and how to log in, plus the directory in which the test places the mails
// directly, without going through the server.
struct Settings {
    std::string host, user, password, maildir;
};

bool ReadSettings(Settings *settings) {
    const char *host = std::getenv("INETCALL_POP3_HOST"), *user = std::getenv("INETCALL_POP3_USER"),
               *password = std::getenv("INETCALL_POP3_PASSWORD"), *maildir = std::getenv("INETCALL_POP3_MAILDIR");
    // One unset variable is enough to skip the test; the settings are then left unwritten.
    if (!host || !user || !password || !maildir) return false;
    *settings = {host, user, password, maildir};
    return true;
}

struct Mail {
    std::string header;  // without the line break of its last line
    std::string body;    // as the sender wrote it: CR LF line ends, single periods
    // The added breaks end the last header line and make the empty line after it: header "A: 1"
    // and body "x" give "A: 1\r\n\r\nx". The size the server reports is checked against the length
    // of this text.
    std::string File() const { return header + "\r\n\r\n" + body; }
};

// The first mail has a folded To field and body lines that start with periods, the second is
// larger than 6 MiB, and the third is there to be deleted. It stands last so that the indexes of
// the other two stay the same afterwards.
std::vector<Mail> TestMails() {
    std::string big;
    for (int i = 0; big.size() < 6 * 1024 * 1024; ++i)
        big += (i % 1000 == 0 ? ".dot " : "") + std::string("line ") + std::to_string(i) +
               " of a message of several megabytes\r\n";
    return {
        {"From: Ann <ann@example.test>\r\nTo: bob@example.test,\r\n carl@example.test\r\nSubject: first",
         "Hello\r\n.a line that starts with a period\r\n..two\r\n.\r\nend\r\n"},
        {"From: big@example.test\r\nSubject: large\r\nCc: dora@example.test", big},
        {"From: third@example.test\r\nSubject: to delete", "short\r\n"},
    };
}

// Empties the maildir, then drops the mails into new/ in order (names sort as the server numbers them).
void FillMaildir(const std::string &maildir, const std::vector<Mail> &mails) {
    // The cur directory is emptied too, because a maildir server moves mails there from new once
    // it has seen them, and leftovers of an earlier run would change the count.
    for (const char *sub : {"new", "cur", "tmp"})
        for (const auto &entry : fs::directory_iterator(fs::path(maildir) / sub)) fs::remove(entry.path());
    for (size_t i = 0; i < mails.size(); ++i) {
        // The index is appended as one digit, 1000000000, 1000000001 and so on. Sorting by name
        // keeps this order for up to ten mails.
        fs::path file = fs::path(maildir) / "new" / ("100000000" + std::to_string(i) + ".inetcall.test");
        // Binary mode keeps each CR LF as written; a translation of line ends would change the
        // sizes and texts compared later.
        std::ofstream out(file, std::ios::binary);
        out << mails[i].File();
    }
}

TEST(Pop3RealServer, MailboxRoundTrip) {
    Settings settings;
    if (!ReadSettings(&settings)) GTEST_SKIP() << "the POP3 server is not running (tests/servers/run.sh)";
    const std::vector<Mail> mails = TestMails();
    // Done before the login, since a POP3 session works on the mailbox as it stood when the
    // session began.
    FillMaildir(settings.maildir, mails);

    int handle = -1;
    ASSERT_EQ(InetPop3Open(settings.host.c_str(), settings.user.c_str(), settings.password.c_str(), &handle),
              InetSuccess);
    int count = -1;
    ASSERT_EQ(InetPop3GetNumMessages(handle, &count), InetSuccess);
    // The loops below use the count as a limit for indexing mails, so a wrong one must stop the
    // test here.
    ASSERT_EQ(count, 3);
    for (int i = 0; i < count; ++i) {
        int size = -1;
        ASSERT_EQ(InetPop3GetMessageSize(handle, i, &size), InetSuccess);
        EXPECT_EQ(size, static_cast<int>(mails[i].File().size())) << i;
    }
    // Index 3 is one past the last message. The 5 shows that a failed size query sets the output
    // to 0.
    int size = 5;
    EXPECT_EQ(InetPop3GetMessageSize(handle, 3, &size), InetErrPop3Server);
    EXPECT_EQ(size, 0);

    for (int i = 0; i < count; ++i) {
        char *header = nullptr, *body = nullptr;
        ASSERT_EQ(InetPop3GetMessage(handle, i, -1, &header, &body), InetSuccess) << i;
        EXPECT_EQ(Take(header), mails[i].header) << i;
        std::string got = Take(body);
        EXPECT_EQ(got.size(), mails[i].body.size()) << i;
        // Compared as a plain truth value, so that a difference does not print megabytes of text.
        EXPECT_TRUE(got == mails[i].body) << i;
    }
    char *header = nullptr, *body = nullptr;
    // Asks for two body lines; a limit of 0 or more becomes a TOP command, while -1 fetches the
    // whole message. The period that starts the second line must come back single.
    ASSERT_EQ(InetPop3GetMessage(handle, 0, 2, &header, &body), InetSuccess);
    EXPECT_EQ(Take(header), mails[0].header);
    EXPECT_EQ(Take(body), "Hello\r\n.a line that starts with a period\r\n");
    ASSERT_EQ(InetPop3GetMessage(handle, 1, 0, nullptr, &body), InetSuccess);
    EXPECT_EQ(Take(body), "");
    EXPECT_EQ(InetPop3GetMessage(handle, 7, -1, &header, &body), InetErrPop3Server);

    char *from = nullptr, *to = nullptr, *cc = nullptr, *subject = nullptr;
    ASSERT_EQ(InetPop3GetMessageInfo(handle, 0, 0, &from, &to, &cc, &subject, &body), InetSuccess);
    EXPECT_EQ(Take(from), "Ann <ann@example.test>");
    // Unfolding removes just the line break; the space that began the continuation line remains
    // between the two addresses.
    EXPECT_EQ(Take(to), "bob@example.test, carl@example.test");
    // A field that is not in the header gives null, which a caller can tell from a field that is
    // present but empty.
    EXPECT_EQ(cc, nullptr);
    EXPECT_EQ(Take(subject), "first");
    EXPECT_EQ(Take(body), "");
    ASSERT_EQ(InetPop3GetMessageInfo(handle, 1, 1, nullptr, nullptr, &cc, nullptr, nullptr), InetSuccess);
    EXPECT_EQ(Take(cc), "dora@example.test");

    // The server only marks the message here, and the QUIT sent by the close carries the deletion
    // out. The next session therefore counts 2.
    ASSERT_EQ(InetPop3DeleteMessage(handle, 2), InetSuccess);
    EXPECT_EQ(InetPop3DeleteMessage(handle, 2), InetErrPop3Server);  // already marked
    ASSERT_EQ(InetPop3Close(handle), InetSuccess);

    auto open = [&](const char *password, int *into) {
        return InetPop3Open(settings.host.c_str(), settings.user.c_str(), password, into);
    };
    ASSERT_EQ(open(settings.password.c_str(), &handle), InetSuccess);
    ASSERT_EQ(InetPop3GetNumMessages(handle, &count), InetSuccess);
    EXPECT_EQ(count, 2);  // gone after QUIT
    // A mark in a session whose connection breaks before QUIT does not last; the close still ends it.
    ASSERT_EQ(InetPop3DeleteMessage(handle, 0), InetSuccess);
    // Closes the socket behind the library's back, through its own connection table, so that QUIT
    // cannot reach the server.
    sock::closesocket(Pop3ConnectionTable[handle].channel.link.socket);
    EXPECT_EQ(InetPop3Close(handle), InetErrSocket);
    EXPECT_EQ(InetPop3Close(handle), InetErrInvalidParameter);

    ASSERT_EQ(open(settings.password.c_str(), &handle), InetSuccess);
    ASSERT_EQ(InetPop3GetNumMessages(handle, &count), InetSuccess);
    // Still 2: the mark on message 0 was dropped with the broken session, and its header can be
    // read below.
    EXPECT_EQ(count, 2);
    ASSERT_EQ(InetPop3GetMessage(handle, 0, 0, &header, nullptr), InetSuccess);
    EXPECT_EQ(Take(header), mails[0].header);
    ASSERT_EQ(InetPop3Close(handle), InetSuccess);

    // Last: the server makes every later login from this address wait after a refused one.
    int other = -1;
    EXPECT_EQ(open("wrong", &other), InetErrPop3Server);
    EXPECT_EQ(other, -1);
}

}  // namespace
