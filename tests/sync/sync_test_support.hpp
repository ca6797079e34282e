// Helpers of the sync tests: captured events, a settable thread-safe clock,
// and raw protocol peers on real loopback sockets.
#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "core/events.hpp"
#include "sync/sync_message.hpp"

namespace player::sync::test {

using namespace std::chrono_literals;

// Wall-clock milliseconds with a fraction, for measuring emit instants.
double fineNowMs();

// A clock the test sets; safe to read from the runtime's threads.
class SettableClock final : public Clock {
public:
    explicit SettableClock(std::int64_t ms) : ms_(ms) {}
    std::int64_t nowMs() const override { return ms_.load(); }
    void set(std::int64_t ms) { ms_.store(ms); }

private:
    std::atomic<std::int64_t> ms_;
};

struct CapturedEvent {
    std::string name;
    Json payload;
    double atMs;  // wall clock plus `shiftMs` of the sink, with a fraction
};

class CapturedEvents final : public EventSink {
public:
    explicit CapturedEvents(std::int64_t shiftMs = 0) : shiftMs_(shiftMs) {}
    void emit(std::string_view name, const Json& payload) override;
    // Waits until `count` events of `name` have come; returns those that came.
    std::vector<CapturedEvent> waitFor(std::string_view name, std::size_t count,
                                       std::chrono::milliseconds timeout = 3000ms);
    std::vector<CapturedEvent> all(std::string_view name);

private:
    std::int64_t shiftMs_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<CapturedEvent> events_;
};

// Polls `condition` until it holds or `timeout` passes.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 3000ms);

// One end of a protocol connection, driven with blocking calls.
class Peer {
public:
    explicit Peer(asio::ip::tcp::socket socket);
    // Connects to 127.0.0.1:`port` from `fromAddress`.
    static Peer connect(std::uint16_t port, const std::string& fromAddress = "127.0.0.1");

    void send(const SyncMessage& message);
    void sendRaw(const std::string& bytes);
    // The next message, skipping the types in `skip`; none on time-out, end
    // of stream or an undecodable frame.
    std::optional<SyncMessage> receive(std::chrono::milliseconds timeout = 2000ms,
                                       const std::vector<std::string>& skip = {"heartbeat"});
    // True when the peer has closed its sending side (all pending frames are
    // read and dropped).
    bool waitForEnd(std::chrono::milliseconds timeout = 2000ms);
    bool silentFor(std::chrono::milliseconds span, const std::vector<std::string>& skip = {"heartbeat"});
    void close();

private:
    bool readable(std::chrono::steady_clock::time_point deadline);
    std::optional<std::string> readFrameBlocking(std::chrono::steady_clock::time_point deadline, bool& ended);

    asio::ip::tcp::socket socket_;
};

// A listener on 127.0.0.1 standing in for a master.
class FakeMaster {
public:
    FakeMaster();
    explicit FakeMaster(std::uint16_t port);
    std::uint16_t port() const { return port_; }
    std::string endpoint() const { return "127.0.0.1:" + std::to_string(port_); }
    std::optional<Peer> accept(std::chrono::milliseconds timeout = 3000ms);

private:
    asio::io_context io_;
    asio::ip::tcp::acceptor acceptor_;
    std::uint16_t port_ = 0;
};

// The port of a master endpoint "{ip}:{port}".
std::uint16_t portOf(const std::string& endpoint);

SyncMessage message(std::string_view type, const Clock& clock = systemClock());

}  // namespace player::sync::test
