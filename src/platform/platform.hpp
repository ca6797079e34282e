// What the player needs from the operating system, behind one interface so
// another platform can sit beside the Linux one.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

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

}  // namespace player::platform
