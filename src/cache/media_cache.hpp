// The media cache: the folder of cached files and its SQLite index
// (media-cache.sqlite3, table media_cache), shared by the cache commands and
// the loopback media server.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/clock.hpp"
#include "core/result.hpp"

namespace player::cache {

class DownloadClient;

// One index row as read back (created_at and last_accessed are never read).
struct CacheEntry {
    std::string cache_key;
    std::string source_url;
    std::string file_path;
    std::int64_t file_size = 0;
    std::string sha256;

    bool operator==(const CacheEntry&) const = default;
};

// Thrown in the thread that tries to take the index lock after another thread
// failed while holding it. It is an internal fault, not a command error.
class CacheLockPoisoned : public std::logic_error {
public:
    CacheLockPoisoned() : std::logic_error("cache db lock poisoned") {}
};

// One per process. Every operation takes the index lock for exactly one
// statement; failures carry the database layer's (or file system's) text.
class MediaCache {
public:
    ~MediaCache();
    MediaCache(const MediaCache&) = delete;
    MediaCache& operator=(const MediaCache&) = delete;

    const std::filesystem::path& mediaDir() const { return mediaDir_; }
    const DownloadClient& downloadClient() const { return *downloadClient_; }
    // The clock's whole seconds since the epoch; 0 for a clock before it.
    std::int64_t unixSeconds() const;

    Result<std::optional<CacheEntry>> findBySourceUrl(std::string_view sourceUrl);
    Result<std::optional<CacheEntry>> findByKey(std::string_view key);
    // A key without a row is no error.
    Status touchEntry(std::string_view key);
    // Inserts the row (created_at = last_accessed = now) or, for a known
    // source_url, replaces key, path, size, digest and last_accessed.
    Status upsertEntry(const CacheEntry& entry);
    Status removeEntry(std::string_view key);
    // Removes least recently used entries until at most `maxFiles` rows of at
    // most `maxBytes` in total remain. Files are deleted only inside mediaDir.
    Status evictOverLimits(std::uint64_t maxBytes, std::uint64_t maxFiles);

private:
    struct Db;
    MediaCache(std::filesystem::path mediaDir, std::unique_ptr<Db> db, std::unique_ptr<DownloadClient> client,
               const Clock& clock);
    friend Result<std::unique_ptr<MediaCache>> openMediaCache(const std::filesystem::path&, const Clock&);

    std::filesystem::path mediaDir_;
    std::unique_ptr<Db> db_;
    std::unique_ptr<DownloadClient> downloadClient_;
    const Clock& clock_;
};

// Creates "media" under `baseDir`, opens (or creates) media-cache.sqlite3 in
// write-ahead-log mode with its table and index, and builds the download
// client. `clock` must outlive the cache.
Result<std::unique_ptr<MediaCache>> openMediaCache(const std::filesystem::path& baseDir,
                                                   const Clock& clock = systemClock());

// True when `path` lies inside `dir`, compared component by component after
// lexical normalisation (so "dir/../x" is outside and "dir2/x" is not inside
// "dir").
bool isInsideDirectory(const std::filesystem::path& path, const std::filesystem::path& dir);

}  // namespace player::cache
