// Small text rules shared by the cache's parts: ASCII case, file-name
// extensions, the kinds' extension lists and strict decimal numbers.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace player::cache {

inline std::string asciiLower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

inline bool equalsIgnoreAsciiCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && asciiLower(a) == asciiLower(b);
}

// The extension of the last component of a slash-separated path: the text
// after the last "." of a name that does not start with it ("b.JPG" → "JPG",
// ".jpg" and "b" → none).
inline std::optional<std::string_view> extensionOf(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name == "..") return std::nullopt;
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

inline constexpr std::array<std::string_view, 8> kImageExtensions = {"jpg", "jpeg", "png", "gif",
                                                                     "webp", "bmp", "svg", "ico"};
inline constexpr std::array<std::string_view, 3> kVideoExtensions = {"mp4", "m4v", "mov"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view lowerExt) {
    for (std::string_view e : list)
        if (e == lowerExt) return true;
    return false;
}

// Decimal digits, optionally preceded by one "+", within 64 bits.
inline std::optional<std::uint64_t> parseDecimalU64(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace player::cache
