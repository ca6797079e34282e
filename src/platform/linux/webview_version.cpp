/*
 * Reports the WebKitGTK version the program runs against, joining the library's three runtime
 * version numbers with dots.
 */
#include <webkit2/webkit2.h>

#include <string>

#include "platform/platform.hpp"

namespace player::platform {

std::optional<std::string> webviewRuntimeVersion() {
    return std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) + "." +
           std::to_string(webkit_get_micro_version());
}

}  // namespace player::platform
