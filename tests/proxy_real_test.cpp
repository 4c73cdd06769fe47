// Every connection through real proxies (tests/servers/proxy.sh: microsocks for SOCKS5 with and
// without a login, tinyproxy for HTTP CONNECT with Basic authentication) to the real servers at
// the address that only the proxies may reach: FTP both ways in passive mode, FTPS, POP3S and a
// Telnet script. Skipped when the proxies or the servers are not running.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ftp_support.h"
#include "inetcall.h"
#include "kit/host.h"
#include "support.h"

namespace {

struct Way {
    const char *what;
    std::string url;
};

class ProxyReal : public ::testing::Test {
protected:
    void SetUp() override {
        if (Env("INETCALL_PROXY_HOST").empty()) GTEST_SKIP() << "INETCALL_PROXY_HOST is not set (tests/servers/run.sh sets it)";
        hidden_ = Env("INETCALL_PROXY_HIDDEN");
        const std::string proxy = Env("INETCALL_PROXY_HOST");
        const std::string login = Env("INETCALL_PROXY_USER") + ":" + Env("INETCALL_PROXY_PASSWORD") + "@";
        ways_ = {
            {"socks5", "socks5://" + proxy + ":" + Env("INETCALL_PROXY_SOCKS_PORT")},
            {"socks5h with a login", "socks5h://" + login + proxy + ":" + Env("INETCALL_PROXY_SOCKS_LOGIN_PORT")},
            {"http with a login", "http://" + login + proxy + ":" + Env("INETCALL_PROXY_HTTP_PORT")},
        };
    }

    static InetOptions Through(const std::string &url, int port) {
        InetOptions options{};
        options.size = sizeof options;
        options.timeoutMs = 10000;
        options.port = port;
        options.proxy = url.c_str();
        return options;
    }

