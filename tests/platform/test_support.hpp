// Temporary folders and environment variables for tests that touch files.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/files.hpp"

namespace player::testing {

// A fresh folder under the system's temporary folder, removed with its
// content at the end.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "player-test-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& child) const { return path_ / child; }

private:
    std::filesystem::path path_;
};

// Sets (or with nullopt unsets) one environment variable until destroyed.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
        if (const char* old = std::getenv(name_.c_str())) old_ = old;
        if (value)
            ::setenv(name_.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_.c_str(), old_->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// The user's XDG folders moved into a temporary folder: config/, cache/,
// data/ (nothing is created).
struct XdgSandbox {
    TempDir root;
    ScopedEnv config{"XDG_CONFIG_HOME", (root / "config").string()};
    ScopedEnv cache{"XDG_CACHE_HOME", (root / "cache").string()};
    ScopedEnv data{"XDG_DATA_HOME", (root / "data").string()};

    std::filesystem::path configDir() const { return root / "config" / "com.orvane.desktop-player"; }
    std::filesystem::path cacheBaseDir() const { return root / "cache" / "com.orvane.desktop-player"; }
    std::filesystem::path keyFile() const { return root / "data" / "com.orvane.desktop-player" / "token.key"; }
};

inline std::string readText(const std::filesystem::path& path) {
    auto text = platform::readFile(path);
    if (!text) throw std::runtime_error(text.message());
    return std::move(text.value());
}

inline void writeText(const std::filesystem::path& path, std::string_view text) {
    std::filesystem::create_directories(path.parent_path());
    if (Status s = platform::writeFile(path, text); !s) throw std::runtime_error(s.message());
}

}  // namespace player::testing
