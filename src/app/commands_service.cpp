/*
 * Registers the commands that reach the remote service, plus the one that probes service URLs.
 * Each handler reads its arguments from the JSON by the keys named in its entry's argument specs.
 * It then calls one api function with the HTTP client and configuration held in the app state, and
 * turns the outcome into the reply. A failure passes through as the command's error. A success
 * becomes JSON null, the value itself, or null when the api returns an empty optional. Every
 * handler except probe_services dereferences `state.http` and `state.config`, so it relies on
 * createAppState having filled both.
 */
#include "api/device_binding.hpp"
#include "api/playlist.hpp"
#include "api/screen_calls.hpp"
#include "api/service_client.hpp"
#include "api/service_probe.hpp"
#include "app/app_state.hpp"
#include "app/command_table.hpp"
#include "app/commands.hpp"
#include "config/config_store.hpp"

namespace player::app {

namespace {

// Shared by every command whose only extra argument is the string `token`; the empty braces are
// the nested field list, which only Object arguments such as `request` fill.
const ArgSpec kToken{"token", ArgType::String, {}};

// Reads a String argument by key; the entry's spec declares the key and type this conversion
// expects.
std::string text(const Json& args, const char* key) { return args.at(key).get<std::string>(); }
// Reads a UInt32 argument by key, as `width` and `height` are declared in update_resolution.
std::uint32_t u32(const Json& args, const char* key) { return args.at(key).get<std::uint32_t>(); }

// Maps a plain Status to a reply: its error unchanged, or JSON null on success, so the page always
// receives a value.
Result<Json> nullOr(Status status) {
    if (!status) return status.error();
    return Json(nullptr);
}

}  // namespace

// The service calls block on the network, so every one runs on the runtime's
// blocking pool.
void registerServiceCommands(CommandTable& table) {
    table.add({"initialize_device",
               {{"request",
                 ArgType::Object,
                 {{"screenWidth", ArgType::UInt32, {}},
                  {"screenHeight", ArgType::UInt32, {}},
                  {"osBrand", ArgType::String, {}},
                  {"osModel", ArgType::String, {}},
                  {"osVersion", ArgType::String, {}}}}},
               Exec::Async,
               [](CommandContext& ctx, const Json& args) -> Result<Json> {
                   // The nested object is parsed before any network call, so a malformed request
                   // fails without touching the service.
                   auto request = api::initDeviceRequestFromJson(args.at("request"));
                   if (!request) return request.error();
                   auto result = api::initializeDevice(*ctx.state.http, *ctx.state.config, *request);
                   if (!result) return result.error();
                   // The device result is turned into JSON by api::toJson, not by this handler.
                   return api::toJson(*result);
               }});
    table.add({"check_bind_state",
               {{"deviceCode", ArgType::String, {}}, {"deviceId", ArgType::String, {}}},
               Exec::Async,
               [](CommandContext& ctx, const Json& args) -> Result<Json> {
                   // The result carries an optional token inside: the outer layer holds the call's
                   // failure, the inner one whether a token came back.
                   auto token = api::checkBindState(*ctx.state.http, *ctx.state.config, text(args, "deviceCode"),
                                                    text(args, "deviceId"));
                   if (!token) return token.error();
                   // Both layers are unwrapped: an empty optional becomes JSON null, so the page
                   // gets either the token string or null.
                   return *token ? Json(**token) : Json(nullptr);
               }});
    table.add({"login_by_token", {kToken}, Exec::Async, [](CommandContext& ctx, const Json& args) -> Result<Json> {
                   return nullOr(api::loginByToken(*ctx.state.http, *ctx.state.config, text(args, "token")));
               }});
    table.add({"unbind_device", {}, Exec::Async, [](CommandContext& ctx, const Json&) -> Result<Json> {
                   return nullOr(api::unbindDevice(*ctx.state.http, *ctx.state.config));
               }});
    table.add({"load_playlist", {kToken}, Exec::Async, [](CommandContext& ctx, const Json& args) -> Result<Json> {
                   // The playlist result is returned as it comes, value and error alike, with no
                   // reshaping here.
                   return api::loadPlaylist(*ctx.state.http, *ctx.state.config, text(args, "token"));
               }});
    table.add({"load_screen_orientation", {kToken}, Exec::Async,
               [](CommandContext& ctx, const Json& args) -> Result<Json> {
                   auto direction =
                       api::loadScreenOrientation(*ctx.state.http, *ctx.state.config, text(args, "token"));
                   if (!direction) return direction.error();
                   // Same unwrapping as check_bind_state: the direction value, or null when the
                   // service gave none.
                   return *direction ? Json(**direction) : Json(nullptr);
               }});
    table.add({"update_resolution",
               {kToken, {"width", ArgType::UInt32, {}}, {"height", ArgType::UInt32, {}}},
               Exec::Async,
               [](CommandContext& ctx, const Json& args) -> Result<Json> {
                   // All three arguments are forwarded unchanged; the reply is null on success.
                   return nullOr(api::updateResolution(*ctx.state.http, *ctx.state.config, text(args, "token"),
                                                       u32(args, "width"), u32(args, "height")));
               }});
    table.add({"update_master_host",
               {kToken, {"host", ArgType::String, {}}},
               Exec::Async,
               [](CommandContext& ctx, const Json& args) -> Result<Json> {
                   return nullOr(api::updateMasterHost(*ctx.state.http, *ctx.state.config, text(args, "token"),
                                                       text(args, "host")));
               }});
    table.add({"get_master_host", {kToken}, Exec::Async, [](CommandContext& ctx, const Json& args) -> Result<Json> {
                   auto host = api::getMasterHost(*ctx.state.http, *ctx.state.config, text(args, "token"));
                   if (!host) return host.error();
                   // Unlike the orientation, the host is not optional, so a success always yields
                   // a value; it is moved out of the result rather than copied.
                   return Json(std::move(host).value());
               }});
    table.add({"probe_services",
               {{"urls", ArgType::StringArray, {}}},
               Exec::Async,
               [](CommandContext&, const Json& args) -> Result<Json> {
                   // Takes no context: probeServices gets only the URL list, and each probe
                   // becomes one array element in the order returned; an empty list yields an
                   // empty array.
                   Json out = Json::array();
                   for (const auto& probe : api::probeServices(args.at("urls").get<std::vector<std::string>>()))
                       out.push_back(api::toJson(probe));
                   return out;
               }});
}

}  // namespace player::app
