/*
 * Parses JSON only after a cheap pre-scan. checkDepth walks the raw text once and counts the
 * openers that sit outside strings. parseBoundedJson passes the text to parseJson only when that
 * count never went past kMaxJsonDepth. The scan does not validate anything else: stray closers,
 * unbalanced brackets and bad escapes are left for parseJson to reject.
 */
#include "api/bounded_json.hpp"

#include <string>

namespace player::api {

namespace {

// Success, or the position where the nesting first goes past the bound.
// Brackets inside strings do not count.
Status checkDepth(std::string_view text) {
    std::size_t depth = 0;
    std::size_t line = 1;
    std::size_t lineStart = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            // A backslash skips the byte after it, so an escaped quote does not end the string.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
            case '"': inString = true; break;
            case '\n':
                ++line;
                lineStart = i + 1;
                break;
            case '[':
            case '{':
                // Example: with the bound at 512, the 513th opener that is still unclosed fails
                // here. Its column counts from 1, starting just after the last line feed.
                if (++depth > kMaxJsonDepth)
                    return fail("nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels at line " +
                                std::to_string(line) + ", column " + std::to_string(i - lineStart + 1));
                break;
            case ']':
            case '}':
                // Extra closers are ignored, so the unsigned counter never wraps below zero.
                if (depth > 0) --depth;
                break;
            default: break;
        }
    }
    return {};
}

}  // namespace

Result<Json> parseBoundedJson(std::string_view text) {
    if (Status depth = checkDepth(text); !depth) return depth.error();
    return parseJson(text);
}

}  // namespace player::api
