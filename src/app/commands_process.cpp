#include "app/command_table.hpp"
#include "app/commands.hpp"
#include "app/shell_services.hpp"

namespace player::app {

void registerProcessCommands(CommandTable& table) {
    // Both only ask the shell to end its loop; the reply may not reach the
    // page before the process ends.
    table.add({"restart_app", {}, Exec::Sync, [](CommandContext& context, const Json&) -> Result<Json> {
                   context.shell.requestRestart();
                   return Json();
               }});
    table.add({"exit_app", {}, Exec::Sync, [](CommandContext& context, const Json&) -> Result<Json> {
                   context.shell.requestExit(0);
                   return Json();
               }});
}

}  // namespace player::app
