/*
 * Checks probeWritable. It creates missing folders and removes its probe file afterwards. It
 * returns false when a file blocks the folder, or when a probe file named after this process id
 * already exists, and it leaves that file in place.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include "platform/platform.hpp"
#include "test_support.hpp"

namespace player::platform {
namespace {

using player::testing::TempDir;
using player::testing::writeText;

TEST(ProbeWritable, CreatesMissingFoldersAndLeavesNothingBehind) {
    TempDir dir;
    const auto target = dir / "a" / "b";
    EXPECT_TRUE(probeWritable(target));
    EXPECT_TRUE(std::filesystem::is_directory(target));
    EXPECT_TRUE(std::filesystem::is_empty(target));
}

TEST(ProbeWritable, FalseWhenTheFolderOrProbeCannotBeMade) {
    TempDir dir;
    writeText(dir / "file", "x");
    EXPECT_FALSE(probeWritable(dir / "file")) << "a file stands where the folder should be";
    EXPECT_FALSE(probeWritable(dir / "file" / "below"));

    // The leftover file takes the name the probe itself would use, .write-test- followed by this
    // process id, so the probe cannot create its own file.
    const auto stale = dir / "stale" / (".write-test-" + std::to_string(::getpid()));
    writeText(stale, "");
    EXPECT_FALSE(probeWritable(dir / "stale")) << "a leftover probe of this process id";
    EXPECT_TRUE(std::filesystem::exists(stale));
}

}  // namespace
}  // namespace player::platform
