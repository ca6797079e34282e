// Readers of the Linux system files behind MachineFacts, kept free of I/O so
// they can be checked against sample texts.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace player::platform::linux_impl {

// `uname` machine → architecture name of the report: x86_64/amd64 →
// "x86_64", aarch64/arm64 → "arm64", arm* → "arm", i386–i686 → "ia32",
// mips* → "mips", ppc*/powerpc* → "powerpc", ia64, alpha; anything else
// unchanged.
std::string architectureName(std::string_view machine);

// os-release assignments (KEY=value, value optionally quoted).
std::map<std::string, std::string> parseOsRelease(std::string_view text);

// NAME and VERSION_ID joined by a space (NAME defaults to "Linux"); the
// kernel release when there is no os-release at all.
std::string osVersionText(const std::optional<std::map<std::string, std::string>>& osRelease,
                          std::string_view kernelRelease);

struct MemInfo {
    std::optional<std::uint64_t> totalBytes;      // MemTotal
    std::optional<std::uint64_t> availableBytes;  // MemAvailable
};
MemInfo parseMemInfo(std::string_view text);

// Whether any "flags" line of /proc/cpuinfo lists `flag`.
bool cpuInfoHasFlag(std::string_view text, std::string_view flag);

// Mount points of /proc/self/mounts in order, octal escapes (\040) decoded.
std::vector<std::string> parseMountPoints(std::string_view text);

}  // namespace player::platform::linux_impl
