/*
 * Fetches a remote image or video into the media folder and records it in the MediaCache index, or
 * reports a copy that is already cached. cacheMedia checks the request and returns a hit when the
 * indexed file still exists, has an extension of the requested kind and matches any expected
 * digest. Otherwise it streams the body through a PartFileSink into "<key>.part", resuming from
 * the part's current size. After the length and digest checks it renames the part to its final
 * name, upserts the row and evicts over the limits. resolveCachedMedia only maps a source URL to
 * its local URL and drops rows whose file is gone.
 */
#include "cache/media_download.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "cache/cache_texts.hpp"
#include "cache/download_client.hpp"
#include "cache/media_cache.hpp"
#include "cache/names.hpp"
#include "cache/unique_fd.hpp"
#include "core/sha256.hpp"
#include "core/url.hpp"

namespace player::cache {
namespace {

// Size of the read buffer used when hashing a file.
constexpr std::size_t kHashBlock = 65536;

bool isKind(std::string_view kind) { return kind == "image" || kind == "video"; }

// A cached file whose extension belongs to the other kind, for example a video now requested as an
// image, counts as a miss and is fetched again.
bool extensionFitsKind(std::string_view filePath, std::string_view kind) {
    auto ext = extensionOf(filePath);
    if (!ext) return false;
    const std::string lower = asciiLower(*ext);
    return kind == "image" ? listed(kImageExtensions, lower) : listed(kVideoExtensions, lower);
}

// Header values the HTTP layer can show as text: visible ASCII, space and tab.
bool isVisibleHeaderText(std::string_view value) {
    for (char c : value) {
        const auto b = static_cast<unsigned char>(c);
        // Rejects control bytes, DEL and every byte from 0x80 up, so header values with such bytes
        // are treated as absent.
        if (!(b == '\t' || (b >= 0x20 && b < 0x7f))) return false;
    }
    return true;
}

std::optional<std::uint64_t> declaredLength(const std::optional<std::string>& header) {
    // A missing or non-visible Content-Length means no declared length, which turns off the length
    // check in cacheMedia.
    if (!header || !isVisibleHeaderText(*header)) return std::nullopt;
    return parseDecimalU64(*header);
}

std::optional<std::int64_t> fileSizeOf(const std::string& path) {
    struct stat st {};
    // stat follows links. Any failure, not only a missing file, yields nullopt, so pathExists
    // reads it as absent.
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return static_cast<std::int64_t>(st.st_size);
}

bool pathExists(const std::string& path) { return fileSizeOf(path).has_value(); }

Result<std::string> sha256File(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return fail(osErrorText(errno));
    std::vector<char> block(kHashBlock);
    Sha256 hash;
    for (;;) {
        // Reads until end of file and retries reads interrupted by a signal.
        const ssize_t n = ::read(fd.get(), block.data(), block.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(osErrorText(errno));
        }
        if (n == 0) break;
        hash.update(block.data(), static_cast<std::size_t>(n));
    }
    return hash.finishHex();
}

// Receives the response: checks its head, opens the part file, writes every
// chunk straight to disk as it arrives.
class PartFileSink final : public DownloadSink {
public:
    // url_ and mediaDir_ are kept by reference and kind_ as a view, so these arguments must
    // outlive the sink. cacheMedia passes the parsed URL, the cache's folder and the request's
    // kind.
    PartFileSink(const Url& url, std::string_view kind, const std::filesystem::path& mediaDir, std::string key,
                 std::string partPath, std::uint64_t offset)
        : url_(url), kind_(kind), mediaDir_(mediaDir), key_(std::move(key)), offset_(offset),
          partPath_(std::move(partPath)) {}

