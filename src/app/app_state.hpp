// The backend's one state object, handed to every command.
#pragma once

#include <memory>
#include <string>

namespace player::config { class ConfigStore; }
namespace player::platform { class TokenProtector; }
namespace player::api { class ServiceClient; }
namespace player::cache { class MediaCache; class LocalMediaServer; }
namespace player::sync { class SyncController; }

namespace player::app {

// Built by the start-up sequence in a fixed order; each field carries its own
// protection, the whole is never locked. A field whose module is absent from
// the build stays empty.
struct AppState {
    AppState();
    ~AppState();
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    std::unique_ptr<platform::TokenProtector> tokenProtector;  // outlives `config`
    std::unique_ptr<config::ConfigStore> config;
    std::unique_ptr<sync::SyncController> sync;
    std::unique_ptr<api::ServiceClient> http;
    std::shared_ptr<cache::MediaCache> cache;
    std::unique_ptr<cache::LocalMediaServer> mediaServer;  // holds the second cache handle
    std::string baseUrl;
};

}  // namespace player::app
