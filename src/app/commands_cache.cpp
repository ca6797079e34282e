// cache_media, resolve_cached_media and scan_media_files: the page's view of
// the media cache and of local video files.
#include "app/app_state.hpp"
#include "app/command_table.hpp"
#include "app/commands.hpp"
#include "cache/media_cache.hpp"
#include "cache/media_download.hpp"
#include "cache/media_inspection.hpp"
#include "config/config_store.hpp"

namespace player::app {

namespace {

// Shared by both cache commands when the cache or, for cache_media, the configuration was never
// built.
constexpr const char* kCacheNotOpen = "media cache is not open";

// Downloads on the blocking pool; the limits come from the configuration as
// it stands when the call starts.
Result<Json> cacheMedia(CommandContext& context, const Json& args) {
    if (!context.state.cache || !context.state.config) return fail(kCacheNotOpen);
    cache::CacheMediaRequest request;
    request.sourceUrl = args.at("sourceUrl").get<std::string>();
    request.mediaKind = args.at("mediaKind").get<std::string>();
    // Set only for a string value; null or an absent key leaves the expected hash unset.
    if (auto it = args.find("expectedSha256"); it != args.end() && it->is_string())
        request.expectedSha256 = it->get<std::string>();
    const config::AppConfig config = context.state.config->snapshot();
    const cache::CacheLimits limits{config.maxCacheBytes, config.maxCacheFiles};
    auto media = cache::cacheMedia(*context.state.cache, context.state.baseUrl, request, limits);
    if (!media) return media.error();
    return cache::toJson(media.value());
}

Result<Json> resolveCachedMedia(CommandContext& context, const Json& args) {
    if (!context.state.cache) return fail(kCacheNotOpen);
    auto local = cache::resolveCachedMedia(*context.state.cache, context.state.baseUrl,
                                           args.at("sourceUrl").get<std::string>());
    if (!local) return local.error();
    // A cached local value becomes its JSON form; none found becomes null.
    return local.value() ? Json(*local.value()) : Json(nullptr);
}

Result<Json> scanMediaFiles(CommandContext&, const Json& args) {
    Json out = Json::array();
    // Needs no cache: each path is inspected in order, giving one entry per path.
    for (const auto& path : args.at("paths")) out.push_back(cache::toJson(cache::inspectMediaFile(path.get<std::string>())));
    return out;
}

}  // namespace

void registerCacheCommands(CommandTable& table) {
    // cache_media runs on the blocking pool because it downloads; the two lookups stay Sync on the
    // receiving thread.
    table.add({"cache_media",
               {{"sourceUrl", ArgType::String, {}},
                {"mediaKind", ArgType::String, {}},
                {"expectedSha256", ArgType::OptionalString, {}}},
               Exec::Async,
               cacheMedia});
    table.add({"resolve_cached_media", {{"sourceUrl", ArgType::String, {}}}, Exec::Sync, resolveCachedMedia});
    table.add({"scan_media_files", {{"paths", ArgType::StringArray, {}}}, Exec::Sync, scanMediaFiles});
}

}  // namespace player::app
