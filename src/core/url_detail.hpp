// Private pieces of the URL parser shared by its source files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace player::url_detail {

// The percent-encode sets of the URL standard, each a superset of the one
// before it except where noted.
enum class EncodeSet {
    C0Control,     // C0 controls and every byte above 0x7E
    Fragment,      // C0Control + space " < > `
    Query,         // C0Control + space " # < >
    SpecialQuery,  // Query + '
    Path,          // Query + ? ` { }
    Userinfo,      // Path + / : ; = @ [ \ ] ^ |
};

bool inEncodeSet(unsigned char c, EncodeSet set);

// Appends `bytes` (UTF-8), percent-encoding every byte in `set` with
// upper-case hex.
void appendPercentEncoded(std::string& out, std::string_view bytes, EncodeSet set);

// Replaces each "%XY" (two hex digits) with its byte; any other "%" stays.
std::string percentDecode(std::string_view text);

// ftp, file, http, https, ws and wss.
bool isSpecialScheme(std::string_view scheme);

bool isAsciiAlpha(int c);
bool isAsciiDigit(int c);
bool isAsciiHexDigit(int c);
int hexDigitValue(int c);  // -1 when `c` is not a hex digit
std::string asciiLower(std::string_view text);

// The host parser: `input` is the host text as written in the URL. The
// result is the serialised host ("[::1]" for IPv6, dotted decimal for
// IPv4, the ASCII domain, or the percent-encoded opaque host).
Result<std::string> parseHost(std::string_view input, bool isOpaque);

// Domain to ASCII with IDNA (non-transitional, no STD3 rules, no DNS
// length checks) and the forbidden domain code point check.
Result<std::string> domainToAscii(std::string_view domain);

}  // namespace player::url_detail
