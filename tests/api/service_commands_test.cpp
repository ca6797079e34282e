/*
 * Tests the service commands that registerServiceCommands puts into a CommandTable, calling each
 * through invoke and waiting on a promise for its reply. The fixture opens a real config store in
 * a temporary folder and points its apiHost at a local TestHttpServer under "/mapi". That server
 * answers every request with whatever JSON the `answer` field holds at that moment. The tests
 * check the registered names and how they run, that bad arguments fail before any request is sent,
 * and how each reply body becomes a command result.
 */
#include <gtest/gtest.h>

#include <future>

#include "api/service_client.hpp"
#include "app/app_state.hpp"
#include "app/command_table.hpp"
#include "app/commands.hpp"
#include "app/shell_services.hpp"
#include "core/runtime.hpp"
#include "test_config.hpp"
#include "test_crypto.hpp"
#include "test_http_server.hpp"

namespace player::app {
namespace {

using namespace api::testing;

struct NullEvents : EventSink {
    void emit(std::string_view, const Json&) override {}
};
struct NullShell : ShellServices {
    void requestRestart() override {}
    void requestExit(int) override {}
};

class ServiceCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Registration must happen before any call or lookup; the first test compares the full set
        // of registered names.
        registerServiceCommands(table);
        auto store = config::ConfigStore::open(dir.path(), protector);
        ASSERT_TRUE(store.ok()) << store.message();
        state.config = std::move(store.value());
        // Sets apiHost only after the store is open, so the commands' requests go to the test
        // server; a failed update ends the test here.
        ASSERT_TRUE(state.config->update([this](config::AppConfig& c) { c.apiHost = server.baseUrl() + "/mapi"; }));
        state.http = std::move(api::ServiceClient::create()).value();
    }

    // Makes the callback-based invoke blocking: the reply callback fills a promise and the future
    // waits for it, whether the command replies inline or from a pool thread. `done` lives on this
    // stack frame, so the wait must not return before the callback has run.
    Result<Json> call(std::string_view name, const Json& args) {
        std::promise<Result<Json>> done;
        auto future = done.get_future();
        table.invoke(name, args, context, [&done](Result<Json> r) { done.set_value(std::move(r)); });
        return future.get();
    }

    // The reply body for every request; tests reassign it between calls, and the server's handler
    // reads it when each request arrives.
    std::string answer = R"({"code":1})";
    TestHttpServer server{[this](const RecordedRequest&) { return respondJson(answer); }};
    TempDir dir;
    MarkingProtector protector;
    CommandTable table;
    AppState state;
    NullEvents events;
    NullShell shell;
    Runtime runtime{1, 2};
    CommandContext context{state, events, shell, runtime};
};

TEST_F(ServiceCommandsTest, EveryServiceCommandRunsOnTheBlockingPool) {
    // The list is in alphabetical order and compared whole, so names() must return exactly these
    // ten names in this order.
    const std::vector<std::string> expected = {"check_bind_state", "get_master_host",        "initialize_device",
                                               "load_playlist",    "load_screen_orientation", "login_by_token",
                                               "probe_services",   "unbind_device",           "update_master_host",
                                               "update_resolution"};
    EXPECT_EQ(table.names(), expected);
    for (const auto& name : expected) EXPECT_EQ(table.find(name)->exec, Exec::Async) << name;
}

