/*
 * Carries calls from the page to the command table and events back to the page. install adds the
 * page script and, in the isolated kBridgeWorld, the relay script and a reply-capable handler;
 * each message then reaches handle, which wraps WebKit's reply in a ReplySlot and passes a Reply
 * to dispatchBridgeMessage. The Reply may run on any thread, while answering and releasing the
 * WebKit objects happen on the GTK thread. ShellEvents turns each event into a script run in that
 * same world.
 */
#include "shell/bridge.hpp"

#include <atomic>
#include <memory>

#include "shell/bridge_message.hpp"
#include "shell/glib_handles.hpp"
#include "shell/main_thread.hpp"

namespace player::shell {

namespace {

constexpr const char* kHandlerName = "player";
constexpr const char* kPageScript = "/player/shell/page_bridge.js";
constexpr const char* kRelayScript = "/player/shell/bridge_relay.js";

Result<std::string> resourceText(const char* path) {
    GError* error = nullptr;
    GBytesPtr bytes(g_resources_lookup_data(path, G_RESOURCE_LOOKUP_FLAGS_NONE, &error));
    GErrorPtr owned(error);
    if (!bytes) return fail(std::string(path) + ": " + (owned ? owned->message : "missing"));
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
    return std::string(data, size);
}

// One call's native reply object and the script context it answers in. Both
// are touched on the GTK thread only.
class PendingReply {
public:
    PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
        : reply_(webkit_script_message_reply_ref(reply)), context_(retain(context)) {}
    ~PendingReply() { webkit_script_message_reply_unref(reply_); }
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;

    void answer(const Result<Json>& outcome) {
        if (!outcome) {
            webkit_script_message_reply_return_error_message(reply_, outcome.message().c_str());
            return;
        }
        // A success is sent as a script string holding the JSON text, so the page receives text,
        // not an object.
        const std::string text = dumpJson(outcome.value());
        GObjectPtr<JSCValue> value = adopt(jsc_value_new_string(context_.get(), text.c_str()));
        webkit_script_message_reply_return_value(reply_, value.get());
    }

private:
    WebKitScriptMessageReply* reply_;
    GObjectPtr<JSCContext> context_;
};

// The Reply handed to the command table: callable from any thread, answers
// once, and releases the native objects on the GTK thread.
class ReplySlot {
public:
    explicit ReplySlot(std::unique_ptr<PendingReply> pending) : pending_(pending.release()) {}
    ~ReplySlot() {
        // A slot dropped unanswered still frees its PendingReply, on the GTK thread where WebKit
        // objects may be touched; no reply is sent then.
        if (PendingReply* left = pending_.exchange(nullptr)) postToMain([left] { delete left; });
    }
    ReplySlot(const ReplySlot&) = delete;
    ReplySlot& operator=(const ReplySlot&) = delete;

    void answer(Result<Json> outcome) {
        // exchange lets the first answer win: a later or concurrent call finds null and returns,
        // so each call is answered at most once.
        PendingReply* pending = pending_.exchange(nullptr);
        if (!pending) return;
        auto shared = std::make_shared<Result<Json>>(std::move(outcome));
        runOnMain([pending, shared] {
            std::unique_ptr<PendingReply> owned(pending);
            owned->answer(*shared);
        });
    }

private:
    std::atomic<PendingReply*> pending_;
};

}  // namespace

Bridge::Bridge(const app::CommandTable& table) : table_(table) {}

Bridge::~Bridge() {
    // signal_ stays 0 until install succeeds, so only an installed bridge disconnects.
    if (manager_ && signal_) g_signal_handler_disconnect(manager_.get(), signal_);
}

Status Bridge::install(WebKitUserContentManager* manager) {
    auto page = resourceText(kPageScript);
    if (!page) return page.error();
    auto relay = resourceText(kRelayScript);
    if (!relay) return relay.error();

    const gchar* const allow[] = {kAppPagePattern, nullptr};
    WebKitUserScript* pageScript =
        webkit_user_script_new(page->c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(manager, pageScript);
    webkit_user_script_unref(pageScript);

    // The handler exists in the isolated world only; the relay lives there too.
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(manager, kHandlerName,
                                                                                  kBridgeWorld))
        return fail("cannot register the script message handler");
    WebKitUserScript* relayScript =
        webkit_user_script_new_for_world(relay->c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, allow, nullptr);
    webkit_user_content_manager_add_script(manager, relayScript);
    webkit_user_script_unref(relayScript);

    manager_ = retain(manager);
    // The "::player" detail must match kHandlerName, or no message reaches onMessage.
    signal_ = g_signal_connect(manager, "script-message-with-reply-received::player", G_CALLBACK(onMessage), this);
    return {};
}

gboolean Bridge::onMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer self) {
    static_cast<Bridge*>(self)->handle(value, reply);
    return TRUE;
}

void Bridge::handle(JSCValue* value, WebKitScriptMessageReply* reply) {
    // The slot is made before any check, so every path below answers through it exactly once,
    // errors included.
    auto slot = std::make_shared<ReplySlot>(std::make_unique<PendingReply>(reply, jsc_value_get_context(value)));
    app::Reply answer = [slot](Result<Json> outcome) { slot->answer(std::move(outcome)); };
    if (!jsc_value_is_string(value)) {
        answer(fail(invalidMessageText("expected a JSON text")));
        return;
    }
    if (!context_) {
        answer(fail("the player is still starting"));
        return;
    }
    GCharPtr text(jsc_value_to_string(value));
    // A value that gives no text becomes "", which the parser rejects as an invalid message.
    dispatchBridgeMessage(text ? text.get() : "", table_, *context_, std::move(answer));
}

ShellEvents::ShellEvents() { g_weak_ref_init(&view_, nullptr); }

ShellEvents::~ShellEvents() { g_weak_ref_clear(&view_); }

void ShellEvents::attach(WebKitWebView* view) { g_weak_ref_set(&view_, view); }

// Name "state" with payload {"a":1} gives __playerShellEvent("state", "{\"a\":1}"): the payload is
// dumped twice so the page gets JSON text, and the typeof guard does nothing until that function
// exists.
std::string ShellEvents::eventScript(std::string_view name, const Json& payload) {
    // Both arguments are JSON string literals, which are valid script literals.
    return "typeof globalThis.__playerShellEvent === 'function' && globalThis.__playerShellEvent(" +
           dumpJson(Json(std::string(name))) + ", " + dumpJson(Json(dumpJson(payload))) + ");";
}

void ShellEvents::emit(std::string_view name, const Json& payload) {
    auto script = std::make_shared<std::string>(eventScript(name, payload));
    runOnMain([this, script] {
        // g_weak_ref_get gives a new reference, or null once the view is gone or detached, and the
        // event is then dropped; the task uses this object, so it must still exist when the task
        // runs.
        GObjectPtr<WebKitWebView> view(static_cast<WebKitWebView*>(g_weak_ref_get(&view_)));
        if (!view) return;
        webkit_web_view_evaluate_javascript(view.get(), script->c_str(), static_cast<gssize>(script->size()),
                                            kBridgeWorld, nullptr, nullptr, nullptr, nullptr);
    });
}

}  // namespace player::shell
