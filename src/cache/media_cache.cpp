/*
 * Keeps the media index in an SQLite database behind one connection that every operation shares
 * under a single mutex. Each public MediaCache method takes a Db::Guard, fetches a statement that
 * is prepared once and then reused, binds its parameters and steps it. A StmtUse resets that
 * statement as the scope ends. openMediaCache must run first: it creates the media folder, opens
 * the database, applies the schema and hands the connection to the private constructor.
 * evictOverLimits combines the listing query with one removeEntry call per row and with file
 * deletion limited to mediaDir.
 */
#include "cache/media_cache.hpp"

#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <exception>
#include <map>
#include <mutex>
#include <system_error>
#include <vector>

#include "cache/download_client.hpp"

namespace player::cache {
namespace {

// openMediaCache runs these in order. Each text holds one statement because sqlite3_prepare_v2
// compiles only the first. The UNIQUE on source_url is the conflict target kUpsert relies on, and
// the last_accessed index serves the eviction order.
constexpr const char* kSchema[] = {
    "PRAGMA journal_mode=WAL",
    "CREATE TABLE IF NOT EXISTS media_cache (\n"
    "    cache_key TEXT PRIMARY KEY,\n"
    "    source_url TEXT NOT NULL UNIQUE,\n"
    "    file_path TEXT NOT NULL,\n"
    "    file_size INTEGER NOT NULL,\n"
    "    sha256 TEXT NOT NULL,\n"
    "    created_at INTEGER NOT NULL,\n"
    "    last_accessed INTEGER NOT NULL\n"
    ")",
    "CREATE INDEX IF NOT EXISTS idx_media_cache_access\n"
    "ON media_cache(last_accessed);",
};

// Every SELECT here lists the same five columns in the order readEntry reads them by position, so
// any change to a column list must keep that order.
constexpr const char* kFindBySourceUrl =
    "SELECT cache_key, source_url, file_path, file_size, sha256\n"
    "FROM media_cache WHERE source_url=?1";
constexpr const char* kFindByKey =
    "SELECT cache_key, source_url, file_path, file_size, sha256\n"
    "FROM media_cache WHERE cache_key=?1";
constexpr const char* kTouch = "UPDATE media_cache SET last_accessed=?1 WHERE cache_key=?2";
// ?6 fills both created_at and last_accessed for a new row. On a source_url clash the update
// leaves created_at as it was. A clash on cache_key alone is outside the ON CONFLICT target and
// comes back as the step's error.
constexpr const char* kUpsert =
    "INSERT INTO media_cache\n"
    "(cache_key, source_url, file_path, file_size, sha256, created_at, last_accessed)\n"
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6)\n"
    "ON CONFLICT(source_url) DO UPDATE SET\n"
    "cache_key=excluded.cache_key,\n"
    "file_path=excluded.file_path,\n"
    "file_size=excluded.file_size,\n"
    "sha256=excluded.sha256,\n"
    "last_accessed=excluded.last_accessed";
constexpr const char* kRemove = "DELETE FROM media_cache WHERE cache_key=?1";
// Oldest access first, which is the order evictOverLimits removes rows in.
constexpr const char* kListByAccess =
    "SELECT cache_key, source_url, file_path, file_size, sha256\n"
    "FROM media_cache ORDER BY last_accessed ASC";

struct SqliteCloser {
    void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};
struct StmtFinalizer {
    void operator()(sqlite3_stmt* stmt) const noexcept { sqlite3_finalize(stmt); }
};
using SqliteHandle = std::unique_ptr<sqlite3, SqliteCloser>;
using StmtHandle = std::unique_ptr<sqlite3_stmt, StmtFinalizer>;

// Resets a cached statement when a use of it ends, however it ends.
class StmtUse {
public:
    // Owns nothing: the statement stays in Db::statements. Every caller declares it after its
    // Guard, so it is destroyed first and the reset happens while the lock is still held.
    explicit StmtUse(sqlite3_stmt* stmt) : stmt_(stmt) {}
    // Clearing the bindings as well as resetting means a later use cannot step with a value left
    // over from an earlier one.
    ~StmtUse() {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
    StmtUse(const StmtUse&) = delete;
    StmtUse& operator=(const StmtUse&) = delete;
    sqlite3_stmt* get() const { return stmt_; }

private:
    sqlite3_stmt* stmt_;
};

}  // namespace

// The connection, its prepared statements and the lock that serialises them.
struct MediaCache::Db {
    SqliteHandle handle;
    // Keys are pointer identities, not text. Only the constants above share an entry, and another
    // pointer to the same SQL would be prepared again.
    std::map<const char*, StmtHandle> statements;  // keyed by the statement constants above
    std::mutex mutex;
    // A Guard sets this once and nothing clears it, so after one failure under the lock every
    // later operation on this Db throws.
    std::atomic<bool> poisoned{false};

