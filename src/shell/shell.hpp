// The window shell: the runtime check at process entry, the main window with
// its web view, the setup hook that builds the backend, and the event loop.
#pragma once

#include <webkit2/webkit2.h>

#include <optional>
#include <string_view>

namespace player::shell {

// Runs the player; returns the process exit code (or does not return after
// exit_app and restart_app, which end the process themselves).
int runPlayer(int argc, char** argv);

// PLAYER_HW_ACCEL: "never", "ondemand" or "always"; nullopt for anything else.
std::optional<WebKitHardwareAccelerationPolicy> parseAccelerationPolicy(std::string_view text);

}  // namespace player::shell
