// Playlist texts encrypted at test time, the way the service encrypts them.
#pragma once

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "config/build_settings.hpp"
#include "core/base64.hpp"

namespace player::api::testing {

// AES-128-CBC under the build's key and IV; with `pkcs7` false the bytes are
// encrypted as they are (their length must be a multiple of 16).
inline std::string encryptRaw(std::string_view plain, bool pkcs7 = true) {
    const auto& s = config::buildSettings();
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr,
                                   reinterpret_cast<const unsigned char*>(s.playlistKey.data()),
                                   reinterpret_cast<const unsigned char*>(s.playlistIv.data())) != 1)
        throw std::runtime_error("cipher init failed");
    EVP_CIPHER_CTX_set_padding(ctx.get(), pkcs7 ? 1 : 0);
    std::string out(plain.size() + 32, '\0');
    int n = 0;
    int m = 0;
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    if (EVP_EncryptUpdate(ctx.get(), o, &n, reinterpret_cast<const unsigned char*>(plain.data()),
                          static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), o + n, &m) != 1)
        throw std::runtime_error("encryption failed");
    out.resize(static_cast<std::size_t>(n + m));
    return out;
}

// The Base64 text of the encrypted playlist, as the service sends it.
inline std::string encryptPlaylist(std::string_view plain) { return base64Encode(encryptRaw(plain)); }

}  // namespace player::api::testing
