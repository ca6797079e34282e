/*
 * Turns the service's encrypted playlist text into JSON through a fixed pipeline. It strips
 * Unicode white space, decodes strict Base64 and decrypts AES-128-CBC with the build settings' key
 * and IV. It then removes the PKCS#7 padding by hand, checks UTF-8 and parses with the nesting
 * bound. Each stage that fails produces its own texts message, and loadPlaylist adds the fetch and
 * the envelope check in front.
 */
#include "api/playlist.hpp"

#include <openssl/evp.h>

#include <climits>
#include <cstdint>
#include <memory>

#include "api/bounded_json.hpp"
#include "api/service_client.hpp"
#include "api/texts.hpp"
#include "config/build_settings.hpp"
#include "config/config_store.hpp"
#include "core/base64.hpp"
#include "core/utf8.hpp"

namespace player::api {

namespace {

constexpr std::string_view kProgramsPath = "/client/getScreenProgramsEncrypt";
constexpr std::size_t kBlockSize = 16;

struct CipherContextDeleter {
    void operator()(EVP_CIPHER_CTX* ctx) const noexcept { EVP_CIPHER_CTX_free(ctx); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter>;

// Length of the white-space character at `i` (tab, line feed, vertical tab,
// form feed, carriage return, space, U+0085, U+00A0, U+1680, U+2000-U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000 in UTF-8), or 0 for anything else.
std::size_t whiteSpaceLength(std::string_view text, std::size_t i) {
    const auto at = [&](std::size_t k) -> unsigned {
        // Bytes past the end read as 0x100, which matches no pattern. A truncated sequence at the
        // end is therefore kept, and nothing is read out of range.
        return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0x100u;
    };
    const unsigned b0 = at(0);
    if (b0 < 0x80) return (b0 >= 0x09 && b0 <= 0x0d) || b0 == 0x20 ? 1 : 0;
    const unsigned b1 = at(1);
    if (b0 == 0xc2) return b1 == 0x85 || b1 == 0xa0 ? 2 : 0;
    const unsigned b2 = at(2);
    if (b0 == 0xe1) return b1 == 0x9a && b2 == 0x80 ? 3 : 0;
    if (b0 == 0xe2) {
        if (b1 == 0x80 && ((b2 >= 0x80 && b2 <= 0x8a) || b2 == 0xa8 || b2 == 0xa9 || b2 == 0xaf)) return 3;
        return b1 == 0x81 && b2 == 0x9f ? 3 : 0;
    }
    if (b0 == 0xe3) return b1 == 0x80 && b2 == 0x80 ? 3 : 0;
    return 0;
}

// Removes every Unicode white-space character; other bytes stay as they are
// (the Base64 step rejects what does not belong there).
std::string removeWhiteSpace(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        // A matched sequence is skipped whole. Any other byte is copied, and the scan moves on by
        // one byte.
        if (std::size_t skip = whiteSpaceLength(text, i); skip > 0) {
            i += skip;
            continue;
        }
        out.push_back(text[i]);
        ++i;
    }
    return out;
}

// AES-128-CBC decryption with the PKCS#7 padding removed; nothing when the
// length or the padding is wrong.
Result<std::string> decryptBlocks(const std::string& cipherText) {
    const auto failed = [] { return fail(std::string(texts::kPlaylistDecryptFailed)); };
    const auto& settings = config::buildSettings();
    // The ciphertext must be a non-empty multiple of 16 bytes whose length fits OpenSSL's int, and
    // the key and IV must each be exactly 16 bytes. A 33-byte input, for example, fails here
    // before any OpenSSL call.
    if (cipherText.empty() || cipherText.size() % kBlockSize != 0 || cipherText.size() > INT_MAX ||
        settings.playlistKey.size() != kBlockSize || settings.playlistIv.size() != kBlockSize)
        return failed();

    CipherContext ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return failed();
    const auto* key = reinterpret_cast<const unsigned char*>(settings.playlistKey.data());
    const auto* iv = reinterpret_cast<const unsigned char*>(settings.playlistIv.data());
    if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key, iv) != 1) return failed();
    // The padding is checked below, by its own rule.
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);

    // One spare block of room covers the output of both the update and the final step.
    std::string plain(cipherText.size() + kBlockSize, '\0');
    auto* out = reinterpret_cast<unsigned char*>(plain.data());
    int written = 0;
    int finalWritten = 0;
    if (EVP_DecryptUpdate(ctx.get(), out, &written, reinterpret_cast<const unsigned char*>(cipherText.data()),
                          static_cast<int>(cipherText.size())) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), out + written, &finalWritten) != 1)
        return failed();
    plain.resize(static_cast<std::size_t>(written) + static_cast<std::size_t>(finalWritten));

    // With padding off, decryption must return exactly as many bytes as it took in; any other
    // count is treated as failure.
    if (plain.size() != cipherText.size()) return failed();
    // Example: a last byte of 3 requires the last three bytes all to be 3, and those three bytes
    // are removed. A last byte of 0 or 17 fails.
    const auto pad = static_cast<unsigned char>(plain.back());
    if (pad < 1 || pad > kBlockSize) return failed();
    for (std::size_t k = plain.size() - pad; k < plain.size(); ++k)
        if (static_cast<unsigned char>(plain[k]) != pad) return failed();
    plain.resize(plain.size() - pad);
    return plain;
}

}  // namespace

Result<Json> decryptPlaylist(std::string_view encrypted) {
    // Base64, UTF-8 and parse errors are wrapped in their own messages. A decryption error is
    // returned unchanged.
    auto bytes = base64DecodeStrict(removeWhiteSpace(encrypted));
    if (!bytes) return fail(texts::playlistBase64Invalid(bytes.message()));
    auto plain = decryptBlocks(*bytes);
    if (!plain) return plain.error();
    if (Status utf8 = validateUtf8(*plain); !utf8) return fail(texts::playlistNotUtf8(utf8.message()));
    auto json = parseBoundedJson(*plain);
    if (!json) return fail(texts::playlistJsonInvalid(json.message()));
    return std::move(json).value();
}

Result<Json> loadPlaylist(const ServiceClient& client, const config::ConfigStore& config, const std::string& token) {
    const config::AppConfig snapshot = config.snapshot();
    auto answer = client.postForm(snapshot.apiHost, kProgramsPath, {{"authToken", token}, {"hwCode", token}});
    if (!answer) return answer.error();
    if (Status ok = checkEnvelope(*answer); !ok) return ok.error();
    // Here params must be a string, not the object that paramsObject requires, so the envelope is
    // checked separately.
    auto params = answer->find("params");
    if (params == answer->end() || !params->is_string()) return fail(std::string(texts::kMissingEncryptedParams));
    return decryptPlaylist(params->get_ref<const std::string&>());
}

}  // namespace player::api
