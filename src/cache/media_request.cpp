/*
 * Serves one HTTP request per loopback connection from the media cache. serveMediaConnection reads
 * the request with a single recv; parseMediaRequest pulls out the method, target and Range value;
 * routeMediaRequest picks the answer; the key is then looked up in the cache and parseRange picks
 * the bytes. The head from responseHead goes out first, then the body through sendfile, falling
 * back to pread and send. A body that completes ends with touchEntry on the key.
 */
#include "cache/media_request.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "cache/media_cache.hpp"
#include "cache/names.hpp"
#include "cache/unique_fd.hpp"
#include "core/utf8.hpp"

namespace player::cache {
namespace {

constexpr std::string_view kStatusOk = "200 OK";
constexpr std::string_view kStatusPartial = "206 Partial Content";
constexpr std::string_view kStatusNoContent = "204 No Content";
constexpr std::string_view kStatusNotFound = "404 Not Found";
constexpr std::string_view kStatusNotAllowed = "405 Method Not Allowed";
constexpr std::string_view kMediaPrefix = "/media/";
// Length of the key in a media path; cacheKeyFor produces 64 hexadecimal digits.
constexpr std::size_t kKeyDigits = 64;

// Length of the UTF-8 sequence at `pos` of valid UTF-8 text and its code point.
std::size_t decodeAt(std::string_view s, std::size_t pos, char32_t& cp) {
    // The lead byte alone sets the length, cut short at the end of the text, and continuation
    // bytes are not checked. For example, 0xC3 0xA9 gives length 2 and (0x03 << 6) | 0x29 =
    // U+00E9. parseMediaRequest replaces invalid sequences before calling it.
    const auto b0 = static_cast<unsigned char>(s[pos]);
    std::size_t len = b0 < 0x80 ? 1 : b0 < 0xe0 ? 2 : b0 < 0xf0 ? 3 : 4;
    if (pos + len > s.size()) len = s.size() - pos;
    cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1f) : len == 3 ? (b0 & 0x0f) : (b0 & 0x07);
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[pos + k]) & 0x3f);
    return len;
}

// The Unicode White_Space property.
bool isWhiteSpace(char32_t c) {
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
           c == 0x3000;
}

// Runs of white space collapse and leading space is skipped. Scanning stops once maxWords words
// are taken, so "GET  /media/k HTTP/1.1" with 2 gives "GET" and "/media/k", and the rest is never
// looked at.
std::vector<std::string_view> splitWhiteSpace(std::string_view s, std::size_t maxWords) {
    std::vector<std::string_view> words;
    std::size_t pos = 0, start = std::string_view::npos;
    while (pos < s.size() && words.size() < maxWords) {
        char32_t cp;
        const std::size_t len = decodeAt(s, pos, cp);
        if (isWhiteSpace(cp)) {
            if (start != std::string_view::npos) words.push_back(s.substr(start, pos - start));
            start = std::string_view::npos;
        } else if (start == std::string_view::npos) {
            start = pos;
        }
        pos += len;
    }
    // A last word that reaches the end of the text has no space after it to close it.
    if (start != std::string_view::npos && words.size() < maxWords) words.push_back(s.substr(start, pos - start));
    return words;
}

std::string_view trimWhiteSpace(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        char32_t cp;
        const std::size_t len = decodeAt(s, begin, cp);
        if (!isWhiteSpace(cp)) break;
        begin += len;
    }
    s.remove_prefix(begin);
    // Scan forward and remember where the last non-space character ended.
    std::size_t end = 0, pos = 0;
    while (pos < s.size()) {
        char32_t cp;
        const std::size_t len = decodeAt(s, pos, cp);
        pos += len;
        if (!isWhiteSpace(cp)) end = pos;
    }
    return s.substr(0, end);
}

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// MSG_NOSIGNAL makes a peer that has closed produce an error instead of raising SIGPIPE; partial
// sends are continued until every byte is out.
bool sendAll(int fd, const char* data, std::size_t size, int flags = 0) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL | flags);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// MSG_MORE lets the kernel hold back a head until the first bytes of the body join it.
bool sendHead(int fd, const std::string& head, bool bodyFollows = false) {
    return sendAll(fd, head.data(), head.size(), bodyFollows ? MSG_MORE : 0);
}

