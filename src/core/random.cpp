/*
 * Draws bytes from OpenSSL's RAND_bytes, throwing when it fails, and turns 16 of them into a UUID
 * written as hex.
 */
#include "core/random.hpp"

#include <openssl/rand.h>

#include <stdexcept>

#include "core/sha256.hpp"

namespace player {

std::string randomBytes(std::size_t size) {
    std::string out(size, '\0');
    if (size > 0 &&
        RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(size)) != 1)
        throw std::runtime_error("random generator failed");
    return out;
}

std::string newUuidHex() {
    std::string b = randomBytes(16);
    // The high nibble of byte 6 becomes the version 4, and the top two bits of byte 8 become
    // binary 10, the RFC 4122 variant.
    b[6] = static_cast<char>((static_cast<unsigned char>(b[6]) & 0x0f) | 0x40);
    b[8] = static_cast<char>((static_cast<unsigned char>(b[8]) & 0x3f) | 0x80);
    return toHexLower(reinterpret_cast<const unsigned char*>(b.data()), b.size());
}

}  // namespace player
