// The native file-open dialog.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <string_view>

#include "app/shell_services.hpp"

namespace player::shell {

// Opens a file chooser over `parent` and returns at once; `done` runs on the
// GTK thread when the dialog closes: the chosen absolute paths, or nullopt
// when the user cancelled.
void openFileDialog(GtkWindow* parent, const app::FileDialogRequest& request, app::FileDialogDone done);

// A case-insensitive file pattern for one extension: "mp4" -> "*.[mM][pP]4".
// Characters that would act as pattern syntax match only themselves.
std::string extensionPattern(std::string_view extension);

}  // namespace player::shell
