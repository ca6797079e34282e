/*
 * Tests the load_config and save_config commands through a CommandTable, against a ConfigStore
 * opened in a temporary folder with a key-file token protector. Every call goes through a helper
 * that expects the reply callback to run before invoke returns. The tests check four things. Load
 * returns the stored record in a fixed key order. Save replaces the record and persists it with
 * the token transformed on disk. Invalid records leave both memory and file unchanged. A failed
 * write keeps the new record in memory while the old file survives.
 */
#include <gtest/gtest.h>

#include "../platform/test_support.hpp"
#include "app/app_state.hpp"
#include "app/command_table.hpp"
#include "app/commands.hpp"
#include "app/shell_services.hpp"
#include "config/config_store.hpp"
#include "core/runtime.hpp"
#include "platform/linux/token_protector.hpp"

namespace player::app {
namespace {

using player::testing::readText;
using player::testing::TempDir;

// Event and shell doubles that discard every call, so commands can run without a window or an
// event bus.
struct NullEvents : EventSink {
    void emit(std::string_view, const Json&) override {}
};
struct NullShell : ShellServices {
    void requestRestart() override {}
    void requestExit(int) override {}
};

class ConfigCommandsTest : public ::testing::Test {
protected:
    // The token protector must exist before the store opens, since open receives it by reference;
    // if the store fails to open, the ASSERT ends SetUp and state.config stays unset.
    void SetUp() override {
        state.tokenProtector = platform::makeKeyFileTokenProtector(dir / "token.key");
        auto store = config::ConfigStore::open(dir / "conf", *state.tokenProtector);
        ASSERT_TRUE(store.ok()) << store.message();
        state.config = std::move(store.value());
        registerConfigCommands(table);
    }

    // The reply is captured in an optional; if invoke returns without calling back, the test is
    // marked failed and a "no reply" failure is returned instead of an empty result.
    Result<Json> call(std::string_view name, const Json& args) {
        std::optional<Result<Json>> out;
        table.invoke(name, args, context, [&out](Result<Json> r) { out.emplace(std::move(r)); });
        EXPECT_TRUE(out.has_value()) << name << " is synchronous";
        return out ? std::move(*out) : Result<Json>(fail("no reply"));
    }

    std::filesystem::path file() const { return dir / "conf" / "config.json"; }

    TempDir dir;
    AppState state;
    CommandTable table;
    NullEvents events;
    NullShell shell;
    // context must stay declared after state, events, shell and runtime because it refers to them,
    // and members are built in declaration order.
    Runtime runtime{1, 1};
    CommandContext context{state, events, shell, runtime};
};

TEST_F(ConfigCommandsTest, LoadReturnsTheRecordWithItsKeysInOrder) {
    auto loaded = call("load_config", Json());
    ASSERT_TRUE(loaded.ok()) << loaded.message();
    std::vector<std::string> keys;
    for (const auto& [key, _] : loaded->items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"apiHost", "socketIoHost", "cdnHost", "channelName", "clientVersion",
                                              "authToken", "deviceId", "orientation", "maxCacheBytes",
                                              "maxCacheFiles"}));
    // Beyond the key order, the whole loaded JSON must equal the store's in-memory snapshot.
    EXPECT_EQ(*loaded, config::toJson(state.config->snapshot()));
}

TEST_F(ConfigCommandsTest, SaveReplacesPersistsAndHandsBackThePlainToken) {
    Json record = call("load_config", Json()).value();
    // The upper-case scheme checks that the host is kept exactly as given, and "extra" checks that
    // a key outside the record is dropped on save.
    record["apiHost"] = "HTTPS://cms.example/mapi";
    record["orientation"] = 3;
    record["authToken"] = "tok-1";
    record["extra"] = true;
    auto saved = call("save_config", Json{{"config", record}});
    ASSERT_TRUE(saved.ok()) << saved.message();
    EXPECT_TRUE(saved->is_null());

    Json loaded = call("load_config", Json()).value();
    EXPECT_EQ(loaded["apiHost"], "HTTPS://cms.example/mapi") << "stored as given";
    EXPECT_EQ(loaded["orientation"], 3);
    EXPECT_EQ(loaded["authToken"], "tok-1");
    EXPECT_FALSE(loaded.contains("extra"));
    const Json onDisk = Json::parse(readText(file()));
    EXPECT_EQ(onDisk["orientation"], 3);
    // On disk the token must differ from the plain one because the protector transforms it before
    // writing, while load still hands back the plain value.
    EXPECT_NE(onDisk["authToken"], "tok-1");
}

TEST_F(ConfigCommandsTest, InvalidRecordsChangeNeitherMemoryNorFile) {
    const Json before = call("load_config", Json()).value();
    const std::string fileBefore = readText(file());
    // Both helpers start from the loaded record and alter one key, so each case fails for a single
    // reason.
    auto changed = [&](const char* key, Json value) {
        Json record = before;
        record[key] = std::move(value);
        return Json{{"config", record}};
    };
    auto without = [&](const char* key) {
        Json record = before;
        record.erase(key);
        return Json{{"config", record}};
    };
    struct Case {
        const char* label;
        Json args;
        const char* expected;
    };
    const Case cases[] = {
        {"orientation 0", changed("orientation", 0), "orientation 必须为 1、2、3 或 4"},
        {"ftp socket host", changed("socketIoHost", "ftp://x/"), "socketIoHost 仅允许 http/https"},
        {"unparsable api host", changed("apiHost", "::"), "apiHost 不是有效 URL"},
        {"missing key", without("deviceId"), "missing field `deviceId`"},
        {"wrong type", changed("maxCacheFiles", "500"), "invalid type for `maxCacheFiles`: expected u64"},
        {"null", changed("authToken", nullptr), "invalid type for `authToken`: expected a string"},
    };
    for (const auto& c : cases) {
        auto result = call("save_config", c.args);
        ASSERT_FALSE(result.ok()) << c.label;
        EXPECT_EQ(result.message(), c.expected) << c.label;
        // After every rejected save, both the snapshot and the file's bytes must equal what they
        // were before the loop.
        EXPECT_EQ(config::toJson(state.config->snapshot()), before) << c.label;
        EXPECT_EQ(readText(file()), fileBefore) << c.label;
    }
    auto notAnObject = call("save_config", Json{{"config", "text"}});
    ASSERT_FALSE(notAnObject.ok());
    // A config that is not an object gives an error naming the command, and an argument object
    // with no "config" at all is refused too.
    EXPECT_NE(notAnObject.message().find("save_config"), std::string::npos) << notAnObject.message();
    EXPECT_FALSE(call("save_config", Json::object()).ok()) << "the argument is required";
}

TEST_F(ConfigCommandsTest, FailedWriteKeepsTheNewRecordInMemoryAndTheOldFile) {
    const std::string fileBefore = readText(file());
    // A directory placed at config.json.tmp makes the write fail; the error must name that path,
    // memory must hold the new channel name, and config.json must keep its old bytes.
    std::filesystem::create_directory(dir / "conf" / "config.json.tmp");
    Json record = call("load_config", Json()).value();
    record["channelName"] = "NEW";
    auto saved = call("save_config", Json{{"config", record}});
    ASSERT_FALSE(saved.ok());
    EXPECT_NE(saved.message().find("config.json.tmp"), std::string::npos) << saved.message();
    EXPECT_EQ(call("load_config", Json()).value()["channelName"], "NEW");
    EXPECT_EQ(readText(file()), fileBefore);
}

}  // namespace
}  // namespace player::app
