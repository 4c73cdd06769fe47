// The extension opens over IPv6 against the real servers (tests/servers/run.sh): vsftpd on ::1 in
// passive (EPSV) and active (EPRT) mode moving a file byte for byte, the family option, the host
// forms, dovecot on ::1, and InetTelnetOpenEx against busybox's telnetd on both families. Skipped
// when the servers are not running.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ftp_support.h"
#include "inetcall.h"
#include "support.h"

namespace {

// The control lines the library sent, as its trace hands them over.
struct SentLines {
    std::vector<std::string> lines;
    static void Take(void *context, int direction, const char *line, size_t length) {
        if (direction == 0) static_cast<SentLines *>(context)->lines.emplace_back(line, length);
    }
    bool Has(const std::string &start) const {
        for (const std::string &line : lines)
            if (line.compare(0, start.size(), start) == 0) return true;
        return false;
    }
};

class Ipv6Ftp : public ::testing::Test {
protected:
    void SetUp() override {
        if (Env("INETCALL_FTP6_PORT").empty()) GTEST_SKIP() << "vsftpd on ::1 is not running (tests/servers/run.sh)";
        user_ = Env("INETCALL_FTP_USER");
        password_ = Env("INETCALL_FTP_PASSWORD");
        home_ = Env("INETCALL_FTP_HOME");
        port_ = std::atoi(Env("INETCALL_FTP6_PORT").c_str());
    }
    InetOptions Options(int family = 0, SentLines *sent = nullptr) const {
        InetOptions options{};
        options.size = sizeof options;
        options.timeoutMs = 10000;
        options.family = family;
        if (sent) {
            options.trace = SentLines::Take;
            options.traceContext = sent;
        }
        return options;
    }
    std::string Bracketed() const { return "[::1]:" + std::to_string(port_); }

