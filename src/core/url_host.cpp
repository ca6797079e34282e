// Host parsing: IPv6 and IPv4 addresses, domains (IDNA through libidn2) and
// opaque hosts, with their serialisers.
#include <idn2.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <vector>

#include "core/url_detail.hpp"
#include "core/utf8.hpp"

namespace player::url_detail {
namespace {

constexpr const char* kInvalidIpv6 = "invalid IPv6 address";
constexpr const char* kInvalidIpv4 = "invalid IPv4 address";
constexpr const char* kForbiddenHost = "forbidden host code point";
constexpr const char* kInvalidDomain = "invalid international domain name";

using Ipv6 = std::array<std::uint16_t, 8>;

// Any of these bytes rejects an opaque host. Domains are checked against a wider set built on this
// one.
bool isForbiddenHostCodePoint(unsigned char c) {
    switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
        return true;
    default:
        return false;
    }
}

// Extends the host set with every C0 control, '%' and DEL. It is applied to the ASCII domain after
// IDNA.
bool isForbiddenDomainCodePoint(unsigned char c) {
    return isForbiddenHostCodePoint(c) || c <= 0x1f || c == '%' || c == 0x7f;
}

// `in` is the text between the brackets. `pieceIndex` is the next 16-bit piece to fill. `compress`
// is the piece index just after "::". Pieces written after the "::" are moved to the end at the
// close.
Result<Ipv6> parseIpv6(std::string_view in) {
    Ipv6 address{};
    std::size_t pieceIndex = 0;
    std::optional<std::size_t> compress;
    std::size_t p = 0;
    auto c = [&](std::size_t i) -> int { return i < in.size() ? static_cast<unsigned char>(in[i]) : -1; };

    // A leading ':' is only valid as the start of "::".
    if (c(p) == ':') {
        if (c(p + 1) != ':') return fail(kInvalidIpv6);
        p += 2;
        // "::" accounts for at least one zero piece, so `pieceIndex` skips a slot that stays zero.
        // The leading form leaves piece 0 at zero.
        compress = ++pieceIndex;
    }
    while (c(p) != -1) {
        // A ninth piece would overrun the address.
        if (pieceIndex == 8) return fail(kInvalidIpv6);
        if (c(p) == ':') {
            // Only one "::" is allowed.
            if (compress) return fail(kInvalidIpv6);
            ++p;
            compress = ++pieceIndex;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        // At most four hex digits are read. A fifth is neither '.', ':' nor the end, so the check
        // below rejects it.
        while (length < 4 && isAsciiHexDigit(c(p))) {
            value = value * 0x10 + static_cast<unsigned>(hexDigitValue(in[p]));
            ++p;
            ++length;
        }
        if (c(p) == '.') {
            // An embedded IPv4 address fills the last two pieces.
            if (length == 0) return fail(kInvalidIpv6);
            // Rewinds so the same digits are read again as the first decimal number of the IPv4
            // part.
            p -= length;
            // The IPv4 part needs two free pieces.
            if (pieceIndex > 6) return fail(kInvalidIpv6);
            int numbersSeen = 0;
            while (c(p) != -1) {
                if (numbersSeen > 0) {
                    // A '.' must come between numbers, and at most three of them.
                    if (c(p) == '.' && numbersSeen < 4) ++p;
                    else return fail(kInvalidIpv6);
                }
                if (!isAsciiDigit(c(p))) return fail(kInvalidIpv6);
                std::optional<unsigned> ipv4Piece;
                while (isAsciiDigit(c(p))) {
                    unsigned number = static_cast<unsigned>(c(p) - '0');
                    // A number that starts with 0 may have no further digits, so "01" is rejected.
                    if (!ipv4Piece) ipv4Piece = number;
                    else if (*ipv4Piece == 0) return fail(kInvalidIpv6);
                    else ipv4Piece = *ipv4Piece * 10 + number;
                    if (*ipv4Piece > 255) return fail(kInvalidIpv6);
                    ++p;
                }
                address[pieceIndex] = static_cast<std::uint16_t>(address[pieceIndex] * 0x100 + *ipv4Piece);
                ++numbersSeen;
                if (numbersSeen == 2 || numbersSeen == 4) ++pieceIndex;
            }
            // The IPv4 part must have exactly four numbers. It also ends the address, because the
            // loop above ran to the end of the input.
            if (numbersSeen != 4) return fail(kInvalidIpv6);
            break;
        }
        if (c(p) == ':') {
            ++p;
            // A single trailing ':' is invalid.
            if (c(p) == -1) return fail(kInvalidIpv6);
        } else if (c(p) != -1) {
            return fail(kInvalidIpv6);
        }
        address[pieceIndex++] = static_cast<std::uint16_t>(value);
    }
    // Moves the pieces written after "::" to the end, swapping from the back so zeros take their
    // place. For "1::2": the array [1,0,2,0,0,0,0,0] has pieceIndex 3 and compress 2, so there is
    // one swap. The result is [1,0,0,0,0,0,0,2].
    if (compress) {
        std::size_t swaps = pieceIndex - *compress;
        pieceIndex = 7;
        while (pieceIndex != 0 && swaps > 0) {
            std::swap(address[pieceIndex], address[*compress + swaps - 1]);
            --pieceIndex;
            --swaps;
        }
    } else if (pieceIndex != 8) {
        return fail(kInvalidIpv6);
    }
    return address;
}

std::string serializeIpv6(const Ipv6& address) {
    // Compress the first longest run of two or more zero pieces.
    std::optional<std::size_t> compress;
    // Starting at 1 means only runs of two or more zeros are compressed. The strict '>' keeps the
    // first of equal runs. For [1,0,0,2,0,0,0,3], the run at 4 wins and gives "[1:0:0:2::3]".
    std::size_t bestLength = 1;
    for (std::size_t i = 0; i < 8;) {
        if (address[i] != 0) { ++i; continue; }
        std::size_t j = i;
        while (j < 8 && address[j] == 0) ++j;
        if (j - i > bestLength) {
            bestLength = j - i;
            compress = i;
        }
        i = j;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "[";
    bool ignore0 = false;
    for (std::size_t i = 0; i < 8; ++i) {
        if (ignore0 && address[i] == 0) continue;
        ignore0 = false;
        if (compress == i) {
            // At piece 0 no earlier piece wrote a ':', so both colons come from here.
            out += i == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        std::string piece;
        // Lower-case hex without leading zeros; a zero piece gives "0".
        for (unsigned v = address[i]; ; v >>= 4) {
            piece.insert(piece.begin(), kHex[v & 0xf]);
            if (v < 0x10) break;
        }
        out += piece;
        if (i != 7) out += ':';
    }
    out += ']';
    return out;
}

// Always returns at least one part. "" gives [""] and "a." gives ["a", ""].
std::vector<std::string_view> splitOnDots(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t dot = text.find('.', start);
        parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) return parts;
        start = dot + 1;
    }
}

// One part of an IPv4 address: decimal, octal ("0" prefix) or hex ("0x").
// Values above 2^32 saturate; they are too large for any position.
std::optional<std::uint64_t> parseIpv4Number(std::string_view in) {
    if (in.empty()) return std::nullopt;
    unsigned radix = 10;
    // A bare "0x" leaves no digits, so the loop does not run and the value is 0.
    if (in.size() >= 2 && in[0] == '0' && (in[1] == 'x' || in[1] == 'X')) {
        in.remove_prefix(2);
        radix = 16;
    } else if (in.size() >= 2 && in[0] == '0') {
        in.remove_prefix(1);
        radix = 8;
    }
    std::uint64_t value = 0;
    // Capping at 2^33 keeps `value * radix + digit` well inside 64 bits. It is still large enough
    // to fail every size check in parseIpv4.
    constexpr std::uint64_t kCap = std::uint64_t{1} << 33;
    for (char ch : in) {
        if (!isAsciiHexDigit(ch)) return std::nullopt;
        auto digit = static_cast<unsigned>(hexDigitValue(ch));
        // Rejects letters in decimal and octal, and 8 or 9 in octal, so "09" fails.
        if (digit >= radix) return std::nullopt;
        value = std::min(value * radix + digit, kCap);
    }
    return value;
}

// One trailing empty label is ignored, as in "1.2.3.4.". The empty host gives false. An all-digit
// last label counts even if it is too large, so the IPv4 parse then fails. Any other last label
// counts only if it parses, such as "0x1f".
bool endsInANumber(std::string_view host) {
    auto parts = splitOnDots(host);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    std::string_view last = parts.back();
    if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
    return parseIpv4Number(last).has_value();
}

Result<std::string> parseIpv4(std::string_view host) {
    auto parts = splitOnDots(host);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return fail(kInvalidIpv4);
    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        auto n = parseIpv4Number(part);
        if (!n) return fail(kInvalidIpv4);
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return fail(kInvalidIpv4);
    // With n numbers the last must be below 2^(8*(5-n)). With one number that is 2^32.
    if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return fail(kInvalidIpv4);
    std::uint64_t ipv4 = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((ipv4 >> shift) & 0xff);
        if (shift) out += '.';
    }
    return out;
}

// '%' is not forbidden here. Other bytes pass unless they are C0 controls or above 0x7E, which are
// encoded.
Result<std::string> parseOpaqueHost(std::string_view input) {
    for (char ch : input)
        if (isForbiddenHostCodePoint(static_cast<unsigned char>(ch))) return fail(kForbiddenHost);
    std::string out;
    appendPercentEncoded(out, input, EncodeSet::C0Control);
    return out;
}

bool isAscii(std::string_view text) {
    for (char ch : text)
        if (static_cast<unsigned char>(ch) >= 0x80) return false;
    return true;
}

// An "xn--" prefix in any case sends the text to libidn2, so that Punycode is validated and not
// just lower-cased.
bool hasPunycodeLabel(std::string_view domain) {
    for (auto label : splitOnDots(domain))
        if (label.size() >= 4 && asciiLower(label.substr(0, 4)) == "xn--") return true;
    return false;
}

// libidn2 hands back memory that must be released with free.
struct FreeDeleter {
    void operator()(char* p) const { std::free(p); }
};

// Where the label starting at `start` ends, and the length of the label
// separator there: ".", or the ideographic and full-width full stops that
// IDNA maps to it (U+3002, U+FF0E, U+FF61).
std::pair<std::size_t, std::size_t> nextLabelEnd(std::string_view domain, std::size_t start) {
    // Scans bytes. A plain '.' has length 1, and each full-stop variant has its 3-byte UTF-8
    // length. At the end of the text the length is 0.
    for (std::size_t i = start; i < domain.size(); ++i) {
        if (domain[i] == '.') return {i, 1};
        std::string_view rest = domain.substr(i);
        if (rest.starts_with("\xE3\x80\x82") || rest.starts_with("\xEF\xBC\x8E") || rest.starts_with("\xEF\xBD\xA1"))
            return {i, 3};
    }
    return {domain.size(), 0};
}

Result<std::string> labelToAscii(std::string_view label) {
    if (isAscii(label) && !hasPunycodeLabel(label)) return asciiLower(label);
    // libidn2 reads a NUL-terminated string; a NUL is forbidden anyway.
    if (label.find('\0') != std::string_view::npos) return fail(kForbiddenHost);
    std::string input(label);
    char* raw = nullptr;
    int rc = idn2_lookup_u8(reinterpret_cast<const std::uint8_t*>(input.c_str()),
                            reinterpret_cast<std::uint8_t**>(&raw), IDN2_NONTRANSITIONAL);
    // Takes ownership before checking `rc`, so the output is freed on the failure path too.
    std::unique_ptr<char, FreeDeleter> owned(raw);
    if (rc != IDN2_OK || !raw) return fail(kInvalidDomain);
    return asciiLower(raw);
}

}  // namespace