// Unsupported separates sendfile refusing these descriptors (EINVAL, ENOSYS) from a real failure,
// so sendBody can switch to copying through a buffer.
enum class BlockResult { Sent, EndOfFile, Failed, Unsupported };

// Sends up to `size` bytes of `file` from `position` straight from the page
// cache; what it sent is added to `position`.
BlockResult sendFileBlock(int fd, int file, std::uint64_t& position, std::size_t size) {
    while (size > 0) {
        // sendfile works on a copy of the offset, so the file's own position is never moved, and
        // position advances only by what was sent.
        auto offset = static_cast<off_t>(position);
        const ssize_t n = ::sendfile(fd, file, &offset, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno == EINVAL || errno == ENOSYS ? BlockResult::Unsupported : BlockResult::Failed;
        }
        if (n == 0) return BlockResult::EndOfFile;
        position += static_cast<std::uint64_t>(n);
        size -= static_cast<std::size_t>(n);
    }
    return BlockResult::Sent;
}

bool sendEmpty(int fd, std::string_view status) { return sendHead(fd, responseHead(status, 0, "text/plain")); }

// Sends `n` bytes of `file` from `first` in blocks of at most 64 KiB, from
// the kernel's copy of the file when the descriptors allow it, through a
// buffer otherwise. True when the transfer ended normally: everything sent,
// or the file ended early (it shrank; what was there has gone out).
bool sendBody(int fd, int file, std::uint64_t first, std::uint64_t n) {
    // An empty buffer means sendfile mode. Once sendfile is unsupported the buffer is sized and
    // stays non-empty, so every later block goes through pread and send. For n = 150000 the blocks
    // are 65536, 65536 and 18928 bytes.
    std::vector<char> buffer;
    std::uint64_t position = first, due = n;
    while (due > 0) {
        const std::size_t want = due < kBodyBlockBytes ? static_cast<std::size_t>(due) : kBodyBlockBytes;
        if (buffer.empty()) {
            const std::uint64_t before = position;
            const BlockResult r = sendFileBlock(fd, file, position, want);
            // Counted before the result is checked, so bytes already sent are not sent again after
            // a switch to the buffer.
            due -= position - before;
            if (r == BlockResult::Sent) continue;
            if (r == BlockResult::EndOfFile) return true;
            if (r == BlockResult::Failed) return false;
            buffer.resize(kBodyBlockBytes);
            continue;
        }
        const ssize_t r = ::pread(file, buffer.data(), want, static_cast<off_t>(position));
        if (r < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (r == 0) return true;
        if (!sendAll(fd, buffer.data(), static_cast<std::size_t>(r))) return false;
        position += static_cast<std::uint64_t>(r);
        due -= static_cast<std::uint64_t>(r);
    }
    return true;
}

}  // namespace

MediaRequest parseMediaRequest(std::string_view bytes) {
    const std::string text = toUtf8Lossy(bytes);
    std::string_view rest = text;
    // A CR is dropped only from a line ended by LF; a last line without LF keeps its trailing CR.
    auto nextLine = [&rest]() -> std::optional<std::string_view> {
        if (rest.empty()) return std::nullopt;
        const std::size_t lf = rest.find('\n');
        std::string_view line = rest.substr(0, lf);
        rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
        if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        return line;
    };

    MediaRequest request;
    const auto requestLine = nextLine();
    // Empty bytes give the default request (empty method and target, no range), which routes to
    // 405.
    if (!requestLine) return request;
    // Two words at most; the protocol version is never read.
    const auto words = splitWhiteSpace(*requestLine, 2);
    if (!words.empty()) request.method = std::string(words[0]);
    if (words.size() > 1) request.target = std::string(words[1]);
    // Only the exact prefixes "Range:" and "range:" match, and the first one wins. The scan runs
    // over every remaining line, including past the empty line that ends the head.
    while (auto line = nextLine()) {
        if (line->rfind("Range:", 0) == 0 || line->rfind("range:", 0) == 0) {
            request.range = std::string(trimWhiteSpace(line->substr(6)));
            break;
        }
    }
    return request;
}

