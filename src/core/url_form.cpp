// The application/x-www-form-urlencoded serializer.
#include "core/url.hpp"

namespace player {
namespace {

// Bytes written unchanged: ASCII letters, digits and * - . _. Every other byte is either a space
// (written as '+') or is percent-encoded.
bool keptAsIs(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '*' || c == '-' ||
           c == '.' || c == '_';
}

// Works byte by byte, so a non-ASCII UTF-8 character becomes one "%XX" per byte.
void appendEncoded(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (keptAsIs(c)) {
            out += ch;
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            // The high nibble is written first, then the low one. For example, '&' (0x26) becomes
            // "%26" and the byte 0xC3 becomes "%C3".
            out += kHex[c >> 4];
            out += kHex[c & 0x0f];
        }
    }
}

}  // namespace

std::string formUrlEncodeComponent(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    appendEncoded(out, text);
    return out;
}

// Each pair is written as name=value, and pairs are joined with '&'. An empty value still gives
// "name=". An empty vector gives an empty string.
std::string formUrlEncode(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::string out;
    bool first = true;
    for (const auto& [name, value] : pairs) {
        if (!first) out += '&';
        first = false;
        appendEncoded(out, name);
        out += '=';
        appendEncoded(out, value);
    }
    return out;
}

}  // namespace player
