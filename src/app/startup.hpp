// Creation of AppState in its fixed order. Each failing step ends start-up
// with its own text.
#pragma once

#include <memory>

#include "app/app_state.hpp"
#include "core/events.hpp"
#include "core/result.hpp"
#include "platform/platform.hpp"

namespace player { class Runtime; }

namespace player::app {

// Steps (after the shell's own): configuration, HTTP client, media cache,
// loopback media server, idle sync controller. Errors carry the step's
// prefix, e.g. "打开配置失败：{cause}".
Result<std::unique_ptr<AppState>> createAppState(const platform::Folders& folders, Runtime& runtime,
                                                 EventSink& events);

// The shell's state registry: it keeps the first AppState registered for the
// life of the process; a later registration is dropped.
class AppStateRegistry {
public:
    // False (and `state` dropped) when one is registered already.
    bool adopt(std::unique_ptr<AppState> state);
    AppState* get() const { return state_.get(); }

private:
    std::unique_ptr<AppState> state_;
};

}  // namespace player::app
