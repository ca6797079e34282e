/*
 * Tests ConfigStore and validate against real files in a temporary folder, using a token protector
 * whose key file lives in the same folder. layout reproduces byte for byte the text the store
 * writes, so most tests compare whole files. The cases cover the first-start defaults, the
 * normalising rewrite at open, repairs of a blank device id and of the old cache limit, rejection
 * of broken files without touching them, the order of validation messages, and what replace,
 * update and persist keep in memory and on disk when they fail. Token protection and concurrent
 * updates are covered too.
 */
#include "config/config_store.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "../platform/test_support.hpp"
#include "core/base64.hpp"
#include "platform/linux/token_protector.hpp"

namespace player::config {
namespace {

using player::testing::readText;
using player::testing::TempDir;
using player::testing::writeText;

// A config.json as the store writes it.
std::string layout(const std::string& deviceId, const std::string& authToken = "",
                   const std::string& channelName = "ORVANE", std::uint64_t maxCacheBytes = 10737418240ULL) {
    // Values are spliced in unescaped, so a caller passing quotes or control characters must
    // escape them first, as the UTF-8 test does. The default 10737418240 is 10 GiB (10 × 2^30).
    // Key order, the two-space indent and the missing trailing newline must all match the store's
    // output.
    return "{\n"
           "  \"apiHost\": \"https://www.orvane.example/mapi\",\n"
           "  \"socketIoHost\": \"http://www.orvane.example:8387\",\n"
           "  \"cdnHost\": \"http://cdn.orvane.example/\",\n"
           "  \"channelName\": \"" + channelName + "\",\n"
           "  \"clientVersion\": \"0.1.0\",\n"
           "  \"authToken\": \"" + authToken + "\",\n"
           "  \"deviceId\": \"" + deviceId + "\",\n"
           "  \"orientation\": 1,\n"
           "  \"maxCacheBytes\": " + std::to_string(maxCacheBytes) + ",\n"
           "  \"maxCacheFiles\": 500\n"
           "}";
}

// Parsed from layout so a case can change or drop one key and dump the result.
Json fileJson(const std::string& deviceId = "d1") { return Json::parse(layout(deviceId)); }

class ConfigStoreTest : public ::testing::Test {
protected:
    std::filesystem::path configDir() const { return dir / "conf" / "com.orvane.desktop-player"; }
    std::filesystem::path file() const { return configDir() / "config.json"; }
    std::filesystem::path tempFile() const { return configDir() / "config.json.tmp"; }

    // A failure is recorded by EXPECT and nullptr is returned, so the caller's ASSERT_TRUE(store)
    // ends the test.
    std::unique_ptr<ConfigStore> open() {
        auto store = ConfigStore::open(configDir(), *protector);
        EXPECT_TRUE(store.ok()) << store.message();
        return store.ok() ? std::move(store.value()) : nullptr;
    }
    void writeConfig(const Json& json) { writeText(file(), json.dump()); }

