// The executable's command line, handled before any window exists.
#pragma once

#include <optional>

namespace player::app {

// Handles the options that need no window:
//   --print-environment  prints the SystemEnvironment JSON, exit code 0
//   --help               prints the usage, exit code 0
// An unknown option prints the usage to the error stream (exit code 2).
// Returns nullopt when there are no arguments: the player starts normally.
std::optional<int> runCommandLine(int argc, char** argv);

}  // namespace player::app
