/*
 * Registers four page commands that forward to the shell services in the command context. The
 * three synchronous ones turn a Status or Result into the reply, with JSON null standing for
 * success without a value. open_file_dialog is deferred: it returns at once and replies later from
 * the dialog's completion callback.
 */
#include "shell/window_commands.hpp"

#include "app/command_table.hpp"
#include "app/shell_services.hpp"

namespace player::shell {

namespace {

// A successful Status maps to JSON null, so commands with nothing to return still reply.
Result<Json> nullOr(const Status& status) {
    if (!status) return status.error();
    return Json();
}

// Filters and their extensions are copied in the order they arrived.
app::FileDialogRequest readDialogRequest(const Json& args) {
    app::FileDialogRequest request;
    request.title = args.at("title").get<std::string>();
    request.multiple = args.at("multiple").get<bool>();
    for (const Json& filter : args.at("filters")) {
        app::FileFilter entry;
        entry.name = filter.at("name").get<std::string>();
        for (const Json& extension : filter.at("extensions")) entry.extensions.push_back(extension.get<std::string>());
        request.filters.push_back(std::move(entry));
    }
    return request;
}

}  // namespace

void registerWindowCommands(app::CommandTable& table) {
    using app::ArgType;
    using app::CommandContext;
    using app::Exec;

    table.add({"set_fullscreen", {{"fullscreen", ArgType::Bool, {}}}, Exec::Sync,
               [](CommandContext& context, const Json& args) -> Result<Json> {
                   return nullOr(context.shell.setFullscreen(args.at("fullscreen").get<bool>()));
               }});
    table.add({"set_decorations", {{"decorations", ArgType::Bool, {}}}, Exec::Sync,
               [](CommandContext& context, const Json& args) -> Result<Json> {
                   return nullOr(context.shell.setDecorations(args.at("decorations").get<bool>()));
               }});
    table.add({"is_fullscreen", {}, Exec::Sync, [](CommandContext& context, const Json&) -> Result<Json> {
                   auto fullscreen = context.shell.isFullscreen();
                   if (!fullscreen) return fullscreen.error();
                   return Json(fullscreen.value());
               }});

    app::Command dialog{"open_file_dialog",
                        {{"title", ArgType::String, {}},
                         {"multiple", ArgType::Bool, {}},
                         {"filters", ArgType::ObjectArray,
                          {{"name", ArgType::String, {}}, {"extensions", ArgType::StringArray, {}}}}},
                        Exec::Deferred,
                        {}};
    // The reply is captured by copy so the completion can run after this lambda has returned. It
    // answers with the error, with null when the user cancelled, or with an array of paths, for
    // example ["/a.mp4", "/b.mp4"] when two files are picked.
    dialog.deferred = [](CommandContext& context, const Json& args, app::Reply reply) {
        context.shell.openFileDialog(readDialogRequest(args), [reply](Result<app::FileDialogResult> chosen) {
            if (!chosen) {
                reply(chosen.error());
                return;
            }
            if (!chosen.value()) {
                reply(Json());
                return;
            }
            Json paths = Json::array();
            for (const std::string& path : *chosen.value()) paths.push_back(path);
            reply(std::move(paths));
        });
    };
    table.add(std::move(dialog));
}

}  // namespace player::shell
