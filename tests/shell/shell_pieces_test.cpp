// Small pieces of the shell: event scripts, dialog patterns, the
// acceleration setting and the state registry.
#include <gtest/gtest.h>

#include <jsc/jsc.h>

#include "app/app_state.hpp"
#include "app/startup.hpp"
#include "shell/bridge.hpp"
#include "shell/file_dialog.hpp"
#include "shell/glib_handles.hpp"
#include "shell/shell.hpp"

namespace player::shell {
namespace {

// Runs an event script in a fresh script context whose relay records what it
// receives, and returns "name|payload text".
std::string deliver(std::string_view name, const Json& payload) {
    // A fresh context per call keeps `seen` from an earlier delivery out of the result.
    GObjectPtr<JSCContext> context = adopt(jsc_context_new());
    // Defines the relay the event script calls; it records the name and payload joined by '|'.
    GObjectPtr<JSCValue> setup = adopt(jsc_context_evaluate(context.get(),
        "globalThis.__playerShellEvent = (n, p) => { globalThis.seen = n + '|' + p; };", -1));
    const std::string script = ShellEvents::eventScript(name, payload);
    GObjectPtr<JSCValue> run = adopt(jsc_context_evaluate(context.get(), script.c_str(), -1));
    // An exception thrown by the script comes back as text, so the expectation shows the cause.
    if (JSCException* error = jsc_context_get_exception(context.get()))
        return std::string("exception: ") + jsc_exception_get_message(error);
    // String() turns an unset `seen` into "undefined", which no expected value matches.
    GObjectPtr<JSCValue> seen = adopt(jsc_context_evaluate(context.get(), "String(globalThis.seen)", -1));
    GCharPtr text(jsc_value_to_string(seen.get()));
    return text.get();
}

TEST(ShellEvents, ScriptsCarryAnyNameAndPayloadIntact) {
    // The payload mixes escaped quotes, a backslash, "</script>", U+2028/U+2029 and
    // 9007199254740993 (2^53+1), which a JavaScript number cannot hold. Since the relay must
    // receive exactly dumpJson's text, the script has to carry the payload as an intact string.
    const Json payload = Json::parse(
        R"({"text":"同步\"播放\"\\ </script> \u2028\u2029 end","n":1.5,"list":[null,true],"big":9007199254740993})");
    EXPECT_EQ(deliver("sync-play", payload), "sync-play|" + dumpJson(payload));
    // Quotes and a backslash in the event name must be escaped in the script, yet arrive
    // unchanged.
    EXPECT_EQ(deliver("a'b\"c\\d", Json::object()), "a'b\"c\\d|{}");
}

TEST(ShellEvents, ScriptDoesNothingBeforeTheRelayExists) {
    GObjectPtr<JSCContext> context = adopt(jsc_context_new());
    const std::string script = ShellEvents::eventScript("sync-status", Json::object());
    // No relay is defined in this context, so the script has to check for it instead of calling it
    // and throwing.
    GObjectPtr<JSCValue> run = adopt(jsc_context_evaluate(context.get(), script.c_str(), -1));
    EXPECT_EQ(jsc_context_get_exception(context.get()), nullptr);
}

TEST(FileDialog, ExtensionPatternsIgnoreCaseAndEscapePatternSyntax) {
    // Each letter becomes a bracket pair of both cases, so "mp4" also matches "MP4"; the digit
    // stays literal.
    EXPECT_EQ(extensionPattern("mp4"), "*.[mM][pP]4");
    EXPECT_EQ(extensionPattern("MOV"), "*.[mM][oO][vV]");
    EXPECT_EQ(extensionPattern("tar.gz"), "*.[tT][aA][rR].[gG][zZ]");
    EXPECT_EQ(extensionPattern("*"), "*.[*]");
    EXPECT_EQ(extensionPattern("a?[b]\\"), "*.[aA][?][[][bB][]][\\]");
}

TEST(Shell, AccelerationSettingNamesThreePolicies) {
    // Only these exact lowercase names are accepted, plus "on-demand" as a second spelling;
    // "Always" and the empty string give nullopt.
    EXPECT_EQ(parseAccelerationPolicy("never"), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    EXPECT_EQ(parseAccelerationPolicy("always"), WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
    EXPECT_EQ(parseAccelerationPolicy("ondemand"), WEBKIT_HARDWARE_ACCELERATION_POLICY_ON_DEMAND);
    EXPECT_EQ(parseAccelerationPolicy("on-demand"), WEBKIT_HARDWARE_ACCELERATION_POLICY_ON_DEMAND);
    EXPECT_EQ(parseAccelerationPolicy("Always"), std::nullopt);
    EXPECT_EQ(parseAccelerationPolicy(""), std::nullopt);
}

// adopt takes ownership only while the registry is empty and reports whether it kept the state. A
// later state is refused, and get() keeps returning the first pointer and its data.
TEST(AppStateRegistry, KeepsTheFirstStateRegistered) {
    app::AppStateRegistry registry;
    auto first = std::make_unique<app::AppState>();
    first->baseUrl = "http://127.0.0.1:1";
    app::AppState* kept = first.get();
    EXPECT_TRUE(registry.adopt(std::move(first)));
    auto second = std::make_unique<app::AppState>();
    second->baseUrl = "http://127.0.0.1:2";
    EXPECT_FALSE(registry.adopt(std::move(second)));
    EXPECT_EQ(registry.get(), kept);
    EXPECT_EQ(registry.get()->baseUrl, "http://127.0.0.1:1");
    EXPECT_FALSE(registry.adopt(nullptr));
}

}  // namespace
}  // namespace player::shell
