#include "app/command_table.hpp"
#include "app/commands.hpp"

namespace player::app {

void registerServiceCommands(CommandTable& /*table*/) {}

}  // namespace player::app
