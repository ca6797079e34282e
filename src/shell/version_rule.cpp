/*
 * Parses the first two dotted pieces of a version string, compares them with the 2.40 minimum, and
 * returns a message for the error box or nothing.
 */
#include "shell/version_rule.hpp"

#include "shell/texts.hpp"

namespace player::shell {

std::optional<std::uint32_t> parseVersionPiece(std::string_view piece) {
    if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
    if (piece.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : piece) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // The check after every digit keeps the 64-bit total far from overflow: at most 4294967295
        // * 10 + 9 before it. "+40" gives 40, while "", "+" and "4294967296" give nullopt.
        if (value > 0xffffffffULL) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

// Only the first two pieces count: "2.40.0" and "2.40" pass, "2.39.9" is too old, and "2" is
// unrecognised because it has no minor piece.
std::optional<std::string> runtimeVersionProblem(std::string_view version) {
    const std::string_view rest = version;
    const auto firstDot = rest.find('.');
    const std::string_view majorText = rest.substr(0, firstDot);
    std::string_view minorText;
    bool hasMinor = firstDot != std::string_view::npos;
    if (hasMinor) {
        std::string_view tail = rest.substr(firstDot + 1);
        minorText = tail.substr(0, tail.find('.'));
    }
    const auto major = parseVersionPiece(majorText);
    const auto minor = hasMinor ? parseVersionPiece(minorText) : std::nullopt;
    if (!major || !minor) return std::string(kRuntimeUnrecognised) + std::string(version);
    if (*major < kMinimumMajor || (*major == kMinimumMajor && *minor < kMinimumMinor))
        return std::string(kRuntimeTooOldBefore) + std::string(version) + std::string(kRuntimeTooOldAfter);
    return std::nullopt;
}

std::string runtimeBoxText(std::string_view problem) {
    return std::string(problem) + "\n\n" + std::string(kRuntimeAdvice);
}

}  // namespace player::shell
