// The TLS stream and the Link over it, against the TLS peer of tests/servers: verification and its
// refusals, the reply reader over TLS, the ends of a stream, a large read, TLS 1.2, the refusal of
// older versions and of a renegotiation, the server name sent, resumption.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "core/detail.h"
#include "inetcall.h"
#include "kit/server.h"
#include "net/connection.h"
#include "net/link.h"
#include "platform/platform.h"
#include "socket/wsock.h"
#include "tls/tls.h"

namespace {

// Bounds a wait and not a whole test: ReadToEnd and the large read start the clock again after
// each piece that arrives, while ReadLine gives one such span to a whole line.
constexpr int kTimeoutMs = 10000;

// The DLL runs under wine, whose Schannel has no TLS 1.3 and cannot resume a session.
bool UnderWine() {
    // Wine's ntdll exports wine_get_version and that of Windows does not. Where no ntdll is
    // loaded, as on Linux, the answer is false as well.
    platform::Module ntdll = platform::FindLoadedModule("ntdll.dll");
    return ntdll && platform::FindFunction(ntdll, "wine_get_version");
}

// The provider is Schannel (the DLL, on Windows or under wine), not OpenSSL.
bool Schannel() { return platform::FindLoadedModule("ntdll.dll") != nullptr; }

struct PeerSettings {
    std::string host, ca, otherCa;
    // Zero stands for a port that is not set, and ReadPeerSettings refuses it. A test that runs
    // can therefore count on every one of these being filled in.
    uint16_t good = 0, otherCaPort = 0, expired = 0, wrongName = 0, stall = 0, tls12 = 0, tls11 = 0, tls10 = 0,
             noSan = 0, renegotiate = 0, names = 0, clientAuth = 0;
};

// All or nothing: the chain stops at the first variable that is missing, and SetUp then skips the
// test. Settings read before that point stay filled in, so the struct is of use only after true.
bool ReadPeerSettings(PeerSettings *peer) {
    auto text = [](const char *name, std::string *out) {
        const char *value = std::getenv(name);
        // A variable that is set but empty counts as missing.
        if (!value || !*value) return false;
        *out = value;
        return true;
    };
    auto port = [&](const char *name, uint16_t *out) {
        std::string value;
        if (!text(name, &value)) return false;
        *out = static_cast<uint16_t>(std::atoi(value.c_str()));
        // std::atoi gives 0 for text without a number, so a value such as "none" is refused here
        // and no test tries to connect to port 0.
        return *out != 0;
    };
    return text("INETCALL_TLS_PEER_HOST", &peer->host) && text("INETCALL_TLS_CA", &peer->ca) &&
           text("INETCALL_TLS_OTHER_CA", &peer->otherCa) && port("INETCALL_TLS_PEER_GOOD", &peer->good) &&
           port("INETCALL_TLS_PEER_OTHERCA", &peer->otherCaPort) && port("INETCALL_TLS_PEER_EXPIRED", &peer->expired) &&
           port("INETCALL_TLS_PEER_WRONGNAME", &peer->wrongName) && port("INETCALL_TLS_PEER_STALL", &peer->stall) &&
           port("INETCALL_TLS_PEER_TLS12", &peer->tls12) && port("INETCALL_TLS_PEER_TLS11", &peer->tls11) &&
           port("INETCALL_TLS_PEER_TLS10", &peer->tls10) && port("INETCALL_TLS_PEER_NOSAN", &peer->noSan) &&
           port("INETCALL_TLS_PEER_RENEGOTIATE", &peer->renegotiate) && port("INETCALL_TLS_PEER_NAMES", &peer->names) &&
           port("INETCALL_TLS_PEER_CLIENTAUTH", &peer->clientAuth);
}

// Tests ask for links through Open or OpenGreeted and get pointers into links_. The fixture keeps
// ownership, so a test neither closes nor deletes them, and may leave early through an ASSERT
// without leaking a socket.
class Tls : public ::testing::Test {
protected:
    // A skip in SetUp keeps the test body from running, but TearDown still runs, then over an
    // empty links_.
    void SetUp() override {
        if (!TlsAvailable()) GTEST_SKIP() << "no TLS provider in this build";
        if (!ReadPeerSettings(&peer_)) GTEST_SKIP() << "the TLS peer is not running (tests/servers/run.sh)";
    }
    void TearDown() override {
        // Links whose handshake failed are in the list too, since their sockets were connected.
        // This runs before the OnTestEnd listener of tests/test_main.cpp, which would fail the
        // test for a socket still open.
        for (Link &link : links_) LinkClose(link);
    }

    // The settings borrow both strings: caFile points into peer_, which lives as long as the
    // fixture, and serverName has to stay valid until the handshake is over. The verify flag keeps
    // its default, which is to verify.
    TlsSettings Verified(const char *serverName = "localhost") const {
        TlsSettings settings;
        settings.caFile = peer_.ca.c_str();
        settings.serverName = serverName;
        return settings;
    }

    // Connects to the peer's port and runs the handshake: its result, the link in *link (closed
    // at the end of the test).
    int Open(uint16_t port, const TlsSettings &settings, Link **link, int timeoutMs = kTimeoutMs) {
        // The link joins the list before anything can fail, so TearDown closes it whatever happens
        // next. Growing a deque at its end leaves the earlier elements in place, so pointers
        // handed out before stay valid.
        links_.emplace_back();
        *link = &links_.back();
        // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void.
        // After a failed connection the handshake is still tried, and its result goes to the
        // caller.
        EXPECT_EQ(ConnectToServer(peer_.host.c_str(), port, 0, &(*link)->socket), InetSuccess);
        return LinkStartTls(**link, settings, timeoutMs);
    }

    // Opens a verified link and reads the peer's greeting.
    Link *OpenGreeted(uint16_t port, const TlsSettings &settings) {
        // The pointer returned is never null, even after a failed handshake. Callers have to look
        // at link->tls before they use the stream, which is why nearly all of them begin with an
        // ASSERT on it.
        Link *link = nullptr;
        EXPECT_EQ(Open(port, settings, &link), InetSuccess) << ErrorDetail();
        // After a failed handshake there is no greeting to read, and trying would only add a
        // second, misleading failure to the one already reported.
        if (link->tls) {
            EXPECT_EQ(ReadLine(*link), "+OK tls peer\r\n");
        }
        return link;
    }