    std::string hidden_;
    std::vector<Way> ways_;
};

TEST_F(ProxyReal, TheServersAreOutOfDirectReach) {
    if (Env("INETCALL_FTP_HOST").empty()) GTEST_SKIP() << "no FTP server";
    InetOptions options{};
    options.size = sizeof options;
    options.timeoutMs = 300;
    options.port = std::atoi(Env("INETCALL_FTP_PORT").c_str());
    EXPECT_EQ(InetFTPOpen(hidden_.c_str(), Env("INETCALL_FTP_USER").c_str(), Env("INETCALL_FTP_PASSWORD").c_str(),
                          &options),
              InetErrFtpConnect);
}

TEST_F(ProxyReal, FtpBothWaysInPassiveModeThroughEveryProxy) {
    if (Env("INETCALL_FTP_HOST").empty()) GTEST_SKIP() << "no FTP server";
    const std::string content = std::string(300000, 'x') + "the end\r\n";
    const std::string local = ftptest::LocalFile("proxy-up.bin", &content), back = ftptest::LocalFile("proxy-down.bin");
    for (const Way &way : ways_) {
        SCOPED_TRACE(way.what);
        InetOptions options = Through(way.url, std::atoi(Env("INETCALL_FTP_PORT").c_str()));
        int handle = InetFTPOpen(hidden_.c_str(), Env("INETCALL_FTP_USER").c_str(),
                                 Env("INETCALL_FTP_PASSWORD").c_str(), &options);
        ASSERT_GE(handle, 0) << Detail();
        const std::string name = std::string("proxied-") + way.what[0] + way.what[6] + ".bin";
        EXPECT_EQ(InetFTPSendFile(handle, local.c_str(), name.c_str(), 2), InetSuccess) << Detail();
        EXPECT_EQ(InetFTPRetrieveFile(handle, back.c_str(), name.c_str(), 2), InetSuccess) << Detail();
        std::string onServer, got;
        EXPECT_TRUE(kit::ReadFile(kit::NativePath(Env("INETCALL_FTP_HOME") + "/" + name), &onServer));
        EXPECT_TRUE(kit::ReadFile(back, &got));
        EXPECT_TRUE(onServer == content && got == content) << onServer.size() << " " << got.size();
        EXPECT_EQ(InetFTPDelete(handle, name.c_str()), InetSuccess);
        EXPECT_EQ(InetFTPClose(handle), InetSuccess);
    }
}

TEST_F(ProxyReal, FtpsInsideTheTunnelIsCheckedAgainstTheServersName) {
    if (Env("INETCALL_FTPS_PORT").empty()) GTEST_SKIP() << "no FTPS server";
    const std::string ca = Env("INETCALL_TLS_CA");
    // Schannel under wine cannot resume a session: there the server that does not ask for it.
    const int port = std::atoi(Env(kit::UnderWine() ? "INETCALL_FTPS_NOREUSE_PORT" : "INETCALL_FTPS_PORT").c_str());
    for (const Way &way : ways_) {
        SCOPED_TRACE(way.what);
        InetOptions options = Through(way.url, port);
        options.tls = InetTlsExplicit;
        options.caFile = ca.c_str();
        options.serverName = "localhost";  // the certificate's name: neither the proxy's nor the address dialled
        int handle = InetFTPOpen(hidden_.c_str(), Env("INETCALL_FTP_USER").c_str(),
                                 Env("INETCALL_FTP_PASSWORD").c_str(), &options);
        ASSERT_GE(handle, 0) << Detail();
        char **names = nullptr;
        int count = -1;
        EXPECT_EQ(InetFTPGetDirList(handle, &names, &count), InetSuccess) << Detail();
        EXPECT_GE(count, 0);
        ftptest::TakeNames(names, count);
        EXPECT_EQ(InetFTPClose(handle), InetSuccess);
        // A name the certificate does not carry fails the handshake, through the proxy as straight.
        options.serverName = "proxy.test";
        EXPECT_EQ(InetFTPOpen(hidden_.c_str(), Env("INETCALL_FTP_USER").c_str(), Env("INETCALL_FTP_PASSWORD").c_str(),
                              &options),
                  InetErrCertNameMismatch);
    }
}

TEST_F(ProxyReal, Pop3sThroughEveryProxy) {
    if (Env("INETCALL_POP3S_PORT").empty()) GTEST_SKIP() << "no POP3 server";
    const std::string ca = Env("INETCALL_TLS_CA");
    for (const Way &way : ways_) {
        SCOPED_TRACE(way.what);
        InetOptions options = Through(way.url, std::atoi(Env("INETCALL_POP3S_PORT").c_str()));
        options.tls = InetTlsImplicit;
        options.caFile = ca.c_str();
        options.serverName = "localhost";
        int handle = -1;
        ASSERT_EQ(InetPop3OpenEx(hidden_.c_str(), Env("INETCALL_POP3_USER").c_str(),
                                 Env("INETCALL_POP3_PASSWORD").c_str(), &options, &handle),
                  InetSuccess)
            << Detail();
        int count = -1;
        EXPECT_EQ(InetPop3GetNumMessages(handle, &count), InetSuccess) << Detail();
        EXPECT_GE(count, 0);
        EXPECT_EQ(InetPop3Close(handle), InetSuccess);
    }
}

TEST_F(ProxyReal, ATelnetScriptThroughEveryProxy) {
    if (Env("INETCALL_TELNET_HOST").empty()) GTEST_SKIP() << "no Telnet server";
    const std::string user = Env("INETCALL_TELNET_USER"), password = Env("INETCALL_TELNET_PASSWORD");
    const std::string prompt = Env("INETCALL_TELNET_PROMPT");
    for (const Way &way : ways_) {
        SCOPED_TRACE(way.what);
        InetOptions options = Through(way.url, std::atoi(Env("INETCALL_TELNET_PORT").c_str()));
        int handle = InetTelnetOpenEx(hidden_.c_str(), &options);
        ASSERT_GE(handle, 0) << Detail();
        const char *script[] = {"login: ", user.c_str(), "Password: ", password.c_str(), prompt.c_str(), "echo through",
                                "through\r\n", nullptr};
        char transcript[2048];
        EXPECT_EQ(InetTelnetRunScript(handle, script, "\r\n", 4, transcript, sizeof transcript, 5000), InetSuccess)
            << Detail() << transcript;
        EXPECT_NE(std::string(transcript).find("Welcome, " + user), std::string::npos) << transcript;
        EXPECT_EQ(InetTelnetClose(handle), InetSuccess);
    }
}

}  // namespace

namespace {

TEST_F(ProxyReal, AMailThroughStartTlsWithALoginThroughEveryProxy) {
    if (Env("INETCALL_SUBMIT_HOST").empty()) GTEST_SKIP() << "no submission server";
    const std::string ca = Env("INETCALL_TLS_CA");
    const std::string user = Env("INETCALL_SUBMIT_USER"), password = Env("INETCALL_SUBMIT_PASSWORD");
    const std::string server = hidden_ + ":" + Env("INETCALL_SUBMIT_PORT");
    for (const Way &way : ways_) {
        SCOPED_TRACE(way.what);
        InetMail mail{};
        mail.size = sizeof mail;
        mail.server = server.c_str();
        mail.sender = "sender@inetcall.test";
        mail.recipients = "proxied@inetcall.test";
        mail.subject = way.what;
        mail.body = "through the proxy";
        mail.user = user.c_str();
        mail.password = password.c_str();
        InetOptions options = Through(way.url, 0);
        options.tls = InetTlsExplicit;
        options.caFile = ca.c_str();
        options.serverName = "localhost";
        EXPECT_EQ(InetSendMailEx(&mail, &options), InetSuccess) << Detail();
    }
    // Every mail arrived, each with its subject.
    std::string all;
    for (const auto &entry : std::filesystem::directory_iterator(kit::NativePath(Env("INETCALL_SUBMIT_MAILDIR") + "/new"))) {
        std::string text;
        if (kit::ReadFile(entry.path().string(), &text)) all += text;
    }
    for (const Way &way : ways_) EXPECT_NE(all.find(std::string("Subject: ") + way.what), std::string::npos) << way.what;
}

}  // namespace
