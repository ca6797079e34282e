/*
 * Builds the single BuildSettings record from compile-time macros, each of which can be replaced
 * at build time by defining it. Two of its values can also be overridden from the environment when
 * the record is first built.
 */
#include "config/build_settings.hpp"

#include <cstdlib>

#ifndef PLAYER_DEFAULT_API_HOST
#define PLAYER_DEFAULT_API_HOST "https://www.orvane.example/mapi"
#endif
#ifndef PLAYER_DEFAULT_SOCKET_IO_HOST
#define PLAYER_DEFAULT_SOCKET_IO_HOST "http://www.orvane.example:8387"
#endif
#ifndef PLAYER_DEFAULT_CDN_HOST
#define PLAYER_DEFAULT_CDN_HOST "http://cdn.orvane.example/"
#endif
#ifndef PLAYER_BINDING_PAGE_URL
#define PLAYER_BINDING_PAGE_URL "https://www.orvane.example/bindByQrCode"
#endif
#ifndef PLAYER_PLAYLIST_KEY
#define PLAYER_PLAYLIST_KEY "q7wz2mfr0tbx5pyd"
#endif
#ifndef PLAYER_PLAYLIST_IV
#define PLAYER_PLAYLIST_IV "u6gh1rwe3naq7ozs"
#endif

namespace player::config {

namespace {

// The environment value is used only when it is exactly 16 bytes long; an unset variable or any
// other length falls back to the build's value.
std::string fromEnv(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    if (v && std::string(v).size() == 16) return v;
    return fallback;
}

}  // namespace

const BuildSettings& buildSettings() {
    // Built once on the first call; later changes to the environment are not seen.
    static const BuildSettings settings{
        PLAYER_DEFAULT_API_HOST,
        PLAYER_DEFAULT_SOCKET_IO_HOST,
        PLAYER_DEFAULT_CDN_HOST,
        "ORVANE",
        "0.1.0",
        PLAYER_BINDING_PAGE_URL,
        fromEnv("PLAYER_PLAYLIST_KEY", PLAYER_PLAYLIST_KEY),
        fromEnv("PLAYER_PLAYLIST_IV", PLAYER_PLAYLIST_IV),
    };
    return settings;
}

}  // namespace player::config
