/*
 * Builds the player's single undecorated GTK window around a WebKit view and keeps it showing the
 * player's own page. The constructor connects static signal handlers with `this` as user data. The
 * destructor removes any pending reload timer and disconnects those handlers before destroying the
 * window. Full screen is either requested from the window manager or emulated by covering the
 * monitor; `emulated_` records which, and `fullscreen_` holds the state reported back. When the
 * web process ends other than through the API, the app page is reloaded after a delay.
 */
#include "shell/main_window.hpp"

#include <string>

#include "shell/app_scheme.hpp"
#include "shell/glib_handles.hpp"
#include "shell/texts.hpp"
#include "shell/window_manager.hpp"

namespace player::shell {

namespace {

constexpr guint kReloadDelayMs = 1000;

// Picks the monitor to cover: the window's own once it has a GdkWindow, else the primary monitor,
// else monitor 0. Before the window is realised the first step finds nothing, which is why open()
// covers the monitor again after showing it. With no monitor at all, the 800x600 rectangle at the
// origin comes back.
GdkRectangle monitorGeometry(GtkWindow* window) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    GdkMonitor* monitor = nullptr;
    if (GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(window)))
        monitor = gdk_display_get_monitor_at_window(display, gdkWindow);
    if (!monitor) monitor = gdk_display_get_primary_monitor(display);
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    GdkRectangle area{0, 0, MainWindow::kWindowedWidth, MainWindow::kWindowedHeight};
    if (monitor) gdk_monitor_get_geometry(monitor, &area);
    return area;
}

}  // namespace

bool mainFrameMayShow(const std::string& uri) { return isAppOrigin(uri); }

MainWindow::MainWindow(WebKitWebContext* context, WebKitUserContentManager* content, const WindowOptions& options,
                       std::function<void()> onClosed)
    : onClosed_(std::move(onClosed)) {
    GObjectPtr<WebKitSettings> settings = adopt(webkit_settings_new());
    webkit_settings_set_hardware_acceleration_policy(settings.get(), options.acceleration);
    webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
    webkit_settings_set_media_playback_requires_user_gesture(settings.get(), FALSE);
    webkit_settings_set_enable_fullscreen(settings.get(), TRUE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings.get(), options.consoleToStdout);

    // Unmuted autoplay; the page still falls back to muted play where it must.
    GObjectPtr<WebKitWebsitePolicies> policies =
        adopt(webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr));

    // The view comes out of g_object_new as a floating widget; adding it to the window below makes
    // the window its owner, so the destructor destroys only the window.
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                         content, "settings", settings.get(), "website-policies", policies.get(),
                                         nullptr));

    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_widget_set_name(GTK_WIDGET(window_), kLabel);
    gtk_window_set_title(window_, std::string(kAppTitle).c_str());
    gtk_window_set_default_size(window_, kWindowedWidth, kWindowedHeight);
    gtk_window_set_resizable(window_, TRUE);
    gtk_window_set_decorated(window_, FALSE);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

    g_signal_connect(view_, "decide-policy", G_CALLBACK(onDecidePolicy), this);
    g_signal_connect(view_, "create", G_CALLBACK(onCreate), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(onProcessTerminated), this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(onWindowState), this);
    g_signal_connect(window_, "delete-event", G_CALLBACK(onDelete), this);
}

// The timer goes first because its callback dereferences this object; disconnecting by data before
// the destroy keeps signals raised during destruction from reaching this object.
MainWindow::~MainWindow() {
    if (reloadTimer_) g_source_remove(reloadTimer_);
    g_signal_handlers_disconnect_by_data(view_, this);
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(GTK_WIDGET(window_));
}

Status MainWindow::disableContextMenu() {
    // Returning TRUE tells WebKit the menu was handled, so none is shown; the unary plus turns the
    // captureless lambda into a plain function pointer for G_CALLBACK.
    const gulong id = g_signal_connect(view_, "context-menu", G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*,
                                                                            GdkEvent*, WebKitHitTestResult*,
                                                                            gpointer) -> gboolean { return TRUE; }),
                                       nullptr);
    if (id == 0) return fail("the web view offers no context-menu signal");
    return {};
}

