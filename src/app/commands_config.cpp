// load_config and save_config: the page's view of the configuration record.
#include "app/app_state.hpp"
#include "app/command_table.hpp"
#include "app/commands.hpp"
#include "config/config_store.hpp"

namespace player::app {

namespace {

Result<Json> loadConfig(CommandContext& context, const Json&) {
    return config::toJson(context.state.config->snapshot());
}

// Reads the record by the file's rules, validates it, replaces the stored
// one and writes the file. An invalid record changes nothing; a failed
// write keeps the new record in memory.
Result<Json> saveConfig(CommandContext& context, const Json& args) {
    auto config = config::fromJson(args.at("config"));
    if (!config) return config.error();
    if (Status saved = context.state.config->replace(*config); !saved) return saved.error();
    return Json(nullptr);
}

}  // namespace

void registerConfigCommands(CommandTable& table) {
    table.add({"load_config", {}, Exec::Sync, loadConfig});
    table.add({"save_config", {{"config", ArgType::Object, {}}}, Exec::Sync, saveConfig});
}

}  // namespace player::app
