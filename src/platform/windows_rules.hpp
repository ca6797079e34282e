// The Windows readings of the environment report as pure functions, so a
// Windows platform and the tests on any machine share them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace player::platform::windows {

// "CurrentBuildNumber" as stored, without its trailing NUL characters.
std::string_view withoutTrailingNuls(std::string_view registryText);

// An unsigned 32-bit decimal number with an optional single leading "+";
// nullopt for an empty text, a lone sign, any other character or overflow.
std::optional<std::uint32_t> parseU32(std::string_view text);

// "{major} ({build})": major is 11 for a build of 22000 or more, otherwise
// "CurrentMajorVersionNumber" (0 when absent); build is "" when absent.
std::string osVersion(std::optional<std::string_view> buildNumber, std::optional<std::uint32_t> currentMajor);

// "Windows OS Build {build}", "unknown" when the build cannot be read.
std::string osBuild(std::optional<std::string_view> buildNumber);

// Architecture name for GetSystemInfo's wProcessorArchitecture.
std::string architectureName(std::uint32_t processorArchitecture);

}  // namespace player::platform::windows
