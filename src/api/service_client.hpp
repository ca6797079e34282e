// The shared HTTP client of every service call: form posts under apiHost and
// the judgement of the service's JSON envelope.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace player::api {

// Form fields as name-value pairs; the service must not rely on their order.
using FormFields = std::vector<std::pair<std::string, std::string>>;

// One client for the whole process, safe to use from any number of threads
// at once. Connect timeout 15 s, whole request 30 s, up to 10 redirects, the
// platform's certificate verification.
class ServiceClient {
public:
    // The error is the HTTP library's own text.
    static Result<std::unique_ptr<ServiceClient>> create();
    ~ServiceClient();
    ServiceClient(const ServiceClient&) = delete;
    ServiceClient& operator=(const ServiceClient&) = delete;

    // POSTs `fields` form-encoded to `baseUrl` (trailing "/" removed) +
    // `path`, reads the whole answer, judges its status and parses the body
    // as one JSON value. Failure texts name `path`, never the full URL.
    Result<Json> postForm(std::string_view baseUrl, std::string_view path, const FormFields& fields) const;

private:
    struct Impl;
    explicit ServiceClient(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// Success when `answer` is an object whose `code` is the integer 1; else the
// service's `msg` (or `message`) text, or "服务端返回失败".
Status checkEnvelope(const Json& answer);

// checkEnvelope, then the `params` object of the answer.
Result<Json> paramsObject(const Json& answer);

// "404 Not Found"; a code without a standard phrase gets "<unknown status code>".
std::string httpStatusText(long status);

}  // namespace player::api
