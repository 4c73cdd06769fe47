// Reading a session: InetTelnetRead, waiting for a text with InetTelnetReadUntil, and scripted
// dialogues with their transcripts.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "inetcall.h"
#include "kit/server.h"
#include "telnet_support.h"

namespace {

using namespace std::chrono_literals;
using namespace telnet_test;

const std::string kBanner = "Welcome to the lab router, firmware 2.1\r\n";  // 41 bytes

// Each case reads twice on one connection: the first call shows what one read delivers, the second
// that the bytes which did not fit stay for the next read. Running out of time is a success here
// even with no bytes, as the second read of the first case shows.
TEST(TelnetRead, FillsTheBufferOrStopsWhenTheTimeRunsOut) {
    const struct {
        const char *what;
        std::string data;
        long long bufferSize;
        std::string got;   // the data bytes of the call
        bool terminated;   // a NUL follows them
        std::string left;  // what the next read finds
    } cases[] = {
        {"fewer bytes than room: the time-out ends the read", "ten bytes!", 100, "ten bytes!", true, ""},
        {"a full buffer gets no NUL past its end", "0123456789abcdefghij", 8, "01234567", false, "89abcdefghij"},
        {"a one-byte buffer takes one byte", "xy", 1, "x", false, "y"},
        {"options are refused on the way", "a" + IAC + DO + Byte(31) + "b", 100, "ab", true, ""},
    };
    for (const auto &c : cases) {
        kit::Server server({kit::Send(c.data), kit::ReadToEnd()});
        Session session(server);
        // The '#' fill makes a stray write visible, and the extra byte lies outside the size given
        // to the call. In the 8-byte case index 8 is that extra byte and must still hold '#'; for
        // "ten bytes!" index 10 lies inside the buffer and must hold the NUL.
        std::vector<char> buffer(static_cast<size_t>(c.bufferSize) + 1, '#');  // one byte past the end
        unsigned long long n = 99;
        EXPECT_EQ(InetTelnetRead(session.handle, buffer.data(), c.bufferSize, &n, 300), InetSuccess) << c.what;
        EXPECT_EQ(n, c.got.size()) << c.what;
        EXPECT_EQ(std::string(buffer.data(), c.got.size()), c.got) << c.what;
        EXPECT_EQ(buffer[c.got.size()], c.terminated ? '\0' : '#') << c.what;
        EXPECT_EQ(buffer.back(), '#') << c.what;
        char rest[64];
        EXPECT_EQ(InetTelnetRead(session.handle, rest, sizeof rest, &n, 50), InetSuccess) << c.what;
        EXPECT_EQ(std::string(rest, n), c.left) << c.what;
    }
}

// Covers a peer that closes without sending and one that closes after three bytes. The call fails
// in both cases, yet n and the terminated buffer still report what came before the close.
TEST(TelnetRead, AClosedConnectionFailsWithWhatWasLeft) {
    for (const std::string &left : {std::string(), std::string("abc")}) {
        kit::Server server({kit::Send(left), kit::Close()});
        Session session(server);
        // Letting the server finish first puts both the data and the close ahead of the read.
        ASSERT_TRUE(server.Finish());
        char buffer[100];
        unsigned long long n = 99;
        EXPECT_EQ(InetTelnetRead(session.handle, buffer, sizeof buffer, &n, 2000), InetErrSocket);
        EXPECT_EQ(n, left.size());
        EXPECT_STREQ(buffer, left.c_str());
    }
}

TEST(TelnetRead, RefusesBadArguments) {
    kit::Server server({kit::WaitForClose()});
    Session session(server);
    char buffer[8] = "keep";
    const struct {
        char *buffer;
        long long size;
        int timeoutMs;
    } cases[] = {{nullptr, 8, 100}, {buffer, 0, 100}, {buffer, -1, 100}, {buffer, 8, -2}};
    for (const auto &c : cases) {
        // Starts at 99 so that the 0 checked below has to come from the refused call.
        unsigned long long n = 99;
        EXPECT_EQ(InetTelnetRead(session.handle, c.buffer, c.size, &n, c.timeoutMs), InetErrInvalidParameter);
        EXPECT_EQ(n, 0u);
    }
    EXPECT_STREQ(buffer, "keep");
}

TEST(TelnetReadUntil, WaitsForThePattern) {
    // The DO is answered with WONT, the WILL with DONT and the NOP not at all, and none of them
    // counts as data. That is why the case using them ends in NoData, while the pattern in the
    // wrong case, with a whole banner stored, ends in NoMatch.
    const std::string requests = IAC + DO + Byte(1) + IAC + WILL + Byte(3) + IAC + NOP;
    const struct {
        const char *what;
        std::string data;
        const char *pattern;
        // One byte of this goes to the NUL, so a size of 5 stores "Welc" and a size of 2 stores
        // "a". A buffer that fills up ends the wait with success although the pattern was not
        // seen; only the stored text tells the two apart.
        unsigned long long bufferSize;
        int result;
        std::string stored;
        std::string left;
        std::string answered;
    } cases[] = {
        {"banner and prompt", kBanner + "login: ", "login: ", 256, InetSuccess, kBanner + "login: ", "", ""},
        {"a full buffer ends the wait", kBanner + "login: ", "login: ", 5, InetSuccess, "Welc",
         kBanner.substr(4) + "login: ", ""},
        {"case-sensitive", kBanner + "login: ", "Login:", 256, InetErrTelnetTimeoutNoMatch, kBanner + "login: ", "",
         ""},
        {"only requests arrive: no data", requests, "login:", 256, InetErrTelnetTimeoutNoData, "", "",
         IAC + WONT + Byte(1) + IAC + DONT + Byte(3)},
        {"the smallest buffer", "ab", "b", 2, InetSuccess, "a", "b", ""},
    };
    for (const auto &c : cases) {
        kit::Server server({kit::Send(c.data), kit::ReadToEnd()});
        Session session(server);
        std::vector<char> buffer(c.bufferSize + 1, '#');
        EXPECT_EQ(InetTelnetReadUntil(session.handle, buffer.data(), c.bufferSize, c.pattern, 300), c.result)
            << c.what;
        EXPECT_STREQ(buffer.data(), c.stored.c_str()) << c.what;
        EXPECT_EQ(buffer.back(), '#') << c.what;
        char rest[256];
        unsigned long long n = 0;
        EXPECT_EQ(InetTelnetRead(session.handle, rest, sizeof rest, &n, 50), InetSuccess) << c.what;
        EXPECT_EQ(std::string(rest, n), c.left) << c.what;
        // The server reads until the client closes, so the close has to come before Finish, or the
        // script could not end.
        session.Close();
        ASSERT_TRUE(server.Finish()) << c.what;
        EXPECT_EQ(server.Received(), c.answered) << c.what;
    }
}

// The match ends with the space of "$ ": the call takes "noise $ " from the connection and drops
// it, which leaves "after" for the next read.
TEST(TelnetReadUntil, WithoutABufferItOnlyWaits) {
    kit::Server server({kit::Send("noise $ after"), kit::ReadToEnd()});
    Session session(server);
    EXPECT_EQ(InetTelnetReadUntil(session.handle, nullptr, 0, "$ ", 2000), InetSuccess);
    char rest[64];
    unsigned long long n = 0;
    EXPECT_EQ(InetTelnetRead(session.handle, rest, sizeof rest, &n, 50), InetSuccess);
    EXPECT_EQ(std::string(rest, n), "after");
}

// A null buffer with size 0 is a plain wait, but a real buffer needs at least 2 bytes. The refused
// calls share one connection with the closing read, which would come up short if one of them had
// taken a byte.
TEST(TelnetReadUntil, RefusesBadArgumentsAndBuffersWithoutRoom) {
    kit::Server server({kit::Send("data"), kit::ReadToEnd()});
    Session session(server);
    const struct {
        const char *what;
        unsigned long long size;
        const char *pattern;
        int timeoutMs;
    } cases[] = {
        {"no pattern", 8, nullptr, 100},
        {"an empty pattern", 8, "", 100},
        {"a time-out below -1", 8, "a", -2},
        {"no room for a byte and its NUL", 1, "a", 100},
        {"no room at all", 0, "a", 100},
    };
    for (const auto &c : cases) {
        char buffer[8] = "keep";
        EXPECT_EQ(InetTelnetReadUntil(session.handle, buffer, c.size, c.pattern, c.timeoutMs), InetErrInvalidParameter)
            << c.what;
        EXPECT_STREQ(buffer, "keep") << c.what;
    }
    char buffer[8];
    EXPECT_EQ(InetTelnetReadUntil(session.handle, buffer, sizeof buffer, "ta", 2000), InetSuccess);  // nothing taken
    EXPECT_STREQ(buffer, "data");
}

// The text is stored and terminated although the call fails, so the caller does not lose what the
// peer sent before closing.
TEST(TelnetReadUntil, AClosedConnectionFailsWithTheData) {
    kit::Server server({kit::Send("partial"), kit::Close()});
    Session session(server);
    char buffer[64];
    EXPECT_EQ(InetTelnetReadUntil(session.handle, buffer, sizeof buffer, "$ ", 2000), InetErrSocket);
    EXPECT_STREQ(buffer, "partial");
}

// The router dialogue: a banner and a login prompt, then a greeting and a shell prompt.
std::vector<kit::Step> Router(std::vector<kit::Step> tail = {kit::Expect("exit\r\n"), kit::WaitForClose()}) {
    // The opening is fixed up to the shell prompt; the tail says what the server expects after it,
    // by default the reply "exit" and then the close.
    std::vector<kit::Step> script = {kit::Send(kBanner + "login: "), kit::Expect("guest\r\n"),
                                     kit::Send("Hello guest\r\n$ ")};
    script.insert(script.end(), tail.begin(), tail.end());
    return script;
}

TEST(TelnetRunScript, CarriesOutTheDialogueAndKeepsItsTranscript) {
    const char *login[] = {"login: ", "guest", "$ ", "exit"};
    // A null reply sends nothing, while an empty one sends the terminator alone. The terminator is
    // recorded in both cases, so the two transcripts are equal and only the bytes the server
    // received tell them apart.
    const char *onlyWaits[] = {"login: ", "guest", "$ ", nullptr};
    const char *emptyReply[] = {"login: ", "guest", "$ ", ""};
    const struct {
        const char *what;
        const char **script;
        std::vector<kit::Step> server;
        std::string wire;
        std::string transcript;
    } cases[] = {
        {"two pairs", login, Router(), "guest\r\nexit\r\n",
         kBanner + "login: guest\r\nHello guest\r\n$ exit\r\n"},
        {"a last reply of null only waits", onlyWaits, Router({kit::WaitForClose()}), "guest\r\n",
         kBanner + "login: guest\r\nHello guest\r\n$ \r\n"},
        {"an empty reply sends the terminator", emptyReply, Router({kit::Expect("\r\n"), kit::WaitForClose()}),
         "guest\r\n\r\n", kBanner + "login: guest\r\nHello guest\r\n$ \r\n"},
    };
    for (const auto &c : cases) {
        kit::Server server(c.server);
        Session session(server);
        char transcript[512];
        // With no zero byte in the buffer beforehand, the end of the string compared below has to
        // be a NUL that the call wrote.
        std::memset(transcript, '#', sizeof transcript);
        EXPECT_EQ(InetTelnetRunScript(session.handle, c.script, "\r\n", 2, transcript, sizeof transcript, 2000),
                  InetSuccess)
            << c.what;
        EXPECT_EQ(std::string(transcript), c.transcript) << c.what;
        session.Close();
        ASSERT_TRUE(server.Finish()) << c.what;
        EXPECT_EQ(server.Received(), c.wire) << c.what;
    }
}

// Sizes include the NUL. The first is 41 + 7 + 3 = 51 bytes: banner, prompt, two letters of the
// reply and the NUL. The second is 41 + 15 = 56: banner, prompt, "guest" and its two-byte
// terminator make 55, and the NUL takes the last one.
TEST(TelnetRunScript, ATranscriptIsCutAtItsEnd) {
    const char *login[] = {"login: ", "guest", "$ ", "exit"};
    const struct {
        const char *what;
        unsigned long long size;
        std::string transcript;  // empty: not written at all
    } cases[] = {
        {"a reply cut, the NUL kept; later pairs not recorded", kBanner.size() + 7 + 3, kBanner + "login: gu"},
        {"full after the first pair's terminator", kBanner.size() + 15, kBanner + "login: guest\r\n"},
        {"a size of 1 is never written", 1, ""},
        {"a size of 0 runs as without a transcript", 0, ""},
    };
    for (const auto &c : cases) {
        kit::Server server(Router());
        Session session(server);
        std::vector<char> transcript(c.size + 1, '#');
        EXPECT_EQ(InetTelnetRunScript(session.handle, login, "\r\n", 2, transcript.data(), c.size, 2000), InetSuccess)
            << c.what;
        // An untouched buffer holds no NUL to stop at, so this branch compares it whole, guard
        // byte included.
        if (c.transcript.empty())
            EXPECT_EQ(std::string(transcript.data(), transcript.size()), std::string(c.size + 1, '#')) << c.what;
        else
            EXPECT_EQ(std::string(transcript.data()), c.transcript) << c.what;
        EXPECT_EQ(transcript.back(), '#') << c.what;
        session.Close();
        ASSERT_TRUE(server.Finish()) << c.what;
        EXPECT_EQ(server.Received(), "guest\r\nexit\r\n") << c.what;
    }
}

// A transcript that fills during a wait does not end it: the reply answers the wait text only.
TEST(TelnetRunScript, AFullTranscriptStopsRecordingButTheWaitGoesOn) {
    const char *login[] = {"Password: ", "s3cret", "$ ", "exit"};
    const std::string noise(1 << 20, 'x');  // a server that talks without asking
    const std::vector<kit::Step> rest = {kit::Expect("s3cret\r\n"), kit::Send("$ "), kit::Expect("exit\r\n"),
                                         kit::WaitForClose()};
    const std::string wire = "s3cret\r\nexit\r\n";
    auto then = [&](std::vector<kit::Step> script) {
        script.insert(script.end(), rest.begin(), rest.end());
        return script;
    };
    const struct {
        const char *what;
        std::vector<kit::Step> server;
        unsigned long long size;
        int timeoutMs;
        int result;
        std::string transcript;
        std::string wire;
    } cases[] = {
        {"the text comes after the room filled",
         then({kit::Send("hi there, "), kit::Quiet(200ms), kit::Send("Password: ")}), 6, 2000, InetSuccess, "hi th",
         wire},
        {"1 MiB of other data, then the text", then({kit::Send(noise), kit::Quiet(200ms), kit::Send("Password: ")}), 6,
         2000, InetSuccess, "xxxxx", wire},
        {"the text never comes: -3, nothing sent", {kit::Send(noise + "Password:"), kit::WaitForClose()}, 6, 300,
         InetErrTimeout, "xxxxx", ""},
        {"the text straddles the fill point", then({kit::Send("ok Pass"), kit::Quiet(200ms), kit::Send("word: ")}), 6,
         2000, InetSuccess, "ok Pa", wire},
        {"the fill point ends a segment", then({kit::SendSplit("ok Password: ", {5})}), 6, 2000, InetSuccess, "ok Pa",
         wire},
        {"a false start straddles it", then({kit::Send("ok PasPassword: ")}), 7, 2000, InetSuccess, "ok Pas", wire},
        {"the room fills with the text's last byte", then({kit::Send("ok Password: ")}), 14, 2000, InetSuccess,
         "ok Password: ", wire},
    };
    for (const auto &c : cases) {
        kit::Server server(c.server);
        Session session(server);
        std::vector<char> transcript(c.size + 1, '#');  // one byte past the end
        EXPECT_EQ(InetTelnetRunScript(session.handle, login, "\r\n", 2, transcript.data(), c.size, c.timeoutMs),
                  c.result)
            << c.what;
        EXPECT_EQ(std::string(transcript.data()), c.transcript) << c.what;
        EXPECT_EQ(transcript.back(), '#') << c.what;
        session.Close();
        ASSERT_TRUE(server.Finish()) << c.what;
        EXPECT_EQ(server.Received(), c.wire) << c.what;
        if (c.result != InetSuccess) {
            EXPECT_EQ(server.Received().find("s3cret"), std::string::npos) << c.what;
        }
    }
}

// Pairs are checked as they are reached, not in advance: a bad second pair is refused only after
// the first has been sent and recorded. A script with a mistake further down has therefore already
// acted on the session when it fails.
TEST(TelnetRunScript, StopsAtTheFirstFailure) {
    const char *emptyWait[] = {"login: ", "guest", "", "exit"};
    const char *nullWait[] = {"login: ", "guest", nullptr, "exit"};
    const char *neverComes[] = {"login: ", "guest", "# ", "exit"};
    const struct {
        const char *what;
        const char **script;
        int result;
    } cases[] = {
        {"an empty wait text", emptyWait, InetErrInvalidParameter},
        {"a null wait text", nullWait, InetErrInvalidParameter},
        {"a wait that runs out of time is -3", neverComes, InetErrTimeout},
    };
    for (const auto &c : cases) {
        kit::Server server(Router({kit::WaitForClose()}));
        Session session(server);
        char transcript[512];
        EXPECT_EQ(InetTelnetRunScript(session.handle, c.script, "\r\n", 2, transcript, sizeof transcript, 300),
                  c.result)
            << c.what;
        // The first pair was carried out and recorded, and the data of a wait that ran out too.
        std::string recorded = kBanner + "login: guest\r\n";
        // The refused waits fail before reading, so the greeting is missing from their
        // transcripts; the wait for "# " had read it when its 300 ms ran out. The result is
        // InetErrTimeout, where InetTelnetReadUntil reports InetErrTelnetTimeoutNoMatch for the
        // same situation.
        if (c.result == InetErrTimeout) recorded += "Hello guest\r\n$ ";
        EXPECT_EQ(std::string(transcript), recorded) << c.what;
        session.Close();
        ASSERT_TRUE(server.Finish()) << c.what;
        EXPECT_EQ(server.Received(), "guest\r\n") << c.what;
    }
}

TEST(TelnetRunScript, RefusesBadArgumentsAndRunsNoPairs) {
    kit::Server server({kit::Send("x"), kit::ReadToEnd()});
    Session session(server);
    const char *script[] = {"x", "reply"};
    char transcript[8] = "keep";
    EXPECT_EQ(InetTelnetRunScript(session.handle, nullptr, "\r\n", 1, transcript, 8, 100), InetErrInvalidParameter);
    EXPECT_EQ(InetTelnetRunScript(session.handle, script, nullptr, 1, transcript, 8, 100), InetErrInvalidParameter);
    EXPECT_EQ(InetTelnetRunScript(session.handle, script, "\r\n", 1, transcript, 8, -2), InetErrInvalidParameter);
    // A count of zero or below is an empty script and no error: the call succeeds without writing
    // the transcript or sending anything.
    EXPECT_EQ(InetTelnetRunScript(session.handle, script, "\r\n", 0, transcript, 8, 100), InetSuccess);
    EXPECT_EQ(InetTelnetRunScript(session.handle, script, "\r\n", -5, transcript, 8, 100), InetSuccess);
    EXPECT_STREQ(transcript, "keep");
    session.Close();
    ASSERT_TRUE(server.Finish());
    EXPECT_EQ(server.Received(), "");  // no traffic
}

}  // namespace
