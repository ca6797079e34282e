// How the player's process ends: exit_app, a closed window, restart_app.
#pragma once

#include <string>
#include <vector>

namespace player::shell {

// Ends the process with `code` without unwinding: the configuration and the
// cache index are written as changes happen, and background work must not
// outlive the objects it uses on the way out.
[[noreturn]] void endProcess(int code);

// Starts this executable (/proc/self/exe) again with `arguments` in place of
// the current process. The web view's helper processes are ended and reaped
// first (nothing would reap them after the exec), and every inherited
// descriptor is closed on the way (sockets of the media server, the web
// view's channels). Ends the process with 1 when the exec fails.
[[noreturn]] void relaunchSelf(const std::vector<std::string>& arguments);

}  // namespace player::shell
