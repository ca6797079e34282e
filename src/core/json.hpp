// JSON with insertion-ordered objects: results keep the key order the
// protocol and file layouts require.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.hpp"

namespace player {

using Json = nlohmann::ordered_json;

// Parses text as one JSON value; only white space may follow it, and a
// leading byte-order mark is an error. The error text carries the parser's
// own explanation (with line and column where the parser gives them).
Result<Json> parseJson(std::string_view text);

// Compact serialisation; non-ASCII characters stay as UTF-8 and invalid
// UTF-8 in strings is replaced by U+FFFD instead of throwing.
std::string dumpJson(const Json& value);

// Typed member access for objects read by strict rules. Each fails with a
// text that names the key, e.g. "missing field `apiHost`" or
// "invalid type for `orientation`: expected i32".
Result<std::string> requireString(const Json& object, std::string_view key);
Result<bool> requireBool(const Json& object, std::string_view key);
Result<std::int32_t> requireI32(const Json& object, std::string_view key);
Result<std::uint32_t> requireU32(const Json& object, std::string_view key);
Result<std::int64_t> requireI64(const Json& object, std::string_view key);
Result<std::uint64_t> requireU64(const Json& object, std::string_view key);

// Integer views of a JSON number that accept only integral values in range
// (a float such as 2.0 is not an integer here).
std::optional<std::int64_t> asI64(const Json& value);
std::optional<std::uint64_t> asU64(const Json& value);

}  // namespace player
