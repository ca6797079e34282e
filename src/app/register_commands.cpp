/*
 * Fills the command table with every backend command group by calling each group's registrar in a
 * fixed order.
 */
#include "app/command_table.hpp"
#include "app/commands.hpp"

namespace player::app {

void registerBackendCommands(CommandTable& table) {
    registerProcessCommands(table);
    registerConfigCommands(table);
    registerEnvironmentCommands(table);
    registerServiceCommands(table);
    registerCacheCommands(table);
    registerSyncCommands(table);
}

}  // namespace player::app
