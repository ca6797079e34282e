// The machine facts that the compatibility check evaluates
// (get_system_environment, --print-environment).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "platform/platform.hpp"

namespace player::environment {

inline constexpr std::string_view kWebviewUnavailable = "Unavailable";

struct SystemEnvironment {
    std::string osName;
    std::string osVersion;
    std::string osBuild;
    std::string architecture;
    std::uint32_t cpuCount = 0;
    std::optional<bool> sse3Supported;  // null where it does not apply
    std::string webviewVersion;
    std::uint64_t totalMemoryBytes = 0;
    std::uint64_t availableMemoryBytes = 0;
    std::optional<std::uint64_t> cacheAvailableBytes;  // null when no volume holds the cache
    bool appDataWritable = false;
    bool appCacheWritable = false;
};

// Every key in its fixed order; the optional values as null, never omitted.
Json toJson(const SystemEnvironment& environment);

// The index of the mount point that holds `directory`: among the mount
// points that are a prefix of it, compared component by component, the one
// with the most components, the later one on a tie. nullopt when none is.
std::optional<std::size_t> chooseVolume(const std::vector<std::filesystem::path>& mountPoints,
                                        const std::filesystem::path& directory);

// Gathers every value afresh for the given folders (creating them, as the
// writability probes do).
SystemEnvironment gatherSystemEnvironment(const platform::Folders& folders);

// Resolves the user's folders first; their resolution is the only failure.
Result<SystemEnvironment> gatherSystemEnvironment();

}  // namespace player::environment
