// The window services and the process commands as the page calls them, over
// a fake shell.
#include "shell/window_commands.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "app/app_state.hpp"
#include "app/command_table.hpp"
#include "app/commands.hpp"
#include "app/shell_services.hpp"
#include "core/runtime.hpp"

namespace player::shell {
namespace {

struct NullEvents : EventSink {
    void emit(std::string_view, const Json&) override {}
};

// Records what each window service receives. fullscreen starts true, so turning it off is visible.
// openFileDialog keeps the completion callback instead of calling it, so a test decides when the
// dialog closes.
struct FakeShell : app::ShellServices {
    void requestRestart() override { ++restarts; }
    void requestExit(int code) override { exitCode = code; }
    Status setFullscreen(bool on) override {
        fullscreen = on;
        return {};
    }
    Status setDecorations(bool on) override {
        decorations = on;
        return {};
    }
    // Reads back the stored flag, so is_fullscreen reports what set_fullscreen last wrote.
    Result<bool> isFullscreen() const override { return fullscreen; }
    void openFileDialog(const app::FileDialogRequest& request, app::FileDialogDone done) override {
        lastRequest = request;
        pendingDialog = std::move(done);
    }

    int restarts = 0;
    std::optional<int> exitCode;
    bool fullscreen = true;
    bool decorations = false;
    app::FileDialogRequest lastRequest;
    app::FileDialogDone pendingDialog;
};

class WindowCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The window commands and the process commands share one table, as the page would see
        // them.
        registerWindowCommands(table);
        app::registerProcessCommands(table);
    }

    // The outcome when the call replied before returning, else nullopt.
    std::optional<Result<Json>> call(std::string_view name, const Json& args) {
        std::optional<Result<Json>> outcome;
        // The callback writes to a local, so an answer must not arrive after call returns. A
        // dialog left pending by call is replaced by the next invoke before anyone answers it.
        table.invoke(name, args, context, [&outcome](Result<Json> r) { outcome.emplace(std::move(r)); });
        return outcome;
    }

    app::CommandTable table;
    app::AppState state;
    NullEvents events;
    FakeShell shell;
    Runtime runtime{1, 1};
    app::CommandContext context{state, events, shell, runtime};
};

TEST_F(WindowCommandsTest, FullScreenAndDecorationsReachTheWindow) {
    // Arguments form an object keyed by name; on success the answer is null and the flag reaches
    // the shell.
    auto off = call("set_fullscreen", {{"fullscreen", false}});
    ASSERT_TRUE(off && off->ok());
    EXPECT_TRUE(off->value().is_null());
    EXPECT_FALSE(shell.fullscreen);
    auto asked = call("is_fullscreen", Json());
    ASSERT_TRUE(asked && asked->ok());
    EXPECT_EQ(asked->value(), Json(false));

    ASSERT_TRUE(call("set_decorations", {{"decorations", true}})->ok());
    EXPECT_TRUE(shell.decorations);

    // The string "false", the number 0, a missing key and null arguments are all refused by the
    // Bool check before reaching the shell.
    for (const Json& bad : {Json{{"fullscreen", "false"}}, Json{{"fullscreen", 0}}, Json::object(), Json()}) {
        auto rejected = call("set_fullscreen", bad);
        ASSERT_TRUE(rejected);
        EXPECT_FALSE(rejected->ok()) << bad.dump();
    }
    EXPECT_FALSE(shell.fullscreen);
}

