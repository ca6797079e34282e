/*
 * Runs blocking media GETs on libcurl easy handles. `get` builds a handle per call, limits it and
 * its redirects to http/https, and points curl's header and body callbacks at a Transfer. Transfer
 * parses each response's status line and a few headers. It hands the final head to the sink when
 * its blank line arrives, then forwards body chunks. A sink failure is stored and the callback
 * returns 0, which makes curl abort; `get` reports the stored error before curl's own code, and
 * classes other errors by whether the head had been delivered.
 */
#include "cache/download_client.hpp"

#include <curl/curl.h>

#include <cstring>
#include <memory>
#include <mutex>

namespace player::cache {
namespace {

// The deleters make every early return in `get` free the easy handle and the header list.
struct CurlDeleter {
    void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;
using CurlList = std::unique_ptr<curl_slist, SlistDeleter>;

// curl_global_init must run before handles are used and is not thread-safe; call_once runs it once
// per process, from the first DownloadClient constructed.
void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Only ASCII blanks count; curl passes header lines with their CRLF, which `trim` removes.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
    return s;
}

// ASCII-only case folding with equal lengths required, e.g. "Content-Length" matches
// "content-length", while a trailing space would not.
bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Collects the header lines of each response and hands the head of the final
// one to the sink as soon as its blank line arrives.
struct Transfer {
    // Held by reference; the Transfer is a local in `get`, so it never outlives the sink.
    DownloadSink& sink;
    // Reset at each status line, so only the last response's headers survive.
    ResponseHead head;
    // Marks a 3xx that curl will follow; only its presence is kept, never the target.
    bool hasLocation = false;
    // Set once the final head reaches the sink; afterwards header lines are ignored, and `get`
    // uses it to tell a Request failure from a Body failure.
    bool headDelivered = false;
    // The sink's failure from either callback, kept so `get` can report it instead of curl's abort
    // code.
    std::optional<Error> sinkError;

    // Each status line starts a new response, whether interim, redirect or final. For "HTTP/1.1
    // 206 Partial Content", `rest` is "206 Partial Content", the digits give 206 and the reason is
    // "Partial Content". "HTTP/2 200" gives 200 with an empty reason. A line with no space leaves
    // status 0, which isFinal treats as final.
    void startResponse(std::string_view statusLine) {
        head = ResponseHead{};
        hasLocation = false;
        // "HTTP/1.1 200 OK", "HTTP/2 200"
        std::size_t sp = statusLine.find(' ');
        if (sp == std::string_view::npos) return;
        std::string_view rest = statusLine.substr(sp + 1);
        int code = 0;
        std::size_t i = 0;
        // At most three leading digits are read, stopping at the first non-digit; "HTTP/1.1 abc"
        // yields status 0 and reason "abc".
        for (; i < rest.size() && i < 3 && rest[i] >= '0' && rest[i] <= '9'; ++i) code = code * 10 + (rest[i] - '0');
        head.status = code;
        head.reason = std::string(trim(rest.substr(i)));
    }

    // Redirects the client follows and interim answers are not the final head.
    bool isFinal() const {
        // Interim answers such as 100 Continue are followed by the real head.
        if (head.status >= 100 && head.status < 200) return false;
        // A 3xx with Location is one curl follows; 304, and any 3xx without Location, is final and
        // goes to the sink.
        if (head.status >= 300 && head.status < 400 && head.status != 304 && hasLocation) return false;
        return true;
    }

    bool onHeaderLine(std::string_view line) {
        // Trailers of a chunked body come through here too; the head is settled.
        if (headDelivered) return true;
        // rfind at position 0 is a starts-with test.
        if (line.rfind("HTTP/", 0) == 0) {
            startResponse(trim(line));
            return true;
        }
        // A blank line ends one head; a non-final head is dropped here and the next status line
        // resets the state.
        if (trim(line).empty()) {
            if (!isFinal()) return true;
            headDelivered = true;
            if (Status s = sink.onHead(head); !s) {
                sinkError = s.error();
                // Returning false makes onHeader report 0 bytes, which curl treats as an error and
                // aborts the transfer.
                return false;
            }
            return true;
        }
        std::size_t colon = line.find(':');
        // Lines without a colon carry no field and are skipped.
        if (colon == std::string_view::npos) return true;
        std::string_view name = trim(line.substr(0, colon));
        std::string value(trim(line.substr(colon + 1)));
        if (equalsIgnoreCase(name, "content-type")) {
            // The first occurrence wins; a repeated Content-Type or Content-Length in the same
            // head is ignored.
            if (!head.contentType) head.contentType = std::move(value);
        } else if (equalsIgnoreCase(name, "content-length")) {
            if (!head.contentLength) head.contentLength = std::move(value);
        } else if (equalsIgnoreCase(name, "location")) {
            hasLocation = true;
        }
        return true;
    }
};

// curl passes `size * count` bytes, not NUL-terminated; returning any other count aborts the
// transfer.
std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    return t->onHeaderLine(std::string_view(data, n)) ? n : 0;
}

// Chunks go straight to the sink, nothing is buffered here; a refused chunk aborts the same way as
// a refused head.
std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    if (Status s = t->sink.onChunk(data, n); !s) {
        t->sinkError = s.error();
        return 0;
    }
    return n;
}

}  // namespace

DownloadClient::DownloadClient(DownloadOptions options) : options_(options) { globalInit(); }

