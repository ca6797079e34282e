/*
 * Tests runtimeVersionProblem, which reads a WebKitGTK version as major.minor. It returns no
 * problem at 2.40 or later, a "too old" text below that, and an "unrecognised" text when the first
 * two pieces are not unsigned 32-bit decimals. It also tests the piece parser, and the dialog text
 * that appends install advice.
 */
#include "shell/version_rule.hpp"

#include <gtest/gtest.h>

namespace player::shell {
namespace {

// The three results a version can have: nullopt, the too-old text, or the unrecognised text.
enum class Outcome { Starts, TooOld, Unrecognised };

TEST(VersionRule, DecidesByMajorAndMinor) {
    struct Case {
        const char* version;
        Outcome outcome;
    };
    // Comparison is numeric, major first, then minor. For example, 2.4 is too old because 4 < 40,
    // and 1.99 is too old because 1 < 2. Leading zeros and one plus sign per piece are accepted.
    // "2" and "2." lack a minor, "2.40beta" has trailing letters, and 4294967296 overflows 32
    // bits, so all three are unrecognised.
    const Case cases[] = {
        {"2.39.9", Outcome::TooOld},
        {"1.99.0", Outcome::TooOld},
        {"2.4.0", Outcome::TooOld},
        {"2.40.0", Outcome::Starts},
        {"+2.50.1", Outcome::Starts},
        {"2.+40", Outcome::Starts},
        {"3.0", Outcome::Starts},
        {"02.040.1", Outcome::Starts},
        {"4294967295.0", Outcome::Starts},
        {"abc.1", Outcome::Unrecognised},
        {".1", Outcome::Unrecognised},
        {"4294967296.1", Outcome::Unrecognised},
        {"2.4294967296", Outcome::Unrecognised},
        {"2", Outcome::Unrecognised},
        {"2.", Outcome::Unrecognised},
        {"", Outcome::Unrecognised},
        {"+.40", Outcome::Unrecognised},
        {"++2.40", Outcome::Unrecognised},
        {"-2.40", Outcome::Unrecognised},
        {" 2.40", Outcome::Unrecognised},
        {"2.40beta", Outcome::Unrecognised},
    };
    for (const Case& c : cases) {
        const auto problem = runtimeVersionProblem(c.version);
        switch (c.outcome) {
            case Outcome::Starts:
                // value_or shows the unexpected text if one came back.
                EXPECT_FALSE(problem) << c.version << ": " << problem.value_or("");
                break;
            case Outcome::TooOld:
                ASSERT_TRUE(problem) << c.version;
                // Both texts quote the version exactly as given, including its sign, zeros or
                // trailing pieces.
                EXPECT_EQ(*problem, std::string("WebKitGTK 版本过低（当前 ") + c.version + "，最低 2.40）");
                break;
            case Outcome::Unrecognised:
                ASSERT_TRUE(problem) << c.version;
                EXPECT_EQ(*problem, std::string("无法识别 WebKitGTK 版本：") + c.version);
                break;
        }
    }
}

TEST(VersionRule, PiecesAreUnsigned32BitDecimals) {
    EXPECT_EQ(parseVersionPiece("0"), 0u);
    EXPECT_EQ(parseVersionPiece("+7"), 7u);
    EXPECT_EQ(parseVersionPiece("4294967295"), 4294967295u);
    // An overlong number is refused rather than wrapped.
    EXPECT_EQ(parseVersionPiece("99999999999999999999999"), std::nullopt);
    EXPECT_EQ(parseVersionPiece("+"), std::nullopt);
    // Exponent notation is not a decimal piece.
    EXPECT_EQ(parseVersionPiece("1e3"), std::nullopt);
}

TEST(VersionRule, BoxTextAddsTheAdviceAfterABlankLine) {
    // The advice follows the problem after one blank line, that is, two newlines.
    EXPECT_EQ(runtimeBoxText("无法识别 WebKitGTK 版本：x"),
              "无法识别 WebKitGTK 版本：x\n\n请安装或更新 WebKitGTK 运行库（libwebkit2gtk-4.1），或使用澜岫安装包重新安装。");
}

}  // namespace
}  // namespace player::shell
