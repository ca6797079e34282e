// Whole-file reads and writes with the system's error texts ("{path}: {reason}").
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace player::platform {

// The whole content of a regular file.
Result<std::string> readFile(const std::filesystem::path& path);

// Creates or truncates `path` and writes all of `bytes` (interrupted writes
// are retried), then closes it. New files get mode 0666 less the umask, or
// `mode` when given.
Status writeFile(const std::filesystem::path& path, std::string_view bytes, unsigned mode = 0666);

// Renames `from` over `to`, replacing it in one step.
Status replaceFile(const std::filesystem::path& from, const std::filesystem::path& to);

// Creates `directory` and its missing parents.
Status createDirectories(const std::filesystem::path& directory);

}  // namespace player::platform
