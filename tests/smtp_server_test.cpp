// InetSendMail against a real server (tests/servers/smtp.sh): a mail with two recipients, a text
// part and attachments of 0 bytes, 1 byte and 10 MB is delivered once to each recipient, and every
// delivered copy is read back with Python's email package (tests/fixtures/mail_check.py).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "inetcall.h"
#include "kit/host.h"
#include "smtp_support.h"

namespace {

namespace fs = std::filesystem;

struct Settings {
    std::string host, domain, maildir, files, python;
};

bool ReadSettings(Settings *settings) {
    const char *names[] = {"INETCALL_SMTP_HOST", "INETCALL_SMTP_DOMAIN", "INETCALL_SMTP_MAILDIR", "INETCALL_SMTP_FILES",
                           "INETCALL_SMTP_PYTHON"};
    std::string values[5];
    for (size_t i = 0; i < 5; ++i) {
        const char *value = std::getenv(names[i]);
        if (!value) return false;
        values[i] = value;
    }
    *settings = {values[0], values[1], values[2], values[3], values[4]};
    return true;
}

// The delivered files in the maildir's new/, waiting (bounded) until there are count of them.
std::vector<std::string> WaitForDeliveries(const std::string &maildir, size_t count) {
    std::vector<std::string> files;
    for (int i = 0; i < 300 && files.size() < count; ++i) {
        if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        files.clear();
        for (const auto &entry : fs::directory_iterator(kit::NativePath(maildir + "/new")))
            files.push_back(entry.path().filename().string());
    }
    return files;
}

TEST(SmtpRealServer, MailWithAttachmentsArrivesIntact) {
    Settings s;
    if (!ReadSettings(&s)) GTEST_SKIP() << "the SMTP server is not running (tests/servers/run.sh)";
    for (const char *sub : {"/new", "/cur", "/tmp"})
        for (const auto &entry : fs::directory_iterator(kit::NativePath(s.maildir + sub))) fs::remove(entry.path());

    // Files as both sides name them: the library opens the native path, the checker the Unix one.
    struct Attachment {
        std::string file, content;
    };
    const std::vector<Attachment> attachments = {
        {"empty.bin", ""}, {"one.bin", "\xff"}, {"large.bin", mailtest::TestBytes(10 * 1000 * 1000, 9)}};
    std::string list, expected;
    const std::string sender = "sender@" + s.domain, recipients = "first@" + s.domain + ",second@" + s.domain;
    const std::string subject = "Three attachments";
    const std::string body = "Hello,\r\n.a line that starts with a period\nafter a bare LF\r\n.\r\nend";
    ASSERT_TRUE(mailtest::WriteTestFile(kit::NativePath(s.files + "/body.txt"), body));
    expected = "from " + sender + "\nto " + recipients + "\nsubject " + subject + "\nbody " + s.files + "/body.txt\n";
    for (const Attachment &a : attachments) {
        const std::string native = kit::NativePath(s.files + "/" + a.file);
        ASSERT_TRUE(mailtest::WriteTestFile(native, a.content)) << native;
        list += (list.empty() ? "" : ";") + native;
        // The name is what follows the last backslash or slash: the file name on either target.
        expected += "attachment " + a.file + " " + s.files + "/" + a.file + "\n";
    }
    ASSERT_TRUE(mailtest::WriteTestFile(kit::NativePath(s.files + "/expected.txt"), expected));

    ASSERT_EQ(InetSendMail(s.host.c_str(), sender.c_str(), recipients.c_str(), subject.c_str(), body.c_str(),
                           list.c_str()),
              InetSuccess);

    // One copy for each recipient.
    const std::vector<std::string> delivered = WaitForDeliveries(s.maildir, 2);
    ASSERT_EQ(delivered.size(), 2u);
    std::vector<std::string> deliveredTo;
    for (const std::string &name : delivered) {
        const std::string path = s.maildir + "/new/" + name;
        std::string message;
        ASSERT_TRUE(kit::ReadFile(kit::NativePath(path), &message));
        size_t at = message.find("Delivered-To: ");
        ASSERT_NE(at, std::string::npos);
        deliveredTo.push_back(message.substr(at + 14, message.find('\n', at) - at - 14));
        const std::string command =
            kit::NativePath(s.python) + " " INETCALL_TEST_SRCDIR "/fixtures/mail_check.py " + path + " " + s.files +
            "/expected.txt";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
    }
    std::sort(deliveredTo.begin(), deliveredTo.end());
    EXPECT_EQ(deliveredTo, (std::vector<std::string>{"first@" + s.domain, "second@" + s.domain}));
}

}  // namespace
