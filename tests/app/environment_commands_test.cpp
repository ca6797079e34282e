/*
 * Tests the environment report in two forms: the get_system_environment command, registered as
 * synchronous, and the --print-environment command-line option, which prints the same keys as
 * JSON. Each test runs inside an XdgSandbox. runCli captures stdout and stderr around
 * runCommandLine, so the exit codes and messages for help and unknown arguments can be checked.
 */
#include <gtest/gtest.h>

#include "../platform/test_support.hpp"
#include "app/app_state.hpp"
#include "app/cli.hpp"
#include "app/command_table.hpp"
#include "app/commands.hpp"
#include "app/shell_services.hpp"
#include "core/runtime.hpp"

namespace player::app {
namespace {

using player::testing::XdgSandbox;

struct NullEvents : EventSink {
    void emit(std::string_view, const Json&) override {}
};
struct NullShell : ShellServices {
    void requestRestart() override {}
    void requestExit(int) override {}
};

// The expected report keys; keysOf collects them in the object's iteration order and the
// comparison is by sequence, so a reordering fails as surely as a missing key.
const std::vector<std::string> kKeys = {
    "osName",           "osVersion",           "osBuild",         "architecture",
    "cpuCount",         "sse3Supported",       "webviewVersion",  "totalMemoryBytes",
    "availableMemoryBytes", "cacheAvailableBytes", "appDataWritable", "appCacheWritable",
};

std::vector<std::string> keysOf(const Json& json) {
    std::vector<std::string> keys;
    for (const auto& [key, _] : json.items()) keys.push_back(key);
    return keys;
}

TEST(EnvironmentCommand, AnswersTheReportSynchronously) {
    XdgSandbox sandbox;
    CommandTable table;
    registerEnvironmentCommands(table);
    ASSERT_TRUE(table.contains("get_system_environment"));
    EXPECT_EQ(table.find("get_system_environment")->exec, Exec::Sync);

    AppState state;
    NullEvents events;
    NullShell shell;
    Runtime runtime{1, 1};
    CommandContext context{state, events, shell, runtime};
    std::optional<Result<Json>> reply;
    table.invoke("get_system_environment", Json(), context, [&](Result<Json> r) { reply.emplace(std::move(r)); });
    ASSERT_TRUE(reply.has_value());
    ASSERT_TRUE(reply->ok()) << reply->message();
    EXPECT_EQ(keysOf(reply->value()), kKeys);
    // Inside the sandbox, the app data folder is expected to be writable.
    EXPECT_EQ(reply->value()["appDataWritable"], true);
}

// Runs the command line with `args` and returns (exit code, stdout, stderr).
struct CliRun {
    std::optional<int> code;
    std::string out;
    std::string err;
};
// Puts a program path first as argv[0] and ends argv with a null pointer, as main would receive
// it; argv points into args, so args must outlive the call.
CliRun runCli(std::vector<std::string> args) {
    args.insert(args.begin(), "/opt/player/desktop-player");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    CliRun run;
    // A code of std::nullopt means the command line did not handle the arguments and the player
    // would go on to start.
    run.code = runCommandLine(static_cast<int>(args.size()), argv.data());
    run.out = ::testing::internal::GetCapturedStdout();
    run.err = ::testing::internal::GetCapturedStderr();
    return run;
}

TEST(CommandLine, PrintEnvironmentWritesTheReportAsJson) {
    XdgSandbox sandbox;
    CliRun run = runCli({"--print-environment"});
    EXPECT_EQ(run.code, 0);
    auto json = parseJson(run.out);
    ASSERT_TRUE(json.ok()) << run.out;
    EXPECT_EQ(keysOf(*json), kKeys);
    EXPECT_EQ(run.err, "");
}

TEST(CommandLine, OtherArguments) {
    EXPECT_EQ(runCli({}).code, std::nullopt) << "no arguments: the player starts";

    CliRun help = runCli({"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("desktop-player [--print-environment | --help]"), std::string::npos) << help.out;

    struct Case {
        std::vector<std::string> args;
        const char* named;
    };
    // A misspelt option, a stray word after a valid option and a plain file name must each give
    // exit code 2, nothing on stdout, and an error naming the offending argument.
    const Case cases[] = {
        {{"--print-enviroment"}, "--print-enviroment"},
        {{"--print-environment", "extra"}, "extra"},
        {{"file.json"}, "file.json"},
    };
    for (const auto& c : cases) {
        CliRun run = runCli(c.args);
        EXPECT_EQ(run.code, 2) << c.named;
        EXPECT_EQ(run.out, "") << c.named;
        EXPECT_NE(run.err.find(std::string("未知参数：") + c.named), std::string::npos) << run.err;
    }
}

}  // namespace
}  // namespace player::app
