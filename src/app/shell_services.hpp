// What commands may ask of the window shell. The GTK shell implements it;
// tests use a fake.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace player::app {

struct FileFilter {
    std::string name;                     // e.g. "视频文件"
    std::vector<std::string> extensions;  // without dots: "mp4", "m4v", "mov"
};

class ShellServices {
public:
    virtual ~ShellServices() = default;
    // End the event loop, then start this executable again with the same arguments.
    virtual void requestRestart() = 0;
    // End the event loop; the process exits with `code`.
    virtual void requestExit(int code) = 0;
};

}  // namespace player::app
