/*
 * Tests the JSON helpers. requireU32, requireI32, requireI64, requireU64, requireString and
 * requireBool take a value only when it has exactly the right JSON type and fits the range. A
 * float never counts as an integer, even when whole, and an absent key or a non-object gives
 * "missing field". Parse errors carry line and column, a byte-order mark or trailing content is
 * rejected, and dumpJson keeps insertion order and replaces invalid UTF-8 with the replacement
 * character.
 */
#include "core/json.hpp"

#include <gtest/gtest.h>

namespace player {
namespace {

TEST(JsonRequire, U32AcceptsOnlyIntegersInRange) {
    const Json o = Json::parse(R"({"ok":1920,"zero":0,"max":4294967295,"frac":1920.5,"whole":1920.0,
        "neg":-1,"big":4294967296,"null":null,"text":"1920","bool":true})");
    EXPECT_EQ(*requireU32(o, "ok"), 1920u);
    EXPECT_EQ(*requireU32(o, "zero"), 0u);
    EXPECT_EQ(*requireU32(o, "max"), 4294967295u);
    for (const char* key : {"frac", "whole", "neg", "big", "null", "text", "bool"}) {
        auto r = requireU32(o, key);
        ASSERT_FALSE(r.ok()) << key;
        EXPECT_EQ(r.message(), "invalid type for `" + std::string(key) + "`: expected u32");
    }
    EXPECT_EQ(requireU32(o, "absent").message(), "missing field `absent`");
    // A non-object holder is reported as a missing field, not as a type error.
    EXPECT_EQ(requireU32(Json::array(), "ok").message(), "missing field `ok`");
}

TEST(JsonRequire, SignedAndWideIntegersAndOtherTypes) {
    const Json o = Json::parse(R"({"i":-2147483648,"over":2147483648,"u64":18446744073709551615,
        "s":"x","b":false})");
    // Written as -2147483647 - 1 because the literal 2147483648 does not fit int before the minus
    // is applied.
    EXPECT_EQ(*requireI32(o, "i"), -2147483647 - 1);
    EXPECT_FALSE(requireI32(o, "over").ok());
    EXPECT_EQ(*requireI64(o, "over"), 2147483648);
    // 2^64 − 1 is past the signed 64-bit range; the next line shows requireU64 rejecting a
    // negative value.
    EXPECT_FALSE(requireI64(o, "u64").ok());
    EXPECT_EQ(*requireU64(o, "u64"), 18446744073709551615u);
    EXPECT_FALSE(requireU64(o, "i").ok());
    EXPECT_EQ(*requireString(o, "s"), "x");
    EXPECT_EQ(requireString(o, "b").message(), "invalid type for `b`: expected a string");
    EXPECT_EQ(*requireBool(o, "b"), false);
    EXPECT_EQ(requireBool(o, "s").message(), "invalid type for `s`: expected a boolean");
}

TEST(JsonNumbers, FloatsAreNotIntegers) {
    EXPECT_FALSE(asI64(Json(2.0)).has_value());
    EXPECT_FALSE(asU64(Json(2.5)).has_value());
    EXPECT_EQ(asI64(Json(-5)), -5);
    EXPECT_FALSE(asU64(Json(-5)).has_value());
    EXPECT_FALSE(asI64(Json(18446744073709551615u)).has_value());
    EXPECT_FALSE(asI64(Json("7")).has_value());
}

TEST(JsonText, ParseErrorsCarryThePositionAndDumpKeepsOrderAndUtf8) {
    auto bad = parseJson("{\"a\": 1,\n  }");
    ASSERT_FALSE(bad.ok());
    EXPECT_NE(bad.message().find("line 2"), std::string::npos) << bad.message();
    auto marked = parseJson("\xEF\xBB\xBF{}");  // a byte-order mark is not skipped
    ASSERT_FALSE(marked.ok());
    EXPECT_NE(marked.message().find("line 1, column 1"), std::string::npos) << marked.message();
    EXPECT_FALSE(parseJson("1 2").ok());

    Json value = Json::object();
    value["zeta"] = "节目";
    value["alpha"] = std::string("a\xFF", 2);
    EXPECT_EQ(dumpJson(value), "{\"zeta\":\"节目\",\"alpha\":\"a\xEF\xBF\xBD\"}");
}

}  // namespace
}  // namespace player
