/*
 * Checks resolveFolders. The config and cache folders come from XDG_CONFIG_HOME and XDG_CACHE_HOME
 * when these hold absolute paths, and otherwise from HOME/.config and HOME/.cache, each with the
 * application folder name appended. When HOME is unset as well, the home folder from the user
 * database is used. ScopedEnv restores each variable once its case ends.
 */
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include "platform/platform.hpp"
#include "test_support.hpp"

namespace player::platform {
namespace {

using player::testing::ScopedEnv;

TEST(Folders, FollowXdgVariablesAndFallBackToHome) {
    struct Case {
        const char* label;
        std::optional<std::string> configHome;
        std::optional<std::string> cacheHome;
        const char* configDir;
        const char* cacheDir;
    };
    const Case cases[] = {
        {"both set", "/x/conf", "/y/cache", "/x/conf/com.orvane.desktop-player", "/y/cache/com.orvane.desktop-player"},
        {"unset", std::nullopt, std::nullopt, "/home/kiosk/.config/com.orvane.desktop-player",
         "/home/kiosk/.cache/com.orvane.desktop-player"},
        {"empty", "", "", "/home/kiosk/.config/com.orvane.desktop-player",
         "/home/kiosk/.cache/com.orvane.desktop-player"},
        {"relative values are ignored", "conf", "./cache", "/home/kiosk/.config/com.orvane.desktop-player",
         "/home/kiosk/.cache/com.orvane.desktop-player"},
    };
    // HOME stays fixed for the whole loop, so the expected fallback paths are known in advance.
    ScopedEnv home("HOME", "/home/kiosk");
    for (const auto& c : cases) {
        // Declared inside the loop, so each case's destructors restore the variables before the
        // next case sets them.
        ScopedEnv config("XDG_CONFIG_HOME", c.configHome);
        ScopedEnv cache("XDG_CACHE_HOME", c.cacheHome);
        auto folders = resolveFolders();
        ASSERT_TRUE(folders.ok()) << c.label;
        EXPECT_EQ(folders->configDir, c.configDir) << c.label;
        EXPECT_EQ(folders->cacheBaseDir, c.cacheDir) << c.label;
    }
}

TEST(Folders, WithoutHomeUseTheUserDatabase) {
    ScopedEnv home("HOME", std::nullopt);
    ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
    // Only configDir is compared, because it is the side left to the user database fallback.
    ScopedEnv cache("XDG_CACHE_HOME", "/c");
    const passwd* me = getpwuid(getuid());
    ASSERT_NE(me, nullptr);
    auto folders = resolveFolders();
    ASSERT_TRUE(folders.ok()) << folders.message();
    EXPECT_EQ(folders->configDir, std::filesystem::path(me->pw_dir) / ".config" / "com.orvane.desktop-player");
}

}  // namespace
}  // namespace player::platform
