/*
 * Checks that newUuidHex gives 32 lowercase hex digits with the version 4 nibble and the RFC 4122
 * variant bits set, and that randomBytes returns exactly the requested number of bytes.
 */
#include "core/random.hpp"

#include <gtest/gtest.h>

#include <set>

namespace player {
namespace {

TEST(Uuid, Is32LowerHexWithVersion4AndRfcVariant) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string id = newUuidHex();
        ASSERT_EQ(id.size(), 32u) << id;
        EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
        EXPECT_EQ(id[12], '4') << id;  // version nibble
        EXPECT_NE(std::string("89ab").find(id[16]), std::string::npos) << id;  // variant bits 10xx
        seen.insert(id);
    }
    // All 200 ids must differ, because one duplicate would shrink the set below 200.
    EXPECT_EQ(seen.size(), 200u);
}

TEST(RandomBytes, GivesTheRequestedSize) {
    EXPECT_EQ(randomBytes(0), "");
    EXPECT_EQ(randomBytes(33).size(), 33u);
    EXPECT_NE(randomBytes(16), randomBytes(16));
}

}  // namespace
}  // namespace player
