// Random bytes from the operating system's cryptographic generator, and
// random UUIDs.
#pragma once

#include <cstddef>
#include <string>

namespace player {

// `size` random bytes (OpenSSL's generator, seeded by the OS).
std::string randomBytes(std::size_t size);

// A version-4 UUID (RFC 4122 variant) as 32 lowercase hex digits, no hyphens.
std::string newUuidHex();

}  // namespace player
