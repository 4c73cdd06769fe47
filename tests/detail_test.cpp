// The calling thread's error detail and InetGetErrorDetail: the cut, the refusals, one text per thread.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "core/detail.h"
#include "inetcall.h"

namespace {

TEST(ErrorDetail, RefusesANullBufferOrNoRoom) {
    char buffer[8] = "x";
    EXPECT_EQ(InetGetErrorDetail(nullptr, 8), InetErrInvalidParameter);
    EXPECT_EQ(InetGetErrorDetail(buffer, 0), InetErrInvalidParameter);
    EXPECT_STREQ(buffer, "x");  // untouched
}

// The formatted text has 20 characters, and that is the return value for every size. A result not
// below the buffer size therefore tells the caller that the text was cut: 21 holds it whole, 20
// loses the "2".
TEST(ErrorDetail, GivesTheWholeLengthAndCutsToTheBuffer) {
    SetErrorDetail("%s %d", "handshake failed:", 42);
    const struct {
        size_t size;
        const char *text;
    } cases[] = {
        {64, "handshake failed: 42"},
        {21, "handshake failed: 42"},
        {20, "handshake failed: 4"},
        {2, "h"},
        {1, ""},
    };
    for (const auto &c : cases) {
        // One byte more than the largest size tried, so that buffer[c.size] can be checked in each
        // case.
        char buffer[65];
        std::memset(buffer, '#', sizeof buffer);
        EXPECT_EQ(InetGetErrorDetail(buffer, c.size), 20) << "size " << c.size;
        EXPECT_STREQ(buffer, c.text) << "size " << c.size;
        EXPECT_EQ(buffer[c.size], '#') << "wrote past size " << c.size;
    }
    ClearErrorDetail();
    char buffer[8] = "x";
    EXPECT_EQ(InetGetErrorDetail(buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "");
}

// The exact room is left open; what counts is that the kept part is an unchanged start of the
// text.
TEST(ErrorDetail, ALongDetailIsCutToItsFixedRoom) {
    std::string longText(5000, 'r');
    SetErrorDetail("%s", longText.c_str());
    size_t kept = std::strlen(ErrorDetail());
    EXPECT_GT(kept, 500u);
    EXPECT_LT(kept, longText.size());
    EXPECT_EQ(std::string(ErrorDetail()), longText.substr(0, kept));
    ClearErrorDetail();
}

TEST(ErrorDetail, EachThreadHasItsOwn) {
    SetErrorDetail("main thread");
    std::string other;
    std::thread([&] {
        // Read before this thread sets anything, so an empty string shows that the main thread's
        // detail is not inherited.
        other = ErrorDetail();
        SetErrorDetail("other thread");
    }).join();
    EXPECT_EQ(other, "");
    EXPECT_STREQ(ErrorDetail(), "main thread");
    ClearErrorDetail();
}

TEST(ErrorDetail, ACausePrefixesTheDetailBelowIt) {
    SetErrorDetail("RETR 1: -ERR no such message");
    PrefixErrorDetail("message %d", 1);
    EXPECT_STREQ(ErrorDetail(), "message 1: RETR 1: -ERR no such message");
    ClearErrorDetail();
    PrefixErrorDetail("greeting");  // nothing below: the cause alone
    EXPECT_STREQ(ErrorDetail(), "greeting");
    // A long detail below is cut with the whole, never past the fixed room.
    const std::string longText(5000, 'r');
    SetErrorDetail("%s", longText.c_str());
    PrefixErrorDetail("cause");
    const std::string kept = ErrorDetail();
    EXPECT_EQ(kept.rfind("cause: rrr", 0), 0u);
    EXPECT_LT(kept.size(), 1024u);
    ClearErrorDetail();
}

}  // namespace
