/*
 * Checks validateUtf8 and toUtf8Lossy together. Valid text passes and comes back unchanged from
 * the lossy conversion. Each malformed input gives an error that names the first bad sequence and
 * a lossy result with replacement characters laid out as the table shows. The lossy output is
 * validated again, so it must itself be valid UTF-8.
 */
#include "core/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace player {
namespace {

using namespace std::string_literals;

TEST(Utf8, AcceptsValidText) {
    // The s suffix keeps the embedded NUL byte inside the string. The list also holds a leading
    // byte order mark and multi-byte sequences that must pass through the lossy conversion
    // unchanged.
    for (std::string text : {""s, "plain ascii"s, "节目单"s, "\xF0\x9F\x8E\xAC clip"s, "\xEF\xBB\xBF{}"s,
                             "\x00 inside"s, "\xF4\x8F\xBF\xBF"s, "\xED\x9F\xBF"s}) {
        auto status = validateUtf8(text);
        EXPECT_TRUE(status.ok()) << text << ": " << status.message();
        EXPECT_EQ(toUtf8Lossy(text), text);
    }
}

struct BadCase {
    std::string input;
    const char* error;
    std::string lossy;
};

// Prints the input with escapes so that non-printable bytes stay readable in test names and
// failure output.
void PrintTo(const BadCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.input); }

class Utf8Invalid : public ::testing::TestWithParam<BadCase> {};

TEST_P(Utf8Invalid, NamesTheFirstBadSequenceAndReplacesEachOne) {
    const auto& c = GetParam();
    auto status = validateUtf8(c.input);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.message(), c.error);
    EXPECT_EQ(toUtf8Lossy(c.input), c.lossy);
    EXPECT_TRUE(validateUtf8(toUtf8Lossy(c.input)).ok());
}

// The three-byte replacement character that toUtf8Lossy puts in place of each bad sequence.
const std::string R = "\xEF\xBF\xBD";

// In the third row the error counts the lead byte and its one valid continuation as 2 bytes, yet
// the lossy output still uses a single replacement for both bytes.
INSTANTIATE_TEST_SUITE_P(
    Table, Utf8Invalid,
    ::testing::Values(
        BadCase{"abc\xFF", "invalid utf-8 sequence of 1 bytes from index 3", "abc" + R},
        BadCase{"a\x80z", "invalid utf-8 sequence of 1 bytes from index 1", "a" + R + "z"},
        // A lead byte followed by a non-continuation: only the lead is bad.
        BadCase{"\xE2\x82" "A", "invalid utf-8 sequence of 2 bytes from index 0", R + "A"},
        BadCase{"\xC3" "A\xC3", "invalid utf-8 sequence of 1 bytes from index 0", R + "A" + R},
        // Overlong forms, surrogates and values above U+10FFFF.
        BadCase{"\xC0\xAF", "invalid utf-8 sequence of 1 bytes from index 0", R + R},
        BadCase{"\xE0\x80\xAF", "invalid utf-8 sequence of 1 bytes from index 0", R + R + R},
        BadCase{"x\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 1", "x" + R + R + R},
        BadCase{"\xF4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0", R + R + R + R},
        BadCase{"\xF5", "invalid utf-8 sequence of 1 bytes from index 0", R},
        // A sequence cut off by the end of the text.
        BadCase{"ok\xE8\x8A", "incomplete utf-8 byte sequence from index 2", "ok" + R},
        BadCase{"\xF0\x9F\x8E", "incomplete utf-8 byte sequence from index 0", R}));

}  // namespace
}  // namespace player
