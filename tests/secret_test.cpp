// The wipe of secrets and the secret text: what they leave in memory they own.
#include <gtest/gtest.h>

#include <string>

#include "core/secret.h"

namespace {

TEST(WipeMemory, ZerosExactlyTheBytesGiven) {
    for (size_t size : {0u, 1u, 7u, 16u, 4096u}) {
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
    ASSERT_TRUE(text.Join({"PASS ", "", std::string_view("s\0cret", 6), "\r\n"}));
    EXPECT_EQ(text.view(), std::string_view("PASS s\0cret\r\n", 13));
    EXPECT_EQ(text.c_str()[13], '\0');
    ASSERT_TRUE(text.Join({}));
    EXPECT_EQ(text.size(), 0u);
    EXPECT_STREQ(text.c_str(), "");
    ASSERT_TRUE(text.Allocate(3));
    text.data()[0] = 'a';
    text.data()[1] = 'b';
    text.data()[2] = 'c';
    EXPECT_STREQ(text.c_str(), "abc");
    EXPECT_FALSE(text.Allocate(static_cast<size_t>(-1)));
    EXPECT_EQ(text.size(), 0u);
}

}  // namespace