    // One line through LinkRecv and LinkWait: peek, then take up to the line feed.
    static std::string ReadLine(const Link &link) {
        // Problems are reported in the text itself: a marker such as <end> or <timeout> follows
        // whatever had arrived. A comparison with the expected line then fails and shows both how
        // far the reading came and why it stopped.
        std::string line;
        uint32_t start = TickNow();
        while (line.empty() || line.back() != '\n') {
            char buffer[256];
            // Peeking leaves the bytes in the stream, so the length of the line can be found
            // before anything is taken. Taking a full buffer at once could swallow the beginning
            // of the next line.
            int n = LinkRecv(link, buffer, sizeof buffer, true);
            if (n == 0) return line + "<end>";
            if (n < 0) {
                if (sock::WSAGetLastError() != ws::kWouldBlock) return line + "<failed>";
                if (!LinkWait(link, Readiness::Read, start, kTimeoutMs)) return line + "<timeout>";
                continue;
            }
            const void *newline = std::memchr(buffer, '\n', static_cast<size_t>(n));
            // If the peek shows "250 a" with its line end and then "221", the line feed is at
            // index 6 and take is 7, so "221" stays for the next call. Without a line feed all n
            // bytes belong to this line, and the loop goes on.
            int take = newline ? static_cast<int>(static_cast<const char *>(newline) - buffer) + 1 : n;
            int got = LinkRecv(link, buffer, take, false);
            // The bytes were just seen by the peek, so the second call has to deliver the same
            // number at once. Anything less means that peeking and taking disagree.
            if (got != take) return line + "<short>";
            line.append(buffer, static_cast<size_t>(got));
        }
        return line;
    }

    // Reads until the stream ends: the bytes read, and whether the end was a failure.
    static std::string ReadToEnd(const Link &link, bool *failed) {
        std::string data;
        uint32_t start = TickNow();
        *failed = false;
        for (;;) {
            char buffer[16384];
            int n = LinkRecv(link, buffer, sizeof buffer, false);
            // Zero is the end of the stream, whether the peer closed it properly or dropped the
            // connection. Callers who need the difference ask TlsClosedCleanly.
            if (n == 0) return data;
            if (n > 0) {
                data.append(buffer, static_cast<size_t>(n));
                // Progress starts the clock again, so the limit measures silence and not the
                // length of the whole transfer.
                start = TickNow();
                continue;
            }
            // Two cases count as failure: an error other than "would block", and a silence as long
            // as the time-out. The bytes read so far are returned in both.
            if (sock::WSAGetLastError() != ws::kWouldBlock || !LinkWait(link, Readiness::Read, start, kTimeoutMs)) {
                *failed = true;
                return data;
            }
        }
    }

