// A real configuration store in a temporary folder for the service tests.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>

#include "config/config_store.hpp"
#include "core/json.hpp"
#include "platform/platform.hpp"

namespace player::api::testing {

// Marks protected tokens so a test can read them back from config.json.
class MarkingProtector final : public platform::TokenProtector {
public:
    Result<std::string> protect(std::string_view plain) const override { return "sealed:" + std::string(plain); }
    std::optional<std::string> unprotect(std::string_view stored) const override {
        if (stored.substr(0, 7) != "sealed:") return std::nullopt;
        return std::string(stored.substr(7));
    }
};

class TempDir {
public:
    TempDir() {
        std::random_device rd;
        path_ = std::filesystem::temp_directory_path() /
                ("player-api-test-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A store whose apiHost points at `apiHost`. config.json is removed after
// set-up, so `written()` tells whether a call wrote it again.
class TestConfig {
public:
    explicit TestConfig(const std::string& apiHost, const std::string& token = "", std::int32_t orientation = 1) {
        auto opened = config::ConfigStore::open(dir_.path(), protector_);
        if (!opened) throw std::runtime_error(opened.message());
        store_ = std::move(opened.value());
        Status set = store_->update([&](config::AppConfig& c) {
            c.apiHost = apiHost;
            c.authToken = token;
            c.orientation = orientation;
            c.channelName = "ORVANE";
            c.clientVersion = "0.1.0";
        });
        if (!set) throw std::runtime_error(set.message());
        std::filesystem::remove(store_->path());
    }

    config::ConfigStore& store() { return *store_; }
    config::AppConfig snapshot() const { return store_->snapshot(); }
    bool written() const { return std::filesystem::exists(store_->path()); }

    // config.json as JSON (it must have been written).
    Json file() const {
        std::ifstream in(store_->path());
        std::stringstream text;
        text << in.rdbuf();
        return Json::parse(text.str());
    }

private:
    TempDir dir_;
    MarkingProtector protector_;
    std::unique_ptr<config::ConfigStore> store_;
};

}  // namespace player::api::testing
