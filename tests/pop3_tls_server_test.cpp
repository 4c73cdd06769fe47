// InetPop3OpenEx against the real servers (tests/servers): a message over STLS and over TLS from the
// first byte, each bad certificate with its code, a server without STLS, a handshake that never
// ends, the unsafe flag, servers of old TLS versions, and the server's own record that nothing
// secret crossed in plain text or below TLS 1.2.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "inetcall.h"
#include "pop3_support.h"
#include "tls/tls.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;
using pop3test::Take;

// SetUp fills the strings by position, so their order here has to match the order of its Env
// calls; two swapped names would still compile. A port of 0 stands for one that was not given.
struct Servers {
    std::string host, plainHost, user, password, maildir, rawlog, ca, otherCa, peer, peerLog;
    int port = 0, tlsPort = 0, otherCaPort = 0, expired = 0, wrongName = 0, stall = 0, good = 0, tls11 = 0, tls10 = 0,
        names = 0;
};

class Pop3Tls : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp, and googletest then leaves out the test body, so the
        // tests below can rely on s_ having passed the checks here.
        if (!TlsAvailable()) GTEST_SKIP() << "no TLS provider in this build";
        s_ = {Env("INETCALL_POP3_HOST"), Env("INETCALL_POP3_PLAIN_HOST"), Env("INETCALL_POP3_USER"),
              Env("INETCALL_POP3_PASSWORD"), Env("INETCALL_POP3_MAILDIR"), Env("INETCALL_POP3_RAWLOG"),
              Env("INETCALL_TLS_CA"), Env("INETCALL_TLS_OTHER_CA"), Env("INETCALL_TLS_PEER_HOST"),
              Env("INETCALL_TLS_PEER_LOG")};
        // atoi gives 0 for an empty string or text that is no number, which is the value the check
        // below looks for.
        s_.port = std::atoi(Env("INETCALL_POP3_PORT").c_str());
        s_.tlsPort = std::atoi(Env("INETCALL_POP3S_PORT").c_str());
        s_.otherCaPort = std::atoi(Env("INETCALL_TLS_PEER_OTHERCA").c_str());
        s_.expired = std::atoi(Env("INETCALL_TLS_PEER_EXPIRED").c_str());
        s_.wrongName = std::atoi(Env("INETCALL_TLS_PEER_WRONGNAME").c_str());
        s_.stall = std::atoi(Env("INETCALL_TLS_PEER_STALL").c_str());
        s_.good = std::atoi(Env("INETCALL_TLS_PEER_GOOD").c_str());
        s_.tls11 = std::atoi(Env("INETCALL_TLS_PEER_TLS11").c_str());
        s_.tls10 = std::atoi(Env("INETCALL_TLS_PEER_TLS10").c_str());
        s_.names = std::atoi(Env("INETCALL_TLS_PEER_NAMES").c_str());
        if (s_.host.empty() || s_.rawlog.empty() || s_.ca.empty() || s_.peer.empty() || s_.stall == 0 ||
            s_.tls10 == 0 || s_.names == 0 || s_.peerLog.empty())
            GTEST_SKIP() << "the POP3 and TLS servers are not running (tests/servers/run.sh)";
    }

    // The result borrows the characters of *ca, so that string has to live, unchanged, until the
    // call that takes the options is over; the tests pass members of s_ or a local of their own.
    // Fields not set here start zeroed by the braces, and a test sets port, serverName or tlsFlags
    // after this call when it needs them.
    InetOptions Options(int tls, const std::string *ca) const {
        InetOptions options{};
        options.size = sizeof options;
        options.tls = tls;
        options.caFile = ca ? ca->c_str() : nullptr;
        // A limit of 20 seconds, long enough for real logins; the test of the stalled handshake
        // replaces it with a short one.
        options.timeoutMs = 20000;
        return options;
    }

    // What the server kept of the connections made since the last call: the pre-login rawlog's
    // bytes, all files together.
    std::string NewRawlog() {
        std::string all;
        for (const auto &entry : fs::directory_iterator(s_.rawlog)) {
            std::string name = entry.path().string();
            // A file is read once, when it is first seen, and bytes added to it later are not
            // returned. Call this when the connection in question is over, not while it is still
            // open.
            if (seen_.count(name)) continue;
            seen_.insert(name);
            // Binary mode keeps the bytes as the server wrote them. The directory gives its files
            // in no fixed order, so callers may search the joined text but not rely on which
            // connection comes first in it.
            std::ifstream in(entry.path(), std::ios::binary);
            std::ostringstream text;
            text << in.rdbuf();
            all += text.str();
        }
        return all;
    }

    Servers s_;
    // Googletest builds a new fixture for each test, so this set starts empty and the first
    // NewRawlog of a test also returns what earlier tests left. That is why tests call it once and
    // drop the result before they connect.
    std::set<std::string> seen_;
};