    PeerSettings peer_;
    std::deque<Link> links_;  // stay where they are: the tests hold pointers to them
};

// Servers that never speak TLS, from the scripted server: the handshake fails, nothing is taken
// for a stream.
TEST(TlsHandshake, FailsAgainstAServerThatDoesNotSpeakTls) {
    if (!TlsAvailable()) GTEST_SKIP() << "no TLS provider in this build";
    const struct {
        const char *what;
        // Both scripts take five bytes first, the length of a TLS record header, so the server
        // acts only after the client has begun to send its hello.
        std::vector<kit::Step> steps;
    } cases[] = {
        {"plain text in answer", {kit::Read(5), kit::Send("220 ready\r\n"), kit::WaitForClose()}},
        {"closed during the handshake", {kit::Read(5), kit::Close()}},
    };
    for (const auto &c : cases) {
        kit::Server server(c.steps);
        // This test does not use the fixture, so nothing closes the link for it; the LinkClose at
        // the end of each round has to stay.
        Link link;
        ASSERT_EQ(ConnectToServer("127.0.0.1", server.Port(), 0, &link.socket), InetSuccess) << c.what;
        TlsSettings settings;
        settings.serverName = "localhost";
        ClearErrorDetail();
        EXPECT_EQ(LinkStartTls(link, settings, kTimeoutMs), InetErrTlsHandshake) << c.what << ": " << ErrorDetail();
        // A failed handshake must not leave a stream behind, because link.tls is what the tests
        // look at to tell an encrypted link from a plain one.
        EXPECT_EQ(link.tls, nullptr) << c.what;
        EXPECT_STRNE(ErrorDetail(), "") << c.what;
        LinkClose(link);
    }
}

TEST_F(Tls, RepliesReadOverTlsTakeNothingPastTheirEnd) {
    Link *link = OpenGreeted(peer_.good, Verified());
    ASSERT_NE(link->tls, nullptr);
    // The peer echoes each line; two replies sent at once come back as two.
    const std::string replies = "250-first\r\n250-second\r\n250 last\r\n221 bye\r\n";
    // Both replies go out in one call, so their echo may arrive together. That is the situation in
    // which a reader that takes more than it needs would lose the second reply.
    EXPECT_EQ(SendAll(*link, replies.data(), replies.size(), kTimeoutMs), static_cast<int>(replies.size()));
    char text[256];
    // The lines with "250-" continue the reply and "250 " ends it, so three lines come back as one
    // reply and the 221 line has to wait for the next call.
    EXPECT_EQ(ReadReply(*link, kTimeoutMs, text, sizeof text), 250);
    EXPECT_STREQ(text, "250-first\r\n250-second\r\n250 last\r\n");
    EXPECT_EQ(ReadReply(*link, kTimeoutMs, text, sizeof text), 221);
    EXPECT_STREQ(text, "221 bye\r\n");
    // Everything the peer sent has been taken, and nothing more.
    char byte;
    // The peek tells an open stream with nothing in it (-1 and "would block") from an ended one
    // (0) and from one with bytes left over (1).
    EXPECT_EQ(LinkRecv(*link, &byte, 1, true), -1);
    EXPECT_EQ(sock::WSAGetLastError(), ws::kWouldBlock);
}

TEST_F(Tls, VerificationAcceptsTheRightCertificateAndRefusesEachWrongOne) {
    // This source file serves as a CA file that exists and can be read but holds no certificate.
    // The row for a missing file covers the other way to reach InetErrCaFile.
    const std::string garbage = std::string(INETCALL_TEST_SRCDIR) + "/tls_test.cpp";
    const struct {
        const char *what;
        uint16_t port;
        const char *serverName;
        const char *caFile;  // null: the system's store
        int result;
    } cases[] = {
        {"host name", peer_.good, "localhost", peer_.ca.c_str(), InetSuccess},
        {"IP literal among the certificate's addresses", peer_.good, "127.0.0.10", peer_.ca.c_str(), InetSuccess},
        {"IP literal not in the certificate", peer_.good, "127.0.0.11", peer_.ca.c_str(), InetErrCertNameMismatch},
        {"another host name", peer_.good, "other.test", peer_.ca.c_str(), InetErrCertNameMismatch},
        {"certificate for another name", peer_.wrongName, "localhost", peer_.ca.c_str(), InetErrCertNameMismatch},
        {"certificate from another CA", peer_.otherCaPort, "localhost", peer_.ca.c_str(), InetErrCertUntrusted},
        {"the other CA's file only", peer_.good, "localhost", peer_.otherCa.c_str(), InetErrCertUntrusted},
        {"the system's store", peer_.good, "localhost", nullptr, InetErrCertUntrusted},
        {"expired certificate", peer_.expired, "localhost", peer_.ca.c_str(), InetErrCertExpired},
        // The chain first, then the name, then the validity period, on both providers.
        {"expired certificate for another name", peer_.expired, "other.test", peer_.ca.c_str(),
         InetErrCertNameMismatch},
        {"expired certificate from another CA", peer_.expired, "localhost", peer_.otherCa.c_str(), InetErrCertUntrusted},
        // The names are the subject alternative names only: the subject's CN=localhost is not one.
        {"certificate without subject alternative names", peer_.noSan, "localhost", peer_.ca.c_str(),
         InetErrCertExpired},
        {"certificate without subject alternative names, by address", peer_.noSan, "127.0.0.10", peer_.ca.c_str(),
         InetErrCertExpired},
        {"certificate without subject alternative names, from another CA", peer_.noSan, "localhost",
         peer_.otherCa.c_str(), InetErrCertUntrusted},
        {"TLS 1.2 peer", peer_.tls12, "localhost", peer_.ca.c_str(), InetSuccess},
        {"certificate for client authentication only", peer_.clientAuth, "localhost", peer_.ca.c_str(),
         InetErrCertUntrusted},
        // The name checks against names.pem (DNS exact.test, *.w.test and wildcards that stand
        // for nothing; IP 177.0.0.10 and 64:ff9b::127.0.0.10), the same on both providers.
        {"exact name", peer_.names, "exact.test", peer_.ca.c_str(), InetSuccess},
        {"exact name in other case", peer_.names, "EXACT.Test", peer_.ca.c_str(), InetSuccess},
        {"exact name with the root's trailing dot", peer_.names, "exact.test.", peer_.ca.c_str(), InetSuccess},
        {"two trailing dots", peer_.names, "exact.test..", peer_.ca.c_str(), InetErrInvalidParameter},
        {"the whole leftmost label under *.w.test", peer_.names, "a.w.test", peer_.ca.c_str(), InetSuccess},
        {"a wildcard in other case", peer_.names, "Mail.W.TEST", peer_.ca.c_str(), InetSuccess},
        {"a wildcard over an A-label", peer_.names, "xn--bcher-kva.w.test", peer_.ca.c_str(), InetSuccess},
        {"a wildcard over two labels", peer_.names, "b.a.w.test", peer_.ca.c_str(), InetErrCertNameMismatch},
        {"a wildcard over no label: the bare parent", peer_.names, "w.test", peer_.ca.c_str(),
         InetErrCertNameMismatch},
        // A name with an empty label is no host name (and a leading dot would stand for any name
        // under it).
        {"a name with a leading dot", peer_.names, ".w.test", peer_.ca.c_str(), InetErrInvalidParameter},
        {"*.test over a single remaining label", peer_.names, "a.test", peer_.ca.c_str(), InetErrCertNameMismatch},
        {"*.localhost over a single remaining label", peer_.names, "a.localhost", peer_.ca.c_str(),
         InetErrCertNameMismatch},
        {"a partial wildcard f*o.test", peer_.names, "foo.test", peer_.ca.c_str(), InetErrCertNameMismatch},
        {"a wildcard not leftmost a.*.x.test", peer_.names, "a.b.x.test", peer_.ca.c_str(), InetErrCertNameMismatch},
        {"two wildcards *.*.y.test", peer_.names, "a.b.y.test", peer_.ca.c_str(), InetErrCertNameMismatch},
        {"a wildcard in an A-label xn--*.z.test", peer_.names, "xn--a.z.test", peer_.ca.c_str(),
         InetErrCertNameMismatch},
        // An address is checked as the address the resolver makes of it, whatever its form:
        // 0177.0.0.10 is 127.0.0.10 (octal), not 177.0.0.10.
        {"an octal address", peer_.good, "0177.0.0.10", peer_.ca.c_str(), InetSuccess},
        {"an octal address against its decimal look-alike", peer_.names, "0177.0.0.10", peer_.ca.c_str(),
         InetErrCertNameMismatch},
        {"the decimal look-alike itself", peer_.names, "177.0.0.10", peer_.ca.c_str(), InetSuccess},
        {"an address of three parts", peer_.good, "127.0.10", peer_.ca.c_str(), InetSuccess},
        {"an address of one number", peer_.good, "2130706442", peer_.ca.c_str(), InetSuccess},
        {"an address in hex", peer_.good, "0x7f.0.0.0xa", peer_.ca.c_str(), InetSuccess},
        {"an address of one number, not in the certificate", peer_.names, "2130706442", peer_.ca.c_str(),
         InetErrCertNameMismatch},
        // IPv6 with a dotted IPv4 tail is an address, matched by its bytes.
        {"IPv6 with a dotted tail", peer_.names, "64:ff9b::127.0.0.10", peer_.ca.c_str(), InetSuccess},
        {"IPv6 in hex, the same address", peer_.names, "64:ff9b::7f00:a", peer_.ca.c_str(), InetSuccess},
        {"IPv4-mapped IPv6 is not the IPv4 address", peer_.good, "::ffff:127.0.0.10", peer_.ca.c_str(),
         InetErrCertNameMismatch},
        {"CA file missing", peer_.good, "localhost", "/nonexistent/ca.pem", InetErrCaFile},
        {"CA file without a certificate", peer_.good, "localhost", garbage.c_str(), InetErrCaFile},
    };
    for (const auto &c : cases) {
        TlsSettings settings;
        settings.caFile = c.caFile;
        settings.serverName = c.serverName;
        // Cleared for each row, so that the check for a detail further down cannot be met by the
        // text of the row before.
        ClearErrorDetail();
        Link *link = nullptr;
        EXPECT_EQ(Open(c.port, settings, &link), c.result) << c.what << ": " << ErrorDetail();
        // Reading the greeting shows that an accepted stream also carries data. A refused one must
        // have no stream and must say why, whichever error it ended in.
        if (c.result == InetSuccess) {
            if (link->tls) {
                EXPECT_EQ(ReadLine(*link), "+OK tls peer\r\n") << c.what;
            }
        } else {
            EXPECT_EQ(link->tls, nullptr) << c.what;
            EXPECT_STRNE(ErrorDetail(), "") << c.what;
        }
    }
}

TEST_F(Tls, TheUnsafeFlagAcceptsEveryCertificate) {
    // With verification on, the table above expects a different refusal from each of these ports
    // for localhost and the peer's CA: untrusted, expired and name mismatch. Here the same three
    // have to be accepted.
    for (uint16_t port : {peer_.otherCaPort, peer_.expired, peer_.wrongName}) {
        // The cast gives both elements the type const char *; a bare nullptr has a type of its
        // own, and the list could not be deduced. Null selects the system's store, so the flag is
        // tried with and without a CA file.
        for (const char *caFile : {peer_.ca.c_str(), static_cast<const char *>(nullptr)}) {
            TlsSettings settings;
            settings.caFile = caFile;
            settings.serverName = "localhost";
            settings.verify = false;
            // OpenGreeted itself checks for InetSuccess and for the greeting, so the line below
            // only adds the port to the message.
            Link *link = OpenGreeted(port, settings);
            EXPECT_NE(link->tls, nullptr) << "port " << port;
        }
    }
}

TEST_F(Tls, VerificationNeedsAName) {
    Link *link = nullptr;
    // A null name leaves nothing to compare the certificate with. The call has to be refused as a
    // wrong parameter and must not go on with the name check left out.
    EXPECT_EQ(Open(peer_.good, Verified(nullptr), &link), InetErrInvalidParameter);
    EXPECT_EQ(link->tls, nullptr);
}

TEST_F(Tls, AHandshakeThatNeverAnswersEndsAtTheTimeOut) {
    Link *link = nullptr;
    // The short limit is passed in place of the usual ten seconds, so the test ends quickly and
    // the number can be found again in the detail.
    EXPECT_EQ(Open(peer_.stall, Verified(), &link, 300), InetErrTimeout);
    EXPECT_EQ(link->tls, nullptr);
    // The detail has to give the limit that the caller set, which shows that the 300 ms reached
    // the handshake.
    EXPECT_NE(std::string(ErrorDetail()).find("300 ms"), std::string::npos) << ErrorDetail();
}

TEST_F(Tls, ACleanCloseIsToldFromADroppedConnection) {
    const struct {
        const char *command;
        bool clean;
    } cases[] = {{"CLOSE\r\n", true}, {"DROP\r\n", false}};
    for (const auto &c : cases) {
        Link *link = OpenGreeted(peer_.good, Verified());
        ASSERT_NE(link->tls, nullptr);
        ASSERT_GT(SendAll(*link, c.command, std::strlen(c.command), kTimeoutMs), 0);
        // Starts as true, so that the check below depends on ReadToEnd having cleared it.
        bool failed = true;
        EXPECT_EQ(ReadToEnd(*link, &failed), "") << c.command;
        EXPECT_FALSE(failed) << c.command;
        // To the reader both cases look the same: no bytes, an end, no failure. Only this call
        // shows whether the peer announced the end or the stream was cut off, which matters where
        // the end of the data is marked by nothing else.
        EXPECT_EQ(TlsClosedCleanly(link->tls), c.clean) << c.command;
        // The end stays the end.
        char byte;
        // Asking again after the end must give 0 once more, and neither an error nor "would
        // block", or a caller that polls could wait for ever.
        EXPECT_EQ(LinkRecv(*link, &byte, 1, false), 0) << c.command;
    }
}

TEST_F(Tls, StreamsOnOtherThreadsRunSideBySide) {
    // Without a CA file every stream shares the one context of the system's store.
    constexpr int kThreads = 4;
    // Each thread writes only its own element, and the main thread reads them after the joins, so
    // no lock is needed.
    std::string results[kThreads];
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        // The index is captured by value because the loop changes it while the threads run; a
        // reference could show a thread the number of another.
        threads.emplace_back([this, i, &results] {
            TlsSettings settings;
            settings.serverName = "localhost";
            // Threads 0 and 2 verify and are refused, 1 and 3 do not verify and go through.
            // Failing and succeeding handshakes thus run at the same time, and the failure of one
            // must not reach another.
            settings.verify = i % 2 == 0;  // the verified ones find the test CA missing there
            // A link of the thread's own and not one from links_, since several threads must not
            // grow that container at once. The thread therefore closes it too.
            Link link;
            if (ConnectToServer(peer_.host.c_str(), peer_.good, 0, &link.socket) != InetSuccess) {
                results[i] = "no connection";
                return;
            }
            int result = LinkStartTls(link, settings, kTimeoutMs);
            if (result == InetSuccess) {
                std::string line = "thread " + std::to_string(i) + "\r\n";
                results[i] = ReadLine(link);
                if (SendAll(link, line.data(), line.size(), kTimeoutMs) > 0) results[i] += ReadLine(link);
            } else {
                // The detail is read in the thread whose handshake failed, and before LinkClose,
                // so the text belongs to this failure.
                results[i] = std::to_string(result) + " " + ErrorDetail();
            }
            LinkClose(link);
        });
    }
    for (auto &thread : threads) thread.join();
    for (int i = 0; i < kThreads; ++i) {
        if (i % 2 == 0) {
            // A search backwards from position 0 can match only at the start, so this tests the
            // beginning of the text and leaves the rest of the detail open.
            EXPECT_EQ(results[i].rfind(std::to_string(InetErrCertUntrusted) + " certificate of localhost", 0), 0u)
                << results[i];
        } else {
            EXPECT_EQ(results[i], "+OK tls peer\r\nthread " + std::to_string(i) + "\r\n");
        }
    }
}

