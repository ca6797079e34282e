#include "app/command_table.hpp"
#include "app/commands.hpp"

namespace player::app {

void registerProcessCommands(CommandTable& /*table*/) {}

}  // namespace player::app
