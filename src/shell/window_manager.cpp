// Kept apart: the X11 headers define macros (Status, Bool) that clash with
// the player's own names.
#include "shell/window_manager.hpp"

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace player::shell {

bool windowManagerHandlesFullscreen(GtkWidget* widget) {
#ifdef GDK_WINDOWING_X11
    GdkScreen* screen = gtk_widget_get_screen(widget);
    if (GDK_IS_X11_SCREEN(screen))
        return gdk_x11_screen_supports_net_wm_hint(screen, gdk_atom_intern_static_string("_NET_WM_STATE_FULLSCREEN"));
#else
    (void)widget;
#endif
    return true;
}

}  // namespace player::shell