TEST_F(Tls, ALargeReadArrivesIntact) {
    constexpr size_t kSize = 10 * 1024 * 1024;
    Link *link = OpenGreeted(peer_.good, Verified());
    ASSERT_NE(link->tls, nullptr);
    const std::string command = "BIG " + std::to_string(kSize) + "\r\n";
    ASSERT_GT(SendAll(*link, command.data(), command.size(), kTimeoutMs), 0);
    std::string data;
    // The two extra bytes are the line end that follows the block. The loop below counts them in,
    // so that they are not left over for the ReadLine at the end.
    data.reserve(kSize + 2);
    uint32_t start = TickNow();
    while (data.size() < kSize + 2) {
        std::vector<char> buffer(65536);
        // Never asks for more than is still due: with 100 bytes missing, want is 100 and not
        // 65536. Whatever follows the block stays in the stream.
        size_t want = kSize + 2 - data.size() < buffer.size() ? kSize + 2 - data.size() : buffer.size();
        int n = LinkRecv(*link, buffer.data(), static_cast<int>(want), false);
        // Zero would mean that the peer ended the stream in the middle of the block. Without this
        // check the loop would go round for ever, as data would no longer grow.
        ASSERT_NE(n, 0) << "ended after " << data.size();
        if (n < 0) {
            ASSERT_EQ(sock::WSAGetLastError(), ws::kWouldBlock) << "failed after " << data.size();
            ASSERT_TRUE(LinkWait(*link, Readiness::Read, start, kTimeoutMs)) << "stalled after " << data.size();
            continue;
        }
        data.append(buffer.data(), static_cast<size_t>(n));
        // Started again after each piece, so a slow but steady transfer passes and only a real
        // standstill fails.
        start = TickNow();
    }
    // The peer sends the alphabet over and over, so index 25 holds 'z' and index 26 'a' again. The
    // loop stops at the first byte that differs, and comparing that index with kSize gives a short
    // message in place of ten megabytes of text.
    size_t bad = 0;
    while (bad < kSize && data[bad] == static_cast<char>('a' + bad % 26)) ++bad;
    EXPECT_EQ(bad, kSize) << "first wrong byte";
    EXPECT_EQ(data.substr(kSize), "\r\n");
    // The stream goes on after it.
    ASSERT_GT(SendAll(*link, "after\r\n", 7, kTimeoutMs), 0);
    // An answer to a new line shows that the long transfer left the stream in step, in both
    // directions.
    EXPECT_EQ(ReadLine(*link), "after\r\n");
}

