/*
 * Checks sha256Hex against known digests, checks that the streaming Sha256 object gives the same
 * digest when its input arrives in pieces of any size, and checks the lowercase hex formatter.
 */
#include "core/sha256.hpp"

#include <gtest/gtest.h>

#include <string>

namespace player {
namespace {

TEST(Sha256, KnownVectors) {
    EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(Sha256, IncrementalUpdatesMatchOneShot) {
    // One million "a", fed in uneven pieces across many 64-byte blocks.
    Sha256 hash;
    // 997 is not a multiple of 64, so the chunk ends fall at changing offsets inside a block and
    // the buffered partial block is exercised.
    const std::string chunk(997, 'a');
    std::size_t fed = 0;
    while (fed + chunk.size() <= 1000000) {
        hash.update(chunk);
        fed += chunk.size();
    }
    // After 1003 chunks 999991 bytes are fed, and this last update adds the remaining 9 bytes to
    // reach exactly one million.
    hash.update(std::string(1000000 - fed, 'a'));
    EXPECT_EQ(hash.finishHex(), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");

    Sha256 split;
    // The pointer-and-length overload and the string_view overload feed the same running state.
    split.update("ab", 2);
    split.update(std::string_view("c"));
    EXPECT_EQ(split.finishHex(), sha256Hex("abc"));
}

TEST(Sha256, HexIsLowerCaseTwoDigitsPerByte) {
    const unsigned char bytes[] = {0x00, 0x0f, 0xa0, 0xff};
    EXPECT_EQ(toHexLower(bytes, sizeof bytes), "000fa0ff");
    EXPECT_EQ(toHexLower(bytes, 0), "");
}

}  // namespace
}  // namespace player
