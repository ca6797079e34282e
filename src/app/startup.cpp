#include "app/startup.hpp"

#include "app/module_headers.hpp"
#include "app/texts.hpp"
#include "core/clock.hpp"
#include "core/runtime.hpp"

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

    // Steps 4-7 below, each with its own failure text (app/texts.hpp);
    // a step whose module is not built yet stays empty.

    // HTTP client.
    auto http = api::ServiceClient::create();
    if (!http) return fail(std::string(kCreateHttpClientFailed) + http.message());
    state->http = std::move(http.value());

    // Media cache, shared with the loopback media server.
    auto opened = cache::openMediaCache(folders.cacheBaseDir);
    if (!opened) return fail(std::string(kOpenMediaCacheFailed) + opened.message());
    state->cache = std::shared_ptr<cache::MediaCache>(std::move(opened.value()));

    // Loopback media server, holding the second handle to the cache.
    auto started = cache::startLocalMediaServer(state->cache);
    if (!started) return fail(std::string(kStartMediaServerFailed) + started.message());
    state->mediaServer = std::move(started.value());
    state->baseUrl = state->mediaServer->baseUrl();

    // Sync controller (idle).
    state->sync = std::make_unique<sync::SyncController>(runtime.io(), events, systemClock());

    return state;
}

bool AppStateRegistry::adopt(std::unique_ptr<AppState> state) {
    if (state_ || !state) return false;
    state_ = std::move(state);
    return true;
}

}  // namespace player::app
