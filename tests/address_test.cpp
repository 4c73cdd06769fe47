// Addresses of both families: the host forms of the extension opens, which addresses count as
// public, where a passive data connection goes, the resolver's list and the connect that tries
// every address in turn (on loopback, through the scripted server on 127.0.0.1 and ::1).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "core/detail.h"
#include "ftp/data.h"
#include "inetcall.h"
#include "kit/server.h"
#include "kit/socket.h"
#include "net/address.h"
#include "net/connection.h"
#include "socket/wsock.h"
#include "support.h"

namespace {

// The address of a numeric text, through the resolver.
NetAddress Numeric(const char *text, uint16_t port = 21) {
    std::vector<NetAddress> found;
    EXPECT_EQ(ResolveAddresses(text, port, 0, &found), InetSuccess) << text;
    return found.empty() ? NetAddress{} : found.front();
}

TEST(SplitHostAndPort, TheHostFormsOfTheExtensionOpens) {
    const struct {
        const char *text;
        bool ok;
        const char *host;
        int port;
    } cases[] = {
        {"ftp.example", true, "ftp.example", 0},
        {"ftp.example:2121", true, "ftp.example", 2121},
        {"192.0.2.7:65535", true, "192.0.2.7", 65535},
        {"[::1]:21", true, "::1", 21},
        {"[::1]", true, "::1", 0},
        {"[2001:db8::7]:1", true, "2001:db8::7", 1},
        {"::1", true, "::1", 0},  // an unbracketed literal is all host: its last group is no port
        {"2001:db8::21", true, "2001:db8::21", 0},
        {"fe80::1%2", true, "fe80::1%2", 0},
        {"[::1]21", false, "", 0},
        {"[::1", false, "", 0},
        {"[]:21", false, "", 0},
        {"[::1]:", false, "", 0},
        {"[::1]:0", false, "", 0},
        {"[::1]:65536", false, "", 0},
        {"ftp.example:", false, "", 0},
        {"ftp.example:21x", false, "", 0},
        {"ftp.example:+21", false, "", 0},
        {":21", false, "", 0},
        {"", false, "", 0},
    };
    for (const auto &c : cases) {
        std::string host = "stale";
        int port = 99;
        ASSERT_EQ(SplitHostAndPort(c.text, &host, &port), c.ok) << c.text;
        if (!c.ok) continue;
        EXPECT_EQ(host, c.host) << c.text;
        EXPECT_EQ(port, c.port) << c.text;
    }
}

TEST(NetAddresses, WhichArePublic) {
    const struct {
        const char *address;
        bool isPublic;
    } cases[] = {
        {"192.0.2.1", true},     {"8.8.8.8", true},         {"172.32.0.1", true},  {"100.128.0.1", true},
        {"10.0.0.1", false},     {"172.16.0.1", false},     {"172.31.255.254", false}, {"192.168.1.1", false},
        {"127.0.0.1", false},    {"169.254.3.4", false},    {"0.0.0.0", false},    {"100.64.0.1", false},
        {"224.0.0.1", false},    {"255.255.255.255", false},
        {"2001:db8::1", true},   {"2a00:1450::1", true},    {"::1", false},        {"::", false},
        {"fe80::1", false},      {"fc00::1", false},        {"fd12:3456::1", false}, {"ff02::1", false},
        {"::ffff:10.0.0.1", false}, {"::ffff:192.0.2.1", true},
    };
    for (const auto &c : cases) EXPECT_EQ(IsPublicAddress(Numeric(c.address)), c.isPublic) << c.address;
}

TEST(FtpPassiveTarget, TheAddressOfA227ReplyOnlyWhenTrustedAndFit) {
    const struct {
        const char *controlPeer;
        const char *pasvAddress;  // null: the reply was a 229, or none was parsed
        bool trust;
        const char *target;
    } cases[] = {
        // Without the flag, always the control connection's peer.
        {"192.0.2.1", "198.51.100.9", false, "192.0.2.1"},
        {"10.0.0.1", "10.0.0.2", false, "10.0.0.1"},
        // Trusted: a public server may name another public host (a load balancer's node).
        {"192.0.2.1", "198.51.100.9", true, "198.51.100.9"},
        // but never the client's own networks while it is public itself.
        {"192.0.2.1", "10.0.0.2", true, "192.0.2.1"},
        {"192.0.2.1", "192.168.7.7", true, "192.0.2.1"},
        {"192.0.2.1", "127.0.0.1", true, "192.0.2.1"},
        {"192.0.2.1", "169.254.1.1", true, "192.0.2.1"},
        {"2001:db8::1", "10.0.0.2", true, "2001:db8::1"},
        // A private server may name its neighbours, or a public address.
        {"10.0.0.1", "10.0.0.2", true, "10.0.0.2"},
        {"192.168.1.1", "192.0.2.5", true, "192.0.2.5"},
        {"127.0.0.1", "127.0.0.2", true, "127.0.0.2"},
        // No address to connect to at all, or none given.
        {"10.0.0.1", "0.0.0.0", true, "10.0.0.1"},
        {"10.0.0.1", "224.1.2.3", true, "10.0.0.1"},
        {"10.0.0.1", "300.1.2.3", true, "10.0.0.1"},
        {"10.0.0.1", nullptr, true, "10.0.0.1"},
        {"::1", nullptr, true, "::1"},
    };
    for (const auto &c : cases) {
        NetAddress peer = Numeric(c.controlPeer, 21);
        NetAddress target = FtpPassiveTarget(peer, c.pasvAddress, c.trust);
        std::string what = std::string(c.controlPeer) + " / " + (c.pasvAddress ? c.pasvAddress : "(none)") +
                           (c.trust ? " trusted" : "");
        EXPECT_EQ(AddressText(target), c.target) << what;
        EXPECT_EQ(target.Port(), 21) << what;
    }
}

TEST(ResolveAddresses, BothFamiliesOrOneAndTheLiteralsOfTheOther) {
    std::vector<NetAddress> found;
    ASSERT_EQ(ResolveAddresses("::1", 2121, 0, &found), InetSuccess);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_TRUE(found[0].IsV6());
    EXPECT_EQ(found[0].Port(), 2121);
    EXPECT_EQ(found[0].length, static_cast<int>(sizeof(ws::SockAddrIn6)));
    ASSERT_EQ(ResolveAddresses("127.0.0.1", 21, 4, &found), InetSuccess);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_FALSE(found[0].IsV6());
    EXPECT_EQ(found[0].length, static_cast<int>(sizeof(ws::SockAddrIn)));

    ClearErrorDetail();
    EXPECT_EQ(ResolveAddresses("::1", 21, 4, &found), InetErrHostNotFound);
    EXPECT_NE(Detail().find("IPv6 address, and the options ask for IPv4 only"), std::string::npos) << Detail();
    EXPECT_EQ(ResolveAddresses("127.0.0.1", 21, 6, &found), InetErrHostNotFound);
    EXPECT_NE(Detail().find("IPv4 address, and the options ask for IPv6 only"), std::string::npos) << Detail();
    EXPECT_EQ(ResolveAddresses("no-such-host.invalid", 21, 0, &found), InetErrHostNotFound);
    EXPECT_TRUE(found.empty());
    // The reason in words, whatever the system's resolver said: no number of its own.
    EXPECT_EQ(Detail().find("resolver error"), std::string::npos) << Detail();
    EXPECT_EQ(Detail().find("1100"), std::string::npos) << Detail();
    EXPECT_EQ(Detail().rfind("no-such-host.invalid: no address (", 0), 0u) << Detail();
}

TEST(ResolverErrorText, GivesTheReasonInWords) {
    const struct {
        int status;
        int family;
        const char *text;
    } cases[] = {
        {ws::kHostNotFound, 0, "no such name"},
        {ws::kNoData, 0, "the name has no address"},
        {ws::kNoData, 6, "the name has no address of that family"},
        {ws::kTryAgain, 0, "the resolver failed: no name server answered"},
        {ws::kNoRecovery, 4, "the resolver failed"},
        {ws::kNotEnoughMemory, 0, "the resolver ran out of memory"},
    };
    for (const auto &c : cases) EXPECT_EQ(ResolverErrorText(c.status, c.family), c.text) << c.status;
}

TEST(InetResolveHostnameEx, AddressesOfBothFamiliesAsStrings) {
    if (!InTestNetwork()) GTEST_SKIP() << "needs the test hosts file (tests/run-in-netns.sh)";
    const struct {
        const char *name;
        int family;
        std::vector<std::string> expected;  // in any order
    } cases[] = {
        {"inetcall-dual.test", 0, {"127.0.0.1", "::1"}},
        {"inetcall-dual.test", 4, {"127.0.0.1"}},
        {"inetcall-dual.test", 6, {"::1"}},
        {"::1", 0, {"::1"}},
        {"2001:db8:0:0::7", 6, {"2001:db8::7"}},
        {"127.0.0.1", 0, {"127.0.0.1"}},
        {"inetcall-two.test", 0, {"127.0.0.5", "127.0.0.6"}},
    };
    for (const auto &c : cases) {
        char **addresses = nullptr;
        int count = -1;
        ASSERT_EQ(InetResolveHostnameEx(c.name, c.family, &addresses, &count), InetSuccess) << c.name;
        std::vector<std::string> got(addresses, addresses + count);
        for (int i = 0; i < count; ++i) InetFreeMemory(addresses[i]);
        InetFreeMemory(addresses);
        std::sort(got.begin(), got.end());
        std::vector<std::string> expected = c.expected;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(got, expected) << c.name << " family " << c.family;
    }
    char **addresses = nullptr;
    int count = 0;
    EXPECT_EQ(InetResolveHostnameEx("::1", 4, &addresses, &count), InetErrHostNotFound);
    EXPECT_EQ(InetResolveHostnameEx("no-such-host.invalid", 0, &addresses, &count), InetErrHostNotFound);
    EXPECT_EQ(InetResolveHostnameEx("::1", 5, &addresses, &count), InetErrInvalidParameter);
    EXPECT_EQ(InetResolveHostnameEx(nullptr, 0, &addresses, &count), InetErrInvalidParameter);
    EXPECT_EQ(InetResolveHostnameEx("::1", 0, nullptr, &count), InetErrInvalidParameter);
    EXPECT_EQ(InetResolveHostnameEx("::1", 0, &addresses, nullptr), InetErrInvalidParameter);
}

// inetcall-dual.test has ::1 and 127.0.0.1 (tests/fixtures/hosts): whichever the resolver puts
// first, a listener on only one of them is reached, so one of the two rounds connects only after
// the other address refused.
TEST(ConnectToHost, EveryAddressInTurnUntilOneAnswers) {
    if (!InTestNetwork()) GTEST_SKIP() << "needs the test hosts file (tests/run-in-netns.sh)";
    for (const char *listening : {"127.0.0.1", "::1"}) {
        kit::Options options;
        options.address = listening;
        kit::Server server({kit::Send("220 ready\r\n")}, options);
        ws::Socket s = ws::kInvalidSocket;
        NetAddress peer;
        ASSERT_EQ(ConnectToHost("inetcall-dual.test", server.Port(), 0, 5000, &s, &peer), InetSuccess)
            << listening << ": " << Detail();
        EXPECT_EQ(AddressText(peer), listening);
        EXPECT_EQ(peer.Port(), server.Port());
        EXPECT_EQ(ReadReply(s, 5000, nullptr, 0), 220) << listening;
        sock::closesocket(s);
        EXPECT_TRUE(server.Finish()) << listening;
    }
}

TEST(ConnectToHost, WhenEveryAddressFailsTheDetailNamesEach) {
    if (!InTestNetwork()) GTEST_SKIP() << "needs the test hosts file (tests/run-in-netns.sh)";
    // A port that nothing listens on, on either address: a listener opened and closed again.
    uint16_t port;
    {
        kit::Socket probe = kit::Socket::Listen("127.0.0.1", 0);
        ASSERT_TRUE(probe.Valid());
        port = probe.LocalPort();
    }
    ws::Socket s = ws::kInvalidSocket;
    NetAddress peer;
    ClearErrorDetail();
    EXPECT_EQ(ConnectToHost("inetcall-dual.test", port, 0, 5000, &s, &peer), InetErrSocket);
    EXPECT_EQ(s, ws::kInvalidSocket);
    const std::string detail = Detail();
    EXPECT_NE(detail.find("::1: connection refused"), std::string::npos) << detail;
    EXPECT_NE(detail.find("127.0.0.1: connection refused"), std::string::npos) << detail;
    EXPECT_NE(detail.find("inetcall-dual.test port " + std::to_string(port)), std::string::npos) << detail;
    // One family only: the other address is never tried.
    EXPECT_EQ(ConnectToHost("inetcall-dual.test", port, 4, 5000, &s, &peer), InetErrSocket);
    EXPECT_EQ(Detail().find("::1"), std::string::npos) << Detail();
}

// A listener that never answers a connect: its queue of connections not yet accepted is full, so
// the system drops every further SYN and a connect to it waits until the caller gives up.
struct BlackHole {
    BlackHole(const std::string &address, uint16_t port) : listener(kit::Socket::Listen(address, port, 0)) {
        for (int i = 0; i < 8 && listener.Valid(); ++i) {
            kit::Socket queued = kit::Socket::Connect(address, listener.LocalPort(), std::chrono::milliseconds(200));
            if (!queued.Valid()) return;  // dropped: the queue is full
            held.push_back(std::move(queued));
        }
    }
    kit::Socket listener;
    std::vector<kit::Socket> held;
};

// inetcall-hedge.test has 127.0.0.7 and 127.0.0.8 (tests/fixtures/hosts); the first in the
// resolver's order is black-holed. As RFC 8305 says, the second starts 250 ms after the first while
// the first still waits, and wins; with a time-out shorter than that, the second is never tried;
// with the second refusing, the first is given up at the time-out.
TEST(ConnectToHost, TheNextAddressStartsWhileABlackHoledOneWaits) {
    if (!InTestNetwork()) GTEST_SKIP() << "needs the test hosts file (tests/run-in-netns.sh)";
    std::vector<NetAddress> order;
    ASSERT_EQ(ResolveAddresses("inetcall-hedge.test", 21, 0, &order), InetSuccess);
    ASSERT_EQ(order.size(), 2u);
    const std::string silent = AddressText(order[0]), answering = AddressText(order[1]);
    BlackHole hole(silent, 0);
    ASSERT_TRUE(hole.listener.Valid());
    ASSERT_FALSE(hole.held.empty());
    const uint16_t port = hole.listener.LocalPort();
    {
        kit::Options options;
        options.address = answering;
        options.port = port;
        kit::Server server({kit::Send("220 ready\r\n")}, options);
        ws::Socket s = ws::kInvalidSocket;
        NetAddress peer;
        auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(ConnectToHost("inetcall-hedge.test", port, 0, 4000, &s, &peer), InetSuccess) << Detail();
        auto spent = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(AddressText(peer), answering);
        // About 250 ms; far below the time-out that the first address would have spent.
        EXPECT_LT(spent, std::chrono::milliseconds(2000));
        EXPECT_EQ(ReadReply(s, 5000, nullptr, 0), 220);
        sock::closesocket(s);
        EXPECT_TRUE(server.Finish());

        ClearErrorDetail();
        EXPECT_EQ(ConnectToHost("inetcall-hedge.test", port, 0, 150, &s, &peer), InetErrTimeout);
        EXPECT_EQ(s, ws::kInvalidSocket);
        EXPECT_NE(Detail().find(silent + ": timed out; " + answering + ": not tried"), std::string::npos) << Detail();
    }
    // Nothing listens on the second address now: it refuses, the first is given up at the time-out.
    ws::Socket s = ws::kInvalidSocket;
    NetAddress peer;
    ClearErrorDetail();
    EXPECT_EQ(ConnectToHost("inetcall-hedge.test", port, 0, 600, &s, &peer), InetErrTimeout);
    EXPECT_NE(Detail().find(silent + ": timed out; " + answering + ": connection refused"), std::string::npos)
        << Detail();
}

}  // namespace
