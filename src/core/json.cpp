/*
 * Wraps nlohmann's ordered JSON so that failures come back as values. Parser exceptions become
 * failures, and serialisation replaces invalid UTF-8 instead of throwing. The strict readers look
 * up a key, check its JSON type and its range, and return a message that names the key. All
 * integer readers share one template, which sends signed targets through asI64 and unsigned ones
 * through asU64 before checking the target type's limits.
 */
#include "core/json.hpp"

#include <limits>

namespace player {

Result<Json> parseJson(std::string_view text) {
    // The reader would skip a leading UTF-8 byte-order mark; callers that
    // accept one remove it themselves, everywhere else it is an error.
    if (text.starts_with("\xEF\xBB\xBF"))
        return fail("parse error at line 1, column 1: unexpected byte-order mark U+FEFF before the value");
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const Json::parse_error& e) {
        return fail(e.what());
    }
}

std::string dumpJson(const Json& value) {
    // An indent of -1 gives the compact form with no line breaks, and ensure_ascii false keeps
    // non-ASCII text as raw UTF-8.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

namespace {

std::string missing(std::string_view key) { return "missing field `" + std::string(key) + "`"; }
std::string wrongType(std::string_view key, std::string_view expected) {
    return "invalid type for `" + std::string(key) + "`: expected " + std::string(expected);
}

// A non-object, null included, yields nullptr, so callers report such input as a missing field
// rather than a wrong type.
const Json* member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(std::string(key));
    return it == object.end() ? nullptr : &*it;
}

template <class T>
Result<T> requireInt(const Json& object, std::string_view key, std::string_view name) {
    const Json* v = member(object, key);
    if (!v) return fail(missing(key));
    // Out-of-range values get the type error too: orientation 3000000000 passes asI64 but exceeds
    // the int32 maximum, so it fails with "expected i32"; -1 for a u32 already fails in asU64.
    if constexpr (std::is_signed_v<T>) {
        auto i = asI64(*v);
        if (!i || *i < std::numeric_limits<T>::min() || *i > std::numeric_limits<T>::max())
            return fail(wrongType(key, name));
        return static_cast<T>(*i);
    } else {
        auto u = asU64(*v);
        if (!u || *u > std::numeric_limits<T>::max()) return fail(wrongType(key, name));
        return static_cast<T>(*u);
    }
}

}  // namespace

std::optional<std::int64_t> asI64(const Json& value) {
    // nlohmann stores non-negative integers read by its parser as unsigned, so a value above the
    // int64 maximum is rejected here instead of being converted by get<int64_t>.
    if (value.is_number_integer() && value.is_number_unsigned()) {
        auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::nullopt;
}

std::optional<std::uint64_t> asU64(const Json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer()) {
        auto i = value.get<std::int64_t>();
        // A negative signed value has no unsigned view.
        if (i < 0) return std::nullopt;
        return static_cast<std::uint64_t>(i);
    }
    return std::nullopt;
}

Result<std::string> requireString(const Json& object, std::string_view key) {
    const Json* v = member(object, key);
    if (!v) return fail(missing(key));
    if (!v->is_string()) return fail(wrongType(key, "a string"));
    return v->get<std::string>();
}

Result<bool> requireBool(const Json& object, std::string_view key) {
    const Json* v = member(object, key);
    if (!v) return fail(missing(key));
    if (!v->is_boolean()) return fail(wrongType(key, "a boolean"));
    return v->get<bool>();
}

Result<std::int32_t> requireI32(const Json& o, std::string_view k) { return requireInt<std::int32_t>(o, k, "i32"); }
Result<std::uint32_t> requireU32(const Json& o, std::string_view k) { return requireInt<std::uint32_t>(o, k, "u32"); }
Result<std::int64_t> requireI64(const Json& o, std::string_view k) { return requireInt<std::int64_t>(o, k, "i64"); }
Result<std::uint64_t> requireU64(const Json& o, std::string_view k) { return requireInt<std::uint64_t>(o, k, "u64"); }

}  // namespace player
