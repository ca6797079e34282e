/*
 * Tests for the SQLite-backed media cache index. Each fixture opens a cache in a temporary folder
 * driven by a manual clock that counts milliseconds, while the cache stores whole seconds. Helpers
 * add rows whose files really exist in the media folder, and they read the database file directly
 * with SQL, so checks do not depend on the cache's own queries. The tests cover schema creation,
 * upserts that keep created_at, exact lookups by key and URL, least-recently-used eviction against
 * byte and file limits, and the path check that keeps eviction inside the media folder.
 */
#include "cache/media_cache.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace player::cache {
namespace {

using testing::execSql;
using testing::queryInt;
using testing::queryText;
using testing::TempDir;
using testing::writeFile;

class MediaCacheTest : public ::testing::Test {
protected:
    // ASSERT inside SetUp ends the test before the body runs, so every test body can assume
    // `cache` is open.
    void SetUp() override {
        clock.set(1'000'000);  // 1000 s
        auto opened = openMediaCache(dir.path(), clock);
        ASSERT_TRUE(opened.ok()) << opened.message();
        cache = std::move(opened.value());
    }

    // Reads the database file that openMediaCache creates inside the temporary folder, bypassing
    // the cache object.
    std::filesystem::path db() const { return dir.path() / "media-cache.sqlite3"; }

    // A row with a real file of `size` bytes in the media folder.
    CacheEntry addEntry(const std::string& name, std::int64_t size, std::int64_t atSeconds) {
        // The clock takes milliseconds and the cache stores seconds. For example, atSeconds 500
        // sets 500000 ms, so created_at and last_accessed both become 500.
        clock.set(atSeconds * 1000);
        const auto path = cache->mediaDir() / (name + ".mp4");
        writeFile(path, std::string(static_cast<std::size_t>(size), 'x'));
        CacheEntry e{name, "https://cdn.example/" + name, path.string(), size, std::string(64, 'a')};
        EXPECT_TRUE(cache->upsertEntry(e).ok());
        return e;
    }

    std::int64_t rows() const { return queryInt(db(), "SELECT COUNT(*) FROM media_cache").value(); }

    TempDir dir;
    ManualClock clock;
    std::unique_ptr<MediaCache> cache;
};

TEST_F(MediaCacheTest, OpeningCreatesTheFolderTheWalIndexAndTheSchema) {
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "media"));
    EXPECT_EQ(cache->mediaDir(), dir.path() / "media");
    EXPECT_EQ(queryText(db(), "PRAGMA journal_mode"), "wal");
    std::string columns;
    // Renders cid 0 to 6 as "name type notnull pk". A missing column renders as "?", so a table
    // with fewer or reordered columns fails the comparison below.
    for (int i = 0; i < 7; ++i) {
        columns += queryText(db(), "SELECT name || ' ' || type || ' ' || \"notnull\" || ' ' || pk FROM "
                                   "pragma_table_info('media_cache') WHERE cid=" + std::to_string(i))
                       .value_or("?");
        columns += ";";
    }
    // cache_key shows notnull 0 although it is the primary key, because SQLite does not imply NOT
    // NULL for a non-integer primary key.
    EXPECT_EQ(columns,
              "cache_key TEXT 0 1;source_url TEXT 1 0;file_path TEXT 1 0;file_size INTEGER 1 0;"
              "sha256 TEXT 1 0;created_at INTEGER 1 0;last_accessed INTEGER 1 0;");
    EXPECT_EQ(queryText(db(), "SELECT tbl_name FROM sqlite_master WHERE name='idx_media_cache_access'"),
              "media_cache");
    // origin 'u' counts only indexes made by a UNIQUE constraint. Exactly one is expected.
    EXPECT_EQ(queryInt(db(), "SELECT COUNT(*) FROM pragma_index_list('media_cache') WHERE \"unique\"=1 AND "
                             "origin='u'"),
              1);  // source_url UNIQUE
}

// Resetting closes the first handle before the second open, so the row must come from the file on
// disk.
TEST_F(MediaCacheTest, ReopeningAnExistingIndexKeepsItsRows) {
    const CacheEntry e = addEntry("k1", 10, 500);
    cache.reset();
    auto again = openMediaCache(dir.path(), clock);
    ASSERT_TRUE(again.ok()) << again.message();
    auto found = again.value()->findByKey("k1");
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(found.value(), e);
    // 500 is the atSeconds passed to addEntry above. Reopening must not rewrite it.
    EXPECT_EQ(queryInt(db(), "SELECT created_at FROM media_cache"), 500);
}

TEST_F(MediaCacheTest, OpeningFailsWithTheSystemsTextWhenTheFolderCannotBeMade) {
    // A regular file where the folder should go makes folder creation fail. Only a non-empty
    // message is checked, not its wording.
    writeFile(dir.path() / "blocker", "file, not a folder");
    auto opened = openMediaCache(dir.path() / "blocker", clock);
    ASSERT_FALSE(opened.ok());
    EXPECT_FALSE(opened.message().empty());
}