    Status onHead(const ResponseHead& head) override {
        if (head.status < 200 || head.status > 299) {
            // Only a 416 answer to a request that carried a range marks the part as unresumable.
            // Any other status outside 2xx is a plain failure.
            rangeRefused_ = offset_ > 0 && head.status == 416;
            return fail(std::string(texts::kHttpStatus) + statusText(head.status));
        }
        std::optional<std::string> contentType;
        if (head.contentType && isVisibleHeaderText(*head.contentType)) contentType = head.contentType;
        // The extension is chosen before the part file is opened, so an image of unknown format
        // fails without touching the part.
        auto ext = chooseExtension(url_.path, contentType, kind_);
        if (!ext) return ext.error();
        finalPath_ = (mediaDir_ / (key_ + "." + ext.value())).string();

        // A 200 answer to a range request carries the whole medium, so the part is truncated and
        // counting restarts at 0. Only a 206 appends after the existing bytes.
        resuming_ = offset_ > 0 && head.status == 206;
        const int mode = O_WRONLY | O_CREAT | O_CLOEXEC | (resuming_ ? O_APPEND : O_TRUNC);
        file_.reset(::open(partPath_.c_str(), mode, 0644));
        if (!file_) return fail(texts::prefixed(texts::kCreateFileFailed, osErrorText(errno)));
        // For a 206 this is the length of the remaining range only, which is why cacheMedia adds
        // the offset back.
        declared_ = declaredLength(head.contentLength);
        received_ = resuming_ ? offset_ : 0;
        return {};
    }

    Status onChunk(const char* data, std::size_t size) override {
        // Loops because write may store fewer bytes than asked; received_ counts only the bytes
        // actually written.
        while (size > 0) {
            const ssize_t n = ::write(file_.get(), data, size);
            if (n < 0) {
                if (errno == EINTR) continue;
                return fail(texts::prefixed(texts::kWriteFailed, osErrorText(errno)));
            }
            data += n;
            size -= static_cast<std::size_t>(n);
            received_ += static_cast<std::uint64_t>(n);
        }
        return {};
    }

    // Writes went straight to the file; closing it is where the system
    // reports what it could not store.
    Status finish() {
        // A nonzero result from close is taken as the error number to report.
        if (const int error = file_.close(); error != 0)
            return fail(texts::prefixed(texts::kFlushFailed, osErrorText(error)));
        return {};
    }

