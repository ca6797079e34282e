/*
 * Tests the Windows platform rules. osVersion turns a build string and a stored major version into
 * a "major (build)" text, and osBuild formats the build line. parseU32 accepts only plain
 * decimals, with at most one leading plus sign, that fit in 32 bits. architectureName maps
 * processor architecture codes to names.
 */
#include "platform/windows_rules.hpp"

#include <gtest/gtest.h>

namespace player::platform::windows {
namespace {

TEST(WindowsRules, OsVersionAndBuild) {
    struct Case {
        std::optional<std::string_view> build;
        std::optional<std::uint32_t> major;
        const char* version;
        const char* osBuildText;
    };
    // A build that parses as 22000 or above reads as 11 whatever the major says, and 21999 stays
    // 10. A build that does not parse, such as "22631a" or "99999999999" (past 32 bits), falls
    // back to the stored major. A missing major gives 0.
    const Case cases[] = {
        {"22631", 10, "11 (22631)", "Windows OS Build 22631"},  // the stored major says 10 on Windows 11
        {"22000", std::nullopt, "11 (22000)", "Windows OS Build 22000"},
        {"19045", 10, "10 (19045)", "Windows OS Build 19045"},
        {"21999", 10, "10 (21999)", "Windows OS Build 21999"},
        {"+22621", 10, "11 (+22621)", "Windows OS Build +22621"},
        {"22631a", 10, "10 (22631a)", "Windows OS Build 22631a"},
        {"99999999999", 10, "10 (99999999999)", "Windows OS Build 99999999999"},
        {std::nullopt, 10, "10 ()", "Windows OS Build unknown"},
        {std::nullopt, std::nullopt, "0 ()", "Windows OS Build unknown"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(osVersion(c.build, c.major), c.version) << c.version;
        EXPECT_EQ(osBuild(c.build), c.osBuildText);
    }
    // The explicit length 7 keeps both NUL bytes in the view; only the trailing NULs are trimmed,
    // leaving the five digits.
    EXPECT_EQ(withoutTrailingNuls(std::string_view("19045\0\0", 7)), "19045");
}

TEST(WindowsRules, NumberParsing) {
    EXPECT_EQ(parseU32("4294967295"), 4294967295u);
    EXPECT_EQ(parseU32("+7"), 7u);
    // Each value is rejected: empty, a sign alone or doubled, a minus, one past 4294967295, a
    // leading space, and a fraction.
    for (const char* bad : {"", "+", "++1", "-1", "4294967296", " 1", "1.0"})
        EXPECT_FALSE(parseU32(bad).has_value()) << bad;
}

// The table expects "x86_64" for 4, 8, 9, 11, 15 and 0xFFFF alike, so more than one code yields
// the same name.
TEST(WindowsRules, ArchitectureTable) {
    const std::pair<std::uint32_t, const char*> cases[] = {
        {0, "x86"},  {1, "mips"},   {2, "alpha"},   {3, "powerpc"}, {4, "x86_64"}, {5, "arm"},
        {6, "ia64"}, {7, "alpha64"}, {8, "x86_64"}, {9, "x86_64"},  {10, "ia32"},  {11, "x86_64"},
        {12, "arm64"}, {13, "arm"}, {14, "ia32"},   {15, "x86_64"}, {0xFFFF, "x86_64"},
    };
    for (const auto& [value, name] : cases) EXPECT_EQ(architectureName(value), name) << value;
}

}  // namespace
}  // namespace player::platform::windows
