/*
 * Helpers for URL text handling: ASCII character tests, ASCII-only lowercasing, percent-encoding
 * against a chosen encode set, and percent-decoding. appendPercentEncoded asks inEncodeSet about
 * each byte, and the sets build on one another through fallthrough.
 */
#include "core/url_detail.hpp"

namespace player::url_detail {

bool isAsciiAlpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(int c) { return c >= '0' && c <= '9'; }
bool isAsciiHexDigit(int c) { return isAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Returns -1 for a non-hex character. percentDecode checks with isAsciiHexDigit first, so it never
// receives -1.
int hexDigitValue(int c) {
    if (isAsciiDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Only A–Z change. Bytes of 0x80 and above pass through untouched, so UTF-8 text is never altered.
std::string asciiLower(std::string_view text) {
    std::string out(text);
    for (char& ch : out)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return out;
}

bool inEncodeSet(unsigned char c, EncodeSet set) {
    if (c < 0x20 || c > 0x7e) return true;
    switch (set) {
    case EncodeSet::C0Control:
        return false;
    case EncodeSet::Fragment:
        return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::SpecialQuery:
        if (c == '\'') return true;
        [[fallthrough]];
    case EncodeSet::Query:
        return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::Userinfo:
        if (c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') || c == '|')
            return true;
        [[fallthrough]];
    case EncodeSet::Path:
        return inEncodeSet(c, EncodeSet::Query) || c == '?' || c == '`' || c == '{' || c == '}';
    }
    return true;
}

void appendPercentEncoded(std::string& out, std::string_view bytes, EncodeSet set) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (char ch : bytes) {
        auto c = static_cast<unsigned char>(ch);
        if (inEncodeSet(c, set)) {
            out += '%';
            // For example, '"' (0x22) becomes "%22" and the byte 0xE9 becomes "%E9", always in
            // uppercase hex.
            out += kHex[c >> 4];
            out += kHex[c & 0x0f];
        } else {
            out += ch;
        }
    }
}

std::string percentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Hex digits of either case decode, so "%41" and "%4a" each yield one byte (4*16+1 = 65
        // for the first). A '%' without two hex digits after it, as in "%4g", is copied literally.
        if (text[i] == '%' && i + 2 < text.size() && isAsciiHexDigit(text[i + 1]) && isAsciiHexDigit(text[i + 2])) {
            out += static_cast<char>(hexDigitValue(text[i + 1]) * 16 + hexDigitValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace player::url_detail