    TempDir dir;
    // Declared after dir, and members initialise in declaration order, so the folder exists when
    // the key file path is used.
    std::unique_ptr<platform::TokenProtector> protector = platform::makeKeyFileTokenProtector(dir / "key-a");
};

// The config folder does not exist on the first open. The regex fixes the layout of a random
// (version 4) UUID written without hyphens: 32 hex digits with '4' at index 12 and one of 8, 9, a
// or b at index 16. A successful write must leave no temporary file behind.
TEST_F(ConfigStoreTest, FirstStartWritesTheDefaultsInTheExactLayout) {
    auto store = open();
    ASSERT_TRUE(store);
    const AppConfig config = store->snapshot();
    EXPECT_TRUE(std::regex_match(config.deviceId, std::regex("[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}")))
        << config.deviceId;
    EXPECT_EQ(readText(file()), layout(config.deviceId));
    EXPECT_FALSE(std::filesystem::exists(tempFile()));

    AppConfig expected = defaultConfig();
    expected.deviceId = config.deviceId;
    EXPECT_EQ(config, expected);
    // The second open reads the written file, so a generated id must survive it unchanged.
    EXPECT_EQ(open()->snapshot(), expected) << "the second start keeps the id";
}

// Starts with an extra key and a compact dump. Open must rewrite the file in the fixed layout,
// drop unknown keys, escape the quote, newline and tab, and keep the Chinese text and "/" as they
// are.
TEST_F(ConfigStoreTest, RewriteNormalisesLayoutDropsExtraKeysAndKeepsUtf8) {
    Json json = Json::object();
    json["zExtra"] = "dropped";
    const Json plain = fileJson("d1");
    for (const auto& [key, value] : plain.items()) json[key] = value;
    json["channelName"] = "澜岫 \"大厅\"\n\t/";
    writeText(file(), json.dump());  // compact, an extra key first

    auto store = open();
    ASSERT_TRUE(store);
    EXPECT_EQ(store->snapshot().channelName, "澜岫 \"大厅\"\n\t/");
    EXPECT_EQ(readText(file()), layout("d1", "", "澜岫 \\\"大厅\\\"\\n\\t/"));
}

// Whitespace-only ids, including U+3000, count as blank and are replaced by 32 hex digits; a
// non-blank id keeps its padding. Only exactly 1073741824 (1 GiB) is raised to 10 GiB: one byte
// more and zero both stay. Every case must be written back during open.
TEST_F(ConfigStoreTest, StartRepairsDeviceIdAndUpgradesTheOldCacheLimit) {
    struct Case {
        const char* label;
        std::string deviceId;
        std::uint64_t maxCacheBytes;
        bool newId;
        std::uint64_t expectedBytes;
    };
    const Case cases[] = {
        {"two spaces", "  ", 5, true, 5},
        {"empty", "", 5, true, 5},
        {"tab and ideographic space", "\t\u3000", 5, true, 5},
        {"padded id is kept as it is", " abc ", 5, false, 5},
        {"old 1 GiB default", "d1", 1073741824ULL, false, 10737418240ULL},
        {"one byte more stays", "d1", 1073741825ULL, false, 1073741825ULL},
        {"zero stays", "d1", 0, false, 0},
    };
    // Each case reuses the same folder and overwrites config.json before opening.
    for (const auto& c : cases) {
        Json json = fileJson();
        json["deviceId"] = c.deviceId;
        json["maxCacheBytes"] = c.maxCacheBytes;
        writeConfig(json);
        auto store = open();
        ASSERT_TRUE(store) << c.label;
        const AppConfig config = store->snapshot();
        if (c.newId)
            EXPECT_TRUE(std::regex_match(config.deviceId, std::regex("[0-9a-f]{32}"))) << c.label;
        else
            EXPECT_EQ(config.deviceId, c.deviceId) << c.label;
        EXPECT_EQ(config.maxCacheBytes, c.expectedBytes) << c.label;
        // Written back at once.
        EXPECT_EQ(readText(file()), layout(config.deviceId, "", "ORVANE", c.expectedBytes)) << c.label;
    }
}

TEST_F(ConfigStoreTest, BrokenFileStopsTheOpenAndStaysUntouched) {
    // Each broken content must make open fail with a message containing the keyword, and must
    // leave the file byte for byte as written. notUtf8 puts byte 0xFF, which never occurs in
    // UTF-8, in place of the channel name's first letter. 4294967297 is 2^32 + 1.
    auto without = [](const char* key) {
        Json j = fileJson();
        j.erase(key);
        return j.dump();
    };
    auto with = [](const char* key, Json value) {
        Json j = fileJson();
        j[key] = std::move(value);
        return j.dump();
    };
    auto notUtf8 = [] {
        std::string text = fileJson().dump();
        return text.replace(text.find("ORVANE"), 1, "\xff");
    };
    struct Case {
        const char* label;
        std::string content;
        const char* expectedInText;
    };
    const Case cases[] = {
        {"not UTF-8", notUtf8(), "utf-8"},
        {"not JSON", "{\"apiHost\": ", "parse"},
        {"missing key", without("maxCacheFiles"), "maxCacheFiles"},
        {"string for a number", with("orientation", "1"), "orientation"},
        {"fraction", with("orientation", 1.5), "orientation"},
        {"negative unsigned", with("maxCacheBytes", -1), "maxCacheBytes"},
        {"null string", with("authToken", nullptr), "authToken"},
        {"beyond 32 bits", with("orientation", 4294967297LL), "orientation"},
        {"not an object", "[1, 2]", "object"},
    };
    for (const auto& c : cases) {
        writeText(file(), c.content);
        auto store = ConfigStore::open(configDir(), *protector);
        ASSERT_FALSE(store.ok()) << c.label;
        EXPECT_NE(store.message().find(c.expectedInText), std::string::npos) << c.label << ": " << store.message();
        EXPECT_EQ(readText(file()), c.content) << c.label;
    }

    std::filesystem::remove(file());
    // A folder named config.json cannot be read as a file, so open must fail.
    std::filesystem::create_directory(file());
    EXPECT_FALSE(ConfigStore::open(configDir(), *protector).ok()) << "config.json is a folder";
}

// validate checks apiHost, socketIoHost and cdnHost in that order, then orientation, and returns
// only the first failure, as the two mixed cases show. Scheme matching ignores case, orientation
// accepts 1 to 4, and the other fields are not checked even when empty or zero. Messages are
// compared whole.
TEST(ConfigValidation, FirstFailingRuleInOrder) {
    struct Case {
        const char* label;
        std::function<void(AppConfig&)> change;
        const char* expected;  // nullptr: valid
    };
    const Case cases[] = {
        {"defaults", [](AppConfig&) {}, nullptr},
        {"capital scheme", [](AppConfig& c) { c.apiHost = "HTTPS://Example.COM/mapi"; }, nullptr},
        {"orientation 4", [](AppConfig& c) { c.orientation = 4; }, nullptr},
        {"anything goes elsewhere",
         [](AppConfig& c) {
             // Chained assignment empties all four strings.
             c.channelName = c.clientVersion = c.deviceId = c.authToken = "";
             c.maxCacheBytes = c.maxCacheFiles = 0;
         },
         nullptr},
        {"apiHost before socketIoHost",
         [](AppConfig& c) {
             c.apiHost = "not a url";
             c.socketIoHost = "ftp://x";
         },
         "apiHost 不是有效 URL"},
        {"ftp refused", [](AppConfig& c) { c.socketIoHost = "ftp://files.example/"; }, "socketIoHost 仅允许 http/https"},
        {"empty cdnHost", [](AppConfig& c) { c.cdnHost = ""; }, "cdnHost 不是有效 URL"},
        {"ws refused", [](AppConfig& c) { c.cdnHost = "ws://cdn.example/"; }, "cdnHost 仅允许 http/https"},
        {"relative URL", [](AppConfig& c) { c.apiHost = "/mapi"; }, "apiHost 不是有效 URL"},
        {"hosts before orientation",
         [](AppConfig& c) {
             c.cdnHost = "mailto:a@b";
             c.orientation = 0;
         },
         "cdnHost 仅允许 http/https"},
        {"orientation 0", [](AppConfig& c) { c.orientation = 0; }, "orientation 必须为 1、2、3 或 4"},
        {"orientation 5", [](AppConfig& c) { c.orientation = 5; }, "orientation 必须为 1、2、3 或 4"},
        {"orientation -1", [](AppConfig& c) { c.orientation = -1; }, "orientation 必须为 1、2、3 或 4"},
    };
    for (const auto& c : cases) {
        AppConfig config = defaultConfig();
        c.change(config);
        Status result = validate(config);
        if (c.expected) {
            ASSERT_FALSE(result.ok()) << c.label;
            EXPECT_EQ(result.message(), c.expected) << c.label;
        } else {
            EXPECT_TRUE(result.ok()) << c.label << ": " << result.message();
        }
    }
}

// replace validates first. An invalid record changes neither the snapshot nor the file, so the
// valid channelName change is dropped too.
TEST_F(ConfigStoreTest, InvalidRecordChangesNothingOnReplace) {
    auto store = open();
    ASSERT_TRUE(store);
    const AppConfig before = store->snapshot();
    const std::string fileBefore = readText(file());
    AppConfig changed = before;
    changed.orientation = 0;
    changed.channelName = "X";
    Status result = store->replace(changed);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.message(), "orientation 必须为 1、2、3 或 4");
    EXPECT_EQ(store->snapshot(), before);
    EXPECT_EQ(readText(file()), fileBefore);
}

// Open accepts a file whose apiHost fails validation. Unlike replace, update keeps its change in
// memory and only the write is refused.
TEST_F(ConfigStoreTest, InvalidHostLoadsButBlocksTheNextTokenChange) {
    Json json = fileJson();
    json["apiHost"] = "nonsense";
    writeConfig(json);
    auto store = open();
    ASSERT_TRUE(store);
    const std::string fileBefore = readText(file());
    Status result = store->update([](AppConfig& c) { c.authToken = "tok"; });
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.message(), "apiHost 不是有效 URL");
    EXPECT_EQ(store->snapshot().authToken, "tok") << "the change stays in memory";
    EXPECT_EQ(readText(file()), fileBefore) << "and is not written";
}

