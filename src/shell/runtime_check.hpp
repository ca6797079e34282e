// The check of the installed WebKitGTK runtime at process entry.
#pragma once

#include <optional>
#include <string>

namespace player::shell {

// The runtime's version text ("2.50.6"). PLAYER_TEST_WEBKIT_VERSION replaces
// it, so tests can see the refusal without installing an old runtime.
std::string installedRuntimeVersion();

// The problem that stops the player on this machine, or nullopt.
std::optional<std::string> runtimeProblem();

// Shows the modal error box with the problem and the advice (GTK must be
// initialised); returns when the user dismisses it.
void showRuntimeBox(const std::string& problem);

}  // namespace player::shell