TEST_F(Tls, BytesHeldByTheStreamNeedNoWait) {
    Link *link = OpenGreeted(peer_.good, Verified());
    ASSERT_NE(link->tls, nullptr);
    ASSERT_GT(SendAll(*link, "BIG 100\r\n", 9, kTimeoutMs), 0);
    // Much smaller than the 102 bytes of the answer, so one read cannot empty it and the remainder
    // has to be kept somewhere until the next call.
    char first[10] = {};
    uint32_t start = TickNow();
    int n;
    while ((n = LinkRecv(*link, first, sizeof first, false)) < 0)
        ASSERT_TRUE(LinkWait(*link, Readiness::Read, start, kTimeoutMs));
    ASSERT_EQ(n, 10);
    // The first ten letters of the block. The five that the reads below expect, "klmno", follow
    // directly, so nothing is lost or repeated between the calls.
    EXPECT_EQ(std::string(first, 10), "abcdefghij");
    // The rest of the record is held decrypted: with no time left, the wait still says go.
    EXPECT_TRUE(TlsBuffered(link->tls));
    // The socket itself may have nothing more to read, since the whole record has been taken from
    // it. A wait that looked only at the socket would run out here although data is ready.
    EXPECT_TRUE(LinkWait(*link, Readiness::Read, TickNow(), 0));
    char peeked[5], read[5];
    // The peek and the read after it return the same five letters, so peeking did not move the
    // position in the bytes held.
    EXPECT_EQ(LinkRecv(*link, peeked, sizeof peeked, true), 5);
    EXPECT_EQ(LinkRecv(*link, read, sizeof read, false), 5);
    EXPECT_EQ(std::string(peeked, 5), "klmno");
    EXPECT_EQ(std::string(read, 5), "klmno");
}

TEST_F(Tls, DescribesTheProtocolAndThePeer) {
    const bool wine = UnderWine();
    const struct {
        const char *what;
        uint16_t port;
        const char *version;
        // Selects the rows for the platform. The same port is expected to give TLS 1.3 or, under
        // wine, TLS 1.2, so exactly one of the first two rows runs.
        bool applies;
    } cases[] = {
        {"TLS 1.3 peer", peer_.good, "TLSv1.3 ", !wine},
        {"TLS 1.3 peer under wine, whose Schannel stops at TLS 1.2", peer_.good, "TLSv1.2 ", wine},
        {"TLS 1.2 peer", peer_.tls12, "TLSv1.2 ", true},
    };
    for (const auto &c : cases) {
        if (!c.applies) continue;
        Link *link = OpenGreeted(c.port, Verified());
        ASSERT_NE(link->tls, nullptr);
        char text[256];
        TlsDescribe(link->tls, text, sizeof text);
        // The version has to stand at the start of the text, and the space after it keeps a longer
        // version string from matching.
        EXPECT_EQ(std::string(text).rfind(c.version, 0), 0u) << c.what << ": " << text;
        EXPECT_NE(std::string(text).find("localhost"), std::string::npos) << c.what << ": " << text;
    }
}

TEST_F(Tls, ASecondStreamResumesTheSessionOfTheFirst) {
    const bool wine = UnderWine();
    const struct {
        const char *what;
        uint16_t port;
        // Where resumption is not possible the row still runs and expects false: the second stream
        // must then work through a full handshake and not fail.
        bool resumed;
        bool applies;
    } cases[] = {
        {"TLS 1.3 peer", peer_.good, true, !wine},
        {"TLS 1.2 peer", peer_.tls12, true, !wine},
        // The second stream still makes its full handshake with the same credentials and name.
        {"TLS 1.3 peer under wine, whose Schannel cannot resume", peer_.good, false, wine},
        {"TLS 1.2 peer under wine, whose Schannel cannot resume", peer_.tls12, false, wine},
    };
    for (const auto &c : cases) {
        if (!c.applies) continue;
        // By name and by address: an address sends no server name, and the session resumes all the same.
        for (const char *name : {"localhost", "127.0.0.10"}) {
            const uint16_t port = c.port;
            // The control stream has read the greeting, which came after its session ticket.
            Link *control = OpenGreeted(port, Verified(name));
            ASSERT_NE(control->tls, nullptr);
            // The control stream is opened without settings.resume, so a true here would mean that
            // a session was picked up without being asked for, and the check on the data stream
            // would prove nothing.
            EXPECT_FALSE(TlsResumed(control->tls));
            TlsSettings settings = Verified(name);
            // This points to a stream that is still open, and links_ keeps it open until the end
            // of the test.
            settings.resume = control->tls;
            Link *data = OpenGreeted(port, settings);
            ASSERT_NE(data->tls, nullptr);
            EXPECT_EQ(TlsResumed(data->tls), c.resumed) << c.what << ", " << name;
            // Both stay usable.
            ASSERT_GT(SendAll(*data, "data\r\n", 6, kTimeoutMs), 0);
            EXPECT_EQ(ReadLine(*data), "data\r\n");
            // Used again after the data stream was made, to show that lending its session did not
            // disturb the control stream.
            ASSERT_GT(SendAll(*control, "control\r\n", 9, kTimeoutMs), 0);
            EXPECT_EQ(ReadLine(*control), "control\r\n");
        }
    }
}

TEST_F(Tls, ResumingFromAStreamWithoutItsTicketMakesAFullHandshake) {
    // Under TLS 1.3 the ticket comes after the handshake: a control stream that has read nothing
    // yet has no session to give, and the second stream is not refused for it.
    Link *control = nullptr;
    // Open and not OpenGreeted: the greeting stays unread, and with it a ticket that the server
    // has sent. Reading a line here would undo the condition that the test is about.
    ASSERT_EQ(Open(peer_.good, Verified(), &control), InetSuccess) << ErrorDetail();
    TlsSettings settings = Verified();
    settings.resume = control->tls;
    Link *data = OpenGreeted(peer_.good, settings);
    ASSERT_NE(data->tls, nullptr);
    // False whatever the provider, and the greeting has been read by now, so the stream without a
    // session to resume works like a first one.
    EXPECT_FALSE(TlsResumed(data->tls));
}

