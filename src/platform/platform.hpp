// What the player needs from the operating system, behind one interface so
// another platform can sit beside the Linux one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace player::platform {

inline constexpr std::string_view kAppIdentifier = "com.orvane.desktop-player";

struct Folders {
    std::filesystem::path configDir;     // roaming application data + identifier
    std::filesystem::path cacheBaseDir;  // local application data + identifier
};

// The two folders of this user (not created here).
Result<Folders> resolveFolders();

// Protection of the device token at rest, bound to the current user.
class TokenProtector {
public:
    virtual ~TokenProtector() = default;
    // The stored form of a non-empty token.
    virtual Result<std::string> protect(std::string_view plain) const = 0;
    // The token when `stored` decodes and authenticates under this user's
    // key; nullopt otherwise (the caller then takes the value as the token).
    virtual std::optional<std::string> unprotect(std::string_view stored) const = 0;
};

// The protector of this platform for the current user.
std::unique_ptr<TokenProtector> makeTokenProtector();

// Facts about the machine, gathered afresh on every call. Texts are already
// in the form the environment report shows.
struct MachineFacts {
    std::string osName;
    std::string osVersion;
    std::string osBuild;
    std::string architecture;
    std::uint32_t cpuCount = 0;               // processors this process may run on
    std::optional<bool> sse3Supported;        // nullopt where the question does not apply
    std::uint64_t totalMemoryBytes = 0;
    std::uint64_t availableMemoryBytes = 0;
};

MachineFacts readMachineFacts();

// The mount points (volumes) of the machine in the system's order; a later
// entry mounted at the same place hides an earlier one.
std::vector<std::filesystem::path> listMountPoints();

// Free bytes of the whole volume mounted at `mountPoint` (not limited to the
// user's quota); nullopt when it cannot be read.
std::optional<std::uint64_t> volumeFreeBytes(const std::filesystem::path& mountPoint);

// Creates `directory` with its parents, then creates ".write-test-{pid}" in
// it exclusively and deletes it while still open. True when all of that
// succeeds.
bool probeWritable(const std::filesystem::path& directory);

// Version text "major.minor.micro" of the web view runtime, nullopt when it
// cannot be read. Defined in player_platform_webview, which links the
// runtime's library.
std::optional<std::string> webviewRuntimeVersion();

}  // namespace player::platform