// Each case breaks one rule: a fractional or negative width, a missing osModel, a screenWidth of
// 4294967296 (one above the uint32 maximum), a missing deviceId, a null token, a non-string URL,
// or a numeric host.
TEST_F(ServiceCommandsTest, ArgumentsAreCheckedBeforeAnyRequest) {
    const std::pair<const char*, const char*> cases[] = {
        {"update_resolution", R"({"token":"t","width":1920.5,"height":1080})"},
        {"update_resolution", R"({"token":"t","width":-1,"height":1080})"},
        {"initialize_device",
         R"({"request":{"screenWidth":1920,"screenHeight":1080,"osBrand":"L","osVersion":"1"}})"},
        {"initialize_device",
         R"({"request":{"screenWidth":4294967296,"screenHeight":1,"osBrand":"L","osModel":"m","osVersion":"1"}})"},
        {"check_bind_state", R"({"deviceCode":"c"})"},
        {"login_by_token", R"({"token":null})"},
        {"probe_services", R"({"urls":["http://a",1]})"},
        {"update_master_host", R"({"token":"t","host":47000})"},
    };
    for (const auto& [name, args] : cases) EXPECT_FALSE(call(name, Json::parse(args)).ok()) << name << " " << args;
    // No request reached the server, so every argument check runs before any HTTP call.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(ServiceCommandsTest, ResultsHaveTheirJsonShapes) {
    answer = R"({"code":1,"params":{"deviceUniqueId":"D-9"}})";
    auto init = call("initialize_device",
                     Json::parse(R"({"request":{"screenWidth":1920,"screenHeight":1080,"osBrand":"L",)"
                                 R"("osModel":"m","osVersion":"1"}})"));
    ASSERT_TRUE(init.ok()) << init.message();
    // deviceUniqueId is passed through from params, and unbindDisable comes out false although the
    // reply does not contain it.
    EXPECT_EQ(init->dump(), R"({"deviceUniqueId":"D-9","unbindDisable":false})");

    // A reply with code 0 yields a successful null result rather than a failure.
    answer = R"({"code":0,"msg":"未绑定"})";
    auto unbound = call("check_bind_state", Json::parse(R"({"deviceCode":"D-9","deviceId":"x"})"));
    ASSERT_TRUE(unbound.ok()) << unbound.message();
    EXPECT_TRUE(unbound->is_null());

    answer = R"({"code":1,"params":"tok-1"})";
    EXPECT_EQ(*call("check_bind_state", Json::parse(R"({"deviceCode":"D-9","deviceId":"x"})")), "tok-1");

    // The playlist arrives as Base64 of AES-encrypted text; the command decrypts it and returns
    // the parsed JSON.
    answer = Json{{"code", 1}, {"params", encryptPlaylist(R"({"a":[1]})")}}.dump();
    EXPECT_EQ(*call("load_playlist", Json::parse(R"({"token":"t"})")), Json::parse(R"({"a":[1]})"));

    // One reply serves both commands; playDirection 4294967298 is 2^32 + 2, and the test expects
    // 2, that value taken modulo 2^32.
    answer = R"({"code":1,"params":{"playDirection":4294967298,"host":"10.0.0.1:47000"}})";
    EXPECT_EQ(*call("load_screen_orientation", Json::parse(R"({"token":"t"})")), 2);
    EXPECT_EQ(*call("get_master_host", Json::parse(R"({"token":"t"})")), "10.0.0.1:47000");
    EXPECT_TRUE(call("update_resolution", Json::parse(R"({"token":"t","width":1080,"height":1920})"))->is_null());
    EXPECT_TRUE(call("update_master_host", Json::parse(R"({"token":"t","host":"h"})"))->is_null());
    EXPECT_TRUE(call("login_by_token", Json::parse(R"({"token":"tok-1"})"))->is_null());
    // unbind_device accepts null arguments, as a command with no declared arguments.
    EXPECT_TRUE(call("unbind_device", Json())->is_null());

    // With empty params the orientation result is null, but get_master_host fails with its own
    // message text.
    answer = R"({"code":1,"params":{}})";
    EXPECT_TRUE(call("load_screen_orientation", Json::parse(R"({"token":"t"})"))->is_null());
    auto failed = call("get_master_host", Json::parse(R"({"token":"t"})"));
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.message(), "联屏接口未返回主机地址");

    auto probes = call("probe_services", Json::parse(R"({"urls":[]})"));
    EXPECT_EQ(*probes, Json::array());
    // The test server answers with HTTP 200 whatever the JSON code, so the first probe reports
    // "HTTP 200"; the unparsable URL keeps its text and is marked unreachable.
    probes = call("probe_services", Json{{"urls", {server.baseUrl(), "bad url"}}});
    ASSERT_EQ(probes->size(), 2u);
    EXPECT_EQ((*probes)[0]["detail"], "HTTP 200");
    EXPECT_EQ((*probes)[1]["url"], "bad url");
    EXPECT_EQ((*probes)[1]["reachable"], false);
}

}  // namespace
}  // namespace player::app
