// cache_media and resolve_cached_media: answering from the cache, or
// downloading a medium into it (resumed, length- and digest-checked,
// committed by rename, recorded, then old entries evicted).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace player::cache {

class MediaCache;

// The answer of cache_media.
struct CachedMedia {
    std::string key;
    std::string sourceUrl;
    std::string localUrl;
    std::uint64_t fileSize = 0;
    std::string sha256;
    bool cacheHit = false;
};

Json toJson(const CachedMedia& media);

struct CacheMediaRequest {
    std::string sourceUrl;
    std::string mediaKind;                      // "image" or "video"
    std::optional<std::string> expectedSha256;  // none when absent or null
};

struct CacheLimits {
    std::uint64_t maxCacheBytes = 0;
    std::uint64_t maxCacheFiles = 0;
};

// Blocks on the network and the disk; run it off the UI thread.
Result<CachedMedia> cacheMedia(MediaCache& cache, std::string_view baseUrl, const CacheMediaRequest& request,
                               const CacheLimits& limits);

// The local address of a cached source URL, or nothing when it is not
// cached (a row whose file is gone is removed).
Result<std::optional<std::string>> resolveCachedMedia(MediaCache& cache, std::string_view baseUrl,
                                                      std::string_view sourceUrl);

// Lowercase hexadecimal SHA-256 of the source URL's bytes as received.
std::string cacheKeyFor(std::string_view sourceUrl);
// "{baseUrl}/media/{key}"
std::string localUrlFor(std::string_view baseUrl, std::string_view key);

// The committed file's extension from the URL's last path segment and the
// response's Content-Type (either may be absent); fails for an image whose
// format cannot be told.
Result<std::string> chooseExtension(std::string_view urlPath, const std::optional<std::string>& contentType,
                                    std::string_view mediaKind);

}  // namespace player::cache