TEST_F(Tls, VersionsBelowTls12AreRefusedOnControlAndDataStreams) {
    // A data stream resumes a control stream's session; its server may still answer otherwise.
    Link *control = OpenGreeted(peer_.good, Verified());
    ASSERT_NE(control->tls, nullptr);
    const struct {
        const char *what;
        uint16_t port;
        const char *version;
    } cases[] = {{"TLS 1.1 peer", peer_.tls11, "TLS 1.1"}, {"TLS 1.0 peer", peer_.tls10, "TLS 1.0"}};
    for (const auto &c : cases) {
        for (bool data : {false, true}) {
            // With verification off the result has to be the same, so the least version does not
            // hang on the verify flag. The three loops make eight handshakes in all.
            for (bool verify : {true, false}) {
                TlsSettings settings = Verified();
                settings.verify = verify;
                if (data) settings.resume = control->tls;
                ClearErrorDetail();
                Link *link = nullptr;
                EXPECT_EQ(Open(c.port, settings, &link), InetErrTlsHandshake)
                    << c.what << (data ? ", data stream" : "") << (verify ? "" : ", unverified") << ": " << ErrorDetail();
                EXPECT_EQ(link->tls, nullptr) << c.what;
                // A client that offers TLS 1.3 gets an alert in place of the server's hello, and
                // cannot tell which version the server would have chosen.
                const std::string detail = ErrorDetail();
                // Either wording will do, because which of them appears depends on whether the
                // server answered with a hello or with an alert. The check below then asks for the
                // part that both must contain.
                EXPECT_TRUE(detail.find(std::string("the server chose ") + c.version) != std::string::npos ||
                            detail.find("the server takes none of the versions offered (TLS 1.2") != std::string::npos)
                    << detail;
                EXPECT_NE(detail.find("TLS 1.2 is the least version accepted"), std::string::npos) << detail;
            }
        }
    }
}

TEST_F(Tls, TheServerNameIsSentForHostNamesOnly) {
    Link *control = OpenGreeted(peer_.good, Verified("127.0.0.10"));
    ASSERT_NE(control->tls, nullptr);
    const struct {
        const char *what;
        const char *serverName;
        bool data;  // resumes the control stream, which was made by address
        // The peer answers the SNI command with the name it received, or with "-" when none came.
        // For "localhost." the name arrives without its dot, as TlsPrepareName takes one trailing
        // dot off.
        const char *sent;
    } cases[] = {
        {"a host name", "localhost", false, "SNI localhost\r\n"},
        {"another host name", "other.test", false, "SNI other.test\r\n"},
        {"an IPv4 address", "127.0.0.10", false, "SNI -\r\n"},
        {"an IPv6 address", "::1", false, "SNI -\r\n"},
        {"an IPv6 address in full", "0:0:0:0:0:ffff:7f00:a", false, "SNI -\r\n"},
        {"an IPv6 address with a dotted tail", "64:ff9b::127.0.0.10", false, "SNI -\r\n"},
        {"an IPv4-mapped address", "::ffff:127.0.0.10", false, "SNI -\r\n"},
        {"an octal address", "0177.0.0.10", false, "SNI -\r\n"},
        {"an address of one number", "2130706442", false, "SNI -\r\n"},
        {"a host name with the root's trailing dot", "localhost.", false, "SNI localhost\r\n"},
        {"the data stream of a session made by address", "127.0.0.10", true, "SNI -\r\n"},
    };
    for (const auto &c : cases) {
        // Unverified: the certificate names neither other.test nor ::1, and the name is what counts.
        TlsSettings settings = Verified(c.serverName);
        settings.verify = c.data;
        if (c.data) settings.resume = control->tls;
        Link *link = OpenGreeted(peer_.good, settings);
        ASSERT_NE(link->tls, nullptr) << c.what;
        ASSERT_GT(SendAll(*link, "SNI\r\n", 5, kTimeoutMs), 0);
        EXPECT_EQ(ReadLine(*link), c.sent) << c.what;
    }
    // The control stream made by address names no server either.
    ASSERT_GT(SendAll(*control, "SNI\r\n", 5, kTimeoutMs), 0);
    EXPECT_EQ(ReadLine(*control), "SNI -\r\n");
}

TEST_F(Tls, ARenegotiationNeverBringsAnUncheckedCertificate) {
    // Schannel refuses a renegotiation (TLS 1.2); OpenSSL checks the new certificate as the first.
    const bool schannel = Schannel();
    const struct {
        const char *what;
        const char *command;
        bool completes;
        // Null only for the row that completes, where no detail is looked at. When c.completes is
        // false the text must be set, because it is passed to find.
        const char *detail;
    } cases[] = {
        {"the same certificate", "RENEGOTIATE same\r\n", !schannel, schannel ? "renegotiation" : nullptr},
        {"a certificate from another CA", "RENEGOTIATE otherca\r\n", false,
         schannel ? "renegotiation" : "certificate verify failed"},
    };
    for (const auto &c : cases) {
        Link *link = OpenGreeted(peer_.renegotiate, Verified());
        ASSERT_NE(link->tls, nullptr) << c.what;
        // An exchange before the command shows that the stream worked, so a failure after it comes
        // from the renegotiation and not from the first handshake.
        ASSERT_GT(SendAll(*link, "before\r\n", 8, kTimeoutMs), 0);
        EXPECT_EQ(ReadLine(*link), "before\r\n") << c.what;
        ClearErrorDetail();
        ASSERT_GT(SendAll(*link, c.command, std::strlen(c.command), kTimeoutMs), 0);
        // The new handshake reaches the client as records to be read, so it is this read that
        // takes part in it or refuses it.
        std::string line = ReadLine(*link);
        if (c.completes) {
            EXPECT_EQ(line, "+OK renegotiated\r\n") << c.what << ": " << ErrorDetail();
            ASSERT_GT(SendAll(*link, "after\r\n", 7, kTimeoutMs), 0);
            EXPECT_EQ(ReadLine(*link), "after\r\n") << c.what;
        } else {
            // Nothing may stand before the marker: a byte delivered after the command would have
            // come over a stream whose new certificate was not accepted.
            EXPECT_EQ(line, "<failed>") << c.what;
            // The failure has to be recorded in the stream as well and not only in the result of
            // the one read.
            EXPECT_TRUE(TlsFailed(link->tls)) << c.what;
            EXPECT_NE(std::string(ErrorDetail()).find(c.detail), std::string::npos) << c.what << ": " << ErrorDetail();
        }
    }
}

// The wrong-usage refusal names what is wrong with the certificate, on both providers.
TEST_F(Tls, ACertificateForClientsOnlyIsRefusedForItsPurpose) {
    Link *link = nullptr;
    ClearErrorDetail();
    EXPECT_EQ(Open(peer_.clientAuth, Verified(), &link), InetErrCertUntrusted) << ErrorDetail();
    const std::string detail = ErrorDetail();
    // InetErrCertUntrusted is also the result for an unknown CA, so the code alone would not show
    // why the certificate was refused. The words differ because each provider describes it in its
    // own way.
    EXPECT_NE(detail.find(Schannel() ? "it is not for server authentication" : "unsuitable certificate purpose"),
              std::string::npos)
        << detail;
}

