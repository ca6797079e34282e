// The script bridge between the page and the command table, and the sink that
// delivers backend events to the page.
#pragma once

#include <webkit2/webkit2.h>

#include <mutex>
#include <string>
#include <string_view>

#include "app/command_table.hpp"
#include "core/events.hpp"
#include "shell/glib_handles.hpp"

namespace player::shell {

// Name of the isolated script world that alone sees the native handler.
inline constexpr const char* kBridgeWorld = "player-bridge";
// Pages the bridge scripts are injected into.
inline constexpr const char* kAppPagePattern = "app://player/*";

// Installs the bridge's scripts and its reply-capable message handler in a
// user content manager. Calls run through `table`; they are answered with an
// error until `setContext` provides the backend's state.
class Bridge {
public:
    explicit Bridge(const app::CommandTable& table);
    ~Bridge();
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    Status install(WebKitUserContentManager* manager);
    void setContext(app::CommandContext* context) { context_ = context; }

private:
    static gboolean onMessage(WebKitUserContentManager* manager, JSCValue* value, WebKitScriptMessageReply* reply,
                              gpointer self);
    void handle(JSCValue* value, WebKitScriptMessageReply* reply);

    const app::CommandTable& table_;
    app::CommandContext* context_ = nullptr;
    GObjectPtr<WebKitUserContentManager> manager_;
    gulong signal_ = 0;
};

// Delivers events to the page's listeners. `emit` may be called from any
// thread; delivery happens on the GTK thread. Events sent while no page is
// attached, or before the page's bridge is ready, are dropped.
class ShellEvents : public EventSink {
public:
    ShellEvents();
    ~ShellEvents() override;
    ShellEvents(const ShellEvents&) = delete;
    ShellEvents& operator=(const ShellEvents&) = delete;

    void attach(WebKitWebView* view);  // GTK thread; nullptr detaches
    void emit(std::string_view name, const Json& payload) override;

    // The script that hands one event to the relay (exposed for tests).
    static std::string eventScript(std::string_view name, const Json& payload);

private:
    GWeakRef view_;
};

}  // namespace player::shell