TEST_F(WindowCommandsTest, FileDialogRepliesWhenTheDialogCloses) {
    const Json args = Json::parse(R"({"title":"选择视频","multiple":true,
        "filters":[{"name":"视频文件","extensions":["mp4","m4v","mov"]}]})");
    // The command keeps its answer until the dialog closes, so call returns nullopt. The title,
    // multiple flag and filters are copied member by member into the request.
    EXPECT_FALSE(call("open_file_dialog", args)) << "no answer while the dialog is open";
    EXPECT_EQ(shell.lastRequest.title, "选择视频");
    EXPECT_TRUE(shell.lastRequest.multiple);
    ASSERT_EQ(shell.lastRequest.filters.size(), 1u);
    EXPECT_EQ(shell.lastRequest.filters[0].name, "视频文件");
    EXPECT_EQ(shell.lastRequest.filters[0].extensions, (std::vector<std::string>{"mp4", "m4v", "mov"}));

    std::optional<Result<Json>> outcome;
    table.invoke("open_file_dialog", args, context, [&outcome](Result<Json> r) { outcome.emplace(std::move(r)); });
    // Answering with two paths yields a JSON array with the same paths in the same order,
    // non-ASCII names included.
    shell.pendingDialog(app::FileDialogResult(std::vector<std::string>{"/srv/a.mp4", "/srv/视频 b.MOV"}));
    ASSERT_TRUE(outcome && outcome->ok());
    EXPECT_EQ(outcome->value(), Json::parse(R"(["/srv/a.mp4","/srv/视频 b.MOV"])"));

    outcome.reset();
    table.invoke("open_file_dialog", args, context, [&outcome](Result<Json> r) { outcome.emplace(std::move(r)); });
    // An empty result means the dialog was cancelled and answers null rather than an empty array.
    shell.pendingDialog(app::FileDialogResult{});
    ASSERT_TRUE(outcome && outcome->ok());
    EXPECT_TRUE(outcome->value().is_null()) << "cancelled";
}

// Each error names the offending member in backticks by its path, such as filters[1].name. A valid
// first filter next to a bad second one shows that elements are checked one by one.
TEST_F(WindowCommandsTest, FileDialogArgumentsAreCheckedMemberByMember) {
    struct Case {
        const char* args;
        const char* names;
    };
    const Case cases[] = {
        {R"({"title":"t","multiple":true,"filters":{}})", "filters"},
        {R"({"title":"t","multiple":true,"filters":["mp4"]})", "filters"},
        {R"({"title":"t","multiple":true,"filters":[{"name":"v"}]})", "filters[0].extensions"},
        {R"({"title":"t","multiple":true,"filters":[{"name":"v","extensions":["mp4"]},{"name":1,"extensions":[]}]})",
         "filters[1].name"},
        {R"({"title":"t","multiple":true,"filters":[{"name":"v","extensions":["mp4",4]}]})", "filters[0].extensions"},
        {R"({"title":"t","multiple":"yes","filters":[]})", "multiple"},
        {R"({"multiple":true,"filters":[]})", "title"},
    };
    for (const Case& c : cases) {
        auto outcome = call("open_file_dialog", Json::parse(c.args));
        ASSERT_TRUE(outcome) << c.args;
        ASSERT_FALSE(outcome->ok()) << c.args;
        EXPECT_NE(outcome->message().find(std::string("`") + c.names + "`"), std::string::npos)
            << c.args << " -> " << outcome->message();
    }
    // None of the refused calls reached openFileDialog, since no callback was stored.
    EXPECT_FALSE(shell.pendingDialog) << "no dialog opened for bad arguments";
}

TEST_F(WindowCommandsTest, WithoutAWindowTheServicesFailInsteadOfHanging) {
    // Overrides only the two required requests, so fullscreen and dialog services keep the base
    // behaviour; the test expects that behaviour to answer with an error at once.
    struct Headless : app::ShellServices {
        void requestRestart() override {}
        void requestExit(int) override {}
    } headless;
    app::CommandContext bare{state, events, headless, runtime};
    for (const auto& [name, args] : {std::pair<const char*, Json>{"is_fullscreen", Json()},
                                     {"set_fullscreen", {{"fullscreen", true}}},
                                     {"open_file_dialog", Json::parse(R"({"title":"t","multiple":false,"filters":[]})")}}) {
        std::optional<Result<Json>> outcome;
        table.invoke(name, args, bare, [&outcome](Result<Json> r) { outcome.emplace(std::move(r)); });
        // An answer must be present here, showing a failure reported during invoke rather than a
        // reply left pending.
        ASSERT_TRUE(outcome) << name;
        EXPECT_FALSE(outcome->ok()) << name;
    }
}

TEST_F(WindowCommandsTest, ProcessCommandsAskTheShell) {
    // exit_app requests exit code 0; restart_app requests one restart; null and an empty object
    // are both accepted as arguments.
    ASSERT_TRUE(call("exit_app", Json())->ok());
    EXPECT_EQ(shell.exitCode, 0);
    ASSERT_TRUE(call("restart_app", Json::object())->ok());
    EXPECT_EQ(shell.restarts, 1);
}

}  // namespace
}  // namespace player::shell
