/*
 * Tests dispatchBridgeMessage, which parses a page message as JSON, requires an object with a
 * non-empty string `name`, and passes that name and `args` to the command table, answering through
 * a callback. The fixture registers two commands that count their runs. send() waits on a promise
 * for the answer and checks that the callback fired exactly once. Unreadable or misshapen messages
 * fail with the "invalid bridge message: " prefix without running anything. Unknown names and bad
 * arguments fail with the table's own texts.
 */
#include "shell/bridge_message.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "app/app_state.hpp"
#include "app/shell_services.hpp"
#include "core/runtime.hpp"

namespace player::shell {
namespace {

// Drops every event, so a command context can be built without a page.
struct NullEvents : EventSink {
    void emit(std::string_view, const Json&) override {}
};
// Overrides only the two required requests, as no-ops; every other service keeps the base class
// behaviour.
struct NullShell : app::ShellServices {
    void requestRestart() override {}
    void requestExit(int) override {}
};

class BridgeMessageTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Declares one Bool argument and echoes it back, so a test can see the exact value that
        // reached the handler.
        table.add({"set_fullscreen", {{"fullscreen", app::ArgType::Bool, {}}}, app::Exec::Sync,
                   [this](app::CommandContext&, const Json& args) -> Result<Json> {
                       ++runs;
                       return Json(args.at("fullscreen"));
                   }});
        table.add({"exit_app", {}, app::Exec::Sync, [this](app::CommandContext&, const Json&) -> Result<Json> {
                       ++runs;
                       return Json();
                   }});
    }

    // future.get() blocks until the callback delivers an answer, on whichever thread it runs. If
    // no answer ever comes, the test hangs instead of failing.
    Result<Json> send(std::string_view text) {
        std::promise<Result<Json>> done;
        auto future = done.get_future();
        int replies = 0;
        dispatchBridgeMessage(text, table, context, [&](Result<Json> outcome) {
            ++replies;
            // A second answer would make set_value throw, so the reply count guards against a
            // double reply.
            done.set_value(std::move(outcome));
        });
        auto outcome = future.get();
        EXPECT_EQ(replies, 1) << text;
        return outcome;
    }

    app::CommandTable table;
    // Atomic, so the count stays sound if a handler runs on one of the runtime's threads.
    std::atomic<int> runs{0};
    app::AppState state;
    NullEvents events;
    NullShell shell;
    Runtime runtime{1, 1};
    // Holds references to the members above, so it must be declared after them to be built from
    // initialised objects.
    app::CommandContext context{state, events, shell, runtime};
};

TEST_F(BridgeMessageTest, RejectsMessagesItCannotReadWithoutRunningAnything) {
    struct Case {
        const char* text;
        const char* reason;
    };
    const Case cases[] = {
        {"", "invalid bridge message: "},
        {"{\"name\":", "invalid bridge message: "},
        {"[\"exit_app\"]", "expected an object"},
        {"\"exit_app\"", "expected an object"},
        {"42", "expected an object"},
        {"null", "expected an object"},
        {"{}", "missing key `name`"},
        {"{\"args\":{}}", "missing key `name`"},
        {"{\"name\":42}", "`name` must be a non-empty string"},
        {"{\"name\":null}", "`name` must be a non-empty string"},
        {"{\"name\":\"\"}", "`name` must be a non-empty string"},
        {"{\"name\":[\"exit_app\"]}", "`name` must be a non-empty string"},
    };
    for (const Case& c : cases) {
        auto outcome = send(c.text);
        ASSERT_FALSE(outcome.ok()) << c.text;
        EXPECT_NE(outcome.message().find(c.reason), std::string::npos) << c.text << " -> " << outcome.message();
        // rfind with position 0 only matches at the start, so this checks that the text begins
        // with the prefix.
        EXPECT_EQ(outcome.message().rfind("invalid bridge message: ", 0), 0u) << outcome.message();
    }
    // None of the rejected messages reached a handler.
    EXPECT_EQ(runs.load(), 0);
}

TEST_F(BridgeMessageTest, UnknownNamesAndBadArgumentsGetTheTableTexts) {
    // An extra `id` and null `args` are accepted at the message level; the failure comes from the
    // name lookup.
    auto unknown = send(R"({"id":1,"name":"no_such_command","args":null})");
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.message(), app::unknownCommandText("no_such_command"));

    // A wrong type, a missing key, missing `args`, a string and an array all fail in the table,
    // with texts naming the command.
    for (const char* text : {R"({"name":"set_fullscreen","args":{"fullscreen":"yes"}})",
                             R"({"name":"set_fullscreen","args":{"fullscreen":1}})",
                             R"({"name":"set_fullscreen","args":{}})", R"({"name":"set_fullscreen"})",
                             R"({"name":"set_fullscreen","args":"fullscreen"})",
                             R"({"name":"set_fullscreen","args":[true]})"}) {
        auto outcome = send(text);
        ASSERT_FALSE(outcome.ok()) << text;
        EXPECT_NE(outcome.message().find("set_fullscreen"), std::string::npos) << outcome.message();
    }
    EXPECT_EQ(runs.load(), 0);
}

TEST_F(BridgeMessageTest, ValidCallsRunWithTheirArgumentsAndIgnoreOtherKeys) {
    // The unknown keys "id" and "extra" are ignored, and the handler's echo of true comes back as
    // the value.
    auto on = send(R"({"id":7,"name":"set_fullscreen","args":{"fullscreen":true},"extra":"x"})");
    ASSERT_TRUE(on.ok()) << on.message();
    EXPECT_EQ(on.value(), Json(true));
    auto exit = send(R"({"id":8,"name":"exit_app","args":null})");
    ASSERT_TRUE(exit.ok()) << exit.message();
    EXPECT_TRUE(exit.value().is_null());
    EXPECT_EQ(runs.load(), 2);
}

}  // namespace
}  // namespace player::shell
