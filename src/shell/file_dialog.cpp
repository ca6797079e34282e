/*
 * Shows GTK's native file chooser for opening files and reports the chosen local paths through a
 * callback. openFileDialog builds the dialog with one filter per requested group, each extension
 * turned into a case-insensitive pattern by extensionPattern, and leaves an OpenDialog on the heap
 * as signal data. onResponse takes that object back, detaches itself, schedules the dialog's
 * release and calls the callback once with the paths or an empty result.
 */
#include "shell/file_dialog.hpp"

#include <memory>

#include "shell/glib_handles.hpp"

namespace player::shell {

namespace {

struct OpenDialog {
    GObjectPtr<GtkFileChooserNative> dialog;
    app::FileDialogDone done;
};

void onResponse(GtkNativeDialog* native, gint response, gpointer data) {
    std::unique_ptr<OpenDialog> open(static_cast<OpenDialog*>(data));
    // Disconnecting first keeps any later response from reaching the freed OpenDialog.
    g_signal_handlers_disconnect_by_data(native, data);
    // Released after this signal emission has finished with the dialog.
    g_idle_add(+[](gpointer dialog) -> gboolean {
        g_object_unref(dialog);
        return G_SOURCE_REMOVE;
    }, open->dialog.release());
    // Cancel, close and every response other than accept give an empty result.
    if (response != GTK_RESPONSE_ACCEPT) {
        open->done(app::FileDialogResult{});
        return;
    }
    std::vector<std::string> paths;
    GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(native));
    for (GSList* item = files; item; item = item->next) {
        GCharPtr path(g_file_get_path(G_FILE(item->data)));
        if (path) paths.emplace_back(path.get());  // remote locations have no local path
    }
    g_slist_free_full(files, g_object_unref);
    open->done(app::FileDialogResult(std::move(paths)));
}

}  // namespace

// "Mp4" becomes "*.[mM][pP]4"; pattern characters each get a bracket of their own, so "*" becomes
// "[*]".
std::string extensionPattern(std::string_view extension) {
    std::string pattern = "*.";
    for (char c : extension) {
        const bool lower = c >= 'a' && c <= 'z';
        const bool upper = c >= 'A' && c <= 'Z';
        if (lower || upper) {
            const char l = lower ? c : static_cast<char>(c - 'A' + 'a');
            const char u = upper ? c : static_cast<char>(c - 'a' + 'A');
            pattern += '[';
            pattern += l;
            pattern += u;
            pattern += ']';
        } else if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
            pattern += '[';
            pattern += c;
            pattern += ']';
        } else {
            pattern += c;
        }
    }
    return pattern;
}

void openFileDialog(GtkWindow* parent, const app::FileDialogRequest& request, app::FileDialogDone done) {
    GtkFileChooserNative* native = gtk_file_chooser_native_new(request.title.c_str(), parent,
                                                               GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
    gtk_file_chooser_set_select_multiple(chooser, request.multiple);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    for (const app::FileFilter& spec : request.filters) {
        GtkFileFilter* filter = gtk_file_filter_new();  // floating; the chooser takes it
        gtk_file_filter_set_name(filter, spec.name.c_str());
        for (const std::string& extension : spec.extensions)
            gtk_file_filter_add_pattern(filter, extensionPattern(extension).c_str());
        gtk_file_chooser_add_filter(chooser, filter);
    }
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);

    // The OpenDialog takes the reference gtk_file_chooser_native_new returned; the handler is
    // connected before show so no response is missed, and onResponse frees the object.
    auto* open = new OpenDialog{adopt(native), std::move(done)};
    g_signal_connect(native, "response", G_CALLBACK(onResponse), open);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

}  // namespace player::shell