RouteDecision routeMediaRequest(const MediaRequest& request) {
    // Method names are compared case-sensitively; OPTIONS gets 204, so a cross-origin preflight
    // sees the permissive headers from responseHead.
    if (request.method == "OPTIONS") return {Route::Options, {}, false};
    if (request.method != "GET" && request.method != "HEAD") return {Route::MethodNotAllowed, {}, false};
    const bool head = request.method == "HEAD";
    const std::string& t = request.target;
    // The target must be exactly "/media/" followed by 64 hex digits, 71 characters in all; a
    // query string, a trailing slash or a shorter key gives 404.
    if (t.size() != kMediaPrefix.size() + kKeyDigits || t.rfind(kMediaPrefix, 0) != 0) return {Route::NotFound, {}, head};
    for (std::size_t i = kMediaPrefix.size(); i < t.size(); ++i)
        if (!isHexDigit(t[i])) return {Route::NotFound, {}, head};
    return {Route::Media, t.substr(kMediaPrefix.size()), head};
}

std::optional<ByteRange> parseRange(std::optional<std::string_view> value, std::uint64_t size) {
    // Only a lowercase "bytes=" unit with a single range is used. "bytes=0-99,200-299" fails when
    // parsing the end number, and the whole file goes out instead.
    if (!value || value->size() <= 5 || value->rfind("bytes=", 0) != 0) return std::nullopt;
    const std::string_view byteSpan = value->substr(6);
    const std::size_t dash = byteSpan.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const std::string_view startText = byteSpan.substr(0, dash);
    const std::string_view endText = byteSpan.substr(dash + 1);

    if (!startText.empty()) {
        const auto start = parseDecimalU64(startText);
        // For a 1000-byte file, "bytes=500-" gives 500–999 and "bytes=500-5000" is clamped to
        // 500–999; "bytes=1000-" and "bytes=600-500" give none.
        if (!start || *start >= size) return std::nullopt;
        std::uint64_t last = size - 1;
        if (!endText.empty()) {
            const auto end = parseDecimalU64(endText);
            if (!end) return std::nullopt;
            if (*end < last) last = *end;
        }
        if (last < *start) return std::nullopt;
        return ByteRange{*start, last};
    }

    if (endText.empty()) return std::nullopt;
    const auto suffix = parseDecimalU64(endText);
    // A suffix of zero bytes selects nothing: the whole file goes out instead.
    if (!suffix || *suffix == 0) return std::nullopt;
    // Suffix form: for a 1000-byte file, "bytes=-200" gives 800–999 and "bytes=-5000" gives 0–999.
    // For an empty file it gives 0–0, and serveMediaConnection then answers 206 with
    // Content-Length 0.
    const std::uint64_t take = *suffix < size ? *suffix : size;
    return ByteRange{size - take, size == 0 ? 0 : size - 1};
}

std::string_view mimeForPath(std::string_view path) {
    const auto ext = extensionOf(path);
    // No extension, "mp4" and any unlisted extension are all served as video/mp4; the comparison
    // ignores ASCII case.
    if (!ext) return "video/mp4";
    const std::string e = asciiLower(*ext);
    if (e == "jpg" || e == "jpeg") return "image/jpeg";
    if (e == "png") return "image/png";
    if (e == "gif") return "image/gif";
    if (e == "webp") return "image/webp";
    if (e == "bmp") return "image/bmp";
    if (e == "svg") return "image/svg+xml";
    if (e == "ico") return "image/x-icon";
    if (e == "mov") return "video/quicktime";
    if (e == "m4v") return "video/x-m4v";
    return "video/mp4";
}

