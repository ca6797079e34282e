#include "app/command_table.hpp"
#include "app/commands.hpp"

namespace player::app {

void registerSyncCommands(CommandTable& /*table*/) {}

}  // namespace player::app