TEST_F(Pop3Tls, AMessageArrivesByteForByteOverStlsAndOverImplicitTls) {
    // No line end here: the "\r\n\r\n" written between header and body closes the last header line
    // and adds the empty one. Those are the 4 bytes in the size expected below.
    std::string header = "From: ann@example.test\r\nSubject: over TLS";
    std::string body;
    for (int i = 0; body.size() < 2 * 1024 * 1024; ++i)
        body += (i % 500 == 0 ? "." : "") + std::string("line ") + std::to_string(i) + " of a secured message\r\n";
    // The mailbox is emptied first, so that the count of 1 and the index 0 below can mean no other
    // message.
    for (const char *sub : {"new", "cur", "tmp"})
        for (const auto &entry : fs::directory_iterator(fs::path(s_.maildir) / sub)) fs::remove(entry.path());
    // The stream is a temporary, closed at the end of this statement, so the whole message is on
    // disk before the first login. Binary mode keeps each "\r\n" as it is.
    std::ofstream(fs::path(s_.maildir) / "new" / "1000000000.tls.test", std::ios::binary) << header << "\r\n\r\n"
                                                                                          << body;
    NewRawlog();
    const struct {
        const char *what;
        int tls;
        const char *serverName;  // null: the address itself, which the certificate names too
    } modes[] = {
        {"STLS", InetTlsExplicit, nullptr},
        {"STLS, checked by name", InetTlsExplicit, "localhost"},
        {"TLS from the first byte (995)", InetTlsImplicit, nullptr},
    };
    // Each mode reads the same message and expects a count of 1, so a read and a close must leave
    // it in the mailbox.
    for (const auto &mode : modes) {
        InetOptions options = Options(mode.tls, &s_.ca);
        options.serverName = mode.serverName;
        int handle = -1;
        ASSERT_EQ(InetPop3OpenEx(s_.host.c_str(), s_.user.c_str(), s_.password.c_str(), &options, &handle),
                  InetSuccess)
            << mode.what << ": " << Detail();
        int count = 0, size = 0;
        EXPECT_EQ(InetPop3GetNumMessages(handle, &count), InetSuccess) << mode.what;
        EXPECT_EQ(count, 1) << mode.what;
        EXPECT_EQ(InetPop3GetMessageSize(handle, 0, &size), InetSuccess) << mode.what;
        EXPECT_EQ(size, static_cast<int>(header.size() + 4 + body.size())) << mode.what;
        char *gotHeader = nullptr, *gotBody = nullptr;
        ASSERT_EQ(InetPop3GetMessage(handle, 0, -1, &gotHeader, &gotBody), InetSuccess) << mode.what;
        EXPECT_EQ(Take(gotHeader), header) << mode.what;
        // Compared inside EXPECT_TRUE, since EXPECT_EQ would print both 2 MiB texts on a mismatch.
        EXPECT_TRUE(Take(gotBody) == body) << mode.what;
        EXPECT_EQ(InetPop3Close(handle), InetSuccess) << mode.what << ": " << Detail();
        // The server's record of what came before the login: STLS at most, never the login.
        std::string before = NewRawlog();
        EXPECT_EQ(before.find("USER"), std::string::npos) << mode.what;
        EXPECT_EQ(before.find(s_.password), std::string::npos) << mode.what;
        // With implicit TLS there is no plain-text phase in which STLS could be sent, so its
        // presence is asked for in the explicit modes alone.
        if (mode.tls == InetTlsExplicit) {
            EXPECT_NE(before.find("STLS"), std::string::npos) << mode.what;
        }
    }
}

