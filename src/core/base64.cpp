/*
 * Encodes bytes as padded standard Base64 and decodes it back under strict rules. Both directions
 * use one alphabet string, from which a 256-entry reverse table is built at compile time. The
 * encoder packs each three bytes into 24 bits and emits four 6-bit symbols, padding a final one-
 * or two-byte group with "=". The decoder first checks the symbols and the padding, then feeds
 * 6-bit values through a bit accumulator, and finally rejects nonzero leftover bits so that each
 * byte string has only one accepted text.
 */
#include "core/base64.hpp"

#include <array>
#include <cstdint>

namespace player {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kPad = '=';
constexpr std::uint8_t kInvalid = 0xff;

// Every entry starts as kInvalid and only the 64 alphabet characters get their index, so "=" and
// every other byte stay kInvalid.
constexpr std::array<std::uint8_t, 256> makeDecodeTable() {
    std::array<std::uint8_t, 256> table{};
    for (auto& v : table) v = kInvalid;
    for (std::uint8_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
    return table;
}
constexpr auto kDecode = makeDecodeTable();

std::string invalidSymbol(unsigned char symbol, std::size_t offset) {
    return "Invalid symbol " + std::to_string(symbol) + ", offset " + std::to_string(offset) + ".";
}

}  // namespace

std::string base64Encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t n = (std::uint32_t{static_cast<unsigned char>(bytes[i])} << 16) |
                          (std::uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8) |
                          std::uint32_t{static_cast<unsigned char>(bytes[i + 2])};
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += kAlphabet[n & 63];
    }
    // One leftover byte gives two symbols and "==", and two give three symbols and "="; e.g. "M"
    // (77) gives n = 77 << 16, whose top groups are 19 and 16, so the result is "TQ==".
    std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        std::uint32_t n = std::uint32_t{static_cast<unsigned char>(bytes[i])} << 16;
        if (rest == 2) n |= std::uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8;
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += rest == 2 ? kAlphabet[(n >> 6) & 63] : kPad;
        out += kPad;
    }
    return out;
}

Result<std::string> base64DecodeStrict(std::string_view text) {
    // Symbols up to the first "=", then the padding run.
    std::size_t symbols = 0;
    while (symbols < text.size() && text[symbols] != kPad) {
        auto c = static_cast<unsigned char>(text[symbols]);
        if (kDecode[c] == kInvalid) return fail(invalidSymbol(c, symbols));
        ++symbols;
    }
    const std::size_t padStart = symbols;
    const std::size_t padding = text.size() - padStart;
    if (padding > 0) {
        // "=" may only fill the end of the last group of four: after two or
        // three symbols of that group, and nothing else may follow it.
        if (padStart % 4 < 2 || padding > 4 - padStart % 4) return fail(invalidSymbol(kPad, padStart));
        for (std::size_t i = padStart; i < text.size(); ++i) {
            auto c = static_cast<unsigned char>(text[i]);
            // A valid symbol after the padding is reported as the misplaced "=" at padStart, while
            // an invalid one is reported under its own offset.
            if (c != kPad) return fail(kDecode[c] == kInvalid ? invalidSymbol(c, i) : invalidSymbol(kPad, padStart));
        }
    }
    // A lone symbol cannot hold a whole byte, so an unpadded "T" fails here; "TQ=" gets through
    // the scan but fails the next check as "Invalid padding".
    if (symbols % 4 == 1) return fail("Invalid input length");
    if (text.size() % 4 != 0) return fail("Invalid padding");

    std::string out;
    out.reserve(symbols / 4 * 3 + 2);
    std::uint32_t acc = 0;
    int bits = 0;
    for (std::size_t i = 0; i < symbols; ++i) {
        acc = (acc << 6) | kDecode[static_cast<unsigned char>(text[i])];
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xff);
        }
    }
    // Bits of the last symbol that carry no byte must be zero, so every
    // byte string has exactly one encoding.
    if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
        // E.g. "TR==": T=19 and R=17 give acc 1233 with 12 bits, byte 77 is emitted, and the 4
        // bits left equal 1, so the text is rejected even though "TQ==" decodes to the same byte.
        auto last = static_cast<unsigned char>(text[symbols - 1]);
        return fail("Invalid last symbol " + std::to_string(last) + ", offset " + std::to_string(symbols - 1) + ".");
    }
    return out;
}

}  // namespace player
