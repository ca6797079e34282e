// Messages from the page's script bridge: one JSON text per call,
// {"name": "<command>", "args": {...}} (other keys, such as the page's call
// id, are ignored). Pure, so bad input can be checked without a web view.
#pragma once

#include <string>
#include <string_view>

#include "app/command_table.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace player::shell {

struct BridgeCall {
    std::string name;
    Json args;  // null when the page passed none
};

// The bridge's own text for a message it cannot read.
std::string invalidMessageText(std::string_view reason);

// Reads one message text. Not JSON, not an object, or no string `name` is an
// error with the bridge's text.
Result<BridgeCall> parseBridgeMessage(std::string_view text);

// Reads one message and runs its command through `table`; `reply` receives
// exactly one outcome (a bad message is answered at once, and its command
// never runs).
void dispatchBridgeMessage(std::string_view text, const app::CommandTable& table, app::CommandContext& context,
                           app::Reply reply);

}  // namespace player::shell
