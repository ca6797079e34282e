#include "app/command_table.hpp"
#include "app/commands.hpp"

namespace player::app {

void registerEnvironmentCommands(CommandTable& /*table*/) {}

}  // namespace player::app
