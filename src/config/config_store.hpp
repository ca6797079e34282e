// The persisted configuration record and its store (config.json).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "core/json.hpp"
#include "core/result.hpp"

namespace player::platform {
class TokenProtector;
}

namespace player::config {

struct AppConfig {
    std::string apiHost;
    std::string socketIoHost;
    std::string cdnHost;
    std::string channelName;
    std::string clientVersion;
    std::string authToken;  // plain text in memory
    std::string deviceId;
    std::int32_t orientation = 1;
    std::uint64_t maxCacheBytes = 0;
    std::uint64_t maxCacheFiles = 0;

    bool operator==(const AppConfig&) const = default;
};

// The defaults of a first start (with an empty deviceId).
AppConfig defaultConfig();

// The ten keys in their fixed order, token in plain text.
Json toJson(const AppConfig& config);

// Reads the ten keys by the strict rules: every key present with its type;
// other keys ignored. The error names the key.
Result<AppConfig> fromJson(const Json& object);

// First failing rule as its message text, or success.
Status validate(const AppConfig& config);

class ConfigStore {
public:
    // Opens the store in `directory` at start-up: creates the folder, loads
    // or builds the record, repairs deviceId and the cache limit, persists.
    // The error is the cause's text (the caller adds its own prefix).
    static Result<std::unique_ptr<ConfigStore>> open(const std::filesystem::path& directory,
                                                     const platform::TokenProtector& protector);

    AppConfig snapshot() const;
    Status persist() const;
    // Applies `change` under the write lock, validates, then persists.
    Status update(const std::function<void(AppConfig&)>& change);
    // save_config: validate, replace, persist.
    Status replace(const AppConfig& config);

    const std::filesystem::path& path() const { return path_; }

private:
    ConfigStore(std::filesystem::path path, AppConfig config, const platform::TokenProtector& protector);

    std::filesystem::path path_;
    const platform::TokenProtector& protector_;
    mutable std::shared_mutex lock_;
    AppConfig config_;
    mutable std::mutex fileLock_;  // serialises persists: one writer of config.json.tmp at a time
};

}  // namespace player::config