TEST_F(Pop3Tls, BadCertificatesAreRefusedWithTheirCodes) {
    const struct {
        const char *what;
        std::string host;
        int port;
        // The first three cases keep the right CA and change the server's certificate; the last
        // keeps the good server and changes the CA.
        const std::string *ca;
        int result;
    } cases[] = {
        {"signed by another CA", s_.peer, s_.otherCaPort, &s_.ca, InetErrCertUntrusted},
        {"expired", s_.peer, s_.expired, &s_.ca, InetErrCertExpired},
        {"for another name", s_.peer, s_.wrongName, &s_.ca, InetErrCertNameMismatch},
        {"the server's CA not trusted", s_.host, s_.tlsPort, &s_.otherCa, InetErrCertUntrusted},
    };
    NewRawlog();
    for (const auto &c : cases) {
        InetOptions options = Options(InetTlsImplicit, c.ca);
        options.port = c.port;
        int handle = -1;
        EXPECT_EQ(InetPop3OpenEx(c.host.c_str(), s_.user.c_str(), s_.password.c_str(), &options, &handle), c.result)
            << c.what << ": " << Detail();
        // A refused open must leave the caller with -1, the value set before the call, so that no
        // handle seems to need closing.
        EXPECT_EQ(handle, -1) << c.what;
        EXPECT_NE(Detail(), "") << c.what;
    }
    // The same over STLS: refused after STLS, before the login.
    InetOptions options = Options(InetTlsExplicit, &s_.otherCa);
    int handle = -1;
    EXPECT_EQ(InetPop3OpenEx(s_.host.c_str(), s_.user.c_str(), s_.password.c_str(), &options, &handle),
              InetErrCertUntrusted)
        << Detail();
    // This covers the implicit attempt on the same host in the table as well as the STLS one, so
    // neither may have shown the login.
    std::string before = NewRawlog();
    EXPECT_NE(before.find("STLS"), std::string::npos);
    EXPECT_EQ(before.find("USER"), std::string::npos);
    EXPECT_EQ(before.find(s_.password), std::string::npos);

    // A named local, because the options keep a pointer to its characters until the call below.
    const std::string missing = "/nonexistent/ca.pem";
    options = Options(InetTlsImplicit, &missing);
    EXPECT_EQ(InetPop3OpenEx(s_.host.c_str(), s_.user.c_str(), s_.password.c_str(), &options, &handle), InetErrCaFile);
    EXPECT_EQ(handle, -1);
}

