// The player's one main window ("main") and its web view.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "core/result.hpp"

namespace player::shell {

struct WindowOptions {
    WebKitHardwareAccelerationPolicy acceleration = WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
    bool consoleToStdout = false;  // test runs only
};

class MainWindow {
public:
    static constexpr const char* kLabel = "main";
    static constexpr int kWindowedWidth = 800;
    static constexpr int kWindowedHeight = 600;

    // Creates the window (hidden, full screen and undecorated) and its view.
    // `onClosed` runs when the user or the system closes the window.
    MainWindow(WebKitWebContext* context, WebKitUserContentManager* content, const WindowOptions& options,
               std::function<void()> onClosed);
    ~MainWindow();
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    GtkWindow* window() const { return window_; }
    WebKitWebView* view() const { return view_; }

    // Turns off the web view's own context menu.
    Status disableContextMenu();
    // Loads the page and shows the window, focused.
    void open(const std::string& uri);

    void setFullscreen(bool fullscreen);
    void setDecorations(bool decorations);
    bool isFullscreen() const { return fullscreen_; }

private:
    void coverMonitor();
    void leaveCover();

    static gboolean onDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
    static GtkWidget* onCreate(WebKitWebView* view, WebKitNavigationAction* action, gpointer self);
    static gboolean onWindowState(GtkWidget* widget, GdkEventWindowState* event, gpointer self);
    static gboolean onDelete(GtkWidget* widget, GdkEvent* event, gpointer self);
    static void onProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer self);

    GtkWindow* window_ = nullptr;
    WebKitWebView* view_ = nullptr;  // owned by the window
    std::function<void()> onClosed_;
    bool fullscreen_ = true;
    bool emulated_ = false;  // full screen by covering the monitor (no window manager)
    guint reloadTimer_ = 0;
};

// The navigation rule of the main frame: only the player's own origin.
bool mainFrameMayShow(const std::string& uri);

}  // namespace player::shell
