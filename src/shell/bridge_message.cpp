/*
 * Turns one page message into a command name and arguments and runs it through the command table,
 * answering an unreadable message with an error instead.
 */
#include "shell/bridge_message.hpp"

namespace player::shell {

std::string invalidMessageText(std::string_view reason) {
    return "invalid bridge message: " + std::string(reason);
}

Result<BridgeCall> parseBridgeMessage(std::string_view text) {
    auto parsed = parseJson(text);
    if (!parsed) return fail(invalidMessageText(parsed.message()));
    const Json& message = parsed.value();
    if (!message.is_object()) return fail(invalidMessageText("expected an object"));
    auto name = message.find("name");
    if (name == message.end()) return fail(invalidMessageText("missing key `name`"));
    // An empty name is refused like a missing one; {"name":"play"} without args yields null args.
    if (!name->is_string() || name->get_ref<const std::string&>().empty())
        return fail(invalidMessageText("`name` must be a non-empty string"));
    BridgeCall call{name->get<std::string>(), Json()};
    if (auto args = message.find("args"); args != message.end()) call.args = *args;
    return call;
}

void dispatchBridgeMessage(std::string_view text, const app::CommandTable& table, app::CommandContext& context,
                           app::Reply reply) {
    auto call = parseBridgeMessage(text);
    if (!call) {
        // The parse error already holds the bridge's text, so it goes to the reply unchanged and
        // the table never runs.
        reply(call.error());
        return;
    }
    table.invoke(call->name, call->args, context, std::move(reply));
}

}  // namespace player::shell
