/*
 * Runs a download helper in a separate process with both URLs, kills it with SIGKILL once the
 * large file's partial file holds at least 1 MiB, and then checks recovery in this process. The
 * index must pass SQLite's integrity check and still hold the small file's record with its hash. A
 * fresh cacheMedia call for the large URL must ask the origin only for the bytes after the kept
 * part, and must end with the whole file, correctly hashed, under its final name.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "cache/media_cache.hpp"
#include "cache/media_download.hpp"
#include "core/sha256.hpp"
#include "media_origin.hpp"
#include "test_support.hpp"

// Passed to posix_spawn so the helper inherits this process's environment.
extern char** environ;

namespace player::cache {
namespace {

using testing::MediaOrigin;
using testing::patternBytes;
using testing::queryText;
using testing::readFile;
using testing::TempDir;

TEST(ReliabilityTest, ADownloadKilledMidwayResumesAndTheIndexStaysSound) {
    TempDir dir;
    MediaOrigin origin;
    const std::string small = patternBytes(5000, 1);
    // 8 << 20 is 8 MiB, so the delayed serving below needs 128 blocks of 64 KiB.
    const std::string large = patternBytes(8 << 20, 2);
    origin.put("/small.mp4", {.body = small});
    // About 2.5 s for the whole body: time enough to be killed halfway.
    origin.put("/large.mp4", {.body = large, .blockBytes = 64 * 1024, .blockDelay = std::chrono::milliseconds(20)});
    const std::string smallUrl = origin.url("/small.mp4");
    const std::string largeUrl = origin.url("/large.mp4");

    std::string helper = CACHE_DOWNLOAD_HELPER;
    std::string base = dir.path().string();
    // Holds the program name, the cache base folder and the two URLs. posix_spawn takes non-const
    // char pointers, and these strings outlive the call.
    char* argv[] = {helper.data(), base.data(), const_cast<char*>(smallUrl.c_str()),
                    const_cast<char*>(largeUrl.c_str()), nullptr};
    pid_t child = 0;
    ASSERT_EQ(::posix_spawn(&child, helper.c_str(), nullptr, nullptr, argv, environ), 0);

    // The helper writes the large body here under the URL's cache key; its size shows how far the
    // download got.
    const auto part = dir.path() / "media" / (cacheKeyFor(largeUrl) + ".part");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::error_code ec;
    // Polls every 5 ms for up to 60 s. On error file_size returns the largest value, so the ec
    // check is what keeps the loop waiting while the file does not exist yet.
    while (std::chrono::steady_clock::now() < deadline &&
           (std::filesystem::file_size(part, ec) < (1u << 20) || ec))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Separates a kill from the helper exiting on its own after a complete download.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the helper finished before it was killed";
    const auto kept = std::filesystem::file_size(part);
    // A size of at least 1 MiB but less than the full body proves the kill landed midway.
    ASSERT_GE(kept, 1u << 20);
    ASSERT_LT(kept, large.size());

    // The index opens cleanly and still holds what was committed before.
    auto cache = openMediaCache(dir.path());
    ASSERT_TRUE(cache.ok()) << cache.message();
    EXPECT_EQ(queryText(dir.path() / "media-cache.sqlite3", "PRAGMA integrity_check"), "ok");
    auto first = cache.value()->findBySourceUrl(smallUrl);
    ASSERT_TRUE(first.ok() && first.value());
    EXPECT_EQ(first.value()->sha256, sha256Hex(small));

    // Served again without block delays, so the resume runs at full speed.
    origin.put("/large.mp4", {.body = large});
    auto resumed = cacheMedia(*cache.value(), "http://127.0.0.1:1", {largeUrl, "video", sha256Hex(large)},
                              {~0ull, ~0ull});
    ASSERT_TRUE(resumed.ok()) << resumed.message();
    // The resume must send "bytes=<kept>-". For example, kept = 1310720 gives "bytes=1310720-",
    // showing the partial file was reused rather than fetched again.
    EXPECT_EQ(origin.requests().back().range, "bytes=" + std::to_string(kept) + "-");
    EXPECT_EQ(resumed->sha256, sha256Hex(large));
    EXPECT_EQ(readFile(dir.path() / "media" / (resumed->key + ".mp4")), large);
}

}  // namespace
}  // namespace player::cache
