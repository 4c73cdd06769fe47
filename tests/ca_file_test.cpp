// The CA file is checked before an open connects: a file that is missing, unreadable, empty or
// without a certificate ends every extension open that asks for TLS with InetErrCaFile, the path
// and the reason in the detail, and no connection made (against the scripted server).
#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "inetcall.h"
#include "kit/server.h"
#include "support.h"
#include "tls/tls.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

namespace fs = std::filesystem;

// One row per protocol. The call gives InetSuccess or the library's error code whatever form the
// protocol's own open has, so one loop can compare all three, and the greeting is what that
// protocol's client waits for first.
struct Open {
    const char *what;
    const char *greeting;
    std::function<int(uint16_t port, const InetOptions &options)> call;
};

// The port travels inside the options here, so they are copied before it is set; the FTP and SMTP
// helpers put it in the host text instead. A session that did open is closed again, which sends
// the QUIT that the last script in the test expects.
int Pop3(uint16_t port, const InetOptions &options) {
    InetOptions o = options;
    o.port = port;
    int handle = -1;
    int result = InetPop3OpenEx("127.0.0.1", "anna", "secret", &o, &handle);
    if (result == InetSuccess) InetPop3Close(handle);
    return result;
}

// InetFTPOpen returns the handle or a negative error in one int, and 0 is a valid handle, so each
// handle from 0 up is turned into InetSuccess.
int Ftp(uint16_t port, const InetOptions &options) {
    std::string host = "127.0.0.1:" + std::to_string(port);
    int handle = InetFTPOpen(host.c_str(), "anna", "secret", &options);
    if (handle >= 0) InetFTPClose(handle);
    return handle >= 0 ? InetSuccess : handle;
}

int Smtp(uint16_t port, const InetOptions &options) {
    std::string server = "127.0.0.1:" + std::to_string(port);
    InetMail mail{};
    // The stated size stops just before cc, so the structure is passed as one that ends there.
    mail.size = offsetof(InetMail, cc);
    mail.server = server.c_str();
    mail.sender = "s@inetcall.test";
    mail.recipients = "r@inetcall.test";
    mail.subject = "Greetings";
    mail.body = "Hello";
    mail.user = "anna";
    mail.password = "secret";
    return InetSendMailEx(&mail, &options);
}

TEST(CaFile, IsCheckedBeforeAnOpenConnects) {
    if (!TlsAvailable()) GTEST_SKIP() << "no TLS provider in this build";
    const fs::path folder = fs::path(test::BinaryPath("ca-file-test"));
    fs::create_directories(folder);
    const std::string empty = (folder / "empty.pem").string();
    std::ofstream(empty, std::ios::binary).close();
    // This source file doubles as the text file: it is readable and not empty, so only the search
    // for a certificate can turn it down.
    const std::string text = std::string(INETCALL_TEST_SRCDIR) + "/ca_file_test.cpp";
    const std::string missing = (folder / "missing" / "ca.pem").string();
    const std::string directory = folder.string();
    // One byte over the cap of a CA file.
    const std::string huge = (folder / "huge.pem").string();
    {
        std::ofstream out(huge, std::ios::binary);
        // 16 blocks of 1,048,576 bytes make 16,777,216, exactly 16 MiB, and the single byte after
        // them goes over. The inner scope closes the stream, so the whole file is on disk before
        // an open reads it.
        const std::string block(1 << 20, 'x');
        for (int i = 0; i < 16; ++i) out << block;
        out << 'x';
    }
#ifndef _WIN32
    // A FIFO without a writer: an open that waited for one would never return.
    const std::string fifo = (folder / "fifo.pem").string();
    // mkfifo fails when the name exists, so the folder's removal at the end also clears the way
    // for a later run in the same place.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
#endif
    const struct {
        const char *what;
        const std::string *path;
        const char *reason;  // null: the system's words, whatever they are on this system
    } files[] = {
        {"a missing file", &missing, "No such file or directory"},
        {"a folder", &directory, nullptr},
        {"an empty file", &empty, "the file is empty"},
        {"a file without a certificate", &text, "holds no readable certificate"},
        {"a file over 16 MiB", &huge, "larger than 16 MiB"},
#ifndef _WIN32
        {"a FIFO", &fifo, "not a regular file"},
#endif
    };
    const Open opens[] = {
        {"POP3", "+OK ready\r\n", Pop3},
        {"FTP", "220 ready\r\n", Ftp},
        {"SMTP", "220 ready\r\n", Smtp},
    };
    for (const Open &open : opens) {
        for (int mode : {InetTlsExplicit, InetTlsImplicit}) {
            // Switching verification off must not skip the file check, so each file is tried both
            // ways.
            for (int flags : {0, int(InetTlsNoVerifyUnsafe)}) {
                for (const auto &file : files) {
                    const std::string what = std::string(open.what) + (mode == InetTlsExplicit ? " explicit" : " implicit") +
                                             (flags ? " unverified, " : ", ") + file.what;
                    kit::Options quick;
                    quick.stepLimit = std::chrono::milliseconds(200);
                    // The script greets and then takes in whatever comes, so bytes from a client
                    // that connected would show up in Received().
                    kit::Server server({kit::Send(open.greeting), kit::ReadToEnd()}, quick);
                    InetOptions options{};
                    options.size = sizeof options;
                    options.tls = mode;
                    options.tlsFlags = flags;
                    options.caFile = file.path->c_str();
                    options.serverName = "localhost";
                    options.timeoutMs = 5000;
                    EXPECT_EQ(open.call(server.Port(), options), InetErrCaFile) << what << ": " << Detail();
                    const std::string detail = Detail();
                    const std::string head = "CA file " + *file.path + ": ";
                    // rfind from position 0 can match only at the start, which makes this a test
                    // for the prefix.
                    EXPECT_EQ(detail.rfind(head, 0), 0u) << what << ": " << detail;
                    // Something must follow the prefix, which also covers the folder row, where no
                    // wording is given.
                    EXPECT_GT(detail.size(), head.size()) << what << ": " << detail;
                    if (file.reason) {
                        EXPECT_NE(detail.find(file.reason), std::string::npos) << what << ": " << detail;
                    }
                    EXPECT_EQ(server.Received(), "") << what;
                }
            }
        }
    }
    // Without TLS the file is not read at all.
    kit::Server server({kit::Send("+OK ready\r\n"), kit::ExpectLine("USER anna"), kit::Send("+OK\r\n"),
                        kit::ExpectLine("PASS secret"), kit::Send("+OK\r\n"), kit::ExpectLine("QUIT"),
                        kit::Send("+OK\r\n")});
    InetOptions options{};
    options.size = sizeof options;
    // The same missing path that failed above must now do no harm, as tls stays zero. The password
    // may go in clear text because the server is on 127.0.0.1.
    options.caFile = missing.c_str();
    EXPECT_EQ(Pop3(server.Port(), options), InetSuccess) << Detail();
    EXPECT_TRUE(server.Finish());
    fs::remove_all(folder);
}

}  // namespace
