// Registration of this installation with the service and the binding of the
// device to a screen: the device token is kept in the configuration.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json.hpp"
#include "core/result.hpp"

namespace player::config { class ConfigStore; }

namespace player::api {

class ServiceClient;

struct InitDeviceRequest {
    std::uint32_t screenWidth = 0;
    std::uint32_t screenHeight = 0;
    std::string osBrand;
    std::string osModel;
    std::string osVersion;
};

// Reads the `request` argument (all five keys required).
Result<InitDeviceRequest> initDeviceRequestFromJson(const Json& object);

struct InitDeviceResult {
    std::string deviceUniqueId;
    std::optional<std::string> authToken;  // present when the device is already bound
    std::optional<Json> programs;          // the decrypted playlist, when the service sent one
    bool unbindDisable = false;
};

// Keys deviceUniqueId, authToken?, programs?, unbindDisable; absent ones left out.
Json toJson(const InitDeviceResult& result);

// initialize_device: registers the installation. A token in the answer is
// stored only when the whole registration succeeded.
Result<InitDeviceResult> initializeDevice(const ServiceClient& client, config::ConfigStore& config,
                                          const InitDeviceRequest& request);

// check_bind_state: the token once an operator has bound the device, else
// nothing. Only transport, status and JSON failures are errors.
Result<std::optional<std::string>> checkBindState(const ServiceClient& client, const config::ConfigStore& config,
                                                  const std::string& deviceCode, const std::string& deviceId);

// login_by_token: confirms `token` with the service and stores it.
Status loginByToken(const ServiceClient& client, config::ConfigStore& config, const std::string& token);

// unbind_device: releases the binding, clears the token and resets the
// orientation to 1.
Status unbindDevice(const ServiceClient& client, config::ConfigStore& config);

}  // namespace player::api