    std::string lastError() const { return sqlite3_errmsg(handle.get()); }

    // Holds the lock for one statement. A lock left by a thread that failed
    // while holding it refuses every later caller.
    class Guard {
    public:
        // The mutex is taken before the poison check. When the check throws, the already built
        // lock_ member is released and this Guard's destructor does not run, so that throw poisons
        // nothing. exceptions_ records how many exceptions were in flight on entry.
        explicit Guard(Db& db) : db_(db), lock_(db.mutex), exceptions_(std::uncaught_exceptions()) {
            if (db_.poisoned.load()) throw CacheLockPoisoned();
        }
        ~Guard() {
            // A count higher than at entry means an exception is unwinding through the locked
            // scope, for example bad_alloc while a string is built. Failures returned as Result
            // values do not poison.
            if (std::uncaught_exceptions() > exceptions_) db_.poisoned.store(true);
        }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

    private:
        Db& db_;
        std::unique_lock<std::mutex> lock_;
        int exceptions_;
    };

    // The prepared statement for `sql` (prepared on first use); call with the lock held.
    Result<sqlite3_stmt*> prepared(const char* sql) {
        auto it = statements.find(sql);
        if (it != statements.end()) return it->second.get();
        sqlite3_stmt* raw = nullptr;
        // On failure raw may be null or a statement, and sqlite3_finalize accepts both. Nothing is
        // stored, so the next call tries to prepare again.
        if (sqlite3_prepare_v2(handle.get(), sql, -1, &raw, nullptr) != SQLITE_OK) {
            sqlite3_finalize(raw);
            return fail(lastError());
        }
        statements.emplace(sql, StmtHandle(raw));
        return raw;
    }

    Status bindText(sqlite3_stmt* stmt, int index, std::string_view text) {
        // SQLITE_TRANSIENT makes SQLite copy the bytes, so `text` need not outlive the step.
        if (sqlite3_bind_text64(stmt, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK)
            return fail(lastError());
        return {};
    }
    Status bindInt(sqlite3_stmt* stmt, int index, std::int64_t value) {
        if (sqlite3_bind_int64(stmt, index, value) != SQLITE_OK) return fail(lastError());
        return {};
    }

    // Reads the current row by position; every column must have its stored type.
    Result<CacheEntry> readEntry(sqlite3_stmt* stmt) {
        // A NULL, integer, real or blob in a text column is an error naming that column, not an
        // empty string.
        auto text = [&](int column) -> Result<std::string> {
            if (sqlite3_column_type(stmt, column) != SQLITE_TEXT)
                return fail("invalid column type at index " + std::to_string(column) + ", name " +
                            sqlite3_column_name(stmt, column) + ": expected text");
            const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
            // The length comes from column_bytes, called after column_text, so embedded zero bytes
            // are kept.
            return std::string(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)));
        };
        // All five columns are checked before any is moved into `e`, so a row with one bad column
        // yields only the error.
        CacheEntry e;
        auto key = text(0);
        if (!key) return key.error();
        auto url = text(1);
        if (!url) return url.error();
        auto path = text(2);
        if (!path) return path.error();
        // file_size must be stored as an integer. A real or text value fails instead of being
        // converted.
        if (sqlite3_column_type(stmt, 3) != SQLITE_INTEGER)
            return fail(std::string("invalid column type at index 3, name ") + sqlite3_column_name(stmt, 3) +
                        ": expected integer");
        auto digest = text(4);
        if (!digest) return digest.error();
        e.cache_key = std::move(key.value());
        e.source_url = std::move(url.value());
        e.file_path = std::move(path.value());
        e.file_size = sqlite3_column_int64(stmt, 3);
        e.sha256 = std::move(digest.value());
        return e;
    }

