// The loopback HTTP server that feeds cached files to the web view:
// "http://127.0.0.1:{port}/media/{key}", one request per connection, single
// byte ranges, CORS for any origin.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/result.hpp"

namespace player::cache {

class MediaCache;

class LocalMediaServer {
public:
    // Stops accepting, cuts the connections still being served and waits for
    // the request threads, which hold their own handles to the cache.
    ~LocalMediaServer();
    LocalMediaServer(const LocalMediaServer&) = delete;
    LocalMediaServer& operator=(const LocalMediaServer&) = delete;

    // "http://127.0.0.1:{port}"
    const std::string& baseUrl() const { return baseUrl_; }
    std::uint16_t port() const { return port_; }

    struct Shared;

private:
    LocalMediaServer() = default;
    friend Result<std::unique_ptr<LocalMediaServer>> startLocalMediaServer(std::shared_ptr<MediaCache> cache);

    std::shared_ptr<Shared> shared_;
    std::string baseUrl_;
    std::uint16_t port_ = 0;
};

// Binds 127.0.0.1 on a port the system chooses and starts the accept thread.
// The error is the socket or thread layer's text.
Result<std::unique_ptr<LocalMediaServer>> startLocalMediaServer(std::shared_ptr<MediaCache> cache);

}  // namespace player::cache
