// Hooks for the system tests, active only when PLAYER_TEST_SCRIPT names a
// script file. Unset, the player has none of them. Set, the script runs in
// the player's own page (main world, top frame) with exactly the page's
// rights, the web view's console goes to stdout, and two commands exist:
// `test_emit` {name, payload} sends an event from a runtime thread, and
// `test_fail` {message} fails with the given text.
#pragma once

#include <webkit2/webkit2.h>

#include <optional>
#include <string>

#include "core/result.hpp"

namespace player::app { class CommandTable; }

namespace player::shell {

inline constexpr const char* kTestScriptVariable = "PLAYER_TEST_SCRIPT";

// The test script's source, nullopt when the variable is unset, or an error
// when it names a file that cannot be read.
Result<std::optional<std::string>> testScriptFromEnvironment();

void installTestScript(WebKitUserContentManager* manager, const std::string& source);
void registerTestCommands(app::CommandTable& table);

}  // namespace player::shell
