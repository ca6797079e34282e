// The commands the page may call: names, argument schemas, where each runs.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/events.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace player { class Runtime; }

namespace player::app {

struct AppState;
class ShellServices;

enum class ArgType {
    String,
    Bool,
    UInt32,         // 0..4294967295, no fractions
    Int32,
    UInt64,
    Int64,
    Object,         // any object (its own reader checks the fields), or `fields` below
    StringArray,    // array of strings
    OptionalString, // string, null or absent
    ObjectArray,    // array of objects, each checked against `fields`
};

struct ArgSpec {
    std::string name;
    ArgType type;
    std::vector<ArgSpec> fields;  // for Object: checked member by member when not empty
};

enum class Exec {
    Sync,   // completes on the thread that receives the call (the UI thread)
    Async,  // runs as a task on the runtime's blocking pool
    Deferred,  // starts on the receiving thread; `deferred` replies later (e.g. when a dialog closes)
};

// What a handler may use besides its arguments.
struct CommandContext {
    AppState& state;
    EventSink& events;
    ShellServices& shell;
    Runtime& runtime;
};

// A handler receives arguments that already passed the schema.
using Handler = std::function<Result<Json>(CommandContext&, const Json& args)>;
// Receives the outcome of one call, exactly once, on any thread.
using Reply = std::function<void(Result<Json>)>;
// Starts a Deferred command; calls `reply` exactly once, now or later. One
// that throws must not have called `reply`.
using DeferredHandler = std::function<void(CommandContext&, const Json& args, Reply reply)>;

struct Command {
    std::string name;
    std::vector<ArgSpec> args;
    Exec exec = Exec::Sync;
    Handler handler;
    DeferredHandler deferred = {};  // for Exec::Deferred, in place of `handler`
};

class CommandTable {
public:
    // Registers a command; a second one of the same name replaces the first.
    void add(Command command);
    bool contains(std::string_view name) const;
    const Command* find(std::string_view name) const;
    std::vector<std::string> names() const;

    // Checks `args` against the command's schema; the failure text names the
    // command and the argument.
    Status checkArgs(const Command& command, const Json& args) const;

    // Runs one call: unknown names and bad arguments are rejected before any
    // handler runs. Sync commands reply before this returns; Async ones reply
    // later from the blocking pool.
    void invoke(std::string_view name, const Json& args, CommandContext& context, Reply reply) const;

private:
    std::map<std::string, Command, std::less<>> commands_;
};

// The bridge's own rejection texts.
std::string unknownCommandText(std::string_view name);
std::string invalidArgsText(std::string_view command, std::string_view arg, std::string_view reason);

// Every command of the backend; modules absent from the build add nothing.
void registerBackendCommands(CommandTable& table);

}  // namespace player::app