std::optional<TransferError> DownloadClient::get(const std::string& url, const std::optional<std::string>& range,
                                                 DownloadSink& sink) const {
    // Each call uses its own handle, freed on return, so calls share no connections.
    CurlHandle curl(curl_easy_init());
    if (!curl) return TransferError{TransferError::Stage::Request, "failed to create an HTTP handle"};
    CURL* h = curl.get();
    // curl writes its detailed error text here during perform; the buffer lives until `get`
    // returns.
    char errorBuffer[CURL_ERROR_SIZE] = {};
    // Starts with an empty head, both flags false and no sink error.
    Transfer transfer{sink, {}, false, false, std::nullopt};

    CurlList headers;
    if (range) {
        // "bytes=1000-" becomes "Range: bytes=1000-"; curl_slist_append copies the string, so the
        // temporary may end here.
        headers.reset(curl_slist_append(nullptr, ("Range: " + *range).c_str()));
        if (!headers) return TransferError{TransferError::Stage::Request, "out of memory"};
    }

    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    // Both the first URL and every redirect are limited to these schemes; any other fails as a
    // Request error.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, options_.maxRedirects);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, options_.connectTimeoutMs);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, options_.totalTimeoutMs);
    // Keeps curl from using signals for its timeouts, which a multi-threaded program needs.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);  // a proxy's answer to CONNECT is no response head
    // Bounds the receive buffer, and with it the size of each chunk handed to the sink.
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 256L * 1024L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

    const CURLcode rc = curl_easy_perform(h);
    // Checked first, since after a callback returned 0 curl's own code only says the transfer was
    // aborted.
    if (transfer.sinkError) return TransferError{TransferError::Stage::Sink, transfer.sinkError->message};
    if (rc == CURLE_OK) {
        // A transfer curl counts as complete but whose final head never reached the sink is still
        // a failed request.
        if (!transfer.headDelivered) return TransferError{TransferError::Stage::Request, "no response head"};
        return std::nullopt;
    }
    // The handle's error buffer is preferred; the generic text for `rc` is used only when curl
    // left it empty.
    std::string text = errorBuffer[0] != '\0' ? std::string(errorBuffer) : std::string(curl_easy_strerror(rc));
    if (!transfer.headDelivered) return TransferError{TransferError::Stage::Request, std::move(text)};
    // Only CURLE_PARTIAL_FILE sets endedEarly; timeouts and other errors after the head leave it
    // false.
    return TransferError{TransferError::Stage::Body, std::move(text), rc == CURLE_PARTIAL_FILE};
}

// 404 gives "404 Not Found"; a code missing from the table, such as 299, gives "299" alone.
std::string statusText(int status) {
    const char* reason = nullptr;
    switch (status) {
        case 100: reason = "Continue"; break;
        case 101: reason = "Switching Protocols"; break;
        case 102: reason = "Processing"; break;
        case 200: reason = "OK"; break;
        case 201: reason = "Created"; break;
        case 202: reason = "Accepted"; break;
        case 203: reason = "Non Authoritative Information"; break;
        case 204: reason = "No Content"; break;
        case 205: reason = "Reset Content"; break;
        case 206: reason = "Partial Content"; break;
        case 207: reason = "Multi-Status"; break;
        case 208: reason = "Already Reported"; break;
        case 226: reason = "IM Used"; break;
        case 300: reason = "Multiple Choices"; break;
        case 301: reason = "Moved Permanently"; break;
        case 302: reason = "Found"; break;
        case 303: reason = "See Other"; break;
        case 304: reason = "Not Modified"; break;
        case 305: reason = "Use Proxy"; break;
        case 307: reason = "Temporary Redirect"; break;
        case 308: reason = "Permanent Redirect"; break;
        case 400: reason = "Bad Request"; break;
        case 401: reason = "Unauthorized"; break;
        case 402: reason = "Payment Required"; break;
        case 403: reason = "Forbidden"; break;
        case 404: reason = "Not Found"; break;
        case 405: reason = "Method Not Allowed"; break;
        case 406: reason = "Not Acceptable"; break;
        case 407: reason = "Proxy Authentication Required"; break;
        case 408: reason = "Request Timeout"; break;
        case 409: reason = "Conflict"; break;
        case 410: reason = "Gone"; break;
        case 411: reason = "Length Required"; break;
        case 412: reason = "Precondition Failed"; break;
        case 413: reason = "Payload Too Large"; break;
        case 414: reason = "URI Too Long"; break;
        case 415: reason = "Unsupported Media Type"; break;
        case 416: reason = "Range Not Satisfiable"; break;
        case 417: reason = "Expectation Failed"; break;
        case 418: reason = "I'm a teapot"; break;
        case 421: reason = "Misdirected Request"; break;
        case 422: reason = "Unprocessable Entity"; break;
        case 423: reason = "Locked"; break;
        case 424: reason = "Failed Dependency"; break;
        case 426: reason = "Upgrade Required"; break;
        case 428: reason = "Precondition Required"; break;
        case 429: reason = "Too Many Requests"; break;
        case 431: reason = "Request Header Fields Too Large"; break;
        case 451: reason = "Unavailable For Legal Reasons"; break;
        case 500: reason = "Internal Server Error"; break;
        case 501: reason = "Not Implemented"; break;
        case 502: reason = "Bad Gateway"; break;
        case 503: reason = "Service Unavailable"; break;
        case 504: reason = "Gateway Timeout"; break;
        case 505: reason = "HTTP Version Not Supported"; break;
        case 506: reason = "Variant Also Negotiates"; break;
        case 507: reason = "Insufficient Storage"; break;
        case 508: reason = "Loop Detected"; break;
        case 510: reason = "Not Extended"; break;
        case 511: reason = "Network Authentication Required"; break;
        default: break;
    }
    std::string text = std::to_string(status);
    if (reason) {
        text += ' ';
        text += reason;
    }
    return text;
}

}  // namespace player::cache
