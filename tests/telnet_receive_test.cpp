// The Telnet receive engine against the scripted server: the command machine, the refusals, the
// match window, the limit and the time-out.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/system.h"
#include "inetcall.h"
#include "kit/server.h"
#include "socket/wait.h"
#include "socket/wsock.h"
#include "support.h"
#include "telnet/receive.h"
#include "telnet_support.h"

namespace {

using namespace std::chrono_literals;
using namespace telnet_test;

// Drives the receive engine over a live connection to a scripted peer and checks four things: the
// result, the stored text, the byte count and the answers the peer recorded. A typical test gives
// kit::Server its script, connects a Session and makes one call through Receive; a second Receive
// then shows what the first left in the socket. Where a script ends with ReadToEnd and the answers
// are checked, the session has to close before Finish, because that step lasts until the client is
// gone. Tests that replace library functions hold a test::SystemOverride, whose lifetime bounds
// the replacement.
struct Received {
    int result;
    std::string stored;  // the buffer up to its NUL
    size_t count;
};

// Makes one call with recognisable leftovers in the outputs, so an output the engine failed to set
// shows up as 'X' bytes or as 12345. Cutting the text at the first NUL loses no data, since a
// received zero byte is stored as a line feed. The strnlen bound covers a completely filled
// buffer, which gets no NUL.
Received Receive(ws::Socket s, size_t limit, const char *pattern, int timeoutMs, size_t bufferSize = 1 << 16) {
    std::vector<char> buffer(bufferSize + 1, 'X');
    size_t count = 12345;
    int result = TelnetReceive(s, buffer.data(), bufferSize, limit, pattern, timeoutMs, &count);
    return {result, std::string(buffer.data(), strnlen(buffer.data(), bufferSize)), count};
}

// Every case ends with the text "<end>", which the call waits for; the server records what the
// client answered until the client closes.
TEST(TelnetReceive, SeparatesCommandsFromDataAndRefusesEveryOption) {
    // One pass holds 255 options with a DO and a WILL each, 6 bytes per option, so 1530 bytes go
    // out and 1530 bytes of refusals must come back in the same order.
    std::string flood, floodAnswers;
    for (int o = 0; o < 255; ++o) {  // 255 cannot be an option code: IAC after the verb abandons it
        flood += IAC + DO + Byte(o) + IAC + WILL + Byte(o);
        floodAnswers += IAC + WONT + Byte(o) + IAC + DONT + Byte(o);
    }
    // The stored column leaves out the closing "<end>". In the abandoned commands the second IAC
    // drops the verb and starts a new command itself: IAC DO IAC IAC z drops the DO, reads IAC IAC
    // as the data byte 255, then stores z. That is why IAC WILL IAC DO 5 is answered with WONT 5
    // alone.
    const struct {
        const char *what;
        std::vector<kit::Step> delivery;
        std::string stored;
        std::string answered;
    } cases[] = {
        {"IAC IAC is the data byte 255", {kit::Send("ab" + IAC + IAC + "c")}, "ab\xff" "c", ""},
        {"WILL is refused with DONT", {kit::Send(IAC + WILL + Byte(1))}, "", IAC + DONT + Byte(1)},
        {"DO is declined with WONT", {kit::Send(IAC + DO + Byte(24))}, "", IAC + WONT + Byte(24)},
        {"WONT and DONT need no answer", {kit::Send(IAC + WONT + Byte(3) + IAC + DONT + Byte(3))}, "", ""},
        {"commands without an option are dropped", {kit::Send("a" + IAC + NOP + "b" + IAC + GA)}, "ab", ""},
        {"CR NUL becomes CR LF", {kit::Send(std::string("x\r\0y", 4))}, "x\r\ny", ""},
        {"subnegotiation bytes are data", {kit::Send(IAC + SB + Byte(24) + Byte(1) + IAC + SE)}, "\x18\x01", ""},
        {"an IAC after the verb abandons the command", {kit::Send(IAC + WILL + IAC + DO + Byte(5))}, "",
         IAC + WONT + Byte(5)},
        {"abandoned, then IAC IAC", {kit::Send(IAC + WILL + IAC + IAC)}, "\xff", ""},
        {"the option code 255 cannot be given", {kit::Send(IAC + DO + IAC + IAC + "z")}, "\xffz", ""},
        {"a command split across receives", {kit::SendEachByte("a" + IAC + DO + Byte(31) + IAC + IAC)}, "a\xff",
         IAC + WONT + Byte(31)},
        {"IAC and verb cut from the option", {kit::SendSplit(IAC + WILL + Byte(3) + "q", {2})}, "q",
         IAC + DONT + Byte(3)},
        {"every option, twice, refused each time", {kit::Send(flood), kit::Send(flood)}, "",
         floodAnswers + floodAnswers},
        {"data around requests in one chunk", {kit::Send("one" + IAC + DO + Byte(1) + "two" + IAC + WILL + Byte(3))},
         "onetwo", IAC + WONT + Byte(1) + IAC + DONT + Byte(3)},
    };
    // Each case gets its own server and connection, so neither unread bytes nor recorded answers
    // reach the next one.
    for (const auto &c : cases) {
        std::vector<kit::Step> script = c.delivery;
        // Gives the call an end even when a case stores nothing. As it comes last in the stream, a
        // match also proves that the commands before it have been processed.
        script.push_back(kit::Send("<end>"));
        script.push_back(kit::ReadToEnd());
        kit::Server server(script);
        Session session(server);
        ASSERT_GE(session.handle, 0) << c.what;
        // A limit of 0 sets no limit, so here the pattern ends the call, with the time-out as a
        // fallback.
        Received got = Receive(session.Socket(), 0, "<end>", 5000);
        EXPECT_EQ(got.result, InetSuccess) << c.what;
        EXPECT_EQ(got.stored, c.stored + "<end>") << c.what;
        // The 5 is the length of "<end>". Command bytes are not counted: for IAC WILL 1 three
        // bytes arrive before the marker, yet the count is 5.
        EXPECT_EQ(got.count, c.stored.size() + 5) << c.what;
        session.Close();
        ASSERT_TRUE(server.Finish()) << c.what;
        EXPECT_EQ(server.Received(), c.answered) << c.what;
    }
}

TEST(TelnetReceive, ACommandCutByTheEndOfACallIsDataToTheNext) {
    // The pause of 400 ms outlasts the 200 ms of the first call, so that call ends after it has
    // taken the IAC but before the verb arrives.
    kit::Server server({kit::Send("a" + IAC), kit::Pause(400ms), kit::Send(WILL + Byte(1) + "z"), kit::ReadToEnd()});
    Session session(server);
    Received first = Receive(session.Socket(), 0, nullptr, 200);
    EXPECT_EQ(first.result, InetErrTimeout);
    EXPECT_EQ(first.stored, "a");
    EXPECT_EQ(first.count, 1u);
    // The command state starts afresh with each call. The IAC is gone from the socket, so WILL
    // (0xfb) and the option 1 are stored as plain data in front of the z.
    Received second = Receive(session.Socket(), 0, "z", 5000);
    EXPECT_EQ(second.result, InetSuccess);
    EXPECT_EQ(second.stored, "\xfb\x01z");
    session.Close();
    ASSERT_TRUE(server.Finish());
    EXPECT_EQ(server.Received(), "");  // no command was seen, so nothing was answered
}

TEST(TelnetReceive, TheMatchWindow) {
    // For the false start, "abab" is followed by a where the pattern wants c. The match must fall
    // back to the "aba" it still has instead of starting over, and then completes at the seventh
    // byte, leaving d. In "aaab-" the third a likewise keeps "aa" alive, so the b completes "aab".
    const struct {
        const char *what;
        std::string data;
        const char *pattern;
        size_t limit;
        int result;
        std::string stored;
        std::string left;  // what the next call finds in the socket
    } cases[] = {
        {"ends on the byte that completes the pattern", "xokyz", "ok", 0, InetSuccess, "xok", "yz"},
        {"case-sensitive", "login: Login:", "Login:", 0, InetSuccess, "login: Login:", ""},
        {"a zero byte cuts the window", std::string("a\0b", 3), "ab", 0, InetErrTimeout, "a\nb", ""},
        {"a zero byte stored as a line feed is no match either", "a\nb", "a", 0, InetSuccess, "a", "\nb"},
        {"command bytes take no part", "a" + IAC + NOP + "b!", "ab", 0, InetSuccess, "ab", "!"},
        {"IAC IAC takes part as 255", "x" + IAC + IAC + "y", "\xffy", 0, InetSuccess, "x\xffy", ""},
        {"a false start inside the pattern", "abababcd", "ababc", 0, InetSuccess, "abababc", "d"},
        {"a repeated prefix", "aaab-", "aab", 0, InetSuccess, "aaab", "-"},
        {"the limit ends a call without the pattern", "abcdef", "zz", 4, InetSuccess, "abcd", "ef"},
        {"the pattern wins at the limit", "abzz", "zz", 4, InetSuccess, "abzz", ""},
    };
    for (const auto &c : cases) {
        kit::Server server({kit::Send(c.data), kit::ReadToEnd()});
        Session session(server);
        // The 300 ms run out only in the case that cannot match, a zero byte between a and b. The
        // others return as soon as the pattern or the limit is reached.
        Received got = Receive(session.Socket(), c.limit, c.pattern, 300);
        EXPECT_EQ(got.result, c.result) << c.what;
        EXPECT_EQ(got.stored, c.stored) << c.what;
        EXPECT_EQ(got.count, c.stored.size()) << c.what;
        // Without a pattern or a limit this call collects until its 50 ms are over, so its result
        // says nothing and only the text is compared. It proves that the first call took no byte
        // beyond the one that ended it.
        Received rest = Receive(session.Socket(), 0, nullptr, 50);
        EXPECT_EQ(rest.stored, c.left) << c.what;
    }
}

TEST(TelnetReceive, APatternStartedInAnEarlierCallIsNotFound) {
    kit::Server server({kit::Send("banner login: more"), kit::ReadToEnd()});
    Session session(server);
    // The limit of 10 covers "banner " with its 7 bytes plus "log".
    Received first = Receive(session.Socket(), 10, "login:", 2000);  // full in the middle of "login:"
    EXPECT_EQ(first.result, InetSuccess);
    EXPECT_EQ(first.stored, "banner log");
    // The window is empty at the start of each call, so the "log" already handed out cannot be
    // joined with "in:". A caller that splits its reads has to search across the pieces itself.
    Received second = Receive(session.Socket(), 0, "login:", 200);
    EXPECT_EQ(second.result, InetErrTimeout);
    EXPECT_EQ(second.stored, "in: more");
}

TEST(TelnetReceive, ATimeOutOfZeroTakesAtMostOneByte) {
    kit::Server server({kit::Send("abc"), kit::ReadToEnd()});
    Session session(server);
    std::this_thread::sleep_for(100ms);  // all three bytes are waiting
    // The rows share one connection and depend on their order: each takes the next byte of "abc",
    // and the last finds the socket empty. With a time-out of 0 the byte already waiting is still
    // stored, although the call reports a time-out.
    const struct {
        size_t limit;
        const char *pattern;
        int result;
        std::string stored;
    } cases[] = {
        {0, "zz", InetErrTimeout, "a"},
        {0, nullptr, InetErrTimeout, "b"},
        {1, nullptr, InetSuccess, "c"},  // the byte reaches the limit
        {0, nullptr, InetErrTimeout, ""},  // nothing waiting: the first test ends the call
    };
    for (const auto &c : cases) {
        Received got = Receive(session.Socket(), c.limit, c.pattern, 0);
        EXPECT_EQ(got.result, c.result) << c.stored;
        EXPECT_EQ(got.stored, c.stored);
    }
}

TEST(TelnetReceive, RefusalsAndFailures) {
    kit::Server server({kit::Send("abc"), kit::Close()});
    Session session(server);
    // Waits until the server has sent its bytes and closed, so the cases below meet a connection
    // that is already finished.
    ASSERT_TRUE(server.Finish());
    // The order matters. The three refused calls read nothing, which the fourth proves by still
    // finding "abc", and the fifth needs the socket drained. A time-out of -1 sets no time limit,
    // so it is accepted only with a pattern or a limit that can end the call.
    const struct {
        const char *what;
        size_t limit;
        const char *pattern;
        int timeoutMs;
        int result;
        std::string stored;
    } cases[] = {
        {"a time-out below -1", 0, "x", -2, InetErrInvalidParameter, ""},
        {"nothing could end the call", 0, nullptr, -1, InetErrInvalidParameter, ""},
        {"an empty pattern", 0, "", 1000, InetErrInvalidParameter, ""},
        {"closed with data left", 0, nullptr, 5000, InetErrSocket, "abc"},
        {"closed with nothing left", 0, "x", -1, InetErrSocket, ""},
    };
    for (const auto &c : cases) {
        Received got = Receive(session.Socket(), c.limit, c.pattern, c.timeoutMs);
        EXPECT_EQ(got.result, c.result) << c.what;
        // For a refused call the empty text means that a NUL was written over the first 'X', and
        // the count below was reset to 0.
        EXPECT_EQ(got.stored, c.stored) << c.what;
        EXPECT_EQ(got.count, c.stored.size()) << c.what;
    }
}

TEST(TelnetReceive, AFullBufferEndsTheCallWhateverTheLimit) {
    kit::Server server({kit::Send("0123456789"), kit::ReadToEnd()});
    Session session(server);
    ASSERT_GE(session.handle, 0);
    // A limit of 9 is larger than the 4 bytes of room, so the buffer ends the second call as well.
    // It continues at "4567", and "89" stays unread.
    for (size_t limit : {size_t(0), size_t(9)}) {
        // The fifth byte is a guard outside the size passed. It must still be '#' afterwards,
        // which also shows that a full buffer gets no terminating NUL.
        char buffer[5] = {'#', '#', '#', '#', '#'};
        size_t count = 0;
        EXPECT_EQ(TelnetReceive(session.Socket(), buffer, 4, limit, nullptr, 2000, &count), InetSuccess);
        EXPECT_EQ(count, 4u);
        EXPECT_EQ(std::string(buffer, 5), limit == 0 ? "0123#" : "4567#");  // nothing past the four bytes
    }
}

TEST(TelnetReceive, AnAnswerThatCannotBeSentFailsTheCall) {
    kit::Server server({kit::Send("ab" + IAC + DO + Byte(1) + "cd"), kit::ReadToEnd()});
    Session session(server);
    {
        test::SystemOverride restore;  // binds the real table again afterwards
        // A send that would block is a failure too: an answer is never retried.
        WSockWrapper.send = [](ws::Socket, const char *, int, int) { return ws::kSocketError; };
        // "ab" is stored before the DO is reached, and the failed WONT ends the call there. The
        // caller keeps those two bytes together with the error, and "cd" stays in the socket.
        Received got = Receive(session.Socket(), 0, "d", 2000);
        EXPECT_EQ(got.result, InetErrSocket);
        EXPECT_EQ(got.stored, "ab");
        EXPECT_EQ(got.count, 2u);
    }
    EXPECT_EQ(Receive(session.Socket(), 0, "d", 2000).stored, "cd");  // the option byte was taken
    session.Close();
    ASSERT_TRUE(server.Finish());
    // The later successful call does not make up for the lost answer.
    EXPECT_EQ(server.Received(), "");
}

TEST(TelnetReceive, NoMatchWindowMeansOutOfMemoryBeforeAnythingIsRead) {
    kit::Server server({kit::Send("prompt> "), kit::ReadToEnd()});
    Session session(server);
    {
        test::SystemOverride restore;
        // Replaced only after the session is open, so the failing allocation is the one made by
        // the read.
        InetSystem.allocate = [](size_t) -> void * { return nullptr; };
        char buffer[64] = "unchanged";
        EXPECT_EQ(InetTelnetReadUntil(session.handle, buffer, sizeof buffer, "> ", 2000), InetErrOutOfMemory);
        // The caller's text is cleared even though the call failed before reading.
        EXPECT_STREQ(buffer, "");
    }
    char buffer[64];
    // With memory available again the same call finds the whole prompt, so the failed one took
    // nothing from the socket.
    EXPECT_EQ(InetTelnetReadUntil(session.handle, buffer, sizeof buffer, "> ", 2000), InetSuccess);
    EXPECT_STREQ(buffer, "prompt> ");
}

// Counts the socket calls of the library while a test runs, passing each to the real one.
struct CallCounter {
    // The replacements are plain function pointers and cannot capture, so the real functions and
    // the totals are static. Two counters alive at once would share them. The member restore is
    // constructed before this body changes the table.
    CallCounter() {
        realRecv = WSockWrapper.recv;
        realSend = WSockWrapper.send;
        recvs = sends = 0;
        WSockWrapper.recv = [](ws::Socket s, char *b, int n, int f) { return ++recvs, realRecv(s, b, n, f); };
        WSockWrapper.send = [](ws::Socket s, const char *b, int n, int f) { return ++sends, realSend(s, b, n, f); };
    }
    // Destroyed with the counter, which ends the replacement. The static totals keep their values
    // until the next counter is made.
    test::SystemOverride restore;
    static inline ws::RecvFn realRecv;
    static inline ws::SendFn realSend;
    static inline int recvs, sends;
};

TEST(TelnetReceive, PeeksAtChunksInsteadOfOneReceivePerByte) {
    const std::string data = std::string(200000, 'd') + IAC + IAC + "$ " + "after";
    kit::Server server({kit::Send(data), kit::ReadToEnd()});
    Session session(server);
    Received got{};
    int recvs;
    {
        CallCounter counter;
        // The default buffer of 65536 bytes would fill up and end the call before the pattern
        // arrives, hence the room for 1 MiB.
        got = Receive(session.Socket(), 0, "$ ", 5000, 1 << 20);
        recvs = CallCounter::recvs;
    }
    EXPECT_EQ(got.result, InetSuccess);
    // 200000 letters, one byte for the pair IAC IAC, and the two bytes of "$ ".
    EXPECT_EQ(got.count, 200003u);
    EXPECT_LT(recvs, 400);  // a peek and a take per chunk that arrived, not 200003 receives
    EXPECT_EQ(Receive(session.Socket(), 0, nullptr, 50).stored, "after");  // exactly the used bytes were taken
}

TEST(TelnetWaits, BlockInTheReadinessWaitInsteadOfPolling) {
    kit::Server server({kit::Pause(1500ms), kit::ReadToEnd()});  // silent, and reads nothing at first
    Session session(server);
    CallCounter counter;
    Received got = Receive(session.Socket(), 0, "$ ", 300);
    EXPECT_EQ(got.result, InetErrTimeout);
    EXPECT_LE(CallCounter::recvs, 3);  // one try, the wait for the time that remains, perhaps one more
    // 32 MiB are far more than the connection is expected to buffer while the peer reads nothing,
    // so the write has to wait for room until its 300 ms are over.
    const std::string block(32 << 20, 'b');
    unsigned long long written = 0;
    CallCounter::sends = 0;
    // A write that runs out of time still returns InetSuccess, so only the written count shows
    // that it is incomplete.
    EXPECT_EQ(InetTelnetWrite(session.handle, block.data(), nullptr, static_cast<long long>(block.size()), &written,
                              300),
              InetSuccess);
    EXPECT_LT(written, block.size());
    EXPECT_LT(CallCounter::sends, 2000);  // sends that fill the socket and its waits, no busy retries
}

}  // namespace
