// A range-capable HTTP/1.1 origin on 127.0.0.1 for download tests. Each
// resource can be told to cut its body, announce a wrong length, ignore
// Range (200 instead of 206), send chunked, answer an error status or go
// slowly; every request is recorded.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace player::cache::testing {

struct Resource {
    std::string body{};
    std::optional<std::string> contentType{};  // no header when absent
    int status = 200;                          // for answers without a served range
    bool honourRange = true;                   // false: 200 and the whole body even for Range
    std::optional<std::string> contentLength{};  // announced instead of the true length
    bool chunked = false;                      // Transfer-Encoding: chunked, no Content-Length
    std::optional<std::size_t> cutAfter{};     // close after this many body bytes
    std::size_t blockBytes = 16384;            // body goes out in blocks of this size
    std::chrono::milliseconds blockDelay{0};   // pause before each block
    std::vector<std::string> extraHeaders{};   // "Name: value"
    std::vector<std::string> trailers{};       // after the last chunk of a chunked body
};

struct SeenRequest {
    std::string method;
    std::string target;
    std::optional<std::string> range;
};

class MediaOrigin {
public:
    MediaOrigin();
    ~MediaOrigin();
    MediaOrigin(const MediaOrigin&) = delete;
    MediaOrigin& operator=(const MediaOrigin&) = delete;

    std::uint16_t port() const { return port_; }
    std::string url(const std::string& target) const;  // "http://127.0.0.1:{port}{target}"

    // Serves `resource` at `path` (no query); unknown paths answer 404.
    void put(const std::string& path, Resource resource);
    std::vector<SeenRequest> requests() const;
    std::size_t requestCount(const std::string& path) const;

private:
    void acceptLoop();
    void serve(int fd);

    int listenFd_ = -1;
    int wakeFd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex lock_;
    std::map<std::string, Resource> resources_;
    std::vector<SeenRequest> requests_;
    std::vector<std::thread> connections_;
    std::vector<int> openFds_;
    std::thread acceptor_;
};

}  // namespace player::cache::testing
