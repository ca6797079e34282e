#include "core/utf8.hpp"

#include <cstdint>

namespace player {
namespace {

// The outcome of reading one sequence at `pos`: its length when valid, or
// the length of the maximal invalid prefix (at least 1) and whether the
// text simply ended inside a sequence.
struct Step {
    bool valid;
    std::size_t length;
    bool truncated;
};

Step readSequence(std::string_view s, std::size_t pos) {
    auto at = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
    const std::uint8_t b0 = at(pos);
    if (b0 < 0x80) return {true, 1, false};
    std::size_t need = 0;
    std::uint8_t lo = 0x80, hi = 0xbf;  // allowed range of the second byte
    if (b0 >= 0xc2 && b0 <= 0xdf) {
        need = 1;
    } else if (b0 >= 0xe0 && b0 <= 0xef) {
        need = 2;
        if (b0 == 0xe0) lo = 0xa0;       // no overlong forms
        if (b0 == 0xed) hi = 0x9f;       // no surrogates
    } else if (b0 >= 0xf0 && b0 <= 0xf4) {
        need = 3;
        if (b0 == 0xf0) lo = 0x90;       // no overlong forms
        if (b0 == 0xf4) hi = 0x8f;       // nothing above U+10FFFF
    } else {
        return {false, 1, false};
    }
    for (std::size_t k = 1; k <= need; ++k) {
        if (pos + k >= s.size()) return {false, k, true};
        const std::uint8_t b = at(pos + k);
        const bool ok = k == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xbf);
        if (!ok) return {false, k, false};
    }
    return {true, need + 1, false};
}

}  // namespace

Status validateUtf8(std::string_view bytes) {
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        Step step = readSequence(bytes, pos);
        if (!step.valid) {
            if (step.truncated) return fail("incomplete utf-8 byte sequence from index " + std::to_string(pos));
            return fail("invalid utf-8 sequence of " + std::to_string(step.length) + " bytes from index " +
                        std::to_string(pos));
        }
        pos += step.length;
    }
    return {};
}

std::string toUtf8Lossy(std::string_view bytes) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size());
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        Step step = readSequence(bytes, pos);
        if (step.valid) out.append(bytes.substr(pos, step.length));
        else out.append(kReplacement);
        pos += step.length;
    }
    return out;
}

}  // namespace player
