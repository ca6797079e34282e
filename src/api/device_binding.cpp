/*
 * Implements the device-binding calls. Each one takes a configuration snapshot for the API host
 * and client fields, posts a form through ServiceClient and checks the answer. initializeDevice
 * and loginByToken write the token into the ConfigStore only after every check on the answer has
 * passed. unbindDevice clears it only after the service accepted the release, and checkBindState
 * never writes. A failed store update is returned as the call's error.
 */
#include "api/device_binding.hpp"

#include "api/playlist.hpp"
#include "api/service_client.hpp"
#include "api/texts.hpp"
#include "config/config_store.hpp"

namespace player::api {

namespace {

constexpr std::string_view kInitPath = "/client/initV2";
constexpr std::string_view kBindStatePath = "/client/checkQrCodeBindState";
constexpr std::string_view kLoginPath = "/client/login";
constexpr std::string_view kUnbindPath = "/client/unbindByToken";

constexpr const char* kAppName = "orvane";
constexpr const char* kClientType = "WINDOWS";
constexpr const char* kLoginMode = "WINDOWS";
constexpr const char* kOsApiVersion = "desktop";

// Builds the registration form from the fixed app constants, the stored device id, channel and
// version, and the caller's screen and OS details. The screen sizes become decimal text, e.g. 1920
// -> "1920".
FormFields registrationForm(const config::AppConfig& config, const InitDeviceRequest& request) {
    return {
        {"appName", kAppName},
        {"deviceId", config.deviceId},
        {"appstore", ""},
        {"channelCode", ""},
        {"channelName", config.channelName},
        {"clientType", kClientType},
        {"clientVersion", config.clientVersion},
        {"osBrand", request.osBrand},
        {"osModel", request.osModel},
        {"osVersion", request.osVersion},
        {"osApiVersion", kOsApiVersion},
        {"screenWidth", std::to_string(request.screenWidth)},
        {"screenHeight", std::to_string(request.screenHeight)},
    };
}

}  // namespace

// Every key is read before the struct is filled, so a missing or mistyped key returns the helper's
// error and no partly filled request. Keys are checked in the order width, height, brand, model,
// version, and the first one that fails is reported.
Result<InitDeviceRequest> initDeviceRequestFromJson(const Json& object) {
    InitDeviceRequest request;
    auto width = requireU32(object, "screenWidth");
    if (!width) return width.error();
    auto height = requireU32(object, "screenHeight");
    if (!height) return height.error();
    auto brand = requireString(object, "osBrand");
    if (!brand) return brand.error();
    auto model = requireString(object, "osModel");
    if (!model) return model.error();
    auto version = requireString(object, "osVersion");
    if (!version) return version.error();
    request.screenWidth = *width;
    request.screenHeight = *height;
    request.osBrand = std::move(brand).value();
    request.osModel = std::move(model).value();
    request.osVersion = std::move(version).value();
    return request;
}

Json toJson(const InitDeviceResult& result) {
    Json out = Json::object();
    out["deviceUniqueId"] = result.deviceUniqueId;
    if (result.authToken) out["authToken"] = *result.authToken;
    if (result.programs) out["programs"] = *result.programs;
    out["unbindDisable"] = result.unbindDisable;
    return out;
}

Result<InitDeviceResult> initializeDevice(const ServiceClient& client, config::ConfigStore& config,
                                          const InitDeviceRequest& request) {
    // One snapshot serves both the host and the form fields, so they come from the same
    // configuration state.
    const config::AppConfig snapshot = config.snapshot();
    auto answer = client.postForm(snapshot.apiHost, kInitPath, registrationForm(snapshot, request));
    if (!answer) return answer.error();
    auto params = paramsObject(*answer);
    if (!params) return params.error();

    InitDeviceResult result;
    auto id = params->find("deviceUniqueId");
    // Only deviceUniqueId is required. The other keys are used when present with the right type
    // and ignored otherwise, so a numeric authToken leaves the result without a token.
    if (id == params->end() || !id->is_string()) return fail(std::string(texts::kMissingDeviceUniqueId));
    result.deviceUniqueId = id->get<std::string>();
    if (auto token = params->find("authToken"); token != params->end() && token->is_string())
        result.authToken = token->get<std::string>();
    if (auto programs = params->find("programs"); programs != params->end() && programs->is_string()) {
        // A playlist that cannot be read fails the registration before the
        // token is stored.
        auto playlist = decryptPlaylist(programs->get_ref<const std::string&>());
        if (!playlist) return playlist.error();
        result.programs = std::move(playlist).value();
    }
    if (auto flag = params->find("unbindDisable"); flag != params->end() && flag->is_boolean())
        result.unbindDisable = flag->get<bool>();

    // Written last, so every earlier return leaves the stored configuration as it was.
    if (result.authToken) {
        const std::string token = *result.authToken;
        if (Status stored = config.update([&token](config::AppConfig& c) { c.authToken = token; }); !stored)
            return stored.error();
    }
    return result;
}

Result<std::optional<std::string>> checkBindState(const ServiceClient& client, const config::ConfigStore& config,
                                                  const std::string& deviceCode, const std::string& deviceId) {
    const config::AppConfig snapshot = config.snapshot();
    auto answer =
        client.postForm(snapshot.apiHost, kBindStatePath, {{"deviceCode", deviceCode}, {"deviceId", deviceId}});
    if (!answer) return answer.error();
    const Json& a = *answer;
    // Any answer other than an object with integer code 1 and a string params means "not bound
    // yet" rather than an error. For example, {"code":0} yields an empty optional.
    if (!a.is_object()) return std::optional<std::string>();
    auto code = a.find("code");
    auto params = a.find("params");
    if (code == a.end() || !code->is_number_integer() || asI64(*code) != 1) return std::optional<std::string>();
    if (params == a.end() || !params->is_string()) return std::optional<std::string>();
    return std::optional<std::string>(params->get<std::string>());
}

Status loginByToken(const ServiceClient& client, config::ConfigStore& config, const std::string& token) {
    const config::AppConfig snapshot = config.snapshot();
    auto answer = client.postForm(snapshot.apiHost, kLoginPath,
                                  {{"authToken", token},
                                   {"loginMode", kLoginMode},
                                   {"channelName", snapshot.channelName},
                                   {"clientVersion", snapshot.clientVersion}});
    if (!answer) return answer.error();
    // The token is stored only when the envelope carries code 1. A rejected token leaves the old
    // one in place.
    if (Status ok = checkEnvelope(*answer); !ok) return ok;
    return config.update([&token](config::AppConfig& c) { c.authToken = token; });
}

Status unbindDevice(const ServiceClient& client, config::ConfigStore& config) {
    const config::AppConfig snapshot = config.snapshot();
    // Without a stored token, nothing is sent to the service.
    if (snapshot.authToken.empty()) return fail(std::string(texts::kDeviceNotBound));
    auto answer = client.postForm(snapshot.apiHost, kUnbindPath, {{"authToken", snapshot.authToken}});
    if (!answer) return answer.error();
    if (Status ok = checkEnvelope(*answer); !ok) return ok;
    // Clearing the token and resetting the orientation happen in a single update call.
    return config.update([](config::AppConfig& c) {
        c.authToken.clear();
        c.orientation = 1;
    });
}

}  // namespace player::api
