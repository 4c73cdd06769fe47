// The wipe of secrets and the secret text: what they leave in memory they own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/secret.h"
#include "inetcall.h"
#include "kit/server.h"
#include "support.h"

namespace {

TEST(WipeMemory, ZerosExactlyTheBytesGiven) {
    for (size_t size : {0u, 1u, 7u, 16u, 4096u}) {
        // One guard byte stands on each side of the range: for size 7 the string is nine x's and
        // the wipe starts at index 1, so a byte too many or too few fails the comparison. Size 0
        // must leave "xx".
        std::string bytes(size + 2, 'x');
        WipeMemory(bytes.data() + 1, size);
        EXPECT_EQ(bytes, "x" + std::string(size, '\0') + "x") << size;
    }
    WipeMemory(nullptr, 5);  // nothing to wipe
}

TEST(SecretText, JoinsPiecesIntoABlockOfTheirSizeWithANul) {
    SecretText text;
    EXPECT_EQ(text.size(), 0u);
    EXPECT_STREQ(text.c_str(), "");
    // The explicit length 6 keeps the embedded NUL, where a plain literal would end after "s". The
    // pieces add up to 5 + 0 + 6 + 2 = 13 bytes, so the closing NUL sits at index 13, outside
    // size().
    ASSERT_TRUE(text.Join({"PASS ", "", std::string_view("s\0cret", 6), "\r\n"}));
    EXPECT_EQ(text.view(), std::string_view("PASS s\0cret\r\n", 13));
    EXPECT_EQ(text.c_str()[13], '\0');
    ASSERT_TRUE(text.Join({}));
    EXPECT_EQ(text.size(), 0u);
    EXPECT_STREQ(text.c_str(), "");
    // Only the three characters are written here; the NUL behind them has to come from Allocate.
    ASSERT_TRUE(text.Allocate(3));
    text.data()[0] = 'a';
    text.data()[1] = 'b';
    text.data()[2] = 'c';
    EXPECT_STREQ(text.c_str(), "abc");
    // The largest size_t has no room for the extra NUL: adding one would wrap to 0. The refusal
    // also drops the earlier "abc".
    EXPECT_FALSE(text.Allocate(static_cast<size_t>(-1)));
    EXPECT_EQ(text.size(), 0u);
}

// Keeps the lines sent (direction 0) and drops the replies; context is the vector set as
// traceContext.
void Record(void *context, int direction, const char *line, size_t length) {
    if (direction == 0) static_cast<std::vector<std::string> *>(context)->emplace_back(line, length);
}

// A password never reaches the trace, also when the caller sends PASS as a raw command.
TEST(SecretTrace, ARawPassLineIsMaskedToo) {
    // The server answers USER with 230, so the login sends no PASS of its own and the four masked
    // lines come from the raw commands. It expects them unmasked: only the trace is altered.
    kit::Server server({kit::Send("220 ready\r\n"), kit::ExpectLine("USER u"), kit::Send("230 in\r\n"),
                        kit::ExpectLine("pass hunter2-raw"), kit::Send("230 already\r\n"),
                        kit::ExpectLine("PASS hunter2-raw"), kit::Send("230 already\r\n"),
                        kit::ExpectLine(" PASS hunter2-blank"), kit::Send("230 already\r\n"),
                        kit::ExpectLine("PASS\thunter2-tab"), kit::Send("230 already\r\n"), kit::ExpectLine("QUIT"),
                        kit::Send("221 bye\r\n")});
    std::vector<std::string> sent;
    InetOptions options{};
    options.size = sizeof options;
    options.trace = Record;
    // The vector must outlive the session, as closing still traces QUIT.
    options.traceContext = &sent;
    const std::string host = "127.0.0.1:" + std::to_string(server.Port());
    int handle = InetFTPOpen(host.c_str(), "u", "p", &options);
    ASSERT_GE(handle, 0) << Detail();
    EXPECT_EQ(InetFTPCommand(handle, "pass hunter2-raw", nullptr, 0, nullptr), 230);
    EXPECT_EQ(InetFTPCommand(handle, "PASS hunter2-raw", nullptr, 0, nullptr), 230);
    EXPECT_EQ(InetFTPCommand(handle, " PASS hunter2-blank", nullptr, 0, nullptr), 230);
    EXPECT_EQ(InetFTPCommand(handle, "PASS\thunter2-tab", nullptr, 0, nullptr), 230);
    EXPECT_EQ(InetFTPClose(handle), InetSuccess);
    EXPECT_TRUE(server.Finish());
    const std::vector<std::string> expected{"USER u", "PASS ****", "PASS ****", "PASS ****", "PASS ****", "QUIT"};
    EXPECT_EQ(sent, expected);
}

}  // namespace
