// The rule that decides whether the installed WebKitGTK runtime can run the
// player. Pure, so it can be checked without a runtime.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace player::shell {

inline constexpr std::uint32_t kMinimumMajor = 2;
inline constexpr std::uint32_t kMinimumMinor = 40;

// One version piece as an unsigned 32-bit decimal number: an optional single
// leading "+", then digits only, at most 4294967295.
std::optional<std::uint32_t> parseVersionPiece(std::string_view piece);

// The message that stops the player for `version` ("2.50.6"), or nullopt when
// the runtime is recent enough. Unreadable first or second piece:
// "无法识别 WebKitGTK 版本：{version}"; (major, minor) below (2, 40):
// "WebKitGTK 版本过低（当前 {version}，最低 2.40）".
std::optional<std::string> runtimeVersionProblem(std::string_view version);

// The body of the message box: the problem, a blank line, the advice.
std::string runtimeBoxText(std::string_view problem);

}  // namespace player::shell
