/*
 * Sends form POSTs to the service over libcurl and returns the parsed JSON answer; the envelope
 * helpers that read that answer live here too. postForm borrows an easy handle from Impl's
 * mutex-guarded pool and points the callbacks at a stack Exchange. After the transfer it detaches
 * this frame's pointers and returns the handle before judging the outcome. Transport failures,
 * non-2xx statuses and unparseable bodies each get their own message.
 */
#include "api/service_client.hpp"

#include <mutex>

#include "api/bounded_json.hpp"
#include "api/curl_handles.hpp"
#include "api/texts.hpp"
#include "core/url.hpp"
#include "core/utf8.hpp"

namespace player::api {

namespace {

constexpr long kConnectTimeoutMs = 15'000;
constexpr long kRequestTimeoutMs = 30'000;
constexpr long kMaxRedirects = 10;
constexpr std::size_t kIdleHandlesKept = 4;

// What one POST brought back.
struct Exchange {
    detail::HeadTracker head;
    std::string body;
};

// Returning the full byte count tells libcurl that every byte was taken; any other count would
// abort the transfer.
std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
    static_cast<Exchange*>(user)->body.append(data, size * count);
    return size * count;
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto* exchange = static_cast<Exchange*>(user);
    // When the final head completes, anything appended to the body before it, from earlier
    // responses, is discarded.
    if (exchange->head.onHeaderLine(data, size * count)) exchange->body.clear();
    return size * count;
}

std::string joinUrl(std::string_view baseUrl, std::string_view path) {
    while (!baseUrl.empty() && baseUrl.back() == '/') baseUrl.remove_suffix(1);
    return std::string(baseUrl) + std::string(path);
}

std::string errorText(CURLcode code, const char* buffer) {
    if (buffer[0] != '\0') return buffer;
    return curl_easy_strerror(code);
}

void dropLeadingByteOrderMarks(std::string& text) {
    static constexpr std::string_view kBom = "\xEF\xBB\xBF";
    std::size_t start = 0;
    while (std::string_view(text).substr(start, kBom.size()) == kBom) start += kBom.size();
    text.erase(0, start);
}

}  // namespace

struct ServiceClient::Impl {
    std::mutex lock;
    std::vector<detail::EasyHandle> idle;  // handles keep their connections alive between calls

    detail::EasyHandle acquire() {
        {
            std::lock_guard guard(lock);
            if (!idle.empty()) {
                detail::EasyHandle handle = std::move(idle.back());
                idle.pop_back();
                // The reset clears the previous call's options, while the handle keeps its cached
                // connections.
                curl_easy_reset(handle.get());
                return handle;
            }
        }
        return detail::EasyHandle(curl_easy_init());
    }

    void release(detail::EasyHandle handle) {
        std::lock_guard guard(lock);
        // Once four handles are idle, a returned handle is destroyed instead, which closes its
        // connections.
        if (idle.size() < kIdleHandlesKept) idle.push_back(std::move(handle));
    }
};

ServiceClient::ServiceClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ServiceClient::~ServiceClient() = default;

Result<std::unique_ptr<ServiceClient>> ServiceClient::create() {
    if (CURLcode code = detail::ensureCurlInitialised(); code != CURLE_OK) return fail(curl_easy_strerror(code));
    auto impl = std::make_unique<Impl>();
    // Creating one handle up front makes create fail early when libcurl cannot make handles, and
    // it gives the first call a ready handle.
    detail::EasyHandle first(curl_easy_init());
    if (!first) return fail("curl_easy_init failed");
    impl->idle.push_back(std::move(first));
    return std::unique_ptr<ServiceClient>(new ServiceClient(std::move(impl)));
}

Result<Json> ServiceClient::postForm(std::string_view baseUrl, std::string_view path,
                                     const FormFields& fields) const {
    auto url = parseUrl(joinUrl(baseUrl, path));
    if (!url) return fail(texts::requestFailed(path, "invalid URL: " + url.message()));
    const std::string href = url->href();
    const std::string body = formUrlEncode(fields);

    detail::EasyHandle handle = impl_->acquire();
    if (!handle) return fail(texts::requestFailed(path, "curl_easy_init failed"));
    detail::HeaderList headers;
    // An empty Expect header stops libcurl from sending Expect: 100-continue and waiting before
    // the body.
    if (!detail::appendHeader(headers, "Content-Type: application/x-www-form-urlencoded") ||
        !detail::appendHeader(headers, "Expect:"))
        return fail(texts::requestFailed(path, curl_easy_strerror(CURLE_OUT_OF_MEMORY)));

    Exchange exchange;
    char error[CURL_ERROR_SIZE] = {};
    CURL* h = handle.get();
    curl_easy_setopt(h, CURLOPT_URL, href.c_str());
    // Only http and https are allowed, both for the first URL and for every redirect target.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, kRequestTimeoutMs);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // libcurl does not copy POSTFIELDS, so body must outlive the perform call; as a local of this
    // function, it does.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &exchange);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &exchange);

    const CURLcode code = curl_easy_perform(h);
    // The handle must not keep pointers into this frame once it is idle.
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    long status = 0;
    // The status is read before release, because once the handle is back in the pool another
    // thread may take and reset it.
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    impl_->release(std::move(handle));

    if (code != CURLE_OK) {
        // Once the final answer's head is in, a failure belongs to reading its body.
        if (exchange.head.finalHeadReceived()) return fail(texts::readFailed(path, errorText(code, error)));
        return fail(texts::requestFailed(path, errorText(code, error)));
    }
    // A 3xx that libcurl did not follow, such as one without Location, also fails here.
    if (status < 200 || status > 299) return fail(texts::badStatus(path, httpStatusText(status)));

    std::string text = toUtf8Lossy(exchange.body);
    dropLeadingByteOrderMarks(text);
    auto json = parseBoundedJson(text);
    if (!json) return fail(texts::notJson(path, json.message()));
    return std::move(json).value();
}

Status checkEnvelope(const Json& answer) {
    if (!answer.is_object()) return fail(std::string(texts::kServerFailed));
    auto code = answer.find("code");
    // Success needs an integer code of exactly 1. A missing code, a string code or any other value
    // falls through to the message lookup.
    if (code != answer.end() && code->is_number_integer() && asI64(*code) == 1) return {};
    auto text = answer.find("msg");
    // msg is preferred over message. A msg that is present but not a string is not replaced by
    // message and gives the generic failure.
    if (text == answer.end()) text = answer.find("message");
    if (text != answer.end() && text->is_string()) return fail(text->get<std::string>());
    return fail(std::string(texts::kServerFailed));
}

Result<Json> paramsObject(const Json& answer) {
    if (Status ok = checkEnvelope(answer); !ok) return ok.error();
    auto params = answer.find("params");
    if (params == answer.end() || !params->is_object()) return fail(std::string(texts::kMissingParamsObject));
    return *params;
}

}  // namespace player::api
