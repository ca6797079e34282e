// Builds without the window shell have no web view runtime to ask.
#include "platform/platform.hpp"

namespace player::platform {

std::optional<std::string> webviewRuntimeVersion() { return std::nullopt; }

}  // namespace player::platform
