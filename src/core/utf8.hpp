// UTF-8 checks.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace player {

// Success when `bytes` is valid UTF-8; otherwise a text naming the byte
// offset of the first invalid sequence, e.g.
// "invalid utf-8 sequence of 1 bytes from index 3".
Status validateUtf8(std::string_view bytes);

// Replaces every invalid sequence with U+FFFD.
std::string toUtf8Lossy(std::string_view bytes);

}  // namespace player