// Names the handshake cannot carry are refused before a byte goes out, on both providers.
TEST_F(Tls, ServerNamesThatNoHelloCanCarryAreRefused) {
    const std::string longest(253, 'a'), tooLong(254, 'a');
    // Three labels of 63 characters, the most that DNS allows, one of 61 and three dots make 253.
    // The row that uses it adds the root's dot: 254 characters are given, but the dot does not
    // count, so the name passes the length check and fails only against the certificate.
    const std::string longLabels = std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') +
                                   "." + std::string(61, 'd');  // 253 characters
    const struct {
        const char *what;
        std::string name;
        bool verify;
        int result;
        const char *detail;  // null: the name's mismatch, whatever its words
    } cases[] = {
        {"254 characters", tooLong, false, InetErrInvalidParameter, "too long"},
        {"300 characters, verified", std::string(300, 'x') + ".test", true, InetErrInvalidParameter, "too long"},
        {"253 characters, with the root's dot", longLabels + ".", true, InetErrCertNameMismatch, nullptr},
        {"a non-ASCII name", "b\xC3\xBC" "cher.test", true, InetErrInvalidParameter, "A-label"},
        {"a non-ASCII name, unverified", "b\xC3\xBC" "cher.test", false, InetErrInvalidParameter, "A-label"},
        {"an empty name", "", true, InetErrInvalidParameter, "empty"},
        {"a name with an empty label", "a..test", true, InetErrInvalidParameter, "empty label"},
    };
    for (const auto &c : cases) {
        // The pointer goes into the row's own string, which lives until the end of the test and so
        // outlasts the handshake.
        TlsSettings settings = Verified(c.name.c_str());
        settings.verify = c.verify;
        ClearErrorDetail();
        Link *link = nullptr;
        EXPECT_EQ(Open(peer_.good, settings, &link), c.result) << c.what << ": " << ErrorDetail();
        EXPECT_EQ(link->tls, nullptr) << c.what;
        if (c.detail) {
            EXPECT_NE(std::string(ErrorDetail()).find(c.detail), std::string::npos) << c.what << ": " << ErrorDetail();
        }
    }
}

// A server's hello of an old version, from the scripted server: the refusal names the version the
// hello chose, and a protocol_version alert is told as one.
TEST(TlsHandshake, TheRefusalNamesTheVersionTheServersHelloChose) {
    if (!TlsAvailable()) GTEST_SKIP() << "no TLS provider in this build";
    // A record of the given type and version.
    auto record = [](unsigned char type, int version, const std::string &payload) {
        // The five bytes of a record header: the type, two for the version and two for the length,
        // high byte first. The alert row becomes 15 03 03 00 02 and then its payload 02 46, a
        // fatal alert with code 70.
        std::string bytes = {char(type), char(version >> 8), char(version & 0xFF), char(payload.size() >> 8),
                             char(payload.size() & 0xFF)};
        return bytes + payload;
    };
    // A ServerHello of the version: random, no session id, TLS_RSA_WITH_AES_128_CBC_SHA, no compression.
    auto hello = [](int version) {
        std::string body = {char(version >> 8), char(version & 0xFF)};
        // The length 4 is given because the literal begins with a zero byte, at which a plain
        // conversion to std::string would stop. The body has 2 + 32 + 4 = 38 bytes.
        body += std::string(32, '\x5A') + std::string("\x00\x00\x2F\x00", 4);
        // The handshake header is the type 2 and a length of three bytes, so a body of 38 bytes
        // gives 02 00 00 26. The first length byte can be fixed at zero because these bodies are
        // far below 65536 bytes.
        return std::string{'\x02', '\x00', char(body.size() >> 8), char(body.size() & 0xFF)} + body;
    };
    const struct {
        const char *what;
        // The second row puts different versions into the record and the hello, 0x0303 and 0x0302.
        // The detail has to name TLS 1.1, so it is the hello that counts and not the header around
        // it.
        std::string answer;
        const char *detail;
    } cases[] = {
        {"TLS 1.0", record(22, 0x0301, hello(0x0301)), "the server chose TLS 1.0, and TLS 1.2 is the least version"},
        {"TLS 1.1 in a TLS 1.2 record", record(22, 0x0303, hello(0x0302)), "the server chose TLS 1.1"},
        {"SSL 3.0", record(22, 0x0300, hello(0x0300)), "the server chose SSL 3.0"},
        {"a protocol_version alert", record(21, 0x0303, std::string("\x02\x46", 2)),
         "the server takes none of the versions offered (TLS 1.2"},
    };
    for (const auto &c : cases) {
        kit::Server server({kit::Read(5), kit::Send(c.answer), kit::WaitForClose()});
        Link link;
        ASSERT_EQ(ConnectToServer("127.0.0.1", server.Port(), 0, &link.socket), InetSuccess) << c.what;
        TlsSettings settings;
        settings.serverName = "localhost";
        ClearErrorDetail();
        EXPECT_EQ(LinkStartTls(link, settings, kTimeoutMs), InetErrTlsHandshake) << c.what << ": " << ErrorDetail();
        // Only a part of the detail is compared, so the rest of the sentence may change without
        // breaking the test.
        EXPECT_NE(std::string(ErrorDetail()).find(c.detail), std::string::npos) << c.what << ": " << ErrorDetail();
        LinkClose(link);
    }
}

