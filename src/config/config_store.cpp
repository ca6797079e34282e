/*
 * Keeps the player's configuration in memory behind a shared mutex and mirrors it to config.json
 * in a given directory. open creates the directory and reads the file, or starts from defaults
 * when the file is absent. It then fills a blank device id, raises the old 1 GiB cache limit, and
 * writes the result back before returning the store. update and replace validate the record, then
 * call persist, which seals the token with the TokenProtector, writes config.json.tmp and moves it
 * over config.json.
 */
#include "config/config_store.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "config/build_settings.hpp"
#include "core/random.hpp"
#include "core/url.hpp"
#include "core/utf8.hpp"
#include "platform/files.hpp"
#include "platform/platform.hpp"

namespace player::config {

namespace {

// A stored limit exactly equal to this is raised to kCacheLimit at open; any other value is kept.
constexpr std::uint64_t kOldCacheLimit = 1073741824ULL;   // 1 GiB, the earlier default
constexpr std::uint64_t kCacheLimit = 10737418240ULL;     // 10 GiB
constexpr std::uint64_t kCacheFiles = 500;

std::string notValidUrlText(std::string_view name) { return std::string(name) + " 不是有效 URL"; }
std::string onlyHttpText(std::string_view name) { return std::string(name) + " 仅允许 http/https"; }
constexpr std::string_view kOrientationText = "orientation 必须为 1、2、3 或 4";

// Length of the Unicode white-space character at the start of `s`, or 0.
std::size_t leadingSpace(std::string_view s) {
    if (s.empty()) return 0;
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    if ((b(0) >= 0x09 && b(0) <= 0x0d) || b(0) == 0x20) return 1;
    if (s.size() >= 2 && b(0) == 0xc2 && (b(1) == 0x85 || b(1) == 0xa0)) return 2;
    if (s.size() >= 3 && b(0) == 0xe1 && b(1) == 0x9a && b(2) == 0x80) return 3;  // U+1680
    if (s.size() >= 3 && b(0) == 0xe2 && b(1) == 0x80 &&
        (b(2) <= 0x8a || b(2) == 0xa8 || b(2) == 0xa9 || b(2) == 0xaf))
        return 3;  // U+2000–200A, U+2028, U+2029, U+202F
    if (s.size() >= 3 && b(0) == 0xe2 && b(1) == 0x81 && b(2) == 0x9f) return 3;  // U+205F
    if (s.size() >= 3 && b(0) == 0xe3 && b(1) == 0x80 && b(2) == 0x80) return 3;  // U+3000
    return 0;
}

// Whether `s` consists of Unicode white space only.
bool blank(std::string_view s) {
    // An empty string counts as blank, so an empty device id is replaced too.
    while (!s.empty()) {
        const std::size_t n = leadingSpace(s);
        if (n == 0) return false;
        s.remove_prefix(n);
    }
    return true;
}

// Beyond what parseUrl accepts, only the scheme is checked; the name goes into the error text.
Status checkHost(const std::string& value, std::string_view name) {
    auto url = parseUrl(value);
    if (!url) return fail(notValidUrlText(name));
    if (url->scheme != "http" && url->scheme != "https") return fail(onlyHttpText(name));
    return {};
}

// The file's text: two-space indentation, "key": value, UTF-8 as is, no
// trailing line break.
Result<std::string> fileText(const AppConfig& config, const platform::TokenProtector& protector) {
    Json json = toJson(config);
    // The token is sealed only when non-empty; a sealing failure fails the whole write, so no
    // plain token is written in its place.
    if (!config.authToken.empty()) {
        auto sealed = protector.protect(config.authToken);
        if (!sealed) return sealed.error();
        json["authToken"] = *sealed;
    }
    // Non-ASCII text is written as UTF-8 rather than escaped, and invalid UTF-8 in a string is
    // replaced instead of throwing.
    return json.dump(2, ' ', false, Json::error_handler_t::replace);
}

// Reads config.json: valid UTF-8, JSON, the ten keys; the token recovered
// from its protected form when it is one.
Result<AppConfig> readFile(const std::filesystem::path& path, const platform::TokenProtector& protector) {
    auto bytes = platform::readFile(path);
    if (!bytes) return bytes.error();
    if (Status utf8 = validateUtf8(*bytes); !utf8) return utf8.error();
    auto json = parseJson(*bytes);
    if (!json) return json.error();
    auto config = fromJson(*json);
    if (!config) return config.error();
    if (!config->authToken.empty()) {
        // When unprotect fails, the stored text is kept as the token, so a plain token in the file
        // is still read.
        if (auto plain = protector.unprotect(config->authToken)) config->authToken = std::move(*plain);
    }
    return config;
}

}  // namespace

AppConfig defaultConfig() {
    const BuildSettings& settings = buildSettings();
    AppConfig config;
    config.apiHost = settings.defaultApiHost;
    config.socketIoHost = settings.defaultSocketIoHost;
    config.cdnHost = settings.defaultCdnHost;
    config.channelName = settings.defaultChannelName;
    config.clientVersion = settings.defaultClientVersion;
    config.authToken = "";
    config.deviceId = "";
    config.orientation = 1;
    config.maxCacheBytes = kCacheLimit;
    config.maxCacheFiles = kCacheFiles;
    return config;
}

Json toJson(const AppConfig& config) {
    Json out = Json::object();
    out["apiHost"] = config.apiHost;
    out["socketIoHost"] = config.socketIoHost;
    out["cdnHost"] = config.cdnHost;
    out["channelName"] = config.channelName;
    out["clientVersion"] = config.clientVersion;
    out["authToken"] = config.authToken;
    out["deviceId"] = config.deviceId;
    out["orientation"] = config.orientation;
    out["maxCacheBytes"] = config.maxCacheBytes;
    out["maxCacheFiles"] = config.maxCacheFiles;
    return out;
}

// The first key whose reader fails, in the order below, ends the parse with that error; keys other
// than these ten are not read.
Result<AppConfig> fromJson(const Json& object) {
    if (!object.is_object()) return fail("invalid type: expected a JSON object with the configuration keys");
    AppConfig config;
#define PLAYER_READ(key, reader)                  \
    if (auto v = reader(object, #key); !v) {      \
        return v.error();                         \
    } else {                                      \
        config.key = std::move(v.value());        \
    }
    PLAYER_READ(apiHost, requireString)
    PLAYER_READ(socketIoHost, requireString)
    PLAYER_READ(cdnHost, requireString)
    PLAYER_READ(channelName, requireString)
    PLAYER_READ(clientVersion, requireString)
    PLAYER_READ(authToken, requireString)
    PLAYER_READ(deviceId, requireString)
    PLAYER_READ(orientation, requireI32)
    PLAYER_READ(maxCacheBytes, requireU64)
    PLAYER_READ(maxCacheFiles, requireU64)
#undef PLAYER_READ
    return config;
}

// Only the three hosts and the orientation are checked. For example, orientation 0 or 5 fails,
// while names, version, token and cache limits pass as they are.
Status validate(const AppConfig& config) {
    if (Status s = checkHost(config.apiHost, "apiHost"); !s) return s;
    if (Status s = checkHost(config.socketIoHost, "socketIoHost"); !s) return s;
    if (Status s = checkHost(config.cdnHost, "cdnHost"); !s) return s;
    if (config.orientation < 1 || config.orientation > 4) return fail(std::string(kOrientationText));
    return {};
}

ConfigStore::ConfigStore(std::filesystem::path path, AppConfig config, const platform::TokenProtector& protector)
    : path_(std::move(path)), protector_(protector), config_(std::move(config)) {}

Result<std::unique_ptr<ConfigStore>> ConfigStore::open(const std::filesystem::path& directory,
                                                       const platform::TokenProtector& protector) {
    if (Status made = platform::createDirectories(directory); !made) return made.error();
    std::filesystem::path path = directory / "config.json";

    AppConfig config;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        // Only a file that is not there is replaced by the defaults; one
        // that exists but cannot be reached stops the open untouched.
        if (errno != ENOENT) return fail(path.string() + ": " + std::strerror(errno));
        config = defaultConfig();
    } else {
        auto read = readFile(path, protector);
        if (!read) return read.error();
        config = std::move(read.value());
    }

    // A missing or all-space device id gets a fresh one, which the persist below then keeps for
    // later runs.
    if (blank(config.deviceId)) config.deviceId = newUuidHex();
    if (config.maxCacheBytes == kOldCacheLimit) config.maxCacheBytes = kCacheLimit;

    std::unique_ptr<ConfigStore> store(new ConfigStore(std::move(path), std::move(config), protector));
    // The file is written on every open, so defaults, a new device id and the raised limit reach
    // disk; a failed write fails the open.
    if (Status written = store->persist(); !written) return written.error();
    return store;
}

AppConfig ConfigStore::snapshot() const {
    std::shared_lock guard(lock_);
    return config_;
}

Status ConfigStore::persist() const {
    // One persist at a time: they share config.json.tmp. Each writes the
    // record as it is when its turn comes, so the last one to finish
    // writes the latest record.
    std::lock_guard fileGuard(fileLock_);
    auto text = fileText(snapshot(), protector_);
    if (!text) return text.error();
    std::filesystem::path temp = path_;
    // "config.json" becomes "config.json.tmp", so the temporary file sits beside the one it
    // replaces.
    temp.replace_extension("json.tmp");
    if (Status written = platform::writeFile(temp, *text); !written) return written;
    return platform::replaceFile(temp, path_);
}

Status ConfigStore::update(const std::function<void(AppConfig&)>& change) {
    {
        // The exclusive lock is released before persist, because persist's snapshot takes the
        // shared lock on the same mutex and would otherwise wait forever.
        std::unique_lock guard(lock_);
        change(config_);
        if (Status valid = validate(config_); !valid) return valid;
    }
    return persist();
}

Status ConfigStore::replace(const AppConfig& config) {
    // Validation comes before the assignment, so a rejected record leaves the current one
    // untouched.
    if (Status valid = validate(config); !valid) return valid;
    {
        std::unique_lock guard(lock_);
        config_ = config;
    }
    return persist();
}

}  // namespace player::config
