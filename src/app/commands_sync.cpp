/*
 * Registers the commands that drive the sync controller held in the app state. They start a master
 * or a slave, schedule a synchronized play, mark resources ready, read the status and stop. Each
 * handler forwards its arguments to one SyncController method. A failing Status becomes the
 * command's error and a success becomes JSON null; start_sync_master returns the endpoint and
 * get_sync_status returns the status instead.
 */
#include "app/app_state.hpp"
#include "app/command_table.hpp"
#include "app/commands.hpp"
#include "sync/sync_controller.hpp"

namespace player::app {

// The sync commands only change the controller's state and hand network work
// to its background tasks, so each completes at once on the calling thread.
void registerSyncCommands(CommandTable& table) {
    table.add({"start_sync_master",
               {{"expectedSlaves", ArgType::UInt64, {}}},
               Exec::Sync,
               [](CommandContext& ctx, const Json& args) -> Result<Json> {
                   // `expectedSlaves` is read as UInt64, matching its spec, and the endpoint
                   // string the controller returns is moved into the reply.
                   auto endpoint = ctx.state.sync->startSyncMaster(args.at("expectedSlaves").get<std::uint64_t>());
                   if (!endpoint) return endpoint.error();
                   return Json(std::move(endpoint.value()));
               }});
    table.add({"schedule_sync_play",
               {{"programIndex", ArgType::Int32, {}}, {"startAt", ArgType::Int64, {}}, {"durationMs", ArgType::Int64, {}}},
               Exec::Sync,
               [](CommandContext& ctx, const Json& args) -> Result<Json> {
                   // The program index is read as Int32, while both time values go through asI64
                   // and are passed as 64-bit integers in the order index, start, duration.
                   Status s = ctx.state.sync->scheduleSyncPlay(args.at("programIndex").get<std::int32_t>(),
                                                               *asI64(args.at("startAt")),
                                                               *asI64(args.at("durationMs")));
                   if (!s) return s.error();
                   return Json(nullptr);
               }});
    table.add({"get_sync_status", {}, Exec::Sync, [](CommandContext& ctx, const Json&) -> Result<Json> {
                   // The status is taken and serialized in one expression, so the reply reflects
                   // the controller at that moment.
                   return ctx.state.sync->snapshotStatus().toJson();
               }});
    table.add({"stop_sync", {}, Exec::Sync, [](CommandContext& ctx, const Json&) -> Result<Json> {
                   // resetSync returns nothing here, so stop_sync always answers null.
                   ctx.state.sync->resetSync();
                   return Json(nullptr);
               }});
    table.add({"start_sync_slave",
               {{"endpoint", ArgType::String, {}}},
               Exec::Sync,
               [](CommandContext& ctx, const Json& args) -> Result<Json> {
                   // The endpoint string is passed unchanged; any failure from the controller
                   // becomes the command's error.
                   Status s = ctx.state.sync->startSyncSlave(args.at("endpoint").get<std::string>());
                   if (!s) return s.error();
                   return Json(nullptr);
               }});
    table.add({"mark_sync_resource_ready", {}, Exec::Sync, [](CommandContext& ctx, const Json&) -> Result<Json> {
                   // Takes no arguments; only the controller's Status decides the reply.
                   Status s = ctx.state.sync->markSyncResourceReady();
                   if (!s) return s.error();
                   return Json(nullptr);
               }});
}

}  // namespace player::app
