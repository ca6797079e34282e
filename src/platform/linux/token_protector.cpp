/*
 * Seals tokens with AES-256-GCM under a per-user 32-byte key stored in a key file. protect returns
 * base64 of nonce, ciphertext and tag. loadKey reads the key lazily under a mutex, creating it
 * only for protect, and caches it in key_, which the destructor wipes. unprotect reports every
 * failure, including bad base64, a missing key or a tag mismatch, as nullopt.
 */
#include "platform/linux/token_protector.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "core/base64.hpp"
#include "core/random.hpp"
#include "core/sha256.hpp"
#include "platform/files.hpp"
#include "platform/linux/unique_fd.hpp"
#include "platform/linux/xdg.hpp"

namespace player::platform {

namespace {

constexpr std::size_t kKeySize = 32;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;

struct CipherCtxDeleter {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter>;

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

// Output layout is nonce (12) then ciphertext then tag (16). A 5-byte token gives 33 bytes. A
// fresh random nonce on every call makes equal tokens seal differently.
std::optional<std::string> encrypt(const std::string& key, std::string_view plain) {
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return std::nullopt;
    const std::string nonce = randomBytes(kNonceSize);
    std::string out = nonce;
    out.resize(kNonceSize + plain.size() + kTagSize);
    int len = 0;
    if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytes(key), bytes(nonce)) != 1) return std::nullopt;
    // Empty input skips the update step, leaving just the nonce and tag, 28 bytes.
    if (!plain.empty() &&
        EVP_EncryptUpdate(ctx.get(), bytes(out) + kNonceSize, &len, bytes(plain), static_cast<int>(plain.size())) != 1)
        return std::nullopt;
    int tail = 0;
    // GCM final writes no bytes, so the tag is placed right after plain.size() bytes of
    // ciphertext.
    if (EVP_EncryptFinal_ex(ctx.get(), bytes(out) + kNonceSize + len, &tail) != 1) return std::nullopt;
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                            bytes(out) + kNonceSize + plain.size()) != 1)
        return std::nullopt;
    return out;
}

std::optional<std::string> decrypt(const std::string& key, std::string_view sealed) {
    // Anything shorter than nonce plus tag (28 bytes) can't be a sealed value.
    if (sealed.size() < kNonceSize + kTagSize) return std::nullopt;
    const std::string_view nonce = sealed.substr(0, kNonceSize);
    const std::string_view body = sealed.substr(kNonceSize, sealed.size() - kNonceSize - kTagSize);
    std::string tag(sealed.substr(sealed.size() - kTagSize));
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return std::nullopt;
    std::string plain(body.size(), '\0');
    int len = 0;
    if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytes(key), bytes(nonce)) != 1) return std::nullopt;
    if (!body.empty() &&
        EVP_DecryptUpdate(ctx.get(), bytes(plain), &len, bytes(body), static_cast<int>(body.size())) != 1)
        return std::nullopt;
    // The expected tag must be set before the final step, which performs the check.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag.data()) != 1)
        return std::nullopt;
    int tail = 0;
    if (EVP_DecryptFinal_ex(ctx.get(), bytes(plain) + len, &tail) != 1) return std::nullopt;  // tag mismatch
    return plain;
}

class KeyFileTokenProtector final : public TokenProtector {
public:
    explicit KeyFileTokenProtector(std::filesystem::path keyFile) : keyFile_(std::move(keyFile)) {}
    ~KeyFileTokenProtector() override {
        if (!key_.empty()) OPENSSL_cleanse(key_.data(), key_.size());
    }

    Result<std::string> protect(std::string_view plain) const override {
        auto key = loadKey(true);
        if (!key) return key.error();
        auto sealed = encrypt(*key, plain);
        if (!sealed) return fail("令牌加密失败");
        return base64Encode(*sealed);
    }

