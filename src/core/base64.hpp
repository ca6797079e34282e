// Base64 with the standard alphabet.
#pragma once

#include <string>
#include <string_view>

#include "core/result.hpp"

namespace player {

std::string base64Encode(std::string_view bytes);

// Strict decoding: "=" padding required so the length is a multiple of 4,
// "=" only at the end (at most two), unused bits of the last symbol zero.
// The error text names the offending symbol and its offset, or the padding
// or length problem.
Result<std::string> base64DecodeStrict(std::string_view text);

}  // namespace player
