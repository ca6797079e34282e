// Screen settings and the sync master's published address, all read and
// written with the device token. Nothing here is stored locally.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/result.hpp"

namespace player::config { class ConfigStore; }

namespace player::api {

class ServiceClient;

// load_screen_orientation: the operator's `playDirection` as a signed 32-bit
// integer (low 32 bits of any integer that fits 64 bits), or nothing.
Result<std::optional<std::int32_t>> loadScreenOrientation(const ServiceClient& client,
                                                          const config::ConfigStore& config,
                                                          const std::string& token);

// update_resolution: reports the screen size in decimal.
Status updateResolution(const ServiceClient& client, const config::ConfigStore& config, const std::string& token,
                        std::uint32_t width, std::uint32_t height);

// update_master_host: publishes the sync master's endpoint unchanged.
Status updateMasterHost(const ServiceClient& client, const config::ConfigStore& config, const std::string& token,
                        const std::string& host);

// get_master_host: the published endpoint, an empty one included.
Result<std::string> getMasterHost(const ServiceClient& client, const config::ConfigStore& config,
                                  const std::string& token);

}  // namespace player::api