std::string responseHead(std::string_view status, std::uint64_t contentLength, std::string_view contentType,
                         const std::optional<std::string>& contentRange) {
    std::string head;
    head.reserve(256);
    head.append("HTTP/1.1 ").append(status).append("\r\n");
    head.append("Content-Length: ").append(std::to_string(contentLength)).append("\r\n");
    head.append("Content-Type: ").append(contentType).append("\r\n");
    // Every response, errors included, advertises ranges, allows any origin and the Range header,
    // and closes the connection, since each connection carries one request.
    head.append("Accept-Ranges: bytes\r\n");
    head.append("Access-Control-Allow-Origin: *\r\n");
    head.append("Access-Control-Allow-Headers: Range\r\n");
    head.append("Connection: close\r\n");
    if (contentRange) head.append("Content-Range: ").append(*contentRange).append("\r\n");
    head.append("\r\n");
    return head;
}

void serveMediaConnection(int fd, MediaCache& cache) {
    // 5000 ms becomes 5 s and 0 µs; a client silent for that long makes recv fail, and the
    // connection ends without an answer.
    const timeval timeout{kReceiveTimeoutMs / 1000, (kReceiveTimeoutMs % 1000) * 1000};
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0) return;

    // Only one recv is made: a request arriving in several segments is parsed from the first part
    // alone, and nothing past 16384 bytes is read.
    char buffer[kMaxRequestBytes];
    ssize_t got;
    do {
        got = ::recv(fd, buffer, sizeof buffer, 0);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) return;

    const MediaRequest request = parseMediaRequest(std::string_view(buffer, static_cast<std::size_t>(got)));
    const RouteDecision decision = routeMediaRequest(request);
    switch (decision.route) {
        case Route::Options: sendEmpty(fd, kStatusNoContent); return;
        case Route::MethodNotAllowed: sendEmpty(fd, kStatusNotAllowed); return;
        case Route::NotFound: sendEmpty(fd, kStatusNotFound); return;
        case Route::Media: break;
    }

    // A lookup error ends the connection without an answer; a missing row gets 404.
    auto found = cache.findByKey(decision.key);
    if (!found) return;
    if (!found.value()) {
        sendEmpty(fd, kStatusNotFound);
        return;
    }
    const CacheEntry& entry = *found.value();

    // A row whose file cannot be opened or stat'ed also ends the connection without an answer.
    UniqueFd file(::open(entry.file_path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) return;
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) return;
    const auto size = static_cast<std::uint64_t>(st.st_size);

    std::optional<std::string> contentRange;
    // Without a usable range, the whole file goes out with 200.
    std::uint64_t first = 0, last = size == 0 ? 0 : size - 1;
    std::string_view status = kStatusOk;
    if (const auto range = parseRange(request.range, size)) {
        first = range->first;
        last = range->last;
        status = kStatusPartial;
        // For a 1000-byte file and "bytes=500-" this is "bytes 500-999/1000", and n below is 500.
        contentRange = "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size);
    }
    const std::uint64_t n = size == 0 ? 0 : last - first + 1;
    // A HEAD request or an empty file gets the head alone, with Content-Length still n.
    const bool withBody = !decision.head && n > 0;
    // Segments go out as soon as they are written; the head waits only for
    // the body's first block.
    const int noDelay = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    if (!sendHead(fd, responseHead(status, n, mimeForPath(entry.file_path), contentRange), withBody)) return;
    if (!withBody) return;

    // touchEntry runs only after the body went out normally, so HEAD requests, empty files and
    // failed transfers never reach it.
    if (!sendBody(fd, file.get(), first, n)) return;
    (void)cache.touchEntry(decision.key);  // failure ignored
}

}  // namespace player::cache
