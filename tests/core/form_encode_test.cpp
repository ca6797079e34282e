/*
 * Checks that letters, digits and "*-._" pass through, a space becomes '+', and every other byte,
 * including '~', NUL and UTF-8 bytes, becomes %XX in upper-case hex. Pairs are joined as key=value
 * with '&' in the given order, and empty keys and values are kept.
 */
#include <gtest/gtest.h>

#include "core/url.hpp"

namespace player {
namespace {

TEST(FormEncode, KeepsSafeBytesAndEncodesTheRest) {
    EXPECT_EQ(formUrlEncodeComponent(""), "");
    EXPECT_EQ(formUrlEncodeComponent("AZaz09*-._"), "AZaz09*-._");
    EXPECT_EQ(formUrlEncodeComponent("a b"), "a+b");
    EXPECT_EQ(formUrlEncodeComponent("a+b&c=d%e/f?g#h~i!'()"), "a%2Bb%26c%3Dd%25e%2Ff%3Fg%23h%7Ei%21%27%28%29");
    EXPECT_EQ(formUrlEncodeComponent("\n\t"), "%0A%09");
    EXPECT_EQ(formUrlEncodeComponent("播放"), "%E6%92%AD%E6%94%BE");
    EXPECT_EQ(formUrlEncodeComponent(std::string("\0x", 2)), "%00x");
}

TEST(FormEncode, JoinsPairsInOrder) {
    EXPECT_EQ(formUrlEncode({}), "");
    EXPECT_EQ(formUrlEncode({{"authToken", "t 1"}, {"hwCode", "a&b=c"}}), "authToken=t+1&hwCode=a%26b%3Dc");
    EXPECT_EQ(formUrlEncode({{"", ""}, {"k", ""}}), "=&k=");
    EXPECT_EQ(formUrlEncode({{"code", "https://host/p?x=1"}}), "code=https%3A%2F%2Fhost%2Fp%3Fx%3D1");
}

}  // namespace
}  // namespace player
