/*
 * Provides the libcurl helpers that the HTTP client shares: a one-time global initialisation,
 * header-list growth that keeps ownership in a unique_ptr, and HeadTracker, which reads each
 * response head line by line. HeadTracker resets its state at every status line. Across redirects
 * and interim answers, only the last head decides whether the final one has arrived.
 */
#include "api/curl_handles.hpp"

#include <cctype>
#include <mutex>
#include <string_view>

namespace player::api::detail {

CURLcode ensureCurlInitialised() {
    static std::once_flag once;
    static CURLcode result = CURLE_OK;
    // call_once makes concurrent first callers wait. Every later call returns the stored code, a
    // failure included.
    std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
    return result;
}

bool appendHeader(HeaderList& list, const char* line) {
    curl_slist* grown = curl_slist_append(list.get(), line);
    if (!grown) return false;
    (void)list.release();
    list.reset(grown);
    return true;
}

namespace {

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    return true;
}

// "HTTP/1.1 404 Not Found" -> 404; 0 when the line has no three-digit code.
long parseStatusCode(std::string_view line) {
    auto space = line.find(' ');
    if (space == std::string_view::npos || line.size() < space + 4) return 0;
    long code = 0;
    for (std::size_t i = space + 1; i < space + 4; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(line[i]))) return 0;
        code = code * 10 + (line[i] - '0');
    }
    return code;
}

}  // namespace

bool HeadTracker::onHeaderLine(const char* data, std::size_t size) {
    std::string_view line(data, size);
    if (startsWithNoCase(line, "http/")) {
        status_ = parseStatusCode(line);
        hasLocation_ = false;
        finalHead_ = false;
        return false;
    }
    if (startsWithNoCase(line, "location:")) {
        hasLocation_ = true;
        return false;
    }
    // A blank line ends a head. Only a head that is neither 1xx nor a followed redirect marks the
    // final one.
    if (line == "\r\n" || line == "\n") {
        const bool interim = status_ >= 100 && status_ < 200;
        // libcurl follows every 3xx answer that names a Location.
        const bool redirect = status_ >= 300 && status_ < 400 && hasLocation_;
        if (!interim && !redirect) {
            finalHead_ = true;
            return true;
        }
    }
    return false;
}

}  // namespace player::api::detail
