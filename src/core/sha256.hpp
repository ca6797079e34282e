// SHA-256 digests as lowercase hexadecimal text.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace player {

std::string sha256Hex(std::string_view bytes);

// Incremental hashing for files read block by block.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(const void* data, std::size_t size);
    void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
    std::string finishHex();  // lowercase hex; the object is spent afterwards

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

std::string toHexLower(const unsigned char* data, std::size_t size);

}  // namespace player
