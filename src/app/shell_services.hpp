// What commands may ask of the window shell. The GTK shell implements it;
// tests use a fake.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace player::app {

struct FileFilter {
    std::string name;                     // e.g. "视频文件"
    std::vector<std::string> extensions;  // without dots: "mp4", "m4v", "mov"
};

struct FileDialogRequest {
    std::string title;
    bool multiple = false;
    std::vector<FileFilter> filters;
};

// The chosen absolute paths, or nullopt when the user cancelled.
using FileDialogResult = std::optional<std::vector<std::string>>;
using FileDialogDone = std::function<void(Result<FileDialogResult>)>;

// The answer of the window services where there is no window.
inline constexpr const char* kNoWindowText = "the main window is not available";

class ShellServices {
public:
    virtual ~ShellServices() = default;
    // End the event loop, then start this executable again with the same arguments.
    virtual void requestRestart() = 0;
    // End the event loop; the process exits with `code`.
    virtual void requestExit(int code) = 0;

    // Window services of the main window, called on the GTK thread.
    virtual Status setFullscreen(bool /*fullscreen*/) { return fail(kNoWindowText); }
    virtual Status setDecorations(bool /*decorations*/) { return fail(kNoWindowText); }
    virtual Result<bool> isFullscreen() const { return fail(kNoWindowText); }
    // Opens the file-open dialog and returns at once; `done` runs once, when it closes.
    virtual void openFileDialog(const FileDialogRequest& /*request*/, FileDialogDone done) {
        done(fail(kNoWindowText));
    }
};

}  // namespace player::app