    std::optional<std::string> unprotect(std::string_view stored) const override {
        auto sealed = base64DecodeStrict(stored);
        if (!sealed) return std::nullopt;
        auto key = loadKey(false);
        if (!key) return std::nullopt;
        return decrypt(*key, *sealed);
    }

private:
    // The key, read from the key file or (with `create`) made and stored
    // there. Another protector creating it at the same moment is harmless:
    // each writes its own temporary file, the key file appears in one step
    // through a hard link, and the loser reads the winner's key.
    Result<std::string> loadKey(bool create) const {
        std::lock_guard guard(mutex_);
        // Once cached, the key is returned without touching the file, so later changes to the file
        // don't affect this instance.
        if (!key_.empty()) return key_;
        if (keyFile_.empty()) return fail("无法确定令牌密钥文件的位置：没有用户主目录");
        std::error_code ec;
        // An exists() error counts as absent. Without create, a missing file makes readKey fail,
        // which unprotect turns into nullopt.
        if (std::filesystem::exists(keyFile_, ec) || !create) return adopt(readKey());

        if (Status made = createDirectories(keyFile_.parent_path()); !made) return made.error();
        ::chmod(keyFile_.parent_path().c_str(), 0700);
        std::string fresh = randomBytes(kKeySize);
        const std::filesystem::path temp = keyFile_.string() + "." + toHexLower(bytes(randomBytes(8)), 8) + ".tmp";
        Status written = writeFile(temp, fresh, 0600);
        // The explicit chmod is needed because writeFile's mode is reduced by the umask and
        // doesn't apply to a file that already exists.
        if (written && ::chmod(temp.c_str(), 0600) != 0) written = fail(temp.string() + ": " + std::strerror(errno));
        if (!written) {
            OPENSSL_cleanse(fresh.data(), fresh.size());
            ::unlink(temp.c_str());
            return written.error();
        }
        // Unlike rename, link fails with EEXIST rather than replacing the target, so an existing
        // key is never overwritten. The temporary name is removed either way, and on success the
        // key file remains as the other link.
        const int linked = ::link(temp.c_str(), keyFile_.c_str());
        const int linkError = errno;
        ::unlink(temp.c_str());
        if (linked != 0) {
            OPENSSL_cleanse(fresh.data(), fresh.size());
            // EEXIST means another creator won the race, so its key is read and adopted. Other
            // errors fail.
            if (linkError != EEXIST) return fail(keyFile_.string() + ": " + std::strerror(linkError));
            return adopt(readKey());
        }
        key_ = std::move(fresh);
        return key_;
    }

    // Caches a successfully read key. It is reached only from loadKey, with mutex_ held.
    Result<std::string> adopt(Result<std::string> read) const {
        if (!read) return read.error();
        key_ = std::move(read.value());
        return key_;
    }

    Result<std::string> readKey() const {
        auto content = readFile(keyFile_);
        if (!content) return content.error();
        // A wrong-sized file is wiped from memory and reported as damaged, and it is never
        // regenerated.
        if (content->size() != kKeySize) {
            OPENSSL_cleanse(content->data(), content->size());
            return fail(keyFile_.string() + ": 令牌密钥文件已损坏（应为 32 字节）");
        }
        return std::move(content.value());
    }

    std::filesystem::path keyFile_;
    mutable std::mutex mutex_;
    // mutable so the const protect and unprotect can fill the cache. It is guarded by mutex_.
    mutable std::string key_;
};

}  // namespace

std::unique_ptr<TokenProtector> makeKeyFileTokenProtector(std::filesystem::path keyFile) {
    return std::make_unique<KeyFileTokenProtector>(std::move(keyFile));
}

std::unique_ptr<TokenProtector> makeTokenProtector() {
    // $XDG_DATA_HOME/com.orvane.desktop-player/token.key. Without a home
    // folder there is no key: nothing authenticates, and protect fails.
    auto dataHome = linux_impl::xdgBaseDir("XDG_DATA_HOME", ".local/share");
    // An empty path makes loadKey fail on every call.
    std::filesystem::path keyFile = dataHome ? *dataHome / kAppIdentifier / "token.key" : std::filesystem::path();
    return makeKeyFileTokenProtector(std::move(keyFile));
}

}  // namespace player::platform
