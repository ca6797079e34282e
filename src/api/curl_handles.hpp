// Owning wrappers for libcurl's C handles and the process-wide initialisation.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <memory>

namespace player::api::detail {

struct EasyDeleter {
    void operator()(CURL* h) const noexcept { curl_easy_cleanup(h); }
};
struct MultiDeleter {
    void operator()(CURLM* h) const noexcept { curl_multi_cleanup(h); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const noexcept { curl_slist_free_all(l); }
};

using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

// Initialises libcurl once per process; the result of that one call.
CURLcode ensureCurlInitialised();

// Appends one header line; false when libcurl could not allocate it.
bool appendHeader(HeaderList& list, const char* line);

// Tracks the response heads of one transfer so that a caller can tell whether
// the final response's head arrived: redirect heads that libcurl will follow
// and interim 1xx heads do not count.
class HeadTracker {
public:
    // Feeds one header line as libcurl hands it to the header callback.
    // Returns true when this line completed the final response's head.
    bool onHeaderLine(const char* data, std::size_t size);

    bool finalHeadReceived() const { return finalHead_; }
    long status() const { return status_; }

private:
    long status_ = 0;
    bool hasLocation_ = false;
    bool finalHead_ = false;
};

}  // namespace player::api::detail
