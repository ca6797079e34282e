// Whether a window manager will honour full-screen requests on this display.
#pragma once

#include <gtk/gtk.h>

namespace player::shell {

// False on an X11 display without a window manager that supports
// _NET_WM_STATE_FULLSCREEN (e.g. a bare Xvfb); true elsewhere.
bool windowManagerHandlesFullscreen(GtkWidget* widget);

}  // namespace player::shell