// The fast path lower-cases a plain ASCII, non-Punycode domain as a whole. Otherwise each label is
// converted on its own, and every separator is written as '.'. A trailing separator yields an
// empty last label, which is kept, so "a." stays "a.".
Result<std::string> domainToAscii(std::string_view domain) {
    std::string result;
    if (isAscii(domain) && !hasPunycodeLabel(domain)) {
        result = asciiLower(domain);
    } else {
        // Label by label: an ASCII label that is not Punycode only needs
        // lower-casing; libidn2 would also hold it to IDNA2008's hyphen and
        // length rules, which URLs do not apply.
        std::size_t start = 0;
        for (;;) {
            auto [end, separator] = nextLabelEnd(domain, start);
            auto label = labelToAscii(domain.substr(start, end - start));
            if (!label) return label.error();
            result += *label;
            if (end == domain.size()) break;
            result += '.';
            start = end + separator;
        }
    }
    // The text may become empty, for example when the input host was empty.
    if (result.empty()) return fail("empty host");
    // The check runs after decoding and IDNA, so "%2F" in the input, decoded to '/', is rejected
    // here.
    for (char ch : result)
        if (isForbiddenDomainCodePoint(static_cast<unsigned char>(ch))) return fail(kForbiddenHost);
    return result;
}

Result<std::string> parseHost(std::string_view input, bool isOpaque) {
    if (!input.empty() && input.front() == '[') {
        if (input.back() != ']' || input.size() < 2) return fail(kInvalidIpv6);
        auto address = parseIpv6(input.substr(1, input.size() - 2));
        if (!address) return address.error();
        return serializeIpv6(*address);
    }
    if (isOpaque) return parseOpaqueHost(input);
    std::string domain = toUtf8Lossy(percentDecode(input));
    auto ascii = domainToAscii(domain);
    if (!ascii) return ascii.error();
    if (endsInANumber(*ascii)) return parseIpv4(*ascii);
    return std::move(ascii).value();
}

}  // namespace player::url_detail
