// The connection primitives against the scripted server: connect, send, and the reply reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/system.h"
#include "core/text.h"
#include "inetcall.h"
#include "kit/host.h"
#include "kit/server.h"
#include "net/connection.h"
#include "platform/platform.h"
#include "socket/wait.h"
#include "socket/wsock.h"
#include "support.h"

namespace {

using namespace std::chrono_literals;

// A client connection to a scripted server, closed at the end of the test.
struct Client {
    // Stores the result instead of asserting on it, because gtest's fatal assertions return from a
    // void function and cannot be used in a constructor. A non-zero localPort is the port the
    // socket gets bound to.
    explicit Client(const kit::Server &server, uint16_t localPort = 0) {
        result = ConnectToServer("127.0.0.1", server.Port(), localPort, &s);
    }
    ~Client() {
        // A test that closes the socket itself sets s to kInvalidSocket, and this check then keeps
        // the handle from being closed twice.
        if (s != ws::kInvalidSocket) sock::closesocket(s);
    }
    int result;
    // Locals are destroyed in reverse order, so a Client declared after its kit::Server closes
    // this socket while the server still exists, which gives a script ending in
    // kit::WaitForClose() the close it waits for.
    ws::Socket s = ws::kInvalidSocket;
};

struct Reply {
    int code;
    std::string text;
};

// Returns whatever ReadReply returns, so code is either a reply number or one of the InetErr
// values.
Reply Read(ws::Socket s, int timeoutMs, size_t textSize = 8192) {
    // The fill has no zero byte, so a copy that lacks its terminator shows up as trailing X
    // characters in the compared text.
    std::vector<char> text(textSize, 'X');
    int code = ReadReply(s, timeoutMs, text.data(), textSize);
    // A failed read leaves the text untouched, so it is not necessarily ended.
    return {code, std::string(text.data(), strnlen(text.data(), textSize))};
}

TEST(ReadReply, ReadsWholeRepliesHoweverTheyArrive) {
    // The lines take 11, 12 and 10 bytes, 33 in all. The split at 22 falls between the CR and LF
    // of the second line, 24 comes after the first digit of the last line, 27 after its "220 ",
    // and 30 inside "last".
    const std::string multi = "220-first\r\n220-second\r\n220 last\r\n";
    const struct {
        const char *what;
        kit::Step delivery;
        int code;
        std::string text;
    } cases[] = {
        {"single line", kit::Send("220 ready\r\n"), 220, "220 ready\r\n"},
        {"one byte per segment", kit::SendEachByte(multi), 220, multi},
        {"multi-line in one piece", kit::Send(multi), 220, multi},
        {"cut inside the terminator and the final line", kit::SendSplit(multi, {22, 24, 27, 30}), 220, multi},
        {"other codes inside the reply", kit::Send("250-a\r\n251 b\r\n250 c\r\n"), 250, "250-a\r\n251 b\r\n250 c\r\n"},
        {"a line that is only a code", kit::Send("221\r\n"), 221, "221\r\n"},
        {"leading blanks and a plus sign", kit::Send(" +331 x\r\n"), 331, " +331 x\r\n"},
        {"a bare line feed ends a single line", kit::Send("200 ok\n"), 200, "200 ok\n"},
    };
    for (const auto &c : cases) {
        // The peer stays connected after its delivery, so the reader has to find the end of the
        // reply in the bytes and cannot take it from a closed connection.
        kit::Server server({c.delivery, kit::WaitForClose()});
        Client client(server);
        ASSERT_EQ(client.result, InetSuccess) << c.what;
        Reply reply = Read(client.s, 2000);
        EXPECT_EQ(reply.code, c.code) << c.what;
        EXPECT_EQ(reply.text, c.text) << c.what;
    }
}

// All three replies arrive in one send, and the calls share nothing but the socket. Bytes taken
// beyond the end of one reply would be missing from the text of the next.
TEST(ReadReply, LeavesTheNextReplyWholeOnTheConnection) {
    kit::Server server({kit::Send("220-a\r\n220 b\r\n331 next\r\n250-x\r\n250 y\r\n"), kit::WaitForClose()});
    Client client(server);
    EXPECT_EQ(Read(client.s, 2000).text, "220-a\r\n220 b\r\n");
    EXPECT_EQ(Read(client.s, 2000).text, "331 next\r\n");
    Reply last = Read(client.s, 2000);
    EXPECT_EQ(last.code, 250);
    EXPECT_EQ(last.text, "250-x\r\n250 y\r\n");
}

// After the first send the last line already has its code and blank but no line end. A reader that
// stopped there would return "220-a\r\n220 b" without the "c" that follows 150 ms later.
TEST(ReadReply, WaitsForTheRestOfTheFinalLine) {
    kit::Server server({kit::Send("220-a\r\n220 b"), kit::Pause(150ms), kit::Send("c\r\n"), kit::WaitForClose()});
    Client client(server);
    Reply reply = Read(client.s, 2000);
    EXPECT_EQ(reply.code, 220);
    EXPECT_EQ(reply.text, "220-a\r\n220 bc\r\n");
}

// Counts the select calls of the socket table, bound through the module-loader seam.
int g_selects;
// Set when the socket table looks up "select", which comes before CountingSelect can be reached
// through that table.
ws::SelectFn g_realSelect;
// Matches ws::SelectFn in signature and calling convention, since its address takes the place of
// the real function. The call is passed on unchanged, so waits last as long as they would without
// the count.
int INET_WSAPI CountingSelect(int n, ws::FdSet *read, ws::FdSet *write, ws::FdSet *except, const ws::TimeVal *limit) {
    ++g_selects;
    return g_realSelect(n, read, write, except, limit);
}

class CountedSelects {
public:
    CountedSelects() {
        // A lambda without captures converts to a plain function pointer, which is why the real
        // select is kept in a global.
        InetSystem.findFunction = [](platform::Module module, const char *name) -> void * {
            void *real = platform::FindFunction(module, name);
            // A lookup that fails stays a failure, and names other than select get their real
            // function, so the binding differs in one entry alone.
            if (!real || std::strcmp(name, "select") != 0) return real;
            g_realSelect = reinterpret_cast<ws::SelectFn>(real);
            return reinterpret_cast<void *>(&CountingSelect);
        };
        // Has to follow the replacement of findFunction. A table that is already bound keeps its
        // pointers, and select would go on being called uncounted until the table is bound again.
        ResetWSockWrapperForTest();
    }

private:
    // As a member it is constructed before the constructor body runs, so it exists before
    // findFunction is replaced.
    test::SystemOverride restore_;
};

// A wait that ends without a reply blocks a few times at most: it never spins.
constexpr int kFewWaits = 8;

// Replies that can never become valid end in InetErrSocket well inside the 2000 ms, while those
// that merely stay incomplete use up their shorter limit and end in InetErrTimeout. Once a reply
// is multi-line, neither a bare line feed nor a line with another code completes it.
TEST(ReadReply, Failures) {
    CountedSelects counted;
    const struct {
        const char *what;
        std::vector<kit::Step> script;
        int timeoutMs;
        int result;
    } cases[] = {
        {"peer closes mid-line", {kit::Send("220 rea"), kit::Close()}, 2000, InetErrSocket},
        {"peer closes inside a multi-line reply", {kit::Send("220-a\r\n220-b"), kit::Close()}, 2000, InetErrSocket},
        {"silent peer, time-out 0", {kit::WaitForClose()}, 0, InetErrTimeout},
        {"silent peer, time-out 200 ms", {kit::WaitForClose()}, 200, InetErrTimeout},
        {"half a line, then silence", {kit::Send("220 wai"), kit::WaitForClose()}, 200, InetErrTimeout},
        {"no number", {kit::Send("abc\r\n"), kit::WaitForClose()}, 2000, InetErrSocket},
        {"the number 0", {kit::Send("000 x\r\n"), kit::WaitForClose()}, 2000, InetErrSocket},
        {"a negative number", {kit::Send("-3 x\r\n"), kit::WaitForClose()}, 2000, InetErrSocket},
        {"a number past the int range", {kit::Send("99999999999 x\r\n"), kit::WaitForClose()}, 2000, InetErrSocket},
        {"bare line feed before the final line", {kit::Send("220-a\n220 b\r\n"), kit::WaitForClose()}, 300,
         InetErrTimeout},
        {"final line with another code", {kit::Send("220-a\r\n221 b\r\n"), kit::WaitForClose()}, 300, InetErrTimeout},
        {"an urgent byte, then silence", {kit::SendUrgent('!'), kit::WaitForClose()}, 300, InetErrTimeout},
    };
    for (const auto &c : cases) {
        kit::Server server(c.script);
        Client client(server);
        ASSERT_EQ(client.result, InetSuccess) << c.what;
        // Reset after connecting, so that any select made by ConnectToServer is left out of the
        // count.
        g_selects = 0;
        EXPECT_EQ(Read(client.s, c.timeoutMs).code, c.result) << c.what;
        // The result alone would not show a busy loop: a select that keeps reporting the socket as
        // ready, as an unread urgent byte can cause, could run thousands of times in 300 ms and
        // still end in InetErrTimeout.
        EXPECT_LE(g_selects, kFewWaits) << c.what;
    }
}

// A tick that steps through the values, one per reading, then stays at the last.
std::vector<uint32_t> g_ticks;
// Goes up with each reading, even after the last value has been reached.
size_t g_tickReadings;
// The index is clamped, so {0, 96, 112} reads as 0, 96, 112, 112 and so on. g_ticks must not be
// empty, because size() - 1 would wrap round.
uint32_t SteppingTick() { return g_ticks[std::min(g_tickReadings++, g_ticks.size() - 1)]; }

// With a limit of 100 ms, the first case sees 96 ms elapsed and then 112, never exactly 100. The
// second gives the same differences in 32-bit arithmetic: 0x50 - 0xFFFFFFF0 is 96 and 0x60 -
// 0xFFFFFFF0 is 112. The third shows that reaching the limit exactly counts as timed out.
TEST(ReadReply, ATickPastTheTimeOutEndsTheWaitWhateverTheStep) {
    // The peer speaks only after a wait that ignored the time-out would have ended.
    const struct {
        const char *what;
        std::vector<uint32_t> ticks;  // the start, then one reading per wait
    } cases[] = {
        {"a 16 ms step over the time-out", {0, 96, 112}},
        {"the same across the wrap", {0xFFFFFFF0u, 0x50, 0x60}},
        {"a step to the time-out itself", {0, 99, 100}},
    };
    for (const auto &c : cases) {
        kit::Server server({kit::Pause(600ms), kit::Send("220 late\r\n"), kit::WaitForClose()});
        Client client(server);
        ASSERT_EQ(client.result, InetSuccess) << c.what;
        // Installed after the connection is made, so connecting uses the real clock and takes none
        // of the scripted readings. It ends with each pass of the loop.
        test::SystemOverride restore;
        InetSystem.tickCount = SteppingTick;
        g_ticks = c.ticks;
        // Makes the first reading inside ReadReply the start value of this case.
        g_tickReadings = 0;
        EXPECT_EQ(Read(client.s, 100).code, InetErrTimeout) << c.what;
    }
}

TEST(ReadReply, LongLinesGrowTheBufferAndAreCutOnCopy) {
    const std::string line = "220 " + std::string(4994, 'x') + "\r\n";  // 5000 bytes
    kit::Server server({kit::Send(line), kit::Send("221 ok\r\n"), kit::WaitForClose()});
    Client client(server);
    // Room for 100 bytes gives 99 characters and the terminator; the other 4901 bytes of the line
    // are dropped.
    Reply reply = Read(client.s, 2000, 100);
    EXPECT_EQ(reply.code, 220);
    EXPECT_EQ(reply.text, line.substr(0, 99));
    // The second reply comes back intact, so the part cut from the first was taken off the
    // connection. The code is 221 although only "2" fits, which shows that it is parsed from the
    // full line and not from the caller's copy.
    Reply two = Read(client.s, 2000, 2);
    EXPECT_EQ(two.code, 221);
    EXPECT_EQ(two.text, "2");
}

TEST(ReadReply, NullTextIsAllowed) {
    kit::Server server({kit::Send("220 ok\r\n"), kit::WaitForClose()});
    Client client(server);
    // A caller that wants only the code passes no buffer and a size of 0.
    EXPECT_EQ(ReadReply(client.s, 2000, nullptr, 0), 220);
}

TEST(ReadReply, ARunawayReplyIsRefusedAsOutOfMemory) {
    // Each line added is 1006 bytes and has a dash after the code, so the reply grows past
    // kMaxReplyBytes without ever reaching a final line.
    std::string flood = "220-start\r\n";
    while (flood.size() <= kMaxReplyBytes + 4096) flood += "220-" + std::string(1000, 'y') + "\r\n";
    kit::Server server({kit::Send(flood), kit::WaitForClose()});
    Client client(server);
    // The refusal has to come from the size limit, so the time-out is generous enough not to end
    // the read first.
    EXPECT_EQ(Read(client.s, 5000).code, InetErrOutOfMemory);
}

TEST(SendAll, SendsEverythingAndReturnsTheTotal) {
    std::string data(300000, '\0');
    // A running alphabet makes pieces that arrive out of order differ from the expected data,
    // which a single repeated letter would hide.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 26);
    kit::Server server({kit::Expect(data), kit::WaitForClose()});
    Client client(server);
    EXPECT_EQ(SendAll(client.s, data.data(), data.size(), 5000), static_cast<int>(data.size()));
    EXPECT_EQ(SendAll(ws::kInvalidSocket, "x", 0, 5000), 0);  // nothing to send: no socket call
    // Closed before Finish() because the script's last step waits for the client to close.
    sock::closesocket(client.s);
    client.s = ws::kInvalidSocket;
    EXPECT_TRUE(server.Finish());
}

TEST(SendAll, TimesOutWithoutProgressAndFailsOnAClosedConnection) {
    kit::Server silent({kit::Pause(3s)});  // never reads
    Client stuck(silent);
    // 64 << 20 is 67,108,864 bytes, meant to be far more than the socket buffers take while the
    // peer reads nothing, so sending stalls partway.
    std::string block(64 << 20, 'z');
    // Bytes accepted before the stall do not turn the result into a partial count.
    EXPECT_EQ(SendAll(stuck.s, block.data(), block.size(), 200), InetErrTimeout);

    kit::Server closing({kit::Close()});
    Client client(closing);
    // The peer's script must be over before the first send, so that the connection is already
    // closed from its side.
    ASSERT_TRUE(closing.Finish());
    int result = 0;
    // TCP may accept data locally until the peer's reset arrives, so the first sends can succeed.
    // The loop allows 50 tries 10 ms apart and stops at the first negative result.
    for (int i = 0; i < 50 && result >= 0; ++i) {
        result = SendAll(client.s, "x\r\n", 3, 1000);
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(result, InetErrSocket);
}

TEST(ConnectToServer, ResolvesNumericAndNamedHosts) {
    kit::Server server({kit::AcceptNext(), kit::WaitForClose()});  // one connection per host that works
    const struct {
        const char *host;
        int result;
        bool winsockOnly;  // wine hands this one to the Linux kernel, which takes it for loopback
    } cases[] = {
        {"127.0.0.1", InetSuccess, false},
        {"localhost", InetSuccess, false},
        {"", InetErrSocket, false},
        {"0.0.0.0", InetErrSocket, true},  // no remote host: Winsock refuses it as an address
        {"0", InetErrSocket, true},
        {"255.255.255.255", InetErrSocket, false},
        {"1.2.3.4.5", InetErrSocket, false},
        {"no-such-host.invalid", InetErrSocket, false},
    };
    for (const auto &c : cases) {
        if (c.winsockOnly && kit::UnderWine()) continue;
        // An arbitrary value that is not kInvalidSocket, so a failing call that left the output
        // unwritten would be caught below.
        ws::Socket s = 12345;
        EXPECT_EQ(ConnectToServer(c.host, server.Port(), 0, &s), c.result) << c.host;
        // The socket is valid exactly when the call succeeds, so a caller has nothing to close
        // after a failure.
        EXPECT_EQ(s != ws::kInvalidSocket, c.result == InetSuccess) << c.host;
        if (s != ws::kInvalidSocket) sock::closesocket(s);
    }
}

TEST(ConnectToServer, BindsTheLocalPortAndLeavesTheSocketNonBlocking) {
    kit::Server server({kit::WaitForClose()});
    const uint16_t localPort = test::FreeLocalPort();
    Client client(server, localPort);
    ASSERT_EQ(client.result, InetSuccess);
    ws::SockAddrIn local{};
    int length = sizeof local;
    // The port comes back in network byte order, hence the ntohs before the comparison.
    ASSERT_EQ(sock::getsockname(client.s, reinterpret_cast<ws::SockAddr *>(&local), &length), 0);
    EXPECT_EQ(sock::ntohs(local.sin_port), localPort);
    char byte;
    // The server sends nothing, so a blocking socket would hang here; a non-blocking one returns
    // -1 at once.
    EXPECT_EQ(sock::recv(client.s, &byte, 1, 0), -1);
    EXPECT_EQ(sock::WSAGetLastError(), ws::kWouldBlock);

    uint16_t port;
    {
        // Destroyed at the end of this block, which leaves a port number where nothing is expected
        // to listen any more.
        kit::Server gone({});
        port = gone.Port();
    }
    ws::Socket s;
    EXPECT_EQ(ConnectToServer("127.0.0.1", port, 0, &s), InetErrSocket);
}

uint32_t g_tick;
// From 0xFFFFFFF0 to 0x10 the unsigned difference is 0x20, or 32 ms. A limit equal to the elapsed
// time has run out, and limits of 0 or below have run out from the start.
TEST(ElapsedMs, CountsAcrossTheTickWrap) {
    test::SystemOverride restore;
    InetSystem.tickCount = [] { return g_tick; };
    g_tick = 0xFFFFFFF0u;
    uint32_t start = TickNow();
    g_tick = 0x10;
    EXPECT_EQ(ElapsedMs(start), 32u);
    EXPECT_FALSE(TimedOut(start, 33));
    EXPECT_TRUE(TimedOut(start, 32));
    EXPECT_TRUE(TimedOut(TickNow(), 0));
    EXPECT_TRUE(TimedOut(TickNow(), -1));
}

// Double-byte text, with the code page 932 (the "dbcs" test run sets it up).
class Dbcs : public ::testing::Test {
protected:
    // The variable says which code page the run is meant to have, and the two IsLeadByte checks
    // confirm that the process really has it. Otherwise the tests would fail for reasons unrelated
    // to the text functions.
    void SetUp() override {
        const char *expected = std::getenv("INETCALL_EXPECT_ACP");
        if (!expected) GTEST_SKIP() << "runs with a double-byte code page (the dbcs test)";
        ASSERT_STREQ(expected, "932");
        ASSERT_TRUE(platform::IsLeadByte(0x82));
        ASSERT_FALSE(platform::IsLeadByte('A'));
    }
};

TEST_F(Dbcs, CopiesAreNeverCutInsideACharacter) {
    const struct {
        // One literal is split after \xa0 because a hex escape takes in every hex digit that
        // follows, and the "c" and "d" would become part of it.
        const char *src;
        // The whole room including the terminator: size 6 leaves 5 bytes for text, enough for
        // "ab", one pair and "c".
        size_t size;
        const char *expected;
    } cases[] = {
        {"ab\x82\xa0" "cd", 6, "ab\x82\xa0" "c"},  // cut after a single byte
        {"abc\x82\xa0xyz", 5, "abc"},             // the trail byte is last: the pair goes
        {"abc\x82\xa0xyz", 4, "abc"},             // the lead byte would be last
        {"a\x82\xa0", 3, "a"},
        {"a\x82\xa0", 4, "a\x82\xa0"},            // fits
        {"\x82\\", 2, ""},                        // a trail byte that looks like a backslash
    };
    for (const auto &c : cases) {
        std::vector<char> dst(c.size, 'X');
        DbcsCopyCut(dst.data(), c.size, c.src);
        EXPECT_EQ(std::string(dst.data()), c.expected) << c.src << " into " << c.size;
        EXPECT_LT(std::strlen(dst.data()), c.size);
    }
}

// No trail byte is below 0x40: a lead byte before CR, LF, NUL or a separator is a character alone,
// and the scan goes on at the byte after it.
TEST_F(Dbcs, ALeadByteBeforeAByteBelow0x40IsACharacterAlone) {
    const struct {
        // 0x3f and 0x40 are the two sides of the boundary: after 0x81 the first is a separate
        // character and the second completes a pair of length 2.
        const char *text;
        size_t length;
    } lengths[] = {
        {"\x81\r", 1}, {"\x81\n", 1}, {"\x81", 1},   {"\x81,", 1},    {"\x81;", 1}, {"\x81\"", 1},
        {"\x81:", 1},  {"\x81\x3f", 1}, {"\x81\x40", 2}, {"\x81\x5c", 2}, {"\x9f\xfc", 2}, {"a\x81", 1},
    };
    for (const auto &c : lengths) EXPECT_EQ(DbcsCharLength(c.text), c.length) << c.text;
    const struct {
        const char *text;
        char c;
        size_t at;
    } finds[] = {
        {"a\x81,b", ',', 2},
        {"a\x81;b", ';', 2},
        {"\x81\r\n", '\r', 1},
        {"\x82\x5c\\", '\\', 2},  // the first backslash is a trail byte
        {"\x82\x2c", ',', 1},
    };
    for (const auto &c : finds) EXPECT_EQ(static_cast<size_t>(DbcsFind(c.text, c.c) - c.text), c.at) << c.text;
    EXPECT_FALSE(DbcsInPair("a\x81\r\n", 4, 1));
    EXPECT_FALSE(DbcsInPair("a\x81\r\n", 4, 2));
    // Here 0x81 is followed by another 0x81, which is not below 0x40, so index 2 is the trail byte
    // of a pair even though the same value could also start one.
    EXPECT_TRUE(DbcsInPair("a\x81\x81\r", 4, 2));
}

TEST_F(Dbcs, ReplyTextIsCutAtCharacterBoundaries) {
    kit::Server server({kit::Send("220 \x93\xfa\x96\x7b\r\n"), kit::Send("221 \x93\xfa\x96\x7b\r\n"), kit::WaitForClose()});
    Client client(server);
    // Five bytes of room would end on the lead byte 0x93, so it is dropped and only "220 "
    // remains. With 7 in the next read, six bytes hold "221 " and one whole pair.
    Reply reply = Read(client.s, 2000, 6);
    EXPECT_EQ(reply.code, 220);
    EXPECT_EQ(reply.text, "220 ");
    Reply next = Read(client.s, 2000, 7);  // the lead byte would be the last one copied
    EXPECT_EQ(next.code, 221);
    EXPECT_EQ(next.text, "221 \x93\xfa");
}

}  // namespace
