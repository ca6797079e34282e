/*
 * Tests the key-file token protector. protect seals a token with a 32-byte key kept in a file and
 * returns Base64, and unprotect returns the token or nothing. The key file is created only on the
 * first protect, with owner-only permissions on it and its folder. A corrupt key file is reported
 * and kept as it is, and protectors that create the key at the same time end up sharing one.
 * Tampered, truncated, foreign or non-Base64 input must fail to unprotect.
 */
#include "platform/linux/token_protector.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>

#include "core/base64.hpp"
#include "test_support.hpp"

namespace player::platform {
namespace {

using player::testing::TempDir;

mode_t modeOf(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    // Masks off the file type bits so the result compares directly with 0600 or 0700.
    return info.st_mode & 07777;
}

TEST(TokenProtector, RoundTripsAndCreatesAPrivateKeyOnFirstProtect) {
    TempDir dir;
    const auto keyFile = dir / "data" / "app" / "token.key";
    auto protector = makeKeyFileTokenProtector(keyFile);

    EXPECT_FALSE(protector->unprotect("c29tZXRoaW5n").has_value());
    EXPECT_FALSE(std::filesystem::exists(keyFile)) << "reading never creates the key";

    for (std::string token : {"a", "eyJhbGciOiJIUzI1NiJ9.payload.sig", "令牌-ü-🙂"}) {
        auto stored = protector->protect(token);
        ASSERT_TRUE(stored.ok()) << stored.message();
        // The decoded length is a 12-byte nonce, the token bytes and a 16-byte tag, so the token
        // "a" gives 29 bytes.
        EXPECT_EQ(base64DecodeStrict(*stored)->size(), 12 + token.size() + 16);
        // Short tokens are skipped because their text could turn up inside Base64 output by
        // chance.
        if (token.size() > 8) {
            EXPECT_EQ(stored->find(token), std::string::npos) << "not in the clear";
        }
        EXPECT_EQ(protector->unprotect(*stored), token);
        // A fresh protector on the same key file reads it too.
        EXPECT_EQ(makeKeyFileTokenProtector(keyFile)->unprotect(*stored), token);
    }
    EXPECT_NE(*protector->protect("same"), *protector->protect("same")) << "each protect uses a new nonce";

    EXPECT_EQ(std::filesystem::file_size(keyFile), 32u);
    EXPECT_EQ(modeOf(keyFile), 0600u);
    EXPECT_EQ(modeOf(keyFile.parent_path()), 0700u);
}

TEST(TokenProtector, RejectsWhatItDidNotSealUnderThisKey) {
    TempDir dir;
    auto mine = makeKeyFileTokenProtector(dir / "mine.key");
    auto theirs = makeKeyFileTokenProtector(dir / "theirs.key");
    const std::string sealed = *mine->protect("device-token");
    std::string raw = *base64DecodeStrict(sealed);
    std::string flipped = raw;
    // Byte 14 lies past the 12-byte nonce, inside the sealed 12-byte token, so flipping one bit
    // there must make the tag check fail.
    flipped[14] = static_cast<char>(flipped[14] ^ 1);

    struct Case {
        const char* label;
        const TokenProtector& by;
        std::string stored;
    };
    const Case cases[] = {
        {"another user's key", *theirs, sealed},
        {"one bit changed", *mine, base64Encode(flipped)},
        {"tag cut short", *mine, base64Encode(raw.substr(0, raw.size() - 1))},
        {"shorter than nonce and tag", *mine, base64Encode("short")},
        {"not Base64", *mine, "device-token"},
        {"empty", *mine, ""},
    };
    for (const auto& c : cases) EXPECT_FALSE(c.by.unprotect(c.stored).has_value()) << c.label;
}

TEST(TokenProtector, CorruptKeyFileIsReportedNotReplaced) {
    TempDir dir;
    const auto keyFile = dir / "token.key";
    // Nine bytes instead of the 32-byte key that the round-trip test expects.
    player::testing::writeText(keyFile, "too short");
    auto protector = makeKeyFileTokenProtector(keyFile);
    auto stored = protector->protect("t");
    ASSERT_FALSE(stored.ok());
    EXPECT_NE(stored.message().find(keyFile.string()), std::string::npos) << stored.message();
    EXPECT_EQ(player::testing::readText(keyFile), "too short");
}

TEST(TokenProtector, ProtectorsCreatingTheKeyTogetherAgreeOnOne) {
    TempDir dir;
    const auto keyFile = dir / "token.key";
    constexpr int kThreads = 4;
    std::vector<std::unique_ptr<TokenProtector>> protectors;
    // All four protectors exist before any key does, so each may try to create the key during its
    // protect call.
    for (int i = 0; i < kThreads; ++i) protectors.push_back(makeKeyFileTokenProtector(keyFile));
    std::vector<std::string> sealed(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] { sealed[i] = protectors[i]->protect("t" + std::to_string(i)).valueOr(""); });
    for (auto& t : threads) t.join();
    auto reader = makeKeyFileTokenProtector(keyFile);
    for (int i = 0; i < kThreads; ++i) EXPECT_EQ(reader->unprotect(sealed[i]), "t" + std::to_string(i));
    // Only token.key may remain, so any temporary file used while creating the key must be gone.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename(), "token.key") << "no temporary key file is left";
}

TEST(TokenProtector, DefaultKeyLivesInTheUsersDataFolder) {
    // The sandbox moves XDG_DATA_HOME, so the default protector writes its key under the temporary
    // root.
    player::testing::XdgSandbox sandbox;
    ASSERT_TRUE(makeTokenProtector()->protect("t").ok());
    EXPECT_TRUE(std::filesystem::exists(sandbox.keyFile()));
}

}  // namespace
}  // namespace player::platform
