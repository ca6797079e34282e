/*
 * Registers commands by name and dispatches calls to them. invoke looks up the name, checks the
 * arguments against the command's ArgSpec schema through checkArgs and checkMembers, and turns
 * null arguments into an empty object. It then runs the command by its Exec kind: inline for Sync,
 * through the deferred handler for Deferred, or on runtime.runBlocking for Async. A std::exception
 * thrown by a handler becomes a failure reply, so the caller still gets one reply.
 */
#include "app/command_table.hpp"

#include <exception>

#include "core/runtime.hpp"

namespace player::app {

std::string unknownCommandText(std::string_view name) {
    return "command " + std::string(name) + " not found";
}

std::string invalidArgsText(std::string_view command, std::string_view arg, std::string_view reason) {
    return "invalid args `" + std::string(arg) + "` for command `" + std::string(command) + "`: " +
           std::string(reason);
}

namespace {

// Names the JSON kind for failure texts, e.g. 3.5 gives "floating point `3.5`"; signed and
// unsigned integers read alike.
std::string describe(const Json& v) {
    if (v.is_null()) return "null";
    if (v.is_boolean()) return "boolean `" + v.dump() + "`";
    if (v.is_number_float()) return "floating point `" + v.dump() + "`";
    if (v.is_number_unsigned()) return "integer `" + v.dump() + "`";
    if (v.is_number_integer()) return "integer `" + v.dump() + "`";
    if (v.is_string()) return "string " + dumpJson(v);
    if (v.is_array()) return "sequence";
    return "map";
}

const char* expected(ArgType t) {
    switch (t) {
        case ArgType::String: return "a string";
        case ArgType::Bool: return "a boolean";
        case ArgType::UInt32: return "u32";
        case ArgType::Int32: return "i32";
        case ArgType::UInt64: return "u64";
        case ArgType::Int64: return "i64";
        case ArgType::Object: return "an object";
        case ArgType::StringArray: return "a sequence of strings";
        case ArgType::OptionalString: return "a string or null";
        case ArgType::ObjectArray: return "a sequence of objects";
    }
    // Reached only by an ArgType value outside the listed cases.
    return "a value";
}

bool fits(ArgType t, const Json& v) {
    switch (t) {
        case ArgType::String: return v.is_string();
        case ArgType::Bool: return v.is_boolean();
        case ArgType::UInt32: {
            // Takes whatever asU64 accepts and caps it at 32 bits, e.g. 4294967296 is rejected.
            auto u = asU64(v);
            return u && *u <= 0xffffffffULL;
        }
        case ArgType::Int32: {
            auto i = asI64(v);
            return i && *i >= INT32_MIN && *i <= INT32_MAX;
        }
        case ArgType::UInt64: return asU64(v).has_value();
        case ArgType::Int64: return asI64(v).has_value();
        case ArgType::Object: return v.is_object();
        case ArgType::StringArray:
            if (!v.is_array()) return false;
            // An empty array passes, here and for ObjectArray.
            for (const auto& e : v)
                if (!e.is_string()) return false;
            return true;
        case ArgType::OptionalString: return v.is_null() || v.is_string();
        case ArgType::ObjectArray:
            if (!v.is_array()) return false;
            for (const auto& e : v)
                if (!e.is_object()) return false;
            return true;
    }
    return false;
}

// Checks the members of `object` against `specs`; `path` prefixes nested names.
Status checkMembers(std::string_view command, const std::vector<ArgSpec>& specs, const Json& object,
                    const std::string& path) {
    // Only the listed keys are checked; extra members of `object` are neither checked nor
    // rejected.
    for (const ArgSpec& spec : specs) {
        // Nested names read like "items[2].id", built from the object path and the array index.
        const std::string name = path.empty() ? spec.name : path + "." + spec.name;
        auto it = object.find(spec.name);
        if (it == object.end()) {
            // Only OptionalString may be absent; a missing key of any other type fails at once.
            if (spec.type == ArgType::OptionalString) continue;
            return fail(invalidArgsText(command, name, "missing required key " + spec.name));
        }
        if (!fits(spec.type, *it))
            return fail(invalidArgsText(command, name,
                                        "invalid type: " + describe(*it) + ", expected " + expected(spec.type)));
        // An Object spec with no `fields` accepts any object unchecked.
        if (spec.type == ArgType::Object && !spec.fields.empty()) {
            Status nested = checkMembers(command, spec.fields, *it, name);
            if (!nested) return nested;
        }
        if (spec.type == ArgType::ObjectArray && !spec.fields.empty()) {
            for (std::size_t i = 0; i < it->size(); ++i) {
                Status nested = checkMembers(command, spec.fields, (*it)[i], name + "[" + std::to_string(i) + "]");
                if (!nested) return nested;
            }
        }
    }
    return {};
}

}  // namespace

void CommandTable::add(Command command) {
    std::string key = command.name;
    // The key is copied before `command` is moved; a later command with the same name overwrites
    // the earlier one.
    commands_.insert_or_assign(std::move(key), std::move(command));
}

// The transparent std::less<> lets a string_view look up the map without building a string.
bool CommandTable::contains(std::string_view name) const { return commands_.find(name) != commands_.end(); }

const Command* CommandTable::find(std::string_view name) const {
    auto it = commands_.find(name);
    return it == commands_.end() ? nullptr : &it->second;
}

// Names come out in sorted order, since the map keeps them sorted.
std::vector<std::string> CommandTable::names() const {
    std::vector<std::string> out;
    for (const auto& [name, _] : commands_) out.push_back(name);
    return out;
}

Status CommandTable::checkArgs(const Command& command, const Json& args) const {
    // Null arguments pass only for a command that declares none; any other command needs an
    // object.
    if (args.is_null() && command.args.empty()) return {};
    if (!args.is_object())
        return fail(invalidArgsText(command.name, "args", "invalid type: " + describe(args) + ", expected an object"));
    return checkMembers(command.name, command.args, args, "");
}

namespace {

// Only std::exception is caught; anything else thrown propagates to the caller.
Result<Json> runGuarded(const Command& command, CommandContext& context, const Json& args) {
    try {
        return command.handler(context, args);
    } catch (const std::exception& e) {
        return fail(command.name + " 内部错误：" + e.what());
    }
}

}  // namespace

void CommandTable::invoke(std::string_view name, const Json& args, CommandContext& context, Reply reply) const {
    const Command* command = find(name);
    if (!command) {
        reply(fail(unknownCommandText(name)));
        return;
    }
    if (Status ok = checkArgs(*command, args); !ok) {
        reply(ok.error());
        return;
    }
    // Handlers always receive an object, never null.
    const Json normalized = args.is_null() ? Json::object() : args;
    if (command->exec == Exec::Sync) {
        reply(runGuarded(*command, context, normalized));
        return;
    }
    if (command->exec == Exec::Deferred) {
        try {
            // By the DeferredHandler rule, a handler that throws has not replied yet, so the catch
            // sends the only reply.
            command->deferred(context, normalized, reply);
        } catch (const std::exception& e) {
            reply(fail(command->name + " 内部错误：" + e.what()));
        }
        return;
    }
    // Async: invoke returns before the reply. The task keeps a pointer into the table and a
    // reference to `context`, so both must outlive it; the arguments are copied and `reply` is
    // moved in.
    context.runtime.runBlocking([command, &context, normalized, reply = std::move(reply)] {
        reply(runGuarded(*command, context, normalized));
    });
}

}  // namespace player::app
