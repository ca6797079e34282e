// get_system_environment: the machine facts for the compatibility check.
#include "app/command_table.hpp"
#include "app/commands.hpp"
#include "environment/system_environment.hpp"

namespace player::app {

namespace {

// Gathers afresh on every call; the folders are resolved as at start-up.
Result<Json> getSystemEnvironment(CommandContext&, const Json&) {
    auto environment = environment::gatherSystemEnvironment();
    if (!environment) return environment.error();
    return environment::toJson(*environment);
}

}  // namespace

void registerEnvironmentCommands(CommandTable& table) {
    table.add({"get_system_environment", {}, Exec::Sync, getSystemEnvironment});
}

}  // namespace player::app
