#include "app/command_table.hpp"
#include "app/commands.hpp"

namespace player::app {

void registerCacheCommands(CommandTable& /*table*/) {}

}  // namespace player::app