// The address forms and the name rules that both providers share, as a table.
TEST(TlsNames, AddressesAreReadAsTheResolverReadsThem) {
    const struct {
        const char *text;
        // Four bytes for IPv4 and 16 for IPv6. Numbers out of range give 0 too: in "10.16777216"
        // the last part would have to fit into three bytes, whose largest value is 16777215.
        int length;  // 0: a host name
        // In network order. In "10.65536" the last part fills the three remaining bytes, and 65536
        // is 01 00 00, so the result is 0A 01 00 00.
        const char *bytes;
    } cases[] = {
        {"127.0.0.1", 4, "\x7F\x00\x00\x01"},
        {"0177.0.0.1", 4, "\x7F\x00\x00\x01"},
        {"0x7f.0.0.1", 4, "\x7F\x00\x00\x01"},
        {"0X7F.0.0.01", 4, "\x7F\x00\x00\x01"},
        {"127.1", 4, "\x7F\x00\x00\x01"},
        {"127.0.1", 4, "\x7F\x00\x00\x01"},
        {"2130706433", 4, "\x7F\x00\x00\x01"},
        {"0x7f000001", 4, "\x7F\x00\x00\x01"},
        {"017700000001", 4, "\x7F\x00\x00\x01"},
        {"10.65535", 4, "\x0A\x00\xFF\xFF"},
        {"10.65536", 4, "\x0A\x01\x00\x00"},
        {"10.16777215", 4, "\x0A\xFF\xFF\xFF"},
        {"10.16777216", 0, nullptr},
        {"10.1.65536", 0, nullptr},
        {"4294967295", 4, "\xFF\xFF\xFF\xFF"},
        {"4294967296", 0, nullptr},
        {"256.0.0.1", 0, nullptr},
        {"1.2.3.256", 0, nullptr},
        {"1.2.3.4.5", 0, nullptr},
        {"08.0.0.1", 0, nullptr},
        {"0x.0.0.1", 0, nullptr},
        {"1.2.3.", 0, nullptr},
        {"1..2.3", 0, nullptr},
        {".1.2.3", 0, nullptr},
        {"1.2.3.4 ", 0, nullptr},
        {"localhost", 0, nullptr},
        {"1.2.3.4.example", 0, nullptr},
        {"::1", 16, "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x01"},
        {"::ffff:127.0.0.1", 16, "\0\0\0\0\0\0\0\0\0\0\xFF\xFF\x7F\0\0\x01"},
        {"64:ff9b::192.0.2.10", 16, "\0\x64\xFF\x9B\0\0\0\0\0\0\0\0\xC0\0\x02\x0A"},
        {"1:2:3:4:5:6:1.2.3.4", 16, "\0\x01\0\x02\0\x03\0\x04\0\x05\0\x06\x01\x02\x03\x04"},
        {"::1.2.3.4", 16, "\0\0\0\0\0\0\0\0\0\0\0\0\x01\x02\x03\x04"},
        {"1:2:3:4:5:6:7:1.2.3.4", 0, nullptr},
        {"::ffff:0177.0.0.1", 0, nullptr},
        {"::ffff:127.1", 0, nullptr},
        {"::1.2.3.4:5", 0, nullptr},
        {"::ffff:1.2.3.4.", 0, nullptr},
        {"1::2::3", 0, nullptr},
        {"12345::1", 0, nullptr},
        {":1::2", 0, nullptr},
        {"1:2:3:4:5:6:7:8:9", 0, nullptr},
    };
    for (const auto &c : cases) {
        unsigned char address[16] = {};
        int length = TlsParseAddress(c.text, address);
        EXPECT_EQ(length, c.length) << c.text;
        // The bytes are compared only when the lengths agree and there is an address. For a host
        // name c.bytes is null, and no string may be made from it.
        if (length == c.length && c.length) {
            // Both strings are built with an explicit length, since nearly all of these addresses
            // contain zero bytes that would otherwise end them early.
            EXPECT_EQ(std::string(reinterpret_cast<char *>(address), size_t(length)),
                      std::string(c.bytes, size_t(c.length)))
                << c.text;
        }
    }
}

TEST(TlsNames, AWildcardStandsForOneWholeLeftmostLabelAboveTwoLabels) {
    const struct {
        // A star counts only as the whole first label, with at least two labels after it:
        // "*.example.com" can match, "*.com" and "f*.w.test" cannot. The star also covers just one
        // label, so "a.b.example.com" is refused.
        const char *pattern;
        // Compared without regard to case but otherwise as it stands. The matcher takes off no
        // trailing dot, hence the refusal of "a.w.test."; that is done earlier, in TlsPrepareName.
        const char *host;
        bool matches;
    } cases[] = {
        {"example.com", "example.com", true},
        {"Example.COM", "eXample.com", true},
        {"example.com", "example.co", false},
        {"example.com", "www.example.com", false},
        {"*.example.com", "www.example.com", true},
        {"*.example.com", "WWW.Example.Com", true},
        {"*.example.com", "xn--bcher-kva.example.com", true},
        {"*.example.com", "example.com", false},
        {"*.example.com", ".example.com", false},
        {"*.example.com", "a.b.example.com", false},
        {"*.example.com", "a_b.example.com", false},
        {"*.com", "example.com", false},
        {"*.test", "a.test", false},
        {"*.localhost", "a.localhost", false},
        {"*", "a", false},
        {"*.", "a.", false},
        {"**.w.test", "a.w.test", false},
        {"*.*.test", "a.b.test", false},
        {"f*o.test", "foo.test", false},
        {"f*.w.test", "foo.w.test", false},
        {"*o.w.test", "foo.w.test", false},
        {"a.*.test", "a.b.test", false},
        {"xn--*.w.test", "xn--a.w.test", false},
        {"*.w..test", "a.w..test", false},
        {"*.w.test.", "a.w.test", false},
        {"*.w.test", "a.w.test.", false},
    };
    for (const auto &c : cases) {
        // The pattern comes with its length, so the matcher does not have to rely on a terminating
        // zero.
        EXPECT_EQ(TlsNameMatches(c.pattern, std::strlen(c.pattern), c.host), c.matches) << c.pattern << " / " << c.host;
    }
    // A pattern with a NUL inside stands for nothing.
    EXPECT_FALSE(TlsNameMatches("a.test\0.evil", 12, "a.test"));
}

TEST(TlsNames, ANameIsPreparedForTheCheckAndTheHello) {
    const struct {
        const char *given;
        int result;
        const char *text;
        // Zero marks a host name. "1.2.3.4." has it although it looks like an address:
        // TlsParseAddress refuses the text with its dot, and the name keeps that verdict after the
        // dot is gone.
        int addressLength;
    } cases[] = {
        {"localhost", InetSuccess, "localhost", 0},
        {"localhost.", InetSuccess, "localhost", 0},
        {"localhost..", InetErrInvalidParameter, nullptr, 0},
        {".", InetErrInvalidParameter, nullptr, 0},
        {".localhost", InetErrInvalidParameter, nullptr, 0},
        {"a..test", InetErrInvalidParameter, nullptr, 0},
        {"0177.0.0.1", InetSuccess, "127.0.0.1", 4},
        {"2130706433", InetSuccess, "127.0.0.1", 4},
        {"1.2.3.4.", InetSuccess, "1.2.3.4", 0},  // not an address to the resolver: a name
        {"::ffff:127.0.0.1", InetSuccess, "0:0:0:0:0:ffff:7f00:1", 16},
        {"", InetErrInvalidParameter, nullptr, 0},
        {"b\xC3\xBC" "cher.test", InetErrInvalidParameter, nullptr, 0},
    };
    for (const auto &c : cases) {
        TlsName name;
        ClearErrorDetail();
        EXPECT_EQ(TlsPrepareName(c.given, &name), c.result) << c.given;
        // After a refusal the contents of name are not looked at, only the result and the detail;
        // a caller should not count on them either.
        if (c.result == InetSuccess) {
            EXPECT_STREQ(name.text, c.text) << c.given;
            EXPECT_EQ(name.addressLength, c.addressLength) << c.given;
        } else {
            EXPECT_STRNE(ErrorDetail(), "") << c.given;
        }
    }
}

}  // namespace
