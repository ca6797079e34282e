#include "shell/app_scheme.hpp"

#include <gtest/gtest.h>

namespace player::shell {
namespace {

TEST(AppScheme, ServesOnlyThePlayersOwnFiles) {
    struct Case {
        const char* host;
        const char* path;
        std::optional<std::string> resource;
    };
    // Both "/" and the empty path resolve to index.html. "/assets/" ends in an empty segment and
    // is refused rather than listed. Non-ASCII file names pass through byte for byte.
    const Case cases[] = {
        {"player", "/index.html", "/player/site/index.html"},
        {"player", "/", "/player/site/index.html"},
        {"player", "", "/player/site/index.html"},
        {"player", "/assets/index-3f2a.js", "/player/site/assets/index-3f2a.js"},
        {"player", "/assets/字体.woff2", "/player/site/assets/字体.woff2"},
        {"player", "/../shell/page_bridge.js", std::nullopt},
        {"player", "/assets/../../shell/bridge_relay.js", std::nullopt},
        {"player", "/./index.html", std::nullopt},
        {"player", "//index.html", std::nullopt},
        {"player", "/assets/", std::nullopt},
        {"player", "/a\\..\\b", std::nullopt},
        {"player", "index.html", std::nullopt},
        {"other", "/index.html", std::nullopt},
        {"", "/index.html", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(resourcePathFor(c.host, c.path), c.resource) << c.host << c.path;
    // Passing length 4 keeps the embedded NUL in the view; a plain literal would end at it and
    // test only "/a".
    EXPECT_EQ(resourcePathFor("player", std::string_view("/a\0b", 4)), std::nullopt);
}

TEST(AppScheme, RecognisesTheAppOriginOnly) {
    EXPECT_TRUE(isAppOrigin("app://player/index.html"));
    EXPECT_TRUE(isAppOrigin("APP://Player/index.html#x"));
    // Without a slash after the host, there is no path and no match.
    EXPECT_FALSE(isAppOrigin("app://player"));
    EXPECT_FALSE(isAppOrigin("app://player.evil/index.html"));
    // The host must equal "player" exactly, so a longer host sharing that prefix fails.
    EXPECT_FALSE(isAppOrigin("app://playerx/index.html"));
    EXPECT_FALSE(isAppOrigin("http://player/index.html"));
    EXPECT_FALSE(isAppOrigin("http://127.0.0.1:8080/app://player/"));
    EXPECT_FALSE(isAppOrigin("about:blank"));
}

TEST(AppScheme, ContentTypesFollowTheExtension) {
    EXPECT_EQ(contentTypeFor("/player/site/index.html"), "text/html; charset=utf-8");
    EXPECT_EQ(contentTypeFor("/player/site/assets/index-1.JS"), "text/javascript; charset=utf-8");
    EXPECT_EQ(contentTypeFor("/player/site/assets/a.css"), "text/css; charset=utf-8");
    EXPECT_EQ(contentTypeFor("/player/site/logo.svg"), "image/svg+xml");
    EXPECT_EQ(contentTypeFor("/player/site/README"), "application/octet-stream");
    // The dot sits in a directory name and the last segment "README" has no extension, so it falls
    // to the default type.
    EXPECT_EQ(contentTypeFor("/player/site.d/README"), "application/octet-stream");
}

TEST(AppScheme, PolicyAllowsWhatThePageLoadsAndNoInlineScript) {
    const std::string& csp = contentSecurityPolicy();
    for (const char* directive :
         {"default-src 'self' app:;", "script-src 'self';", "style-src 'self' 'unsafe-inline';",
          "img-src 'self' data: blob: app: http: https:;", "media-src 'self' blob: app: http: https:;",
          "connect-src 'self' app: http://127.0.0.1:* http: https: ws: wss:;", "frame-src http: https:;",
          "worker-src 'self' blob:;", "font-src 'self' data:"})
        EXPECT_NE(csp.find(directive), std::string::npos) << directive;
    // The script directive is checked with its semicolon right after 'self', so no inline
    // allowance can follow it there.
    EXPECT_EQ(csp.find("unsafe-eval"), std::string::npos);
}

}  // namespace
}  // namespace player::shell
