/*
 * Turns Windows readings (registry texts, processor architecture codes) into the environment
 * report's texts, with no system calls.
 */
#include "platform/windows_rules.hpp"

namespace player::platform::windows {

std::string_view withoutTrailingNuls(std::string_view registryText) {
    while (!registryText.empty() && registryText.back() == '\0') registryText.remove_suffix(1);
    return registryText;
}

std::optional<std::uint32_t> parseU32(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // The value is at most UINT32_MAX before each step, so value * 10 + 9 still fits in 64
        // bits and this check catches overflow at the first excess digit: "4294967296" fails on
        // its last digit.
        if (value > UINT32_MAX) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

std::string osVersion(std::optional<std::string_view> buildNumber, std::optional<std::uint32_t> currentMajor) {
    const std::string_view build = buildNumber.value_or("");
    const auto parsed = parseU32(build);
    // Build "22631" gives "11 (22631)"; build "19045" with major 10 gives "10 (19045)"; an
    // unparsable build falls back to the major, yet is still printed as given.
    const std::uint32_t major = parsed && *parsed >= 22000 ? 11 : currentMajor.value_or(0);
    return std::to_string(major) + " (" + std::string(build) + ")";
}

std::string osBuild(std::optional<std::string_view> buildNumber) {
    return "Windows OS Build " + (buildNumber ? std::string(*buildNumber) : std::string("unknown"));
}

std::string architectureName(std::uint32_t processorArchitecture) {
    switch (processorArchitecture) {
        case 0: return "x86";
        case 1: return "mips";
        case 2: return "alpha";
        case 3: return "powerpc";
        case 5: return "arm";
        case 6: return "ia64";
        case 7: return "alpha64";
        case 9: return "x86_64";
        case 10: return "ia32";
        case 12: return "arm64";
        case 13: return "arm";
        case 14: return "ia32";
        // Any code not listed above is reported as x86_64.
        default: return "x86_64";
    }
}

}  // namespace player::platform::windows
