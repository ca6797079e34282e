/*
 * Tests how CommandTable checks arguments and dispatches calls, using four commands registered in
 * SetUp. Each command declares its arguments by name and ArgType, and Object arguments declare
 * nested members. Calls go through invoke and are made blocking with a promise. The tests check
 * that bad or missing arguments fail with a message naming the command and the argument before the
 * handler runs. They also check the full uint32 range, dotted paths for nested members, rejection
 * of unknown names and non-object arguments, null accepted for a command without arguments, and
 * async failure text returned unchanged.
 */
#include "app/command_table.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "app/app_state.hpp"
#include "app/shell_services.hpp"
#include "core/runtime.hpp"

namespace player::app {
namespace {

struct NullEvents : EventSink {
    void emit(std::string_view, const Json&) override {}
};
struct NullShell : ShellServices {
    void requestRestart() override {}
    void requestExit(int) override {}
};

class CommandTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The handler counts its calls so a test can prove it never ran, and returns the width so
        // the accepted value can be read back.
        table.add({"update_resolution",
                   {{"token", ArgType::String, {}}, {"width", ArgType::UInt32, {}}, {"height", ArgType::UInt32, {}}},
                   Exec::Sync,
                   [this](CommandContext&, const Json& args) -> Result<Json> {
                       ++calls;
                       return Json(args.at("width").get<std::uint32_t>());
                   }});
        // The optional argument accepts an absent value or null but rejects a number, as the last
        // cache_media case shows; "bad" makes the handler fail.
        table.add({"cache_media",
                   {{"sourceUrl", ArgType::String, {}}, {"expectedSha256", ArgType::OptionalString, {}}},
                   Exec::Async,
                   [](CommandContext&, const Json& args) -> Result<Json> {
                       if (args.at("sourceUrl") == "bad") return fail("下载失败：boom");
                       return Json("ok");
                   }});
        // The Object argument carries its own member specs, which the table checks inside
        // "request".
        table.add({"initialize_device",
                   {{"request", ArgType::Object,
                     {{"screenWidth", ArgType::UInt32, {}}, {"osBrand", ArgType::String, {}}}}},
                   Exec::Sync,
                   [](CommandContext&, const Json&) -> Result<Json> { return Json(nullptr); }});
        // Declares no arguments; it is used to show that null arguments are accepted.
        table.add({"exit_app", {}, Exec::Sync, [](CommandContext&, const Json&) -> Result<Json> { return Json(); }});
    }

    Result<Json> call(std::string_view name, const Json& args) {
        std::promise<Result<Json>> done;
        auto future = done.get_future();
        table.invoke(name, args, context, [&done](Result<Json> r) { done.set_value(std::move(r)); });
        return future.get();
    }

    CommandTable table;
    // Incremented by the handler and read only after call has returned.
    std::atomic<int> calls{0};
    AppState state;
    NullEvents events;
    NullShell shell;
    Runtime runtime{1, 1};
    CommandContext context{state, events, shell, runtime};
};

TEST_F(CommandTableTest, RejectsBadArgumentsBeforeTheHandlerRuns) {
    struct Case {
        const char* label;
        Json args;
        const char* argName;
    };
    const Case cases[] = {
        {"fraction", Json::parse(R"({"token":"t","width":1920.5,"height":1080})"), "width"},
        {"negative", Json::parse(R"({"token":"t","width":-1,"height":1080})"), "width"},
        {"too large", Json::parse(R"({"token":"t","width":4294967296,"height":1080})"), "width"},
        {"string for number", Json::parse(R"({"token":"t","width":"1920","height":1080})"), "width"},
        {"null", Json::parse(R"({"token":null,"width":1920,"height":1080})"), "token"},
        {"missing", Json::parse(R"({"token":"t","width":1920})"), "height"},
    };
    for (const auto& c : cases) {
        auto r = call("update_resolution", c.args);
        ASSERT_FALSE(r.ok()) << c.label;
        // Every rejection message must name both the command and the offending argument.
        EXPECT_NE(r.message().find("update_resolution"), std::string::npos) << c.label << ": " << r.message();
        EXPECT_NE(r.message().find(c.argName), std::string::npos) << c.label << ": " << r.message();
    }
    EXPECT_EQ(calls.load(), 0);
}

TEST_F(CommandTableTest, AcceptsTheFullUnsignedRange) {
    // Checks both ends of the uint32 range: 4294967295 (2^32 - 1) for width and 0 for height.
    auto r = call("update_resolution", Json::parse(R"({"token":"t","width":4294967295,"height":0})"));
    ASSERT_TRUE(r.ok()) << r.message();
    EXPECT_EQ(r.value(), 4294967295u);
}

TEST_F(CommandTableTest, ChecksNestedObjectMembersByPath) {
    auto r = call("initialize_device", Json::parse(R"({"request":{"screenWidth":1.5,"osBrand":"x"}})"));
    ASSERT_FALSE(r.ok());
    // A nested failure is reported by its dotted path "request.screenWidth".
    EXPECT_NE(r.message().find("request.screenWidth"), std::string::npos) << r.message();
    EXPECT_TRUE(call("initialize_device", Json::parse(R"({"request":{"screenWidth":1,"osBrand":"x"}})")).ok());
}

TEST_F(CommandTableTest, UnknownNamesAndNonObjectArgumentsAreRejected) {
    auto unknown = call("no_such_command", Json::object());
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.message(), unknownCommandText("no_such_command"));
    // An array is rejected as arguments, while exit_app, which declares no arguments, accepts a
    // null Json.
    EXPECT_FALSE(call("update_resolution", Json::array()).ok());
    EXPECT_TRUE(call("exit_app", Json()).ok());
}

TEST_F(CommandTableTest, AsyncCommandsReplyWithTheirTextUnchanged) {
    auto absent = call("cache_media", Json::parse(R"({"sourceUrl":"x"})"));
    ASSERT_TRUE(absent.ok());
    // A null optional argument is accepted, and the handler's failure text comes back without any
    // prefix added by the table.
    auto failed = call("cache_media", Json::parse(R"({"sourceUrl":"bad","expectedSha256":null})"));
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.message(), "下载失败：boom");
    EXPECT_FALSE(call("cache_media", Json::parse(R"({"sourceUrl":"x","expectedSha256":5})")).ok());
}

}  // namespace
}  // namespace player::app
