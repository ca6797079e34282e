// A small scripted HTTP/1.1 server on 127.0.0.1 for tests: each request is
// recorded and answered by a script of raw steps (bytes, pauses, a reset, a
// hang), so tests can produce exactly the answers they need, broken ones
// included.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace player::api::testing {

struct RecordedRequest {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The first header of that name (case-insensitive), or "".
    std::string header(std::string_view name) const;
};

struct Step {
    enum class Kind { Send, Delay, Reset, Hang, Close };
    Kind kind;
    std::string bytes;  // Send
    int ms = 0;         // Delay
};
using Script = std::vector<Step>;

Step send(std::string bytes);
Step delay(int ms);
Step reset();  // closes with an RST (linger 0)
Step hang();   // keeps the connection open and silent until the server stops

// A complete answer: status line, Content-Length, Connection: close, extra
// header lines ("Name: value"), the body, then a clean close.
Script respond(int status, std::string_view reason, std::string_view body,
               const std::vector<std::string>& extraHeaders = {});
// A 200 answer with a JSON body.
Script respondJson(std::string_view json);

class TestHttpServer {
public:
    using Handler = std::function<Script(const RecordedRequest&)>;

    explicit TestHttpServer(Handler handler);
    ~TestHttpServer();
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    std::uint16_t port() const { return port_; }
    std::string baseUrl() const;  // "http://127.0.0.1:{port}"
    std::vector<RecordedRequest> requests() const;

private:
    void acceptLoop();
    void serve(int fd);
    // Waits up to `ms` (forever when negative); false once the server stops.
    bool waitUnlessStopping(int ms) const;

    Handler handler_;
    int listenFd_ = -1;
    int stopPipe_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex lock_;
    std::vector<RecordedRequest> requests_;
    std::vector<std::thread> connections_;
    std::thread acceptor_;
};

// A socket that listens but never accepts: connections complete in the
// kernel and then nothing is ever answered.
class SilentListener {
public:
    SilentListener();
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    std::string baseUrl() const;

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// "http://127.0.0.1:{port}" of a port that nothing listens on.
std::string closedPortUrl();

// Decodes an application/x-www-form-urlencoded body.
std::vector<std::pair<std::string, std::string>> parseForm(std::string_view body);

}  // namespace player::api::testing
