// Each module's commands, registered by registerBackendCommands. A module not
// yet in the build registers nothing.
#pragma once

namespace player::app {

class CommandTable;

void registerProcessCommands(CommandTable& table);      // commands_process.cpp
void registerConfigCommands(CommandTable& table);       // commands_config.cpp
void registerEnvironmentCommands(CommandTable& table);  // commands_environment.cpp
void registerServiceCommands(CommandTable& table);      // commands_service.cpp
void registerCacheCommands(CommandTable& table);        // commands_cache.cpp
void registerSyncCommands(CommandTable& table);         // commands_sync.cpp

}  // namespace player::app
