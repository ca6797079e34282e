// The main window's services as commands of the page: set_fullscreen,
// set_decorations, is_fullscreen and open_file_dialog. Each goes through the
// context's ShellServices on the GTK thread.
#pragma once

namespace player::app { class CommandTable; }

namespace player::shell {

void registerWindowCommands(app::CommandTable& table);

}  // namespace player::shell
