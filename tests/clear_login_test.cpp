// The one rule of the extension opens that send a password: without TLS only to a loopback
// address (127.0.0.0/8, ::1, ::ffff:127.0.0.0/8), unless InetTlsAllowClearLogin is set. The rule
// by itself, then InetFTPOpen, InetPop3OpenEx and InetSendMailEx against scripted servers on the
// test network's addresses that are no loopback ones (192.0.2.10 and 2001:db8::10 on the
// namespace's own device, tests/run-in-netns.sh).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/detail.h"
#include "core/options.h"
#include "inetcall.h"
#include "kit/server.h"
#include "kit/host.h"
#include "kit/socket.h"
#include "net/address.h"
#include "support.h"

namespace {

using namespace std::chrono_literals;

// The scripts below spell this password out again, in two PASS lines and inside the AUTH PLAIN
// line, so a change here has to be made in all three.
constexpr char kPassword[] = "s3cret";

// Calls the rule directly on resolved addresses, with no server and no connection.
TEST(LoginTransport, OnlyToLoopbackWithoutTlsUnlessTheCallerAllowsIt) {
    constexpr int kAllow = InetTlsAllowClearLogin;
    const struct {
        const char *address;
        int tls, flags;
        int result;
    } cases[] = {
        {"127.0.0.1", InetTlsNone, 0, InetSuccess},
        {"127.0.0.10", InetTlsNone, 0, InetSuccess},
        {"127.255.255.254", InetTlsNone, 0, InetSuccess},
        {"::1", InetTlsNone, 0, InetSuccess},
        {"::ffff:127.0.0.1", InetTlsNone, 0, InetSuccess},
        {"::ffff:127.1.2.3", InetTlsNone, 0, InetSuccess},
        {"10.0.0.1", InetTlsNone, 0, InetErrInvalidParameter},
        {"128.0.0.1", InetTlsNone, 0, InetErrInvalidParameter},
        {"126.255.255.255", InetTlsNone, 0, InetErrInvalidParameter},
        {"0.0.0.0", InetTlsNone, 0, InetErrInvalidParameter},
        {"192.0.2.10", InetTlsNone, 0, InetErrInvalidParameter},
        {"::", InetTlsNone, 0, InetErrInvalidParameter},
        {"::2", InetTlsNone, 0, InetErrInvalidParameter},
        {"::127.0.0.1", InetTlsNone, 0, InetErrInvalidParameter},  // IPv4-compatible: no loopback
        {"::ffff:10.0.0.1", InetTlsNone, 0, InetErrInvalidParameter},
        {"::ffff:128.0.0.1", InetTlsNone, 0, InetErrInvalidParameter},
        {"2001:db8::10", InetTlsNone, 0, InetErrInvalidParameter},
        {"fe80::1", InetTlsNone, 0, InetErrInvalidParameter},
        {"10.0.0.1", InetTlsNone, kAllow, InetSuccess},
        {"2001:db8::10", InetTlsNone, kAllow | InetTlsNoVerifyUnsafe, InetSuccess},
        {"10.0.0.1", InetTlsNone, InetTlsNoVerifyUnsafe | InetTlsClearData, InetErrInvalidParameter},
        {"10.0.0.1", InetTlsExplicit, 0, InetSuccess},
        {"2001:db8::10", InetTlsImplicit, 0, InetSuccess},
    };
    for (const auto &c : cases) {
        std::vector<NetAddress> addresses;
        ASSERT_EQ(ResolveAddresses(c.address, 21, 0, &addresses), InetSuccess) << c.address;
        ConnectOptions options;
        options.tls = c.tls;
        options.tlsFlags = c.flags;
        // Clears what an earlier row left, so that the flag's name found below can only come from
        // this check.
        ClearErrorDetail();
        EXPECT_EQ(CheckLoginTransport(options, c.address, addresses), c.result) << c.address << " " << c.tls;
        if (c.result != InetSuccess) {
            EXPECT_NE(Detail().find("InetTlsAllowClearLogin"), std::string::npos) << Detail();
        }
        // An open without a login is not held to the rule.
        EXPECT_EQ(ResolveForLogin(c.address, 21, options, false, &addresses), InetSuccess) << c.address;
    }
    // One address off loopback among loopback ones is enough to refuse: it may be the one that answers.
    std::vector<NetAddress> two, off;
    ASSERT_EQ(ResolveAddresses("127.0.0.1", 21, 0, &two), InetSuccess);
    ASSERT_EQ(ResolveAddresses("10.0.0.1", 21, 0, &off), InetSuccess);
    // The loopback address stays first in the list, so a rule that looked at the first entry alone
    // would pass it and fail this test.
    two.push_back(off[0]);
    EXPECT_EQ(CheckLoginTransport(ConnectOptions{}, "two", two), InetErrInvalidParameter);
    // The detail has to give both the host as the caller named it and the address that caused the
    // refusal.
    EXPECT_NE(Detail().find("two (10.0.0.1, not a loopback address)"), std::string::npos) << Detail();
}

// One extension open with a password: its scripted login, and the call on host.
struct Opener {
    const char *name;
    // A function, so that each server gets a fresh list of steps.
    std::vector<kit::Step> (*script)();
    // The call's result, 0 for an open session (closed again, its QUIT in the script).
    int (*open)(const std::string &host, const InetOptions &options);
};

// The script runs on to QUIT because FtpOpen closes the session it opened; without those steps
// Finish() could not confirm a complete exchange.
std::vector<kit::Step> FtpLogin() {
    return {kit::Send("220 ready\r\n"), kit::ExpectLine("USER u"),  kit::Send("331 password\r\n"),
            kit::ExpectLine("PASS s3cret"), kit::Send("230 in\r\n"), kit::ExpectLine("QUIT"),
            kit::Send("221 bye\r\n")};
}

// A negative value is the open's error and is passed on. Otherwise the result of the close is
// returned, so a failed QUIT counts as a failure too.
int FtpOpen(const std::string &host, const InetOptions &options) {
    int handle = InetFTPOpen(host.c_str(), "u", kPassword, &options);
    if (handle < 0) return handle;
    return InetFTPClose(handle);
}

std::vector<kit::Step> Pop3Login() {
    return {kit::Send("+OK ready\r\n"), kit::ExpectLine("USER u"), kit::Send("+OK\r\n"),
            kit::ExpectLine("PASS s3cret"), kit::Send("+OK in\r\n"), kit::ExpectLine("QUIT"),
            kit::Send("+OK bye\r\n")};
}

// Here the result and the handle are separate: a nonzero result means no session to close.
int Pop3Open(const std::string &host, const InetOptions &options) {
    int handle = -1;
    if (int result = InetPop3OpenEx(host.c_str(), "u", kPassword, &options, &handle)) return result;
    return InetPop3Close(handle);
}

// InetSendMailEx leaves no session open, so the login can only be seen as part of a whole mail.
// The name after EHLO is not fixed, so only the start of that line is compared, and the message is
// read up to its closing dot line without comparing its text.
std::vector<kit::Step> SmtpLogin() {
    return {kit::Send("220 ready\r\n"),
            kit::ExpectLineStart("EHLO "),
            kit::Send("250-hello\r\n250 AUTH PLAIN\r\n"),
            kit::ExpectLine("AUTH PLAIN AHUAczNjcmV0"),  // "\0u\0s3cret"
            kit::Send("235 in\r\n"),
            kit::ExpectLine("MAIL FROM:<ann@inetcall.test>"),
            kit::Send("250 ok\r\n"),
            kit::ExpectLine("RCPT TO:<bob@inetcall.test>"),
            kit::Send("250 ok\r\n"),
            kit::ExpectLine("DATA"),
            kit::Send("354 go on\r\n"),
            kit::ReadThrough("\r\n.\r\n"),
            kit::Send("250 queued\r\n"),
            kit::ExpectLine("QUIT"),
            kit::Send("221 bye\r\n")};
}

// The sender and recipient must match the MAIL FROM and RCPT TO lines in SmtpLogin.
int SmtpSend(const std::string &host, const InetOptions &options) {
    InetMail mail{};
    mail.size = sizeof mail;
    mail.server = host.c_str();
    mail.sender = "ann@inetcall.test";
    mail.recipients = "bob@inetcall.test";
    mail.subject = "s";
    mail.body = "b";
    mail.user = "u";
    mail.password = kPassword;
    return InetSendMailEx(&mail, &options);
}

const Opener kOpeners[] = {{"InetFTPOpen", FtpLogin, FtpOpen},
                           {"InetPop3OpenEx", Pop3Login, Pop3Open},
                           {"InetSendMailEx", SmtpLogin, SmtpSend}};

// tls stays zero, meaning no TLS, so the flags and the address alone decide whether the login may
// go.
InetOptions Plain(int flags = 0) {
    InetOptions options{};
    options.size = sizeof options;
    options.timeoutMs = 5000;
    options.tlsFlags = flags;
    return options;
}

std::string WithPort(const std::string &address, uint16_t port) {
    return (address.find(':') != std::string::npos ? "[" + address + "]" : address) + ":" + std::to_string(port);
}

class ClearLogin : public ::testing::Test {
protected:
    // A skip in SetUp keeps the test body from running, so outside the test network the tests are
    // reported as skipped instead of failing on addresses that are not there.
    void SetUp() override {
        if (!InTestNetwork()) GTEST_SKIP() << "needs the test network's addresses (tests/run-in-netns.sh)";
    }
};

TEST_F(ClearLogin, NoPasswordLeavesForAnAddressOffLoopbackWithoutTheFlag) {
    for (const Opener &opener : kOpeners) {
        for (const char *address : {"192.0.2.10", "2001:db8::10"}) {
            const std::string what = std::string(opener.name) + " to " + address;
            // A bare listener is enough, as no connection should come. Port 0 lets the system pick
            // a free port, which LocalPort() then tells.
            kit::Socket listener = kit::Socket::Listen(address, 0);
            ASSERT_TRUE(listener.Valid()) << what;
            EXPECT_EQ(opener.open(WithPort(address, listener.LocalPort()), Plain()), InetErrInvalidParameter) << what;
            EXPECT_NE(Detail().find(std::string(address) + ", not a loopback address"), std::string::npos)
                << what << ": " << Detail();
            EXPECT_NE(Detail().find("nothing was sent"), std::string::npos) << Detail();
            // The refusal's text must not give the password away either.
            EXPECT_EQ(Detail().find(kPassword), std::string::npos) << Detail();
            // A pending connection makes a listening socket readable even if nobody accepts it, so
            // 0 after 100 ms shows that the call never connected.
            EXPECT_EQ(listener.WaitReadable(100ms), 0) << what << ": the call connected";
        }
        // A name with a loopback address and another: the other might answer.
        kit::Socket listener = kit::Socket::Listen("192.0.2.10", 0);
        ASSERT_TRUE(listener.Valid());
        // The listener is on the name's address off loopback, the one that must not be reached,
        // and the detail must name that address rather than the loopback one.
        std::string host = "inetcall-mixed.test:" + std::to_string(listener.LocalPort());
        EXPECT_EQ(opener.open(host, Plain()), InetErrInvalidParameter) << opener.name;
        EXPECT_NE(Detail().find("inetcall-mixed.test (192.0.2.10, not a loopback address)"), std::string::npos)
            << Detail();
        EXPECT_EQ(listener.WaitReadable(100ms), 0) << opener.name << ": the call connected";
    }
}

// The counterpart of the refusals: the same openers and addresses, now against servers that play
// the full login. The loopback rows pass no flag, which shows that they need none.
TEST_F(ClearLogin, TheFlagLetsTheLoginGoAndLoopbackNeedsNone) {
    const struct {
        const char *listen;   // the scripted server's address
        const char *address;  // the one the call names
        int flags;
    } cases[] = {
        {"192.0.2.10", "192.0.2.10", InetTlsAllowClearLogin},
        {"2001:db8::10", "2001:db8::10", InetTlsAllowClearLogin},
        {"127.0.0.1", "127.0.0.1", 0},
        {"::1", "::1", 0},
    };
    for (const Opener &opener : kOpeners) {
        for (const auto &c : cases) {
            const std::string what = std::string(opener.name) + " to " + c.address;
            kit::Options options;
            options.address = c.listen;
            kit::Server server(opener.script(), options);
            EXPECT_EQ(opener.open(WithPort(c.address, server.Port()), Plain(c.flags)), InetSuccess)
                << what << ": " << Detail();
            // Success from the call is not enough: the script must also have run to its end, so
            // the server did receive the expected login and the QUIT.
            EXPECT_TRUE(server.Finish()) << what;
        }
    }
}

// ::ffff:127.0.0.1 names the IPv4 loopback address in IPv6 form: the rule lets the password go.
// (Both targets' IPv6 sockets take no IPv4-mapped peer, as Windows' do by default: the connect
// itself then fails, with its own error.)
TEST_F(ClearLogin, AnIpv4MappedLoopbackAddressIsLoopback) {
    for (const Opener &opener : kOpeners) {
        kit::Socket listener = kit::Socket::Listen("127.0.0.1", 0);
        ASSERT_TRUE(listener.Valid());
        int result = opener.open(WithPort("::ffff:127.0.0.1", listener.LocalPort()), Plain());
        // The result is left open because the connect may fail in its own way, and the listener
        // sends no greeting in any case. What is ruled out is the refusal, by its code here and by
        // the flag's name in the detail below.
        EXPECT_NE(result, InetErrInvalidParameter) << opener.name << ": " << Detail();
        EXPECT_EQ(Detail().find("InetTlsAllowClearLogin"), std::string::npos) << opener.name << ": " << Detail();
    }
}

}  // namespace
