// The loopback media server's request handling: reading the one request of
// a connection, choosing the answer, byte ranges, response heads, and
// serving a connection from the cache. Internal to the cache module.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace player::cache {

class MediaCache;

inline constexpr std::size_t kMaxRequestBytes = 16384;
inline constexpr int kReceiveTimeoutMs = 5000;
inline constexpr std::size_t kBodyBlockBytes = 65536;

// What the server reads from a request's bytes.
struct MediaRequest {
    std::string method;                // first word of the request line ("" when none)
    std::string target;                // second word ("" when none)
    std::optional<std::string> range;  // value of the first "Range:"/"range:" line, trimmed
};

// Decodes the bytes as UTF-8 (invalid sequences replaced), splits lines at
// LF (one CR before each dropped) and the request line at white space.
MediaRequest parseMediaRequest(std::string_view bytes);

enum class Route {
    Options,           // 204
    MethodNotAllowed,  // 405
    NotFound,          // 404
    Media,             // look the key up
};

struct RouteDecision {
    Route route;
    std::string key;  // Route::Media: the 64 hexadecimal digits as received
    bool head = false;
};

RouteDecision routeMediaRequest(const MediaRequest& request);

struct ByteRange {
    std::uint64_t first;
    std::uint64_t last;
    bool operator==(const ByteRange&) const = default;
};

// A single range of a file of `size` bytes, or none when the value is
// absent or unusable (the whole file is then sent with 200). The suffix
// bytes=-0 selects nothing and counts as unusable.
std::optional<ByteRange> parseRange(std::optional<std::string_view> value, std::uint64_t size);

// Content-Type by the file's extension.
std::string_view mimeForPath(std::string_view path);

// The complete response head, CR LF line ends, ending with the empty line.
std::string responseHead(std::string_view status, std::uint64_t contentLength, std::string_view contentType,
                         const std::optional<std::string>& contentRange = std::nullopt);

// Answers the one request on a connected socket from the cache; the caller
// closes it afterwards. Never throws except for a poisoned cache lock.
void serveMediaConnection(int fd, MediaCache& cache);

}  // namespace player::cache
