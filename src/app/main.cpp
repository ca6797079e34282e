// Process entry: the command-line options that need no window, then the
// player itself.
#include "app/cli.hpp"
#include "shell/shell.hpp"

int main(int argc, char** argv) {
    if (auto handled = player::app::runCommandLine(argc, argv)) return *handled;
    return player::shell::runPlayer(argc, argv);
}
