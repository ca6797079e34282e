/*
 * Wraps four screen calls. Each posts the device token to the API host read from a fresh
 * configuration snapshot, then maps the answer. Two calls only check the envelope, and two read
 * one field from the params object. Nothing is written back to the store.
 */
#include "api/screen_calls.hpp"

#include "api/service_client.hpp"
#include "api/texts.hpp"
#include "config/config_store.hpp"

namespace player::api {

namespace {

constexpr std::string_view kScreenInfoPath = "/client/getScreenInfoFromClient";
constexpr std::string_view kResolutionPath = "/client/updateResolution";
constexpr std::string_view kUpdateHostPath = "/syncplay/updateHost";
constexpr std::string_view kMasterHostPath = "/syncplay/getMasterHost";

// The host is read anew on each call, so a changed apiHost takes effect on the next call.
std::string apiHostOf(const config::ConfigStore& config) { return config.snapshot().apiHost; }

}  // namespace

Result<std::optional<std::int32_t>> loadScreenOrientation(const ServiceClient& client,
                                                          const config::ConfigStore& config,
                                                          const std::string& token) {
    auto answer = client.postForm(apiHostOf(config), kScreenInfoPath, {{"authToken", token}});
    if (!answer) return answer.error();
    auto params = paramsObject(*answer);
    if (!params) return params.error();
    auto direction = params->find("playDirection");
    // A missing key, or a value that asI64 does not turn into a number, gives an empty optional
    // rather than an error.
    if (direction == params->end()) return std::optional<std::int32_t>();
    auto value = asI64(*direction);
    if (!value) return std::optional<std::int32_t>();
    // The low 32 bits, read as a signed number.
    return std::optional<std::int32_t>(static_cast<std::int32_t>(static_cast<std::uint32_t>(*value)));
}

Status updateResolution(const ServiceClient& client, const config::ConfigStore& config, const std::string& token,
                        std::uint32_t width, std::uint32_t height) {
    auto answer = client.postForm(apiHostOf(config), kResolutionPath,
                                  {{"authToken", token},
                                   {"width", std::to_string(width)},
                                   {"height", std::to_string(height)}});
    if (!answer) return answer.error();
    // Only the envelope decides success; any params in the answer are ignored.
    return checkEnvelope(*answer);
}

Status updateMasterHost(const ServiceClient& client, const config::ConfigStore& config, const std::string& token,
                        const std::string& host) {
    auto answer = client.postForm(apiHostOf(config), kUpdateHostPath, {{"authToken", token}, {"host", host}});
    if (!answer) return answer.error();
    return checkEnvelope(*answer);
}

Result<std::string> getMasterHost(const ServiceClient& client, const config::ConfigStore& config,
                                  const std::string& token) {
    auto answer = client.postForm(apiHostOf(config), kMasterHostPath, {{"authToken", token}});
    if (!answer) return answer.error();
    auto params = paramsObject(*answer);
    if (!params) return params.error();
    auto host = params->find("host");
    // A host that is absent or not a string, such as null, is an error. An empty string is
    // returned as the endpoint.
    if (host == params->end() || !host->is_string()) return fail(std::string(texts::kMissingMasterHost));
    return host->get<std::string>();
}

}  // namespace player::api