    // Runs a query that yields at most one row of interest.
    Result<std::optional<CacheEntry>> findOne(const char* sql, std::string_view value) {
        // guard is declared before use, so the statement is reset before the lock is released.
        Guard guard(*this);
        auto stmt = prepared(sql);
        if (!stmt) return stmt.error();
        StmtUse use(*stmt);
        if (Status s = bindText(*stmt, 1, value); !s) return s.error();
        const int rc = sqlite3_step(*stmt);
        // SQLITE_DONE on the first step means no match, which is returned as an empty optional,
        // not an error. Only the first row is read, and cache_key and source_url are both unique,
        // so there is at most one.
        if (rc == SQLITE_DONE) return std::optional<CacheEntry>{};
        if (rc != SQLITE_ROW) return fail(lastError());
        auto entry = readEntry(*stmt);
        if (!entry) return entry.error();
        return std::optional<CacheEntry>(std::move(entry.value()));
    }

    // Steps a statement that yields no rows.
    Status finish(sqlite3_stmt* stmt) {
        const int rc = sqlite3_step(stmt);
        // A statement that yields a row still counts as success. Only other codes take the
        // connection's error text.
        if (rc != SQLITE_DONE && rc != SQLITE_ROW) return fail(lastError());
        return {};
    }
};

MediaCache::MediaCache(std::filesystem::path mediaDir, std::unique_ptr<Db> db, std::unique_ptr<DownloadClient> client,
                       const Clock& clock)
    : mediaDir_(std::move(mediaDir)), db_(std::move(db)), downloadClient_(std::move(client)), clock_(clock) {}

MediaCache::~MediaCache() = default;

std::int64_t MediaCache::unixSeconds() const {
    const std::int64_t s = clock_.unixSeconds();
    // A clock before the epoch gives 0, so stored times are never negative.
    return s < 0 ? 0 : s;
}

Result<std::optional<CacheEntry>> MediaCache::findBySourceUrl(std::string_view sourceUrl) {
    return db_->findOne(kFindBySourceUrl, sourceUrl);
}

Result<std::optional<CacheEntry>> MediaCache::findByKey(std::string_view key) { return db_->findOne(kFindByKey, key); }

Status MediaCache::touchEntry(std::string_view key) {
    // The clock is read before the lock so that the locked span covers only the statement.
    const std::int64_t now = unixSeconds();
    Db::Guard guard(*db_);
    auto stmt = db_->prepared(kTouch);
    if (!stmt) return stmt.error();
    StmtUse use(*stmt);
    if (Status s = db_->bindInt(*stmt, 1, now); !s) return s;
    if (Status s = db_->bindText(*stmt, 2, key); !s) return s;
    // An UPDATE that matches no row steps to SQLITE_DONE, which is why a missing key is no error.
    return db_->finish(*stmt);
}

Status MediaCache::upsertEntry(const CacheEntry& entry) {
    const std::int64_t now = unixSeconds();
    Db::Guard guard(*db_);
    auto stmt = db_->prepared(kUpsert);
    if (!stmt) return stmt.error();
    StmtUse use(*stmt);
    if (Status s = db_->bindText(*stmt, 1, entry.cache_key); !s) return s;
    if (Status s = db_->bindText(*stmt, 2, entry.source_url); !s) return s;
    if (Status s = db_->bindText(*stmt, 3, entry.file_path); !s) return s;
    if (Status s = db_->bindInt(*stmt, 4, entry.file_size); !s) return s;
    if (Status s = db_->bindText(*stmt, 5, entry.sha256); !s) return s;
    if (Status s = db_->bindInt(*stmt, 6, now); !s) return s;
    return db_->finish(*stmt);
}

Status MediaCache::removeEntry(std::string_view key) {
    Db::Guard guard(*db_);
    auto stmt = db_->prepared(kRemove);
    if (!stmt) return stmt.error();
    StmtUse use(*stmt);
    if (Status s = db_->bindText(*stmt, 1, key); !s) return s;
    return db_->finish(*stmt);
}