// A host written as a number in another form is checked as the address the call connects to:
// 0177.0.0.10 is 127.0.0.10 to the resolver (octal), never 177.0.0.10.
TEST_F(Pop3Tls, ANumericHostIsCheckedAsTheAddressItConnectsTo) {
    unsigned a[4];
    // Catches text after the fourth number: a plain IPv4 address gives 4 conversions, one with a
    // trailing character gives 5 and a host name gives 0, so anything but 4 skips the test.
    char end;
    for (const std::string *host : {&s_.host, &s_.peer})
        if (std::sscanf(host->c_str(), "%u.%u.%u.%u%c", &a[0], &a[1], &a[2], &a[3], &end) != 4)
            GTEST_SKIP() << "the servers are not on IPv4 addresses";
    // The first part in octal; the whole address as one number.
    auto octal = [](const std::string &host) {
        unsigned p[4];
        std::sscanf(host.c_str(), "%u.%u.%u.%u", &p[0], &p[1], &p[2], &p[3]);
        char text[32];
        std::snprintf(text, sizeof text, "0%o.%u.%u.%u", p[0], p[1], p[2], p[3]);
        return std::string(text);
    };
    const std::string number = std::to_string(uint32_t(a[0]) << 24 | a[1] << 16 | a[2] << 8 | a[3]);
    const struct {
        const char *what;
        std::string host;
        int port;
        int result;
    } cases[] = {
        {"the server's address in octal", octal(s_.host), s_.tlsPort, InetSuccess},
        {"the server's address as one number", number, s_.tlsPort, InetSuccess},
        // The certificate names 177.0.0.10, the decimal look-alike, and not the address.
        {"an octal address whose look-alike the certificate names", octal(s_.peer), s_.names, InetErrCertNameMismatch},
    };
    for (const auto &c : cases) {
        InetOptions options = Options(InetTlsImplicit, &s_.ca);
        options.port = c.port;
        int handle = -1;
        EXPECT_EQ(InetPop3OpenEx(c.host.c_str(), s_.user.c_str(), s_.password.c_str(), &options, &handle), c.result)
            << c.what << " (" << c.host << "): " << Detail();
        // Tests the handle and not the expected result, so a connection that opens against
        // expectation is closed too.
        if (handle >= 0) {
            EXPECT_EQ(InetPop3Close(handle), InetSuccess) << c.what;
        }
    }
}

TEST_F(Pop3Tls, TheUnsafeFlagAcceptsABadCertificate) {
    // The TLS peer greets like a POP3 server and echoes each line, which the login takes as accepted.
    for (int port : {s_.otherCaPort, s_.wrongName, s_.expired}) {
        // The same CA and the same three ports as in the test of bad certificates, so the flag is
        // what turns the refusals into success.
        InetOptions options = Options(InetTlsImplicit, &s_.ca);
        options.port = port;
        options.tlsFlags = InetTlsNoVerifyUnsafe;
        int handle = -1;
        ASSERT_EQ(InetPop3OpenEx(s_.peer.c_str(), "u", "p", &options, &handle), InetSuccess)
            << port << ": " << Detail();
        EXPECT_EQ(InetPop3Close(handle), InetSuccess) << port;
    }
}

// A refused STLS has to end the call; going on in plain text would put the user name and password
// in the raw log.
TEST_F(Pop3Tls, AServerWithoutTlsIsNeverLoggedInto) {
    NewRawlog();
    InetOptions options = Options(InetTlsExplicit, &s_.ca);
    int handle = -1;
    EXPECT_EQ(InetPop3OpenEx(s_.plainHost.c_str(), s_.user.c_str(), s_.password.c_str(), &options, &handle),
              InetErrTlsNotOffered)
        << Detail();
    // The detail has to name the command and carry the server's own refusal.
    EXPECT_NE(Detail().find("STLS: -ERR"), std::string::npos) << Detail();
    // TLS from the first byte on its plain port: the greeting comes where the handshake should.
    options = Options(InetTlsImplicit, &s_.ca);
    options.port = s_.port;
    EXPECT_EQ(InetPop3OpenEx(s_.plainHost.c_str(), s_.user.c_str(), s_.password.c_str(), &options, &handle),
              InetErrTlsHandshake)
        << Detail();
    EXPECT_EQ(handle, -1);
    // Covers both attempts. The STLS looked for next comes from the first, as the second starts
    // with a TLS handshake.
    std::string before = NewRawlog();
    EXPECT_NE(before.find("STLS"), std::string::npos);
    EXPECT_EQ(before.find("USER"), std::string::npos);
    EXPECT_EQ(before.find(s_.password), std::string::npos);
}

TEST_F(Pop3Tls, AHandshakeThatNeverEndsEndsAtTheTimeOut) {
    InetOptions options = Options(InetTlsImplicit, &s_.ca);
    options.port = s_.stall;
    options.timeoutMs = 300;
    int handle = -1;
    EXPECT_EQ(InetPop3OpenEx(s_.peer.c_str(), "u", "p", &options, &handle), InetErrTimeout) << Detail();
    // Finding the limit set here in the text shows that it ended the wait, not the 20 seconds from
    // Options.
    EXPECT_NE(Detail().find("300 ms"), std::string::npos) << Detail();
    EXPECT_EQ(handle, -1);
}