// The replacement shares the source URL but has a new key. The upsert therefore matches on
// source_url, leaving one row with the old created_at of 100 and last_accessed set from the clock
// (200000 ms gives 200).
TEST_F(MediaCacheTest, UpsertKeepsCreatedAtAndReplacesTheRest) {
    addEntry("old-key", 10, 100);
    clock.set(200'000);
    CacheEntry replaced{"new-key", "https://cdn.example/old-key", "/elsewhere/new.png", 20, std::string(64, 'b')};
    ASSERT_TRUE(cache->upsertEntry(replaced).ok());

    EXPECT_EQ(rows(), 1);
    EXPECT_EQ(queryInt(db(), "SELECT created_at FROM media_cache"), 100);
    EXPECT_EQ(queryInt(db(), "SELECT last_accessed FROM media_cache"), 200);
    auto byUrl = cache->findBySourceUrl("https://cdn.example/old-key");
    ASSERT_TRUE(byUrl.ok() && byUrl.value());
    EXPECT_EQ(*byUrl.value(), replaced);
    // The old key no longer finds anything, so the key column was replaced, not duplicated.
    EXPECT_FALSE(cache->findByKey("old-key").value().has_value());
}

// Unknown keys are no-ops that report success. last_accessed stays at 100 even though the clock
// reads 300 s.
TEST_F(MediaCacheTest, TouchAndRemoveOfUnknownKeysSucceedAndChangeNothing) {
    addEntry("k1", 10, 100);
    clock.set(300'000);
    EXPECT_TRUE(cache->touchEntry("nope").ok());
    EXPECT_TRUE(cache->removeEntry("nope").ok());
    EXPECT_EQ(rows(), 1);
    EXPECT_EQ(queryInt(db(), "SELECT last_accessed FROM media_cache"), 100);

    EXPECT_TRUE(cache->touchEntry("k1").ok());
    EXPECT_EQ(queryInt(db(), "SELECT last_accessed FROM media_cache"), 300);
    EXPECT_TRUE(cache->removeEntry("k1").ok());
    EXPECT_EQ(rows(), 0);
}

// Lookups are case-sensitive: 64 capital A's do not match 64 lowercase a's.
TEST_F(MediaCacheTest, KeysAreLookedUpExactlyAsGiven) {
    const std::string key(64, 'a');
    writeFile(cache->mediaDir() / "a.mp4", "x");
    ASSERT_TRUE(cache->upsertEntry({key, "u", (cache->mediaDir() / "a.mp4").string(), 1, key}).ok());
    EXPECT_TRUE(cache->findByKey(key).value().has_value());
    EXPECT_FALSE(cache->findByKey(std::string(64, 'A')).value().has_value());
    // Bound, never spliced into the statement.
    EXPECT_FALSE(cache->findByKey("' OR '1'='1").value().has_value());
    EXPECT_FALSE(cache->findBySourceUrl("u' OR 1=1 --").value().has_value());
}

// The raw insert puts text into the INTEGER file_size column. SQLite keeps non-numeric text as
// text, so reading that row as an integer fails with a message naming the column.
TEST_F(MediaCacheTest, AStoredValueOfAnotherTypeFailsTheQuery) {
    execSql(db(), "INSERT INTO media_cache VALUES ('k', 'u', '/p.mp4', 'many', 'd', 1, 1)");
    auto found = cache->findByKey("k");
    ASSERT_FALSE(found.ok());
    EXPECT_NE(found.message().find("file_size"), std::string::npos) << found.message();
    // With zero limits, eviction would remove every row. Since listing the rows fails first, it
    // returns an error and removes nothing.
    auto evicted = cache->evictOverLimits(0, 0);
    EXPECT_FALSE(evicted.ok());
    EXPECT_EQ(rows(), 1);  // nothing removed when the listing fails
}

TEST_F(MediaCacheTest, AClockBeforeTheEpochStoresZero) {
    // A negative clock value is clamped, so both unixSeconds and created_at read 0.
    clock.set(-5000);
    EXPECT_EQ(cache->unixSeconds(), 0);
    ASSERT_TRUE(cache->upsertEntry({"k", "u", "/p", 1, "d"}).ok());
    EXPECT_EQ(queryInt(db(), "SELECT created_at FROM media_cache"), 0);
}

// One eviction scenario: the two limits passed to evictOverLimits and the keys expected to
// survive.
struct EvictionCase {
    const char* label;
    std::uint64_t maxBytes;
    std::uint64_t maxFiles;
    std::vector<std::string> remaining;
};

TEST_F(MediaCacheTest, EvictionRemovesTheLeastRecentlyUsedUntilWithinBothLimits) {
    // The rows total 60 bytes over 3 files. Trace for "bytes need two victims": 60 > 30, so a goes
    // (50); 50 > 30, so b goes (30); 30 <= 30, so c stays. For "bytes over by one", removing a
    // leaves 50 <= 59.
    const EvictionCase cases[] = {
        {"exactly at both limits", 60, 3, {"a", "b", "c"}},
        {"one file too many", 1000, 2, {"b", "c"}},
        {"bytes over by one", 59, 3, {"b", "c"}},
        {"bytes need two victims", 30, 10, {"c"}},
        {"no files allowed", 1000, 0, {}},
        {"no bytes allowed", 0, 10, {}},
    };
    for (const auto& c : cases) {
        // Each case gets its own folder, clock and cache, so the cases share no rows or files.
        TempDir d;
        ManualClock ck;
        auto opened = openMediaCache(d.path(), ck);
        ASSERT_TRUE(opened.ok());
        auto& mc = *opened.value();
        std::map<std::string, std::filesystem::path> files;
        // "c" is the most recent, "a" the oldest: a=10 bytes, b=20, c=30.
        int size = 10, at = 100;
        for (const char* name : {"a", "b", "c"}) {
            ck.set(at * 1000);
            files[name] = mc.mediaDir() / (std::string(name) + ".mp4");
            writeFile(files[name], std::string(static_cast<std::size_t>(size), 'x'));
            ASSERT_TRUE(mc.upsertEntry({name, name, files[name].string(), size, "d"}).ok());
            size += 10;
            at += 100;
        }
        // Both the row and its file are checked, because eviction must delete the two together.
        ASSERT_TRUE(mc.evictOverLimits(c.maxBytes, c.maxFiles).ok()) << c.label;
        for (const char* name : {"a", "b", "c"}) {
            const bool kept = std::find(c.remaining.begin(), c.remaining.end(), name) != c.remaining.end();
            EXPECT_EQ(mc.findByKey(name).value().has_value(), kept) << c.label << " " << name;
            EXPECT_EQ(std::filesystem::exists(files[name]), kept) << c.label << " " << name;
        }
    }
}

// With no rows there is nothing to list or delete, and zero limits still report success.
TEST_F(MediaCacheTest, EvictionOfAnEmptyIndexSucceeds) { EXPECT_TRUE(cache->evictOverLimits(0, 0).ok()); }

TEST_F(MediaCacheTest, EvictionNeverDeletesFilesOutsideTheMediaFolder) {
    // A sibling whose name merely starts like the media folder, a path that
    // climbs out of it, and a file beside the folder.
    std::filesystem::create_directories(dir.path() / "media2");
    const std::filesystem::path outside[] = {
        dir.path() / "media2" / "x.mp4",
        dir.path() / "media" / ".." / "keep.mp4",
        dir.path() / "elsewhere.mp4",
    };
    int at = 10;
    for (const auto& p : outside) {
        // Files are written at the normalized path, so media/../keep.mp4 lands beside the folder
        // rather than in it.
        writeFile(p.lexically_normal(), "precious");
        clock.set(at++ * 1000);
        // The key gets the incremented counter and the URL gets a "#" suffix so every row is
        // distinct. The stored path is the unnormalized one, to exercise the ".." case.
        ASSERT_TRUE(cache->upsertEntry({p.filename().string() + std::to_string(at), p.string() + "#",
                                        p.string(), 8, "d"})
                        .ok());
    }

    // Zero limits evict all three rows, yet the files outside the folder must still exist
    // afterwards.
    ASSERT_TRUE(cache->evictOverLimits(0, 0).ok());
    EXPECT_EQ(rows(), 0);
    for (const auto& p : outside) EXPECT_TRUE(std::filesystem::exists(p.lexically_normal())) << p;
}

// The two orphans hold 10000 bytes in the folder. Eviction counts only rows, so the single 10-byte
// row fits limits of 10 bytes and 1 file, and nothing is deleted.
TEST_F(MediaCacheTest, FilesWithoutRowsNeitherCountNorGo) {
    writeFile(cache->mediaDir() / "orphan.part", std::string(5000, 'p'));
    writeFile(cache->mediaDir() / "orphan.jpg", std::string(5000, 'j'));
    addEntry("a", 10, 100);
    ASSERT_TRUE(cache->evictOverLimits(10, 1).ok());
    EXPECT_EQ(rows(), 1);
    EXPECT_TRUE(std::filesystem::exists(cache->mediaDir() / "orphan.part"));
    EXPECT_TRUE(std::filesystem::exists(cache->mediaDir() / "orphan.jpg"));
}

// Paths are compared component by component, not as string prefixes. media2 and mediaa.mp4 are
// outside, the folder itself is not inside itself, ".." that climbs out counts as outside, and a
// relative path never matches an absolute base.
TEST(InsideDirectoryTest, ComparesWholeComponents) {
    struct Case {
        const char* path;
        bool inside;
    };
    const Case cases[] = {
        {"/base/media/a.mp4", true},        {"/base/media//a.mp4", true},
        {"/base/media/./a.mp4", true},      {"/base/media/sub/a.mp4", true},
        {"/base/media2/a.mp4", false},      {"/base/mediaa.mp4", false},
        {"/base/media", false},             {"/base/media/", false},
        {"/base/media/../a.mp4", false},    {"/base/media/sub/../../a.mp4", false},
        {"media/a.mp4", false},             {"/other/media/a.mp4", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isInsideDirectory(c.path, "/base/media"), c.inside) << c.path;
    // A trailing slash on the base gives the same answer as without it.
    EXPECT_TRUE(isInsideDirectory("/base/media/a.mp4", "/base/media/"));
}

}  // namespace
}  // namespace player::cache