// Full screen is requested before the window is shown, so it appears already full screen; focus
// goes to the view so keys reach the page.
void MainWindow::open(const std::string& uri) {
    webkit_web_view_load_uri(view_, uri.c_str());
    setFullscreen(true);
    gtk_widget_show_all(GTK_WIDGET(window_));
    if (emulated_) coverMonitor();  // again, now that the window knows its monitor
    gtk_window_present(window_);
    gtk_widget_grab_focus(GTK_WIDGET(view_));
}

void MainWindow::coverMonitor() {
    const GdkRectangle area = monitorGeometry(window_);
    gtk_window_move(window_, area.x, area.y);
    gtk_window_resize(window_, area.width, area.height);
}

void MainWindow::leaveCover() { gtk_window_resize(window_, kWindowedWidth, kWindowedHeight); }

// The window manager's support is checked again on every call, and fullscreen_ is set in both
// branches, so isFullscreen reports the request before any confirmation arrives.
void MainWindow::setFullscreen(bool fullscreen) {
    fullscreen_ = fullscreen;
    emulated_ = !windowManagerHandlesFullscreen(GTK_WIDGET(window_));
    if (emulated_) {
        // Without a window manager full screen is ignored: cover the monitor instead.
        if (fullscreen)
            coverMonitor();
        else
            leaveCover();
        return;
    }
    if (fullscreen)
        gtk_window_fullscreen(window_);
    else
        gtk_window_unfullscreen(window_);
}

void MainWindow::setDecorations(bool decorations) { gtk_window_set_decorated(window_, decorations); }

// FALSE leaves the decision to WebKit's default handling; TRUE after ignore stops the load.
// Navigation actions pass here, so an off-origin main-frame load is stopped only when its response
// arrives.
gboolean MainWindow::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer) {
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            webkit_policy_decision_ignore(decision);
            return TRUE;
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
            // Frames inside the page (web page items) may show any site; the
            // main frame shows the player's own page only.
            auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
            if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
            WebKitURIRequest* request = webkit_response_policy_decision_get_request(response);
            const char* uri = webkit_uri_request_get_uri(request);
            // A response without a URI is ignored like a foreign one, so the current page stays.
            if (uri && mainFrameMayShow(uri)) return FALSE;
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
        default:
            return FALSE;
    }
}

GtkWidget* MainWindow::onCreate(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    return nullptr;  // no new windows
}

// In emulated mode the window manager never reports full screen, so fullscreen_ stays as
// setFullscreen left it. Otherwise it follows the reported state, including changes the user
// makes. FALSE lets other handlers see the event.
gboolean MainWindow::onWindowState(GtkWidget*, GdkEventWindowState* event, gpointer self) {
    auto* window = static_cast<MainWindow*>(self);
    if (!window->emulated_ && (event->changed_mask & GDK_WINDOW_STATE_FULLSCREEN))
        window->fullscreen_ = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    return FALSE;
}

// TRUE stops GTK's default handling, which would destroy the window under this object.
gboolean MainWindow::onDelete(GtkWidget*, GdkEvent*, gpointer self) {
    auto* window = static_cast<MainWindow*>(self);
    if (window->onClosed_) window->onClosed_();
    return TRUE;  // the process ends; the window stays until then
}

void MainWindow::onProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
    // A signage screen must not stay blank: load the page again after a crash.
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    auto* window = static_cast<MainWindow*>(self);
    if (window->reloadTimer_) return;
    window->reloadTimer_ = g_timeout_add(kReloadDelayMs, +[](gpointer data) -> gboolean {
        auto* w = static_cast<MainWindow*>(data);
        // Zeroed before the load so the destructor never removes a source that has already
        // finished.
        w->reloadTimer_ = 0;
        webkit_web_view_load_uri(w->view_, kAppPageUri);
        return G_SOURCE_REMOVE;
    }, window);
}

}  // namespace player::shell