    const std::string& partPath() const { return partPath_; }
    const std::string& finalPath() const { return finalPath_; }
    bool resuming() const { return resuming_; }
    // The server refused the remaining range (416): the part cannot be continued.
    bool rangeRefused() const { return rangeRefused_; }
    std::optional<std::uint64_t> declared() const { return declared_; }
    std::uint64_t received() const { return received_; }

private:
    const Url& url_;
    std::string_view kind_;
    const std::filesystem::path& mediaDir_;
    std::string key_;
    std::uint64_t offset_;
    std::string partPath_;
    std::string finalPath_;
    UniqueFd file_;
    bool resuming_ = false;
    bool rangeRefused_ = false;
    std::optional<std::uint64_t> declared_;
    std::uint64_t received_ = 0;
};

// hit becomes cacheHit; cacheMedia passes true only on the path that serves an indexed copy.
CachedMedia fromEntry(const CacheEntry& entry, std::string_view baseUrl, bool hit) {
    return CachedMedia{entry.cache_key,
                       entry.source_url,
                       localUrlFor(baseUrl, entry.cache_key),
                       static_cast<std::uint64_t>(entry.file_size),
                       entry.sha256,
                       hit};
}

}  // namespace

Json toJson(const CachedMedia& media) {
    Json out = Json::object();
    out["key"] = media.key;
    out["sourceUrl"] = media.sourceUrl;
    out["localUrl"] = media.localUrl;
    out["fileSize"] = media.fileSize;
    out["sha256"] = media.sha256;
    out["cacheHit"] = media.cacheHit;
    return out;
}

// The hex SHA-256 of the URL exactly as given, so URLs that differ in any byte, even only in case,
// get different keys.
std::string cacheKeyFor(std::string_view sourceUrl) { return sha256Hex(sourceUrl); }

std::string localUrlFor(std::string_view baseUrl, std::string_view key) {
    std::string out(baseUrl);
    out += "/media/";
    out += key;
    return out;
}

Result<std::string> chooseExtension(std::string_view urlPath, const std::optional<std::string>& contentType,
                                    std::string_view mediaKind) {
    std::optional<std::string> urlExt;
    if (auto ext = extensionOf(urlPath)) urlExt = asciiLower(*ext);

    std::optional<std::string> type;
    if (contentType) {
        std::string_view t = *contentType;
        // Parameters after ';' and surrounding spaces or tabs are dropped and the type is
        // lowercased. "Image/PNG; q=1" becomes "image/png" and maps to "png".
        t = t.substr(0, t.find(';'));
        while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
        while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
        type = asciiLower(t);
    }

    // For images a listed URL extension wins over the content type. With neither recognised, the
    // call fails.
    if (mediaKind == "image") {
        if (urlExt && listed(kImageExtensions, *urlExt)) return *urlExt;
        struct Mapping {
            std::string_view type;
            std::string_view ext;
        };
        static constexpr Mapping kImageTypes[] = {
            {"image/jpeg", "jpg"},   {"image/jpg", "jpg"},           {"image/png", "png"},
            {"image/gif", "gif"},    {"image/webp", "webp"},         {"image/bmp", "bmp"},
            {"image/x-ms-bmp", "bmp"}, {"image/svg+xml", "svg"},     {"image/x-icon", "ico"},
            {"image/vnd.microsoft.icon", "ico"},
        };
        if (type)
            for (const Mapping& m : kImageTypes)
                if (m.type == *type) return std::string(m.ext);
        return fail(std::string(texts::kUnknownImageFormat));
    }
    // Videos never fail here: a listed URL extension comes first, then two known types, then "mp4"
    // as the default. An empty optional never equals a literal, so a missing content type falls
    // through to "mp4".
    if (urlExt && listed(kVideoExtensions, *urlExt)) return *urlExt;
    if (type == "video/x-m4v") return std::string("m4v");
    if (type == "video/quicktime") return std::string("mov");
    return std::string("mp4");
}

Result<CachedMedia> cacheMedia(MediaCache& cache, std::string_view baseUrl, const CacheMediaRequest& request,
                               const CacheLimits& limits) {
    auto url = parseUrl(request.sourceUrl);
    if (!url) return fail(std::string(texts::kInvalidUrl));
    if (url->scheme != "http" && url->scheme != "https") return fail(std::string(texts::kOnlyHttp));
    if (!isKind(request.mediaKind)) return fail(texts::prefixed(texts::kUnsupportedKind, request.mediaKind));

    auto found = cache.findBySourceUrl(request.sourceUrl);
    if (!found) return found.error();
    // A row that fails any hit check falls through to a fresh download, whose upsert later
    // replaces it by source_url.
    if (const auto& row = found.value()) {
        const bool hit = pathExists(row->file_path) && extensionFitsKind(row->file_path, request.mediaKind) &&
                         (!request.expectedSha256 || equalsIgnoreAsciiCase(*request.expectedSha256, row->sha256));
        if (hit) {
            if (Status s = cache.touchEntry(row->cache_key); !s) return s.error();
            return fromEntry(*row, baseUrl, true);
        }
    }

    const std::string key = cacheKeyFor(request.sourceUrl);
    const std::string partPath = (cache.mediaDir() / (key + ".part")).string();
    // A part left by an earlier attempt sets the resume offset. With no part the download starts
    // at 0.
    auto offset = static_cast<std::uint64_t>(fileSizeOf(partPath).value_or(0));
    // Held in an optional so the retry can build a fresh sink in place. emplace destroys the old
    // sink, which closes its file.
    std::optional<PartFileSink> sink;
    sink.emplace(url.value(), request.mediaKind, cache.mediaDir(), key, partPath, offset);
    std::optional<std::string> range;
    if (offset > 0) range = "bytes=" + std::to_string(offset) + "-";
    auto failure = cache.downloadClient().get(url->href(), range, *sink);
    // For example, a 1000-byte part of a 1000-byte medium asks for "bytes=1000-" and gets 416. The
    // part is then deleted and the medium is fetched whole without a range.
    if (failure && sink->rangeRefused()) {
        // A part as long as the medium or longer (a crash after the last byte,
        // or a medium that shrank) can never be continued: start from byte 0.
        ::unlink(partPath.c_str());
        offset = 0;
        sink.emplace(url.value(), request.mediaKind, cache.mediaDir(), key, partPath, offset);
        failure = cache.downloadClient().get(url->href(), std::nullopt, *sink);
    }
    PartFileSink& part = *sink;
    if (failure) {
        switch (failure->stage) {
            // Sink errors already carry their full text from onHead or onChunk.
            case TransferError::Stage::Sink: return fail(failure->message);
            case TransferError::Stage::Request:
                return fail(texts::prefixed(texts::kDownloadFailed, failure->message));
            case TransferError::Stage::Body:
                // A connection that closed early against a declared length
                // leaves the bytes for the length check below.
                if (!(failure->endedEarly && part.declared()))
                    return fail(texts::prefixed(texts::kReadBodyFailed, failure->message));
                break;
        }
    }
    // finish runs even after a body that ended early, so the bytes already written are closed out
    // before the length is judged.
    if (Status s = part.finish(); !s) return s.error();

    const std::uint64_t received = part.received();
    if (auto declared = part.declared()) {
        std::uint64_t expected = *declared;
        // For example, a 1000-byte part answered with a 206 and Content-Length 500 expects 1500
        // bytes in total, and received_ started at 1000. A sum that overflows saturates at
        // UINT64_MAX.
        if (part.resuming() && __builtin_add_overflow(*declared, offset, &expected)) expected = UINT64_MAX;
        // The part stays on disk after a short read, so the next call resumes from its size.
        if (received != expected) return fail(texts::lengthIncomplete(received, expected));
    }

    // The digest is taken from the file on disk, so it also covers bytes written by earlier
    // attempts.
    auto actual = sha256File(part.partPath());
    if (!actual) return actual.error();
    if (request.expectedSha256 && !equalsIgnoreAsciiCase(*request.expectedSha256, actual.value())) {
        ::unlink(part.partPath().c_str());  // failure ignored
        return fail(texts::digestMismatch(*request.expectedSha256, actual.value()));
    }

    // An existing final file is removed first and then replaced by the rename. A failed removal
    // stops before the rename.
    if (pathExists(part.finalPath()) && ::unlink(part.finalPath().c_str()) != 0)
        return fail(texts::prefixed(texts::kReplaceFailed, osErrorText(errno)));
    if (::rename(part.partPath().c_str(), part.finalPath().c_str()) != 0)
        return fail(texts::prefixed(texts::kCommitFailed, osErrorText(errno)));

    // file_size is the total received, including resumed bytes, and the digest is the one just
    // computed.
    CacheEntry entry{key, request.sourceUrl, part.finalPath(), static_cast<std::int64_t>(received), actual.value()};
    if (Status s = cache.upsertEntry(entry); !s) return s.error();
    // Eviction runs after the upsert, when the new row has the newest access time and so sorts
    // last.
    if (Status s = cache.evictOverLimits(limits.maxCacheBytes, limits.maxCacheFiles); !s) return s.error();
    return fromEntry(entry, baseUrl, false);
}

Result<std::optional<std::string>> resolveCachedMedia(MediaCache& cache, std::string_view baseUrl,
                                                      std::string_view sourceUrl) {
    auto found = cache.findBySourceUrl(sourceUrl);
    if (!found) return found.error();
    const auto& row = found.value();
    if (!row) return std::optional<std::string>{};
    // Only existence is checked here, not kind or digest. A row whose file is gone is removed and
    // reported as having no URL.
    if (pathExists(row->file_path)) {
        if (Status s = cache.touchEntry(row->cache_key); !s) return s.error();
        return std::optional<std::string>(localUrlFor(baseUrl, row->cache_key));
    }
    if (Status s = cache.removeEntry(row->cache_key); !s) return s.error();
    return std::optional<std::string>{};
}

}  // namespace player::cache