// On disk the token is Base64 text that unprotects to the plain value, and a new open reads it
// back plain. An empty token is written empty rather than protected.
TEST_F(ConfigStoreTest, TokenIsStoredProtectedAndReadBack) {
    auto store = open();
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->update([](AppConfig& c) { c.authToken = "device-token-1"; }).ok());
    const std::string stored = parseJson(readText(file())).value()["authToken"];
    EXPECT_NE(stored, "device-token-1");
    EXPECT_TRUE(base64DecodeStrict(stored).ok());
    EXPECT_EQ(protector->unprotect(stored), "device-token-1");
    EXPECT_EQ(readText(file()), layout(store->snapshot().deviceId, stored));

    EXPECT_EQ(open()->snapshot().authToken, "device-token-1");

    ASSERT_TRUE(store->update([](AppConfig& c) { c.authToken = ""; }).ok());
    EXPECT_EQ(parseJson(readText(file())).value()["authToken"], "") << "an empty token stays empty";
}

// The plain token is protected during open itself, since the file is read right after open with no
// update in between.
TEST_F(ConfigStoreTest, PlainTokenIsAcceptedAndProtectedAtTheNextPersist) {
    Json json = fileJson();
    json["authToken"] = "plain-token";
    writeConfig(json);
    auto store = open();
    ASSERT_TRUE(store);
    EXPECT_EQ(store->snapshot().authToken, "plain-token");
    const std::string stored = parseJson(readText(file())).value()["authToken"];
    EXPECT_NE(stored, "plain-token");
    EXPECT_EQ(protector->unprotect(stored), "plain-token");
}

