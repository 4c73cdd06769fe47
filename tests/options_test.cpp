// Reading the options block of the extension calls.
#include <gtest/gtest.h>

#include "core/options.h"

namespace {

// Only size is set and the rest stays zero, which ReadOptions takes as a request for the defaults,
// so a test changes just the fields it is about.
InetOptions Filled() {
    InetOptions options{};
    options.size = sizeof options;
    return options;
}

TEST(Options, NullAndZeroedMeanDefaults) {
    ConnectOptions read;
    // The port starts at a value other than its default, so the 0 expected below proves that a
    // null block still makes ReadOptions write the field.
    read.port = 99;
    ASSERT_EQ(ReadOptions(nullptr, &read), InetSuccess);
    EXPECT_EQ(read.port, 0);
    EXPECT_EQ(read.timeoutMs, kDefaultTimeoutMs);
    EXPECT_TRUE(read.Verify());
    InetOptions options = Filled();
    ASSERT_EQ(ReadOptions(&options, &read), InetSuccess);
    EXPECT_EQ(read.tls, InetTlsNone);
    EXPECT_EQ(read.timeoutMs, kDefaultTimeoutMs);
}

TEST(Options, FieldsAreTakenAsGiven) {
    InetOptions options = Filled();
    options.port = 587;
    options.timeoutMs = 2500;
    options.tls = InetTlsExplicit;
    options.tlsFlags = InetTlsNoVerifyUnsafe;
    options.caFile = "ca.pem";
    options.family = 6;
    ConnectOptions read;
    ASSERT_EQ(ReadOptions(&options, &read), InetSuccess);
    EXPECT_EQ(read.port, 587);
    EXPECT_EQ(read.timeoutMs, 2500);
    EXPECT_EQ(read.tls, InetTlsExplicit);
    EXPECT_FALSE(read.Verify());
    EXPECT_STREQ(read.caFile, "ca.pem");
    EXPECT_EQ(read.family, 6);
}

// Each row spoils one field of a block that is otherwise accepted, so a refusal can only come from
// that field.
TEST(Options, BadBlocksAreRefused) {
    const struct {
        const char *what;
        void (*spoil)(InetOptions &);
    } cases[] = {
        {"size 0", [](InetOptions &o) { o.size = 0; }},
        {"size below the first version", [](InetOptions &o) { o.size = kInetOptionsFirstSize - 1; }},
        {"negative port", [](InetOptions &o) { o.port = -1; }},
        {"port past 65535", [](InetOptions &o) { o.port = 65536; }},
        {"negative time-out", [](InetOptions &o) { o.timeoutMs = -5; }},
        {"unknown TLS mode", [](InetOptions &o) { o.tls = 3; }},
        {"unknown flag", [](InetOptions &o) { o.tlsFlags = 0x100; }},
        {"unknown family", [](InetOptions &o) { o.family = 5; }},
        {"unknown FTP flag", [](InetOptions &o) { o.ftpFlags = 0x2; }},
    };
    for (const auto &c : cases) {
        // The block is built anew in each round, otherwise the bad value of one row would cause
        // the refusal expected of the next.
        InetOptions options = Filled();
        c.spoil(options);
        ConnectOptions read;
        EXPECT_EQ(ReadOptions(&options, &read), InetErrInvalidParameter) << c.what;
    }
}

TEST(Options, AFirstVersionBlockLeavesTheSecondVersionsFieldsAtTheirDefaults) {
    InetOptions options = Filled();
    options.ftpFlags = InetFtpTrustPasvAddress;
    ConnectOptions read;
    ASSERT_EQ(ReadOptions(&options, &read), InetSuccess);
    EXPECT_EQ(read.ftpFlags, InetFtpTrustPasvAddress);
    // The flag was read at the full size just before, and the same read is used again. The 0 at
    // the end therefore shows that the field is reset, not merely skipped, when the block is too
    // short to hold it.
    options.size = kInetOptionsFirstSize;
    options.ftpFlags = 0x7f;  // past the caller's size: never read
    ASSERT_EQ(ReadOptions(&options, &read), InetSuccess);
    EXPECT_EQ(read.ftpFlags, 0);
}

}  // namespace
