/*
 * Collects machine facts into a SystemEnvironment and turns that into JSON. The folder-taking
 * gatherSystemEnvironment copies readMachineFacts and reads the webview version. It then finds the
 * mount holding the cache folder, resolving symlinks first and choosing with chooseVolume, and
 * reads that volume's free space. Last it probes the config and cache folders for writability,
 * which creates them. The no-argument overload resolves the folders first, and that resolution is
 * its only failure.
 */
#include "environment/system_environment.hpp"

#include <system_error>

namespace player::environment {

namespace {

// lexically_normal folds "." and ".." and repeated separators. The empty element left by a
// trailing separator is dropped, so "/a/./b/" gives {"/", "a", "b"}, the same as "/a/b".
std::vector<std::filesystem::path> components(const std::filesystem::path& path) {
    std::vector<std::filesystem::path> out;
    for (const auto& part : path.lexically_normal())
        if (!part.empty()) out.push_back(part);
    return out;
}

// The folder as the mount table sees it: symbolic links resolved as far as
// the folder exists.
std::filesystem::path resolvedForMounts(const std::filesystem::path& directory) {
    std::error_code ec;
    auto resolved = std::filesystem::weakly_canonical(directory, ec);
    // When resolution fails, for example on a permission error, the unresolved path is used as
    // given.
    return ec ? directory : resolved;
}

}  // namespace

Json toJson(const SystemEnvironment& e) {
    Json out = Json::object();
    out["osName"] = e.osName;
    out["osVersion"] = e.osVersion;
    out["osBuild"] = e.osBuild;
    out["architecture"] = e.architecture;
    out["cpuCount"] = e.cpuCount;
    // Unknown optional values are written as explicit JSON null, so the key is still present.
    out["sse3Supported"] = e.sse3Supported ? Json(*e.sse3Supported) : Json(nullptr);
    out["webviewVersion"] = e.webviewVersion;
    out["totalMemoryBytes"] = e.totalMemoryBytes;
    out["availableMemoryBytes"] = e.availableMemoryBytes;
    out["cacheAvailableBytes"] = e.cacheAvailableBytes ? Json(*e.cacheAvailableBytes) : Json(nullptr);
    out["appDataWritable"] = e.appDataWritable;
    out["appCacheWritable"] = e.appCacheWritable;
    return out;
}

std::optional<std::size_t> chooseVolume(const std::vector<std::filesystem::path>& mountPoints,
                                        const std::filesystem::path& directory) {
    const auto target = components(directory);
    std::optional<std::size_t> best;
    std::size_t bestDepth = 0;
    for (std::size_t i = 0; i < mountPoints.size(); ++i) {
        const auto mount = components(mountPoints[i]);
        // A mount with more components than the target can't be its prefix. This check also keeps
        // std::equal from reading past the end of target.
        if (mount.empty() || mount.size() > target.size()) continue;
        if (!std::equal(mount.begin(), mount.end(), target.begin())) continue;
        // The >= lets a later mount of equal depth win. With mounts "/", "/home", "/home" and
        // directory "/home/u/.cache", index 0 is taken at depth 1, index 1 at depth 2, then index
        // 2 at depth 2, so the result is 2.
        if (!best || mount.size() >= bestDepth) {
            best = i;
            bestDepth = mount.size();
        }
    }
    return best;
}

SystemEnvironment gatherSystemEnvironment(const platform::Folders& folders) {
    const platform::MachineFacts facts = platform::readMachineFacts();
    SystemEnvironment e;
    e.osName = facts.osName;
    e.osVersion = facts.osVersion;
    e.osBuild = facts.osBuild;
    e.architecture = facts.architecture;
    e.cpuCount = facts.cpuCount;
    e.sse3Supported = facts.sse3Supported;
    // When the runtime reports no version, the field holds the "Unavailable" text instead of
    // staying empty.
    e.webviewVersion = platform::webviewRuntimeVersion().value_or(std::string(kWebviewUnavailable));
    e.totalMemoryBytes = facts.totalMemoryBytes;
    e.availableMemoryBytes = facts.availableMemoryBytes;

    const auto mounts = platform::listMountPoints();
    // The volume is chosen before the probes create the cache folder, so a missing folder is
    // resolved only as far as it exists. cacheAvailableBytes stays null when no mount matches or
    // statvfs fails.
    if (auto volume = chooseVolume(mounts, resolvedForMounts(folders.cacheBaseDir)))
        e.cacheAvailableBytes = platform::volumeFreeBytes(mounts[*volume]);

    e.appDataWritable = platform::probeWritable(folders.configDir);
    e.appCacheWritable = platform::probeWritable(folders.cacheBaseDir);
    return e;
}

Result<SystemEnvironment> gatherSystemEnvironment() {
    auto folders = platform::resolveFolders();
    if (!folders) return folders.error();
    return gatherSystemEnvironment(*folders);
}

}  // namespace player::environment