// Under a different key the sealed text is returned as is, as a plain token, and the open still
// succeeds.
TEST_F(ConfigStoreTest, FileCopiedToAnotherUsersKeyReadsAsAPlainToken) {
    ASSERT_TRUE(open()->update([](AppConfig& c) { c.authToken = "secret"; }).ok());
    const std::string sealedForA = parseJson(readText(file())).value()["authToken"];

    auto otherUser = platform::makeKeyFileTokenProtector(dir / "key-b");
    auto store = ConfigStore::open(configDir(), *otherUser);
    ASSERT_TRUE(store.ok()) << store.message();
    EXPECT_EQ((*store)->snapshot().authToken, sealedForA);
}

TEST_F(ConfigStoreTest, FailedPersistKeepsTheOldFile) {
    auto store = open();
    ASSERT_TRUE(store);
    const std::string fileBefore = readText(file());
    // A folder at the temporary path makes the write fail before config.json could be replaced;
    // the error names the temporary file.
    std::filesystem::create_directory(tempFile());  // the temporary file cannot be created

    AppConfig changed = store->snapshot();
    changed.channelName = "NEW";
    Status result = store->replace(changed);
    ASSERT_FALSE(result.ok());
    EXPECT_NE(result.message().find("config.json.tmp"), std::string::npos) << result.message();
    EXPECT_EQ(readText(file()), fileBefore);
    EXPECT_EQ(store->snapshot().channelName, "NEW") << "the new record stays in memory";

    // Open writes the file back, so it fails while the folder blocks the temporary path.
    EXPECT_FALSE(ConfigStore::open(configDir(), *protector).ok()) << "start-up cannot write either";
    EXPECT_EQ(readText(file()), fileBefore);

    std::filesystem::remove(tempFile());
    // Once the path is free, persist writes the record still held in memory.
    ASSERT_TRUE(store->persist().ok());
    EXPECT_EQ(parseJson(readText(file())).value()["channelName"], "NEW");
}

TEST_F(ConfigStoreTest, ConcurrentPersistsLeaveTheLatestValidFile) {
    auto store = open();
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->update([](AppConfig& c) { c.authToken = "t"; }).ok());
    constexpr int kThreads = 4;
    constexpr int kRounds = 25;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
        // Four threads run 25 updates each, 100 in all, with name lengths from 1 to 300. For
        // example, t = 1 and r = 2 give 1 + (37 + 22) % 300 = 60 'b's. Reopening must parse the
        // file and match the final snapshot.
        threads.emplace_back([&, t] {
            for (int r = 0; r < kRounds; ++r) {
                // Names of different lengths: interleaved writers would leave a torn file.
                std::string name(static_cast<std::size_t>(1 + (t * 37 + r * 11) % 300), static_cast<char>('a' + t));
                if (!store->update([&](AppConfig& c) { c.channelName = name; }).ok()) ++failures;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures, 0);
    auto reopened = ConfigStore::open(configDir(), *protector);
    ASSERT_TRUE(reopened.ok()) << reopened.message();
    EXPECT_EQ((*reopened)->snapshot(), store->snapshot());
}

}  // namespace
}  // namespace player::config