TEST_F(Pop3Tls, AServerOfAnOldTlsVersionGetsNoLogin) {
    // The TLS peer writes every line it receives to its log: a password of this run's own shows
    // whether the login reached it. The good peer takes the login, as the control of the check.
    const std::string password =
        "old-tls-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    // Reads the whole log anew on each call, since every login to the peer adds to it.
    auto peerLog = [&] {
        std::ifstream in(s_.peerLog, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    };
    const struct {
        const char *what;
        int port;
        int result;
        // Null for the good peer, whose branch leaves the loop body before this is searched for;
        // std::string::find must not be given null.
        const char *version;
    } cases[] = {
        {"TLS 1.1", s_.tls11, InetErrTlsHandshake, "TLS 1.1"},
        {"TLS 1.0", s_.tls10, InetErrTlsHandshake, "TLS 1.0"},
        {"TLS 1.2 and 1.3", s_.good, InetSuccess, nullptr},
    };
    for (const auto &c : cases) {
        // The second pass turns off certificate checks, which must not also let an older TLS
        // version through.
        for (int flags : {0, int(InetTlsNoVerifyUnsafe)}) {
            // The plain name is the start of the "-unverified" one, so the pass with flags 0 has
            // to come first: searched for later, "user-TLS 1.1" would also match a line for
            // "user-TLS 1.1-unverified".
            const std::string user = std::string("user-") + c.what + (flags ? "-unverified" : "");
            InetOptions options = Options(InetTlsImplicit, &s_.ca);
            options.port = c.port;
            options.serverName = "localhost";
            options.tlsFlags = flags;
            int handle = -1;
            EXPECT_EQ(InetPop3OpenEx(s_.peer.c_str(), user.c_str(), password.c_str(), &options, &handle), c.result)
                << c.what << ": " << Detail();
            if (c.result == InetSuccess) {
                EXPECT_EQ(InetPop3Close(handle), InetSuccess) << c.what;
                EXPECT_NE(peerLog().find("line USER " + user), std::string::npos) << c.what;
                EXPECT_NE(peerLog().find("line PASS " + password), std::string::npos) << c.what;
                continue;
            }
            EXPECT_EQ(handle, -1) << c.what;
            // Either wording will do: one that names the old version, or one saying that the
            // server takes none of those offered.
            EXPECT_TRUE(Detail().find(c.version) != std::string::npos ||
                        Detail().find("the server takes none of the versions offered (TLS 1.2") != std::string::npos)
                << c.what << ": " << Detail();
            EXPECT_EQ(peerLog().find("line USER " + user), std::string::npos) << c.what;
        }
    }
    // Twice: the two logins to the good peer.
    const std::string log = peerLog(), pass = "line PASS " + password;
    // Of the six attempts, the four on old versions must add nothing. This also catches a password
    // sent without the USER line searched for above.
    size_t count = 0;
    for (size_t at = log.find(pass); at != std::string::npos; at = log.find(pass, at + 1)) ++count;
    EXPECT_EQ(count, 2u);
}

TEST_F(Pop3Tls, ARefusedLoginOverTls) {
    InetOptions options = Options(InetTlsExplicit, &s_.ca);
    int handle = -1;
    EXPECT_EQ(InetPop3OpenEx(s_.host.c_str(), s_.user.c_str(), "wrong", &options, &handle), InetErrAuthRefused)
        << Detail();
    // The detail shows which command was refused but with the password masked; the next check
    // makes sure that its text appears nowhere else in the message.
    EXPECT_NE(Detail().find("PASS ****: -ERR"), std::string::npos) << Detail();
    EXPECT_EQ(Detail().find("wrong"), std::string::npos) << Detail();
    EXPECT_EQ(handle, -1);
}

}  // namespace