Status MediaCache::evictOverLimits(std::uint64_t maxBytes, std::uint64_t maxFiles) {
    std::vector<CacheEntry> rows;
    {
        // The lock is held for the whole listing and released before any deletion. Each
        // removeEntry below takes it again for its own statement.
        Db::Guard guard(*db_);
        auto stmt = db_->prepared(kListByAccess);
        if (!stmt) return stmt.error();
        StmtUse use(*stmt);
        for (;;) {
            const int rc = sqlite3_step(*stmt);
            if (rc == SQLITE_DONE) break;
            if (rc != SQLITE_ROW) return fail(db_->lastError());
            auto entry = db_->readEntry(*stmt);
            if (!entry) return entry.error();
            rows.push_back(std::move(entry.value()));
        }
    }

    std::uint64_t count = rows.size();
    std::uint64_t total = 0;
    // The totals come from the indexed sizes, not from the files on disk.
    for (const CacheEntry& row : rows) total += static_cast<std::uint64_t>(row.file_size);

    // Walks oldest first and stops as soon as both limits hold. With sizes 40, 30 and 30, maxBytes
    // 60 and maxFiles 5, it starts at count 3 and total 100. The first row goes, leaving 60 and 2,
    // and the loop stops. maxFiles 0 removes every row.
    for (const CacheEntry& row : rows) {
        if (count <= maxFiles && total <= maxBytes) break;
        // A path outside mediaDir stays on disk, but its row is still removed.
        if (isInsideDirectory(row.file_path, mediaDir_)) ::unlink(row.file_path.c_str());  // failure ignored
        if (Status s = removeEntry(row.cache_key); !s) return s;
        const auto size = static_cast<std::uint64_t>(row.file_size);
        // Saturating subtraction keeps total and count from wrapping below zero.
        total = total > size ? total - size : 0;
        count = count > 0 ? count - 1 : 0;
    }
    return {};
}

bool isInsideDirectory(const std::filesystem::path& path, const std::filesystem::path& dir) {
    // Both sides are normalised lexically only, so symbolic links are not resolved. A relative and
    // an absolute form never match, because the root element differs.
    const std::filesystem::path p = path.lexically_normal();
    const std::filesystem::path d = dir.lexically_normal();
    auto pi = p.begin();
    for (auto di = d.begin(); di != d.end(); ++di) {
        if (di->empty()) continue;  // the empty element after a trailing separator
        // Each component of dir must equal the same component of path, so "media2/x" fails at
        // "media2" against "media".
        if (pi == p.end() || *pi != *di) return false;
        ++pi;
    }
    // Something must remain, and it must not climb back out.
    bool named = false;
    for (; pi != p.end(); ++pi) {
        // Any ".." left after the matched prefix rejects the path.
        if (*pi == "..") return false;
        if (!pi->empty()) named = true;
    }
    // "media" or "media/" checked against "media" leaves nothing named, so the directory is not
    // inside itself.
    return named;
}

Result<std::unique_ptr<MediaCache>> openMediaCache(const std::filesystem::path& baseDir, const Clock& clock) {
    std::filesystem::path mediaDir = baseDir / "media";
    std::error_code ec;
    // An existing directory is no error; only a failure to create it is.
    std::filesystem::create_directories(mediaDir, ec);
    if (ec) return fail(ec.message());

    auto db = std::make_unique<MediaCache::Db>();
    const std::string dbPath = (baseDir / "media-cache.sqlite3").string();
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(dbPath.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // Stored before the rc check, so a handle returned by a failed open is still closed by
    // SqliteCloser.
    db->handle.reset(raw);
    // Without a handle, the text comes from the result code itself.
    if (rc != SQLITE_OK) return fail(raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
    // Waits up to 5000 milliseconds for locks held by other connections before a statement fails
    // as busy.
    sqlite3_busy_timeout(raw, 5000);
    // In write-ahead-log mode this keeps the index consistent through a crash
    // or power loss and only syncs at checkpoints, so the access-time update
    // after every served response does not wait for the disk.
    if (sqlite3_exec(raw, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr) != SQLITE_OK)
        return fail(sqlite3_errmsg(raw));

    // Schema statements are prepared directly on raw, not through Db::prepared, and each is
    // finalised when its StmtHandle leaves the loop body.
    for (const char* sql : kSchema) {
        sqlite3_stmt* stmtRaw = nullptr;
        if (sqlite3_prepare_v2(raw, sql, -1, &stmtRaw, nullptr) != SQLITE_OK) {
            sqlite3_finalize(stmtRaw);
            return fail(sqlite3_errmsg(raw));
        }
        StmtHandle stmt(stmtRaw);
        int step;
        // journal_mode returns a row, so each statement is stepped until it stops yielding rows.
        while ((step = sqlite3_step(stmt.get())) == SQLITE_ROW) {
        }
        if (step != SQLITE_DONE) return fail(sqlite3_errmsg(raw));
    }

    // The download client is built with default options.
    auto client = std::make_unique<DownloadClient>(DownloadOptions{});
    return std::unique_ptr<MediaCache>(new MediaCache(std::move(mediaDir), std::move(db), std::move(client), clock));
}

}  // namespace player::cache
