/*
 * Resolves the per-user config and cache folders. An absolute XDG variable is used as given;
 * otherwise the path falls back under the home folder, taken from HOME or else the password
 * database. The application identifier is appended to both, and the first failure is returned.
 */
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/linux/xdg.hpp"
#include "platform/platform.hpp"

namespace player::platform {

namespace linux_impl {

namespace {

Result<std::filesystem::path> homeDir() {
    // An empty HOME counts as unset.
    if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home);
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when the system sets no limit; 16384 bytes are used then.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // getpwuid_r can return 0 with found null when the uid has no entry, and an empty pw_dir is
    // rejected as well.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
        *found->pw_dir)
        return std::filesystem::path(found->pw_dir);
    return fail("无法确定用户主目录：HOME 未设置，用户数据库中也没有主目录");
}

}  // namespace

Result<std::filesystem::path> xdgBaseDir(const char* variable, const char* fallbackUnderHome) {
    // Relative values are invalid by the XDG rules and are ignored.
    if (const char* value = std::getenv(variable); value && *value == '/') return std::filesystem::path(value);
    auto home = homeDir();
    if (!home) return home.error();
    return *home / fallbackUnderHome;
}

}  // namespace linux_impl

Result<Folders> resolveFolders() {
    auto config = linux_impl::xdgBaseDir("XDG_CONFIG_HOME", ".config");
    if (!config) return config.error();
    auto cache = linux_impl::xdgBaseDir("XDG_CACHE_HOME", ".cache");
    if (!cache) return cache.error();
    return Folders{*config / kAppIdentifier, *cache / kAppIdentifier};
}

}  // namespace player::platform
