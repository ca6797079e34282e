/*
 * Tests the system environment report in three ways. It checks which mount chooseVolume picks as
 * the one holding a folder, and it checks the fixed key order and null handling of toJson. It also
 * runs gatherSystemEnvironment on the test machine inside an XDG sandbox. The live checks test
 * only plausibility, such as ranges, formats and the uname release, because the real values differ
 * between machines. The sandbox points the XDG folders into a temporary folder so the writability
 * probes stay out of the user's real folders.
 */
#include "environment/system_environment.hpp"

#include <gtest/gtest.h>

#include <sys/utsname.h>

#include <regex>

#include "../platform/test_support.hpp"

namespace player::environment {
namespace {

using player::testing::writeText;
using player::testing::XdgSandbox;

// The exact key order toJson must produce, and both JSON tests compare against it, so adding or
// moving a field means updating this list.
const std::vector<std::string> kKeys = {
    "osName",           "osVersion",           "osBuild",         "architecture",
    "cpuCount",         "sse3Supported",       "webviewVersion",  "totalMemoryBytes",
    "availableMemoryBytes", "cacheAvailableBytes", "appDataWritable", "appCacheWritable",
};

// Collects the keys in the order items() yields them, so comparing with kKeys checks order as well
// as presence.
std::vector<std::string> keysOf(const Json& json) {
    std::vector<std::string> keys;
    for (const auto& [key, _] : json.items()) keys.push_back(key);
    return keys;
}

TEST(ChooseVolume, LongestMountPrefixByComponents) {
    // /home appears twice, at index 1 and index 5, so a tie between equal mount points resolves to
    // the later index.
    const std::vector<std::filesystem::path> mounts = {"/", "/home", "/home/kiosk/.cache", "/ho", "/data/",
                                                       "/home"};
    struct Case {
        const char* dir;
        std::optional<std::size_t> expected;
    };
    const Case cases[] = {
        {"/home/kiosk/.cache/com.orvane.desktop-player", 2},
        {"/home/kiosk/.cache", 2},
        {"/home/kiosk/.cached", 5},  // a text prefix is not a path prefix; the later /home wins the tie
        {"/house", 0},               // "/ho" is not a component of "/house"
        {"/data/x", 4},              // a trailing separator does not count as a component
        {"/data/../home/x", 5},
        {"relative/dir", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(chooseVolume(mounts, c.dir), c.expected) << c.dir;
    EXPECT_EQ(chooseVolume({"/mnt/a", "/mnt/b"}, "/var/cache"), std::nullopt) << "no volume holds it";
    EXPECT_EQ(chooseVolume({}, "/var/cache"), std::nullopt);
}

TEST(SystemEnvironment, JsonHasEveryKeyInOrderWithNulls) {
    SystemEnvironment e;
    Json json = toJson(e);
    EXPECT_EQ(keysOf(json), kKeys);
    EXPECT_TRUE(json["sse3Supported"].is_null());
    EXPECT_TRUE(json["cacheAvailableBytes"].is_null());
    // Zero and false must serialise as values, not as null, so only an empty optional gives null.
    e.cacheAvailableBytes = 0;
    e.sse3Supported = false;
    json = toJson(e);
    EXPECT_EQ(json["cacheAvailableBytes"], 0);
    EXPECT_EQ(json["sse3Supported"], false);
}

TEST(SystemEnvironment, ReportOnThisMachineIsPlausible) {
    XdgSandbox sandbox;
    auto gathered = gatherSystemEnvironment();
    ASSERT_TRUE(gathered.ok()) << gathered.message();
    const Json json = toJson(*gathered);
    EXPECT_EQ(keysOf(json), kKeys);

    struct utsname names {};
    ASSERT_EQ(uname(&names), 0);
    EXPECT_EQ(json["osName"], "Linux");
    EXPECT_FALSE(json["osVersion"].get<std::string>().empty());
    EXPECT_EQ(json["osBuild"], std::string("Linux Kernel ") + names.release);
    if (std::string(names.machine) == "x86_64") {
        EXPECT_EQ(json["architecture"], "x86_64");
        EXPECT_TRUE(json["sse3Supported"].is_boolean());
    }
    EXPECT_GE(json["cpuCount"].get<std::uint32_t>(), 1u);
    EXPECT_TRUE(std::regex_match(json["webviewVersion"].get<std::string>(), std::regex(R"(\d+\.\d+\.\d+|Unavailable)")))
        << json["webviewVersion"];
    const auto total = json["totalMemoryBytes"].get<std::uint64_t>();
    const auto available = json["availableMemoryBytes"].get<std::uint64_t>();
    // 64ULL << 20 is 64 MiB, the lower bound set for the reported total.
    EXPECT_GT(total, 64ULL << 20);
    EXPECT_GT(available, 0u);
    EXPECT_LE(available, total);
    ASSERT_TRUE(json["cacheAvailableBytes"].is_number_unsigned()) << json["cacheAvailableBytes"];
    EXPECT_EQ(json["appDataWritable"], true);
    EXPECT_EQ(json["appCacheWritable"], true);
    EXPECT_TRUE(std::filesystem::is_directory(sandbox.configDir())) << "the probe creates the folders";
    // The cache folder exists after the run but is empty, so the probe removes what it wrote.
    EXPECT_TRUE(std::filesystem::is_empty(sandbox.cacheBaseDir()));
}

TEST(SystemEnvironment, FolderThatCannotBeCreatedIsNotWritable) {
    XdgSandbox sandbox;
    // A regular file at the config folder path makes creating that folder fail, so only
    // appDataWritable turns false.
    writeText(sandbox.configDir(), "a file, not a folder");
    auto gathered = gatherSystemEnvironment();
    ASSERT_TRUE(gathered.ok()) << gathered.message();
    EXPECT_FALSE(gathered->appDataWritable);
    EXPECT_TRUE(gathered->appCacheWritable);
}

}  // namespace
}  // namespace player::environment
