// JSON from the service, parsed with a bound on nesting: a value nested
// deeper than any real answer would exhaust the stack when it is later
// copied or written out, so it is refused like any other malformed text.
#pragma once

#include <cstddef>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace player::api {

inline constexpr std::size_t kMaxJsonDepth = 512;

// parseJson, after checking that arrays and objects nest at most
// kMaxJsonDepth deep. The error text gives the line and column.
Result<Json> parseBoundedJson(std::string_view text);

}  // namespace player::api
