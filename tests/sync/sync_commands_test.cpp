// The sync commands as the page calls them: argument widths checked by the
// command table, results and failure texts from the controller.
#include <gtest/gtest.h>

#include <future>

#include "app/app_state.hpp"
#include "app/command_table.hpp"
#include "app/commands.hpp"
#include "app/module_headers.hpp"
#include "app/shell_services.hpp"
#include "core/runtime.hpp"
#include "sync_test_support.hpp"

namespace player::app {
namespace {

// Fills the context's shell slot with calls that do nothing.
struct NoShell : ShellServices {
    void requestRestart() override {}
    void requestExit(int) override {}
};

class SyncCommandsTest : public ::testing::Test {
protected:
    // Registers only the sync commands, and gives the state a controller on the wall clock that
    // sends events to the captured sink.
    SyncCommandsTest() {
        registerSyncCommands(table);
        state.sync = std::make_unique<sync::SyncController>(runtime.io(), events, systemClock());
    }
    // Runs before any member is destroyed, so the controller stops while the table, context and
    // events are all still alive.
    ~SyncCommandsTest() override { state.sync.reset(); }

    // Blocks until the table delivers the result through its callback. The callback refers to done
    // on this frame, so the wait must not be skipped.
    Result<Json> call(std::string_view name, const Json& args = nullptr) {
        std::promise<Result<Json>> done;
        auto future = done.get_future();
        table.invoke(name, args, context, [&](Result<Json> r) { done.set_value(std::move(r)); });
        return future.get();
    }

    Runtime runtime{2, 1};
    sync::test::CapturedEvents events;
    NoShell shell;
    AppState state;
    // Refers to state, events, shell and runtime, so it is declared after all of them.
    CommandContext context{state, events, shell, runtime};
    CommandTable table;
};

TEST_F(SyncCommandsTest, AllRunOnTheCallingThread) {
    for (const char* name : {"start_sync_master", "schedule_sync_play", "get_sync_status", "stop_sync",
                             "start_sync_slave", "mark_sync_resource_ready"}) {
        const Command* c = table.find(name);
        ASSERT_NE(c, nullptr) << name;
        EXPECT_EQ(c->exec, Exec::Sync) << name;
    }
}

// Each case breaks one argument's width or type. The count is negative, fractional, null or
// missing; programIndex is one above the 32-bit maximum; startAt is fractional or one above the
// 64-bit maximum; the duration is text; the endpoint is null or a number.
TEST_F(SyncCommandsTest, ArgumentsOfTheWrongWidthOrTypeAreRefusedBeforeTheControllerSeesThem) {
    const std::pair<const char*, const char*> cases[] = {
        {"start_sync_master", R"({"expectedSlaves":-1})"},
        {"start_sync_master", R"({"expectedSlaves":1.5})"},
        {"start_sync_master", R"({"expectedSlaves":null})"},
        {"start_sync_master", R"({})"},
        {"schedule_sync_play", R"({"programIndex":2147483648,"startAt":1,"durationMs":1})"},
        {"schedule_sync_play", R"({"programIndex":0,"startAt":1.5,"durationMs":1})"},
        {"schedule_sync_play", R"({"programIndex":0,"startAt":1,"durationMs":"1"})"},
        {"schedule_sync_play", R"({"programIndex":0,"startAt":9223372036854775808,"durationMs":1})"},
        {"start_sync_slave", R"({"endpoint":null})"},
        {"start_sync_slave", R"({"endpoint":9000})"},
    };
    for (const auto& [name, args] : cases) {
        auto r = call(name, Json::parse(args));
        ASSERT_FALSE(r.ok()) << name << " " << args;
        EXPECT_NE(r.message().find("invalid args"), std::string::npos) << r.message();
    }
    // The final status shows that none of the refused calls started a session.
    EXPECT_EQ(call("get_sync_status").value()["role"], "none");
}

TEST_F(SyncCommandsTest, MasterSessionThroughTheCommands) {
    auto refused = call("schedule_sync_play", Json::parse(R"({"programIndex":0,"startAt":1,"durationMs":1})"));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.message(), "只有联屏主机可以创建播放计划");

    auto endpoint = call("start_sync_master", Json::parse(R"({"expectedSlaves":0})"));
    ASSERT_TRUE(endpoint.ok()) << endpoint.message();
    ASSERT_TRUE(endpoint->is_string());
    auto status = call("get_sync_status").value();
    EXPECT_EQ(status["role"], "master");
    EXPECT_EQ(status["endpoint"], *endpoint);

    const std::int64_t past = systemClock().nowMs() - 10;
    // A negative programIndex and duration pass the checks and reach the event unchanged. The past
    // startAt makes the event fire at once as sequence 1.
    auto scheduled = call("schedule_sync_play",
                          Json{{"programIndex", -1}, {"startAt", past}, {"durationMs", -5}});
    ASSERT_TRUE(scheduled.ok()) << scheduled.message();
    EXPECT_TRUE(scheduled->is_null());
    auto plays = events.waitFor("sync-play", 1);
    ASSERT_EQ(plays.size(), 1u);
    EXPECT_EQ(dumpJson(plays[0].payload),
              R"({"sequence":1,"programIndex":-1,"startAt":)" + std::to_string(past) + R"(,"durationMs":-5})");

    EXPECT_TRUE(call("stop_sync").value().is_null());
    EXPECT_EQ(call("get_sync_status").value()["role"], "none");
}

TEST_F(SyncCommandsTest, SlaveSessionThroughTheCommands) {
    // A colon-less endpoint passes the type check and is then refused by the controller with its
    // format text.
    auto bad = call("start_sync_slave", Json{{"endpoint", "1.2.3.4"}});
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.message(), "联屏主机地址格式应为 IP:端口");
    sync::test::FakeMaster master;
    auto started = call("start_sync_slave", Json{{"endpoint", master.endpoint()}});
    ASSERT_TRUE(started.ok());
    EXPECT_TRUE(started->is_null());
    EXPECT_TRUE(master.accept().has_value());
    EXPECT_TRUE(call("mark_sync_resource_ready").value().is_null());
    EXPECT_EQ(call("get_sync_status").value()["role"], "slave");
}

}  // namespace
}  // namespace player::app
