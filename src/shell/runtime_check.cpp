/*
 * Reads the installed WebKitGTK version, or a test override from the environment, passes it to the
 * pure version rule, and shows any problem in a modal error box.
 */
#include "shell/runtime_check.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>

#include "shell/texts.hpp"
#include "shell/version_rule.hpp"

namespace player::shell {

std::string installedRuntimeVersion() {
    // Any set value replaces the real version; a malformed one is reported as unrecognised by the
    // rule.
    if (const char* forced = std::getenv("PLAYER_TEST_WEBKIT_VERSION")) return forced;
    return std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) + "." +
           std::to_string(webkit_get_micro_version());
}

std::optional<std::string> runtimeProblem() { return runtimeVersionProblem(installedRuntimeVersion()); }

void showRuntimeBox(const std::string& problem) {
    const std::string text = runtimeBoxText(problem);
    GtkWidget* box = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s",
                                            text.c_str());
    gtk_window_set_title(GTK_WINDOW(box), std::string(kAppTitle).c_str());
    // GTK 3 no longer draws the type's icon by itself; the box shows the error icon.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GtkWidget* icon = gtk_image_new_from_icon_name("dialog-error", GTK_ICON_SIZE_DIALOG);
    gtk_message_dialog_set_image(GTK_MESSAGE_DIALOG(box), icon);
    gtk_widget_show(icon);
    G_GNUC_END_IGNORE_DEPRECATIONS
    gtk_window_set_position(GTK_WINDOW(box), GTK_WIN_POS_CENTER);
    // Blocks in a nested main loop until the user presses OK or closes the box; only then is the
    // dialog destroyed.
    gtk_dialog_run(GTK_DIALOG(box));
    gtk_widget_destroy(box);
}

}  // namespace player::shell
