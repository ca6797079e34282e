#include "app/startup.hpp"

#include "app/module_headers.hpp"
#include "app/texts.hpp"

namespace player::app {

Result<std::unique_ptr<AppState>> createAppState(const platform::Folders& folders, Runtime& runtime,
                                                 EventSink& events) {
    (void)runtime;
    (void)events;
    auto state = std::make_unique<AppState>();

    // Configuration.
    state->tokenProtector = platform::makeTokenProtector();
    auto config = config::ConfigStore::open(folders.configDir, *state->tokenProtector);
    if (!config) return fail(std::string(kOpenConfigFailed) + config.message());
    state->config = std::move(config.value());

    // HTTP client.

    // Media cache.

    // Loopback media server.

    // Sync controller (idle).

    return state;
}

}  // namespace player::app
