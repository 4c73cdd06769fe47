// Connections through a proxy: the URL reader, and the handshakes of SOCKS5, SOCKS5h, SOCKS4a and
// HTTP CONNECT against a scripted proxy that, once the tunnel stands, plays the server itself on
// the same connection: replies split at every byte, a bad version byte, refusals of the login and
// of the connection, a 407 then close, a CONNECT answer with a body, a stall after the greeting.
#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "core/detail.h"
#include "ftp/session.h"
#include "inetcall.h"
#include "kit/server.h"
#include "net/proxy.h"
#include "support.h"

namespace {

using namespace std::chrono_literals;
using Steps = std::vector<kit::Step>;

std::string Bytes(std::initializer_list<int> bytes) {
    std::string out;
    for (int b : bytes) out += static_cast<char>(b);
    return out;
}

Steps operator+(Steps a, const Steps &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The greeting of a SOCKS5 client without a login and the proxy's choice of "no login".
const std::string kGreetingNone = Bytes({5, 1, 0});
const std::string kChooseNone = Bytes({5, 0});
// A CONNECT to 127.0.0.1 port 110, and its success with a bound IPv4 address.
const std::string kConnectLoopback110 = Bytes({5, 1, 0, 1, 127, 0, 0, 1, 0, 110});
const std::string kSucceeded = Bytes({5, 0, 0, 1, 10, 0, 0, 9, 0x04, 0x38});

// A POP3 server's login of "u" with "s3cret", then QUIT.
Steps Pop3Login() {
    return {kit::Send("+OK ready\r\n"), kit::ExpectLine("USER u"), kit::Send("+OK\r\n"), kit::ExpectLine("PASS s3cret"),
            kit::Send("+OK in\r\n"), kit::ExpectLine("QUIT"), kit::Send("+OK bye\r\n"), kit::WaitForClose()};
}

struct Traced {
    std::string all;
    static void Take(void *context, int direction, const char *line, size_t length) {
        auto *self = static_cast<Traced *>(context);
        self->all += std::to_string(direction) + " " + std::string(line, length) + "\n";
    }
};

// proxy is not copied: it must outlive the options.
InetOptions Through(const char *proxy, Traced *trace = nullptr, int timeoutMs = 5000) {
    InetOptions options{};
    options.size = sizeof options;
    options.timeoutMs = timeoutMs;
    options.proxy = proxy;
    if (trace) {
        options.trace = &Traced::Take;
        options.traceContext = trace;
    }
    return options;
}

std::string Socks5Url(const kit::Server &proxy, const char *scheme = "socks5", const char *login = "") {
    return std::string(scheme) + "://" + login + "127.0.0.1:" + std::to_string(proxy.Port());
}

// A POP3 open of "u" through the proxy: its result; the session is closed when it opened.
int Pop3Through(const std::string &server, const InetOptions &options) {
    int handle = -1;
    int result = InetPop3OpenEx(server.c_str(), "u", "s3cret", &options, &handle);
    if (result == InetSuccess) {
        EXPECT_EQ(InetPop3Close(handle), InetSuccess);
    }
    return result;
}

TEST(ProxyUrl, ReadsEveryKindWithItsDefaultPortAndTheLogin) {
    const struct {
        const char *url;
        ProxyKind kind;
        const char *host;
        int port;
        const char *user;
        const char *password;  // null: none
    } rows[] = {
        {"socks5://proxy.example", ProxyKind::Socks5, "proxy.example", 1080, "", nullptr},
        {"SOCKS5H://proxy.example:9050/", ProxyKind::Socks5h, "proxy.example", 9050, "", nullptr},
        {"socks4a://ident@10.0.0.1", ProxyKind::Socks4a, "10.0.0.1", 1080, "ident", nullptr},
        {"http://proxy.example", ProxyKind::Http, "proxy.example", 3128, "", nullptr},
        {"http://anna:pa%3As%40s@[2001:db8::7]:8080", ProxyKind::Http, "2001:db8::7", 8080, "anna", "pa:s@s"},
        {"socks5://anna:@[::1]", ProxyKind::Socks5, "::1", 1080, "anna", ""},
        {"socks5://a%20b:p@w@proxy.example", ProxyKind::Socks5, "proxy.example", 1080, "a b", "p@w"},  // the last @
    };
    for (const auto &row : rows) {
        Proxy proxy;
        ASSERT_EQ(ReadProxy(row.url, &proxy), InetSuccess) << row.url << ": " << Detail();
        EXPECT_EQ(proxy.kind, row.kind) << row.url;
        EXPECT_EQ(proxy.host, row.host) << row.url;
        EXPECT_EQ(proxy.port, row.port) << row.url;
        EXPECT_EQ(proxy.user, row.user) << row.url;
        ASSERT_EQ(proxy.password != nullptr, row.password != nullptr) << row.url;
        if (row.password) {
            EXPECT_EQ(std::string(proxy.password->view()), row.password) << row.url;
        }
    }
    Proxy none;
    EXPECT_EQ(ReadProxy(nullptr, &none), InetSuccess);
    EXPECT_EQ(ReadProxy("", &none), InetSuccess);
    EXPECT_FALSE(none);
}

TEST(ProxyUrl, RefusesWhatItCannotReadAndNeverShowsThePassword) {
    const struct {
        const char *url;
        int result;
    } rows[] = {
        {"proxy.example:1080", InetErrInvalidParameter},        // no scheme
        {"ftp://proxy.example", InetErrInvalidParameter},       // not a proxy kind
        {"https://proxy.example", InetErrNotSupported},         // a TLS proxy
        {"socks5://", InetErrInvalidParameter},                 // no host
        {"socks5://proxy.example:0", InetErrInvalidParameter},  // port 0
        {"socks5://proxy.example:65536", InetErrInvalidParameter},
        {"socks5://proxy.example:1080/path", InetErrInvalidParameter},
        {"socks5://[::1", InetErrInvalidParameter},
        {"socks5://2001:db8::1", InetErrInvalidParameter},  // an IPv6 address without brackets
        {"socks5://[127.0.0.1]", InetErrInvalidParameter},  // brackets around no IPv6 address
        {"socks5://[127.0.0.1]:7699", InetErrInvalidParameter},
        {"socks5://[proxy.example]", InetErrInvalidParameter},
        {"http://u:hunter2%zz@proxy.example", InetErrInvalidParameter},
        {"http://u:hunter2%00@proxy.example", InetErrInvalidParameter},  // an encoded NUL
        {"http://u:hunter2@proxy example", InetErrInvalidParameter},
        {"socks4a://u:hunter2@proxy.example", InetErrInvalidParameter},  // SOCKS4a has no password
    };
    for (const auto &row : rows) {
        Proxy proxy;
        EXPECT_EQ(ReadProxy(row.url, &proxy), row.result) << row.url;
        EXPECT_NE(Detail().find("proxy"), std::string::npos) << row.url << ": " << Detail();
        EXPECT_EQ(Detail().find("hunter2"), std::string::npos) << row.url << ": " << Detail();
    }
    // Through an open: refused before anything is connected.
    InetOptions options = Through("gopher://proxy.example");
    int handle = -1;
    EXPECT_EQ(InetPop3OpenEx("127.0.0.1", "u", "s3cret", &options, &handle), InetErrInvalidParameter);
    EXPECT_EQ(handle, -1);
}

TEST(ProxyOptions, ABlockOfTheSecondVersionHasNoProxy) {
    kit::Server server(Pop3Login());  // reached straight, as the block knows no proxy field
    InetOptions options = Through("socks5://127.0.0.1:1");
    options.size = offsetof(InetOptions, proxy);
    options.port = server.Port();
    EXPECT_EQ(Pop3Through("127.0.0.1", options), InetSuccess) << Detail();
    EXPECT_TRUE(server.Finish());
}

TEST(ProxySocks5, LogsInAndTunnelsWithTheCredentialsMaskedInTheTrace) {
    kit::Server proxy(Steps{kit::Expect(Bytes({5, 2, 0, 2})), kit::Send(Bytes({5, 2})),
                            kit::Expect(Bytes({1, 4}) + "anna" + Bytes({7}) + "pa:ss@w"), kit::Send(Bytes({1, 0})),
                            kit::Expect(kConnectLoopback110), kit::Send(kSucceeded)} +
                      Pop3Login());
    Traced trace;
    const std::string url = Socks5Url(proxy, "socks5", "anna:pa%3Ass%40w@");
    InetOptions options = Through(url.c_str(), &trace);
    EXPECT_EQ(Pop3Through("127.0.0.1:110", options), InetSuccess) << Detail();
    EXPECT_TRUE(proxy.Finish());
    EXPECT_NE(trace.all.find("2 proxy: SOCKS5 login as 'anna', password ****"), std::string::npos) << trace.all;
    EXPECT_NE(trace.all.find("2 proxy: SOCKS5 CONNECT 127.0.0.1 port 110"), std::string::npos) << trace.all;
    EXPECT_EQ(trace.all.find("pa:ss"), std::string::npos) << trace.all;
}

TEST(ProxySocks5, RepliesSplitAtEveryByteAndEveryBoundAddressType) {
    const std::string bound[] = {
        kSucceeded,
        Bytes({5, 0, 0, 4, 0x20, 1, 0xd, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 80}),
        Bytes({5, 0, 0, 3, 5}) + "relay" + Bytes({0, 80}),
    };
    for (const std::string &reply : bound) {
        kit::Server proxy(Steps{kit::Expect(kGreetingNone), kit::SendEachByte(kChooseNone),
                                kit::Expect(Bytes({5, 1, 0, 3, 12}) + "mail.example" + Bytes({0, 110})),
                                kit::SendEachByte(reply)} +
                          Pop3Login());
        const std::string url = Socks5Url(proxy, "socks5h");
        InetOptions options = Through(url.c_str());
        options.tlsFlags = InetTlsAllowClearLogin;  // the name is the proxy's to resolve: nothing to check here
        EXPECT_EQ(Pop3Through("mail.example", options), InetSuccess) << Detail();
        EXPECT_TRUE(proxy.Finish());
    }
}

TEST(ProxySocks5, FailuresAreTheProxysInTheirOwnWords) {
    const struct {
        const char *what;
        Steps script;
        int result;
        const char *detail;
    } rows[] = {
        {"a bad version byte", {kit::Expect(kGreetingNone), kit::Send(Bytes({4, 0})), kit::WaitForClose()}, InetErrSocket,
         "not a SOCKS5 answer (version byte 4)"},
        {"no acceptable method",
         {kit::Expect(kGreetingNone), kit::Send(Bytes({5, 0xff})), kit::WaitForClose()},
         InetErrAuthRefused,
         "accepts none of the login methods"},
        {"a login asked for that was not offered",
         {kit::Expect(kGreetingNone), kit::Send(Bytes({5, 2})), kit::WaitForClose()},
         InetErrAuthRefused,
         "accepts none of the login methods"},
        {"the connection refused",
         {kit::Expect(kGreetingNone), kit::Send(kChooseNone), kit::Expect(kConnectLoopback110),
          kit::Send(Bytes({5, 5, 0, 1, 0, 0, 0, 0, 0, 0})), kit::WaitForClose()},
         InetErrSocket,
         "could not connect to 127.0.0.1 port 110: connection refused (SOCKS5 reply 5)"},
        {"not allowed", {kit::Expect(kGreetingNone), kit::Send(kChooseNone), kit::Expect(kConnectLoopback110),
          kit::Send(Bytes({5, 2, 0, 1})), kit::WaitForClose()},
         InetErrSocket, "connection not allowed by ruleset (SOCKS5 reply 2)"},
        {"a close in the reply",
         {kit::Expect(kGreetingNone), kit::Send(kChooseNone), kit::Expect(kConnectLoopback110),
          kit::Send(Bytes({5, 0, 0, 1, 127})), kit::Close()},
         InetErrSocket,
         "the connection ended in the SOCKS5 reply's address"},
        {"an unknown address type",
         {kit::Expect(kGreetingNone), kit::Send(kChooseNone), kit::Expect(kConnectLoopback110),
          kit::Send(Bytes({5, 0, 0, 9})), kit::WaitForClose()},
         InetErrSocket,
         "address type 9"},
    };
    for (const auto &row : rows) {
        kit::Server proxy(row.script);
        const std::string url = Socks5Url(proxy);
        EXPECT_EQ(Pop3Through("127.0.0.1:110", Through(url.c_str())), row.result) << row.what;
        EXPECT_NE(Detail().find(row.detail), std::string::npos) << row.what << ": " << Detail();
        EXPECT_NE(Detail().find("SOCKS5 proxy 127.0.0.1:" + std::to_string(proxy.Port())), std::string::npos)
            << row.what << ": " << Detail();
        EXPECT_TRUE(proxy.Finish()) << row.what;
    }
}

TEST(ProxySocks5, ARefusedLoginIsAuthRefused) {
    kit::Server proxy({kit::Expect(Bytes({5, 2, 0, 2})), kit::Send(Bytes({5, 2})),
                       kit::Expect(Bytes({1, 1}) + "u" + Bytes({1}) + "p"), kit::Send(Bytes({1, 1})),
                       kit::WaitForClose()});
    const std::string url = Socks5Url(proxy, "socks5", "u:p@");
    EXPECT_EQ(Pop3Through("127.0.0.1:110", Through(url.c_str())), InetErrAuthRefused);
    EXPECT_NE(Detail().find("refused the user 'u' and its password (status 1)"), std::string::npos) << Detail();
    EXPECT_TRUE(proxy.Finish());
}

TEST(ProxySocks5, AStallAfterTheGreetingEndsWithTheTimeOut) {
    kit::Latch latch;
    kit::Server proxy({kit::Expect(kGreetingNone), kit::Send(kChooseNone), kit::Expect(kConnectLoopback110),
                       kit::Hold(latch), kit::WaitForClose()});
    const std::string url = Socks5Url(proxy);
    EXPECT_EQ(Pop3Through("127.0.0.1:110", Through(url.c_str(), nullptr, 300)), InetErrTimeout);
    EXPECT_NE(Detail().find("waiting for the reply to the SOCKS5 request: nothing within 300 ms"), std::string::npos) << Detail();
    latch.Release();
    EXPECT_TRUE(proxy.Finish());
}

TEST(ProxySocks5, AnUnreachableProxyIsNamed) {
    const uint16_t port = test::FreeLocalPort();
    const std::string url = "socks5://127.0.0.1:" + std::to_string(port);
    EXPECT_EQ(Pop3Through("127.0.0.1:110", Through(url.c_str())), InetErrSocket);
    EXPECT_NE(Detail().find("SOCKS5 proxy 127.0.0.1:" + std::to_string(port) + " unreachable"), std::string::npos)
        << Detail();
}

TEST(ProxySocks5, AnIPv6ProxyAndAnIPv6Server) {
    kit::Options at;
    at.address = "::1";
    kit::Server proxy(Steps{kit::Expect(kGreetingNone), kit::Send(kChooseNone),
                            kit::Expect(Bytes({5, 1, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 110})),
                            kit::Send(kSucceeded)} +
                          Pop3Login(),
                      at);
    if (!proxy.Port()) GTEST_SKIP() << "no IPv6 loopback";
    const std::string url = "socks5://[::1]:" + std::to_string(proxy.Port());
    EXPECT_EQ(Pop3Through("[::1]:110", Through(url.c_str())), InetSuccess) << Detail();
    EXPECT_TRUE(proxy.Finish());
}

TEST(ProxySocks4a, SendsTheNameAndTellsItsRefusals) {
    const std::string request = Bytes({4, 1, 0, 23, 0, 0, 0, 1}) + "ident" + Bytes({0}) + "host.example" + Bytes({0});
    {
        kit::Server proxy(Steps{kit::Expect(request), kit::SendEachByte(Bytes({0, 0x5a, 0, 0, 0, 0, 0, 0})),
                                kit::Send("login: "), kit::WaitForClose()});
        const std::string url = "socks4a://ident@127.0.0.1:" + std::to_string(proxy.Port());
        InetOptions options = Through(url.c_str());
        int handle = InetTelnetOpenEx("host.example", &options);
        ASSERT_GE(handle, 0) << Detail();
        EXPECT_EQ(InetTelnetClose(handle), InetSuccess);
        EXPECT_TRUE(proxy.Finish());
    }
    kit::Server proxy({kit::Expect(request), kit::Send(Bytes({0, 0x5b, 0, 0, 0, 0, 0, 0})), kit::WaitForClose()});
    const std::string url = "socks4a://ident@127.0.0.1:" + std::to_string(proxy.Port());
    InetOptions options = Through(url.c_str());
    EXPECT_EQ(InetTelnetOpenEx("host.example", &options), InetErrTelnetConnect);
    EXPECT_NE(Detail().find("request rejected or failed (SOCKS4 reply 91)"), std::string::npos) << Detail();
    EXPECT_TRUE(proxy.Finish());
}

TEST(ProxyHttp, ConnectsWithBasicAuthenticationMaskedInTheTrace) {
    // A 200 with a Content-Length: what follows the head is the server's all the same (RFC 9110 9.3.6).
    kit::Server proxy(Steps{kit::ExpectLine("CONNECT mail.example:110 HTTP/1.1"), kit::ExpectLine("Host: mail.example:110"),
                            kit::ExpectLine("Proxy-Authorization: Basic YW5uYTpvcGVuIHNlc2FtZQ=="), kit::ExpectLine(""),
                            kit::SendSplit("HTTP/1.1 200 Connection established\r\nContent-Length: 9\r\n\r\n", {3, 17, 40})} +
                      Pop3Login());
    Traced trace;
    const std::string url = "http://anna:open%20sesame@127.0.0.1:" + std::to_string(proxy.Port());
    InetOptions options = Through(url.c_str(), &trace);
    options.tlsFlags = InetTlsAllowClearLogin;
    EXPECT_EQ(Pop3Through("mail.example:110", options), InetSuccess) << Detail();
    EXPECT_TRUE(proxy.Finish());
    EXPECT_NE(trace.all.find("0 CONNECT mail.example:110 HTTP/1.1\n"), std::string::npos) << trace.all;
    EXPECT_NE(trace.all.find("0 Proxy-Authorization: Basic ****\n"), std::string::npos) << trace.all;
    EXPECT_NE(trace.all.find("1 HTTP/1.1 200 Connection established\n"), std::string::npos) << trace.all;
    EXPECT_EQ(trace.all.find("YW5u"), std::string::npos) << trace.all;
}

TEST(ProxyHttp, RefusalsGiveTheStatusLine) {
    const struct {
        const char *what;
        Steps script;
        int result;
        const char *detail;
    } rows[] = {
        {"407 then close",
         {kit::ReadThrough("\r\n\r\n"), kit::Send("HTTP/1.1 407 Proxy Authentication Required\r\n\r\n"), kit::Close()},
         InetErrAuthRefused,
         "asks for a login: HTTP/1.1 407 Proxy Authentication Required"},
        {"403 with a body",
         {kit::ReadThrough("\r\n\r\n"),
          kit::Send("HTTP/1.1 403 Forbidden\r\nContent-Length: 12\r\n\r\nno, not you\n"), kit::WaitForClose()},
         InetErrSocket,
         "could not connect to the server: HTTP/1.1 403 Forbidden"},
        {"not HTTP", {kit::ReadThrough("\r\n\r\n"), kit::Send("SSH-2.0-x\r\n\r\n"), kit::WaitForClose()}, InetErrSocket,
         "not an HTTP reply to CONNECT: 'SSH-2.0-x'"},
        {"a close in the head", {kit::ReadThrough("\r\n\r\n"), kit::Send("HTTP/1.1 200 OK\r\n"), kit::Close()},
         InetErrSocket, "the connection ended in the reply to CONNECT"},
    };
    for (const auto &row : rows) {
        kit::Server proxy(row.script);
        const std::string url = "http://127.0.0.1:" + std::to_string(proxy.Port());
        EXPECT_EQ(Pop3Through("127.0.0.1:110", Through(url.c_str())), row.result) << row.what;
        EXPECT_NE(Detail().find(row.detail), std::string::npos) << row.what << ": " << Detail();
        EXPECT_NE(Detail().find("HTTP proxy 127.0.0.1:"), std::string::npos) << row.what << ": " << Detail();
        EXPECT_TRUE(proxy.Finish()) << row.what;
    }
}

TEST(ProxyLogin, AClearPasswordGoesOnlyToLoopbackThroughALoopbackProxy) {
    // The name is the proxy's to resolve: this side cannot tell where the password goes.
    InetOptions options = Through("socks5h://127.0.0.1:1");
    int handle = -1;
    EXPECT_EQ(InetPop3OpenEx("mail.example", "u", "s3cret", &options, &handle), InetErrInvalidParameter);
    EXPECT_NE(Detail().find("a name that the SOCKS5h proxy 127.0.0.1:1 resolves"), std::string::npos) << Detail();
    // A proxy that is not on this host carries the password over the network.
    options = Through("socks5://192.0.2.1:1080");
    EXPECT_EQ(InetPop3OpenEx("127.0.0.1", "u", "s3cret", &options, &handle), InetErrInvalidParameter);
    EXPECT_NE(Detail().find("192.0.2.1"), std::string::npos) << Detail();
    EXPECT_EQ(handle, -1);
}

TEST(ProxyFtp, ActiveModeIsRefusedThroughAProxy) {
    kit::Server proxy(Steps{kit::Expect(kGreetingNone), kit::Send(kChooseNone),
                            kit::Expect(Bytes({5, 1, 0, 1, 127, 0, 0, 1, 0, 21})), kit::Send(kSucceeded),
                            kit::Send("220 ready\r\n"), kit::ExpectLine("USER anna"), kit::Send("331 password\r\n"),
                            kit::ExpectLine("PASS secret"), kit::Send("230 in\r\n")} +
                      Steps{kit::ExpectLine("QUIT"), kit::Send("221 bye\r\n"), kit::WaitForClose()});
    const std::string url = Socks5Url(proxy);
    InetOptions options = Through(url.c_str());
    int handle = InetFTPOpen("127.0.0.1", "anna", "secret", &options);
    ASSERT_GE(handle, 0) << Detail();
    EXPECT_EQ(InetFTPSetPassiveMode(handle, 0), InetErrNotSupported);
    EXPECT_NE(Detail().find("active mode (PORT, EPRT) does not go through the SOCKS5 proxy"), std::string::npos) << Detail();
    EXPECT_EQ(InetFTPSetPassiveMode(handle, 1), InetSuccess);
    InetFTPClose(handle);
    EXPECT_TRUE(proxy.Finish());
}

// The session's copy of the proxy holds its password: it goes when the session ends, not when the
// slot is next taken.
TEST(ProxyFtp, TheProxysPasswordGoesWithTheSession) {
    kit::Server proxy(Steps{kit::Expect(Bytes({5, 2, 0, 2})), kit::Send(Bytes({5, 2})),
                            kit::Expect(Bytes({1, 4}) + "anna" + Bytes({2}) + "pw"), kit::Send(Bytes({1, 0})),
                            kit::Expect(Bytes({5, 1, 0, 1, 127, 0, 0, 1, 0, 21})), kit::Send(kSucceeded),
                            kit::Send("220 ready\r\n"), kit::ExpectLine("USER anna"), kit::Send("331 password\r\n"),
                            kit::ExpectLine("PASS secret"), kit::Send("230 in\r\n")} +
                      Steps{kit::ExpectLine("QUIT"), kit::Send("221 bye\r\n"), kit::WaitForClose()});
    const std::string url = Socks5Url(proxy, "socks5", "anna:pw@");
    InetOptions options = Through(url.c_str());
    int handle = InetFTPOpen("127.0.0.1", "anna", "secret", &options);
    ASSERT_GE(handle, 0) << Detail();
    ASSERT_NE(FtpSession(handle).proxy.password, nullptr);
    std::weak_ptr<const SecretText> password = FtpSession(handle).proxy.password;
    InetFTPClose(handle);
    EXPECT_TRUE(proxy.Finish());
    EXPECT_FALSE(FtpSession(handle).proxy);
    EXPECT_TRUE(password.expired()) << "the password's last copy went (and was wiped) with the session";
}

}  // namespace

namespace {

// A host that is neither a name nor an address never reaches a proxy, which could read it as a
// login and another server, or split its request line.
TEST(ProxyHttp, AHostThatIsNoNameNorAddressIsRefusedBeforeAnyConnection) {
    // Nobody listens at the proxy's port: a connection would fail otherwise.
    const std::string port = std::to_string(test::FreeLocalPort());
    for (const char *kind : {"http", "socks5h", "socks4a"}) {
        const std::string url = std::string(kind) + "://127.0.0.1:" + port;
        for (const char *host : {"a@b/c", "user@evil", "a/b", "a?b", "a#b", "a b"}) {
            InetOptions options = Through(url.c_str());
            EXPECT_EQ(InetFTPOpen(host, "anna", "secret", &options), InetErrInvalidParameter) << kind << " " << host;
            EXPECT_NE(Detail().find("neither a host name nor an address"), std::string::npos) << kind << " " << host
                                                                                                << ": " << Detail();
        }
    }
    const std::string http = "http://127.0.0.1:" + port;
    InetOptions options = Through(http.c_str());
    EXPECT_EQ(InetTelnetOpenEx("evil\r\nX-Injected: 1", &options), InetErrInvalidParameter);
    EXPECT_EQ(Detail().find("unreachable"), std::string::npos) << Detail();
}

TEST(ProxySocks5, Socks5hSendsAnAddressLiteralAsAnAddress) {
    kit::Server proxy(Steps{kit::Expect(kGreetingNone), kit::Send(kChooseNone), kit::Expect(kConnectLoopback110),
                            kit::Send(kSucceeded)} +
                      Pop3Login());
    const std::string url = Socks5Url(proxy, "socks5h");
    EXPECT_EQ(Pop3Through("127.0.0.1:110", Through(url.c_str())), InetSuccess) << Detail();
    EXPECT_TRUE(proxy.Finish());
}

}  // namespace
