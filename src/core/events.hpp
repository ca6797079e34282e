// Events from the backend to the page ("sync-play", "sync-status").
#pragma once

#include <string_view>

#include "core/json.hpp"

namespace player {

// Delivers a named event with a JSON payload to every listener in the page.
// May be called from any thread.
class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void emit(std::string_view name, const Json& payload) = 0;
};

}  // namespace player
