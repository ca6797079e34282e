/*
 * Tests base64Encode and base64DecodeStrict. The checks cover known encodings with '=' padding,
 * round trips of every byte value and of tail lengths 0 to 7, and a table of inputs that must
 * either decode to given bytes or fail with an exact message. The table fixes the decoder's rules:
 * padding is required, a lone symbol in the last group is a length error, '=' may only end the
 * last group, only the standard alphabet is allowed, and unused bits of the last symbol must be
 * zero.
 */
#include "core/base64.hpp"

#include <gtest/gtest.h>

#include <string>

namespace player {
namespace {

TEST(Base64, EncodesWithPadding) {
    EXPECT_EQ(base64Encode(""), "");
    EXPECT_EQ(base64Encode("f"), "Zg==");
    EXPECT_EQ(base64Encode("fo"), "Zm8=");
    EXPECT_EQ(base64Encode("foo"), "Zm9v");
    EXPECT_EQ(base64Encode("foobar"), "Zm9vYmFy");
    // The bytes split into 6-bit groups 62, 63, 62, 63, so both '+' and '/' of the standard
    // alphabet appear.
    EXPECT_EQ(base64Encode(std::string("\xfb\xff\xbf", 3)), "+/+/");
}

TEST(Base64, RoundTripsEveryByteValueAndLength) {
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
    // substr(256 - len) takes the last len bytes, so lengths 0 to 7 hit every remainder modulo 3
    // and so every padding case.
    for (std::size_t len = 0; len <= 7; ++len) {
        auto part = bytes.substr(256 - len);
        auto decoded = base64DecodeStrict(base64Encode(part));
        ASSERT_TRUE(decoded.ok()) << len << ": " << decoded.message();
        EXPECT_EQ(*decoded, part);
    }
    auto all = base64DecodeStrict(base64Encode(bytes));
    ASSERT_TRUE(all.ok());
    EXPECT_EQ(*all, bytes);
}

struct DecodeCase {
    const char* input;
    const char* decoded;  // nullptr when decoding must fail
    const char* error;
};

// Makes gtest name a failing parameter by its input string instead of dumping the struct's raw
// bytes.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << '"' << c.input << '"'; }

class Base64Decode : public ::testing::TestWithParam<DecodeCase> {};

// Failure messages give the offending byte in decimal and its zero-based offset. For example, "YW
// Jj" fails on the space, 32, at offset 2. In "YQ==YQ==" the first '=' at offset 2 is rejected
// because it is not in the last group.
TEST_P(Base64Decode, GivesBytesOrTheDecoderText) {
    const auto& c = GetParam();
    auto result = base64DecodeStrict(c.input);
    if (c.decoded) {
        ASSERT_TRUE(result.ok()) << result.message();
        EXPECT_EQ(*result, c.decoded);
    } else {
        ASSERT_FALSE(result.ok()) << "decoded to " << *result;
        EXPECT_EQ(result.message(), c.error);
    }
}

// For "YR==" the single byte uses all six bits of 'Y' (24) and the top two of 'R' (17, binary
// 010001). R's low four bits are not zero, so it fails, while "YQ==" with 'Q' (16, binary 010000)
// decodes to "a".
INSTANTIATE_TEST_SUITE_P(
    Table, Base64Decode,
    ::testing::Values(
        DecodeCase{"", "", nullptr},
        DecodeCase{"YWJj", "abc", nullptr},
        DecodeCase{"YWI=", "ab", nullptr},
        DecodeCase{"YQ==", "a", nullptr},
        DecodeCase{"YWJjZA==", "abcd", nullptr},
        // Missing padding.
        DecodeCase{"YQ", nullptr, "Invalid padding"},
        DecodeCase{"YWI", nullptr, "Invalid padding"},
        DecodeCase{"YWJjZA=", nullptr, "Invalid padding"},
        // A lone symbol in the last group can hold no byte.
        DecodeCase{"Y", nullptr, "Invalid input length"},
        DecodeCase{"YWJjZ", nullptr, "Invalid input length"},
        // "=" anywhere but the end of the last group.
        DecodeCase{"YQ==YQ==", nullptr, "Invalid symbol 61, offset 2."},
        DecodeCase{"YW=j", nullptr, "Invalid symbol 61, offset 2."},
        DecodeCase{"=YWJ", nullptr, "Invalid symbol 61, offset 0."},
        DecodeCase{"Y===", nullptr, "Invalid symbol 61, offset 1."},
        DecodeCase{"YQ===", nullptr, "Invalid symbol 61, offset 2."},
        DecodeCase{"====", nullptr, "Invalid symbol 61, offset 0."},
        // Symbols outside the standard alphabet, white space included.
        DecodeCase{"YWJ*", nullptr, "Invalid symbol 42, offset 3."},
        DecodeCase{"YW Jj", nullptr, "Invalid symbol 32, offset 2."},
        DecodeCase{"YWJj\n", nullptr, "Invalid symbol 10, offset 4."},
        DecodeCase{"YW-_", nullptr, "Invalid symbol 45, offset 2."},
        DecodeCase{"YQ=*", nullptr, "Invalid symbol 42, offset 3."},
        // Unused bits of the last symbol must be zero.
        DecodeCase{"YR==", nullptr, "Invalid last symbol 82, offset 1."},
        DecodeCase{"YWJjZB==", nullptr, "Invalid last symbol 66, offset 5."},
        DecodeCase{"YWJ=", nullptr, "Invalid last symbol 74, offset 2."}));

}  // namespace
}  // namespace player
