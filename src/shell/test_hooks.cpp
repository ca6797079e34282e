/*
 * Loads the system-test script named by the environment, injects it into the app page, and adds
 * the two test commands to the command table.
 */
#include "shell/test_hooks.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "app/command_table.hpp"
#include "shell/bridge.hpp"

namespace player::shell {

Result<std::optional<std::string>> testScriptFromEnvironment() {
    const char* path = std::getenv(kTestScriptVariable);
    // An empty value counts as unset.
    if (!path || !*path) return std::optional<std::string>();
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    // The whole file is read in one insertion. A file that cannot be opened gives the error, and
    // so does an empty one, because inserting a stream buffer that yields no characters sets
    // failbit.
    if (!file || !(text << file.rdbuf())) return fail(std::string(kTestScriptVariable) + ": cannot read " + path);
    return std::optional<std::string>(text.str());
}

void installTestScript(WebKitUserContentManager* manager, const std::string& source) {
    // The null-terminated allow list limits injection to URIs matching the app page pattern.
    const gchar* const allow[] = {kAppPagePattern, nullptr};
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, allow, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    // The manager holds its own reference once the script is added, so the local one is dropped.
    webkit_user_script_unref(script);
}

void registerTestCommands(app::CommandTable& table) {
    using app::ArgType;
    table.add({"test_emit", {{"name", ArgType::String, {}}, {"payload", ArgType::Object, {}}}, app::Exec::Async,
               [](app::CommandContext& context, const Json& args) -> Result<Json> {
                   context.events.emit(args.at("name").get<std::string>(), args.at("payload"));
                   return Json();
               }});
    table.add({"test_fail", {{"message", ArgType::String, {}}}, app::Exec::Sync,
               [](app::CommandContext&, const Json& args) -> Result<Json> {
                   return fail(args.at("message").get<std::string>());
               }});
}

}  // namespace player::shell