    std::string user_, password_, home_;
    int port_ = 0;
};

TEST_F(Ipv6Ftp, FilesMoveByteForByteInPassiveAndActiveMode) {
    const std::string content = ftptest::Pattern(3000000);
    const struct {
        int passive;
        const char *verb;  // the data connection's command on an IPv6 control connection
    } modes[] = {{1, "EPSV"}, {0, "EPRT |2|::1|"}};
    for (const auto &mode : modes) {
        SentLines sent;
        InetOptions options = Options(0, &sent);
        int handle = InetFTPOpen(Bracketed().c_str(), user_.c_str(), password_.c_str(), &options);
        ASSERT_GE(handle, 0) << Detail();
        ASSERT_EQ(InetFTPSetPassiveMode(handle, mode.passive), InetSuccess);
        std::string local = ftptest::LocalFile("ipv6-sent.bin", &content);
        std::string back = ftptest::LocalFile("ipv6-back.bin");
        EXPECT_EQ(InetFTPSendFile(handle, local.c_str(), "ipv6.bin", 2), InetSuccess) << mode.verb << ": " << Detail();
        std::string stored;
        EXPECT_TRUE(kit::ReadFile(kit::NativePath(home_ + "/ipv6.bin"), &stored));
        EXPECT_TRUE(stored == content) << mode.verb << ": the server holds " << stored.size() << " bytes";
        EXPECT_EQ(InetFTPRetrieveFile(handle, back.c_str(), "ipv6.bin", 2), InetSuccess) << mode.verb << ": " << Detail();
        std::string got;
        EXPECT_TRUE(kit::ReadFile(back, &got));
        EXPECT_TRUE(got == content) << mode.verb << ": " << got.size() << " bytes back";
        EXPECT_EQ(InetFTPDelete(handle, "ipv6.bin"), InetSuccess);
        EXPECT_EQ(InetFTPClose(handle), InetSuccess);
        EXPECT_TRUE(sent.Has(mode.verb)) << mode.verb;
        EXPECT_FALSE(sent.Has("PASV")) << mode.verb;
        EXPECT_FALSE(sent.Has("PORT")) << mode.verb;
        kit::RemoveFile(local);
        kit::RemoveFile(back);
    }
}

TEST_F(Ipv6Ftp, HostFormsAndTheFamilyOption) {
    const std::string port = std::to_string(port_);
    const struct {
        std::string host;
        int optionsPort;
        int family;
    } reached[] = {
        {Bracketed(), 0, 0},
        {"[::1]", port_, 0},
        {"::1", port_, 6},
        // A name with both addresses: only ::1 serves this port, so family 6 goes straight there and
        // family 0 gets there whichever address comes first.
        {"inetcall-dual.test:" + port, 0, 6},
        {"inetcall-dual.test:" + port, 0, 0},
    };
    for (const auto &c : reached) {
        InetOptions options = Options(c.family);
        options.port = c.optionsPort;
        int handle = InetFTPOpen(c.host.c_str(), user_.c_str(), password_.c_str(), &options);
        ASSERT_GE(handle, 0) << c.host << " family " << c.family << ": " << Detail();
        char directory[1024];
        EXPECT_EQ(InetFTPGetDir(handle, directory, sizeof directory), InetSuccess);
        EXPECT_EQ(std::string(directory), home_);
        EXPECT_EQ(InetFTPClose(handle), InetSuccess);
    }

    // IPv4 only: the IPv6 literal is refused before any connection, and of the name only its IPv4
    // address is tried, where nothing listens on this port.
    InetOptions v4 = Options(4);
    EXPECT_EQ(InetFTPOpen(Bracketed().c_str(), user_.c_str(), password_.c_str(), &v4), InetErrFtpConnect);
    EXPECT_NE(Detail().find("::1 is an IPv6 address, and the options ask for IPv4 only"), std::string::npos)
        << Detail();
    std::string dual = "inetcall-dual.test:" + port;
    EXPECT_EQ(InetFTPOpen(dual.c_str(), user_.c_str(), password_.c_str(), &v4), InetErrFtpConnect);
    EXPECT_NE(Detail().find("127.0.0.1: connection refused"), std::string::npos) << Detail();
    EXPECT_EQ(Detail().find("::1"), std::string::npos) << Detail();
}

TEST(Ipv6Pop3, AMailboxOverIpv6) {
    const std::string host6 = Env("INETCALL_POP3_HOST6");
    if (host6.empty()) GTEST_SKIP() << "dovecot on ::1 is not running (tests/servers/run.sh)";
    InetOptions options{};
    options.size = sizeof options;
    options.timeoutMs = 10000;
    options.family = 6;
    const std::string server = "[" + host6 + "]:" + Env("INETCALL_POP3_PORT");
    int handle = -1;
    ASSERT_EQ(InetPop3OpenEx(server.c_str(), Env("INETCALL_POP3_USER").c_str(), Env("INETCALL_POP3_PASSWORD").c_str(),
                             &options, &handle),
              InetSuccess)
        << Detail();
    int count = -1;
    EXPECT_EQ(InetPop3GetNumMessages(handle, &count), InetSuccess);
    EXPECT_GE(count, 0);
    EXPECT_EQ(InetPop3Close(handle), InetSuccess);
    // The same server's IPv4 address with IPv6 only asked for is refused before any connection.
    const std::string v4 = Env("INETCALL_POP3_HOST");
    EXPECT_EQ(InetPop3OpenEx(v4.c_str(), "u", "p", &options, &handle), InetErrHostNotFound);
    EXPECT_NE(Detail().find("IPv4 address, and the options ask for IPv6 only"), std::string::npos) << Detail();
}

TEST(TelnetOpenEx, TheServersGreetingOverEitherFamily) {
    const std::string host = Env("INETCALL_TELNET_HOST"), host6 = Env("INETCALL_TELNET_HOST6");
    if (host.empty() || host6.empty()) GTEST_SKIP() << "no Telnet server (run under tests/servers/run.sh)";
    const int port = std::atoi(Env("INETCALL_TELNET_PORT").c_str());
    const struct {
        std::string host;
        int optionsPort, family;
    } cases[] = {
        {host, port, 4},                                  // the port from the options
        {"[" + host6 + "]:" + std::to_string(port), 0, 0},  // from the host text
        {host6, port, 6},
        {"inetcall-dual.test:" + std::to_string(port), 0, 6},
    };
    for (const auto &c : cases) {
        InetOptions options{};
        options.size = sizeof options;
        options.port = c.optionsPort;
        options.timeoutMs = 5000;
        options.family = c.family;
        int handle = InetTelnetOpenEx(c.host.c_str(), &options);
        ASSERT_GE(handle, 0) << c.host << ": " << Detail();
        char text[4096];
        EXPECT_EQ(InetTelnetReadUntil(handle, text, sizeof text, "login: ", 5000), InetSuccess) << c.host;
        EXPECT_NE(std::string(text).find("inetcall test host"), std::string::npos) << c.host << ": " << text;
        EXPECT_EQ(InetTelnetClose(handle), InetSuccess);
    }

    InetOptions options{};
    options.size = sizeof options;
    options.port = port;
    options.timeoutMs = 5000;
    options.family = 4;
    // TLS is no Telnet mode; IPv6 only finds no address of an IPv4 literal.
    InetOptions tls = options;
    tls.tls = InetTlsExplicit;
    EXPECT_EQ(InetTelnetOpenEx(host.c_str(), &tls), InetErrNotSupported);
    InetOptions v6 = options;
    v6.family = 6;
    EXPECT_EQ(InetTelnetOpenEx(host.c_str(), &v6), InetErrTelnetConnect);
    EXPECT_NE(Detail().find("IPv4 address, and the options ask for IPv6 only"), std::string::npos) << Detail();
}

}  // namespace
