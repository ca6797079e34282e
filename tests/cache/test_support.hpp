// Shared helpers of the cache tests: temporary folders, files, a look into
// the index with a second SQLite connection, and a raw HTTP client.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace player::cache::testing {

// A fresh folder under the system's temporary directory, removed with
// everything in it at destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

void writeFile(const std::filesystem::path& path, std::string_view bytes);
std::string readFile(const std::filesystem::path& path);
// `size` bytes of a repeating, position-dependent pattern.
std::string patternBytes(std::size_t size, unsigned seed = 1);

// One integer (or text) from a query against the index file, through a
// connection of its own; nullopt when the query yields no row.
std::optional<std::int64_t> queryInt(const std::filesystem::path& dbFile, const std::string& sql);
std::optional<std::string> queryText(const std::filesystem::path& dbFile, const std::string& sql);
// Runs statements against the index file (to plant odd rows).
void execSql(const std::filesystem::path& dbFile, const std::string& sql);

struct RawResponse {
    bool answered = false;  // any byte came back
    std::string statusLine;
    std::string head;       // everything up to and including the empty line
    std::map<std::string, std::string> headers;  // names as sent
    std::string body;

    // The value of a header, or "" when it was not sent.
    std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

// Connects to 127.0.0.1:`port`, sends `request` as is, reads until the
// server closes (at most `timeoutMs` of silence).
RawResponse rawExchange(std::uint16_t port, std::string_view request, int timeoutMs = 20000);
RawResponse httpGet(std::uint16_t port, const std::string& target, const std::string& extraHeaders = "",
                    const std::string& method = "GET");

}  // namespace player::cache::testing
