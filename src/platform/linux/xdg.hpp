// XDG base directories of the current user.
#pragma once

#include <filesystem>

#include "core/result.hpp"

namespace player::platform::linux_impl {

// `$variable` when it holds an absolute path, otherwise the user's home
// folder joined with `fallbackUnderHome` (".config", ".cache",
// ".local/share"). Fails when no home folder is known.
Result<std::filesystem::path> xdgBaseDir(const char* variable, const char* fallbackUnderHome);

}  // namespace player::platform::linux_impl
