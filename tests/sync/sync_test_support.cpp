#include "sync_test_support.hpp"

#include <poll.h>

#include <asio/read.hpp>
#include <asio/write.hpp>
#include <thread>

namespace player::sync::test {

namespace {
// Only synchronous socket calls are made, so this context never needs to run; it only has to
// outlive every socket bound to it, which a function-local static does.
asio::io_context& sharedIo() {
    static asio::io_context io;
    return io;
}
}  // namespace

double fineNowMs() {
    using namespace std::chrono;
    return duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
}

void CapturedEvents::emit(std::string_view name, const Json& payload) {
    // The instant is taken before the lock so that waiting for the mutex does not make the event
    // look later.
    const double at = fineNowMs() + static_cast<double>(shiftMs_);
    {
        std::lock_guard lock(mutex_);
        events_.push_back({std::string(name), payload, at});
    }
    cv_.notify_all();
}

std::vector<CapturedEvent> CapturedEvents::waitFor(std::string_view name, std::size_t count,
                                                   std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // Filtering runs again on each wakeup, so `count` compares against all matching events
    // recorded so far, not only new ones.
    auto matching = [&] {
        std::vector<CapturedEvent> out;
        for (const auto& e : events_)
            if (e.name == name) out.push_back(e);
        return out;
    };
    // On timeout this returns with fewer than `count` matches rather than failing; callers check
    // the size.
    cv_.wait_for(lock, timeout, [&] { return matching().size() >= count; });
    return matching();
}

// A count of zero satisfies the predicate at once, so this returns a snapshot without waiting.
std::vector<CapturedEvent> CapturedEvents::all(std::string_view name) { return waitFor(name, 0, 0ms); }

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(5ms);
    }
    // One last check after the deadline, so a condition that became true during the final sleep
    // still counts.
    return condition();
}

Peer::Peer(asio::ip::tcp::socket socket) : socket_(std::move(socket)) {}

Peer Peer::connect(std::uint16_t port, const std::string& fromAddress) {
    asio::ip::tcp::socket s(sharedIo());
    s.open(asio::ip::tcp::v4());
    // Port 0 lets the system pick the source port; the address alone sets which loopback host the
    // peer appears to connect from.
    s.bind({asio::ip::make_address(fromAddress), 0});
    s.connect({asio::ip::make_address("127.0.0.1"), port});
    s.set_option(asio::ip::tcp::no_delay(true));
    return Peer(std::move(s));
}

void Peer::send(const SyncMessage& m) { sendRaw(encodeFrame(m).value()); }

void Peer::sendRaw(const std::string& bytes) {
    std::error_code ec;
    asio::write(socket_, asio::buffer(bytes), ec);
}

bool Peer::readable(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{socket_.native_handle(), POLLIN, 0};
    // A deadline already past gives a negative remainder, which is clamped to 0 so poll returns at
    // once instead of waiting forever.
    return ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(0, left.count()))) > 0;
}

std::optional<std::string> Peer::readFrameBlocking(std::chrono::steady_clock::time_point deadline, bool& ended) {
    ended = false;
    if (!readable(deadline)) return std::nullopt;
    unsigned char header[4];
    std::error_code ec;
    asio::read(socket_, asio::buffer(header), ec);
    if (ec) {
        ended = true;
        return std::nullopt;
    }
    // Big-endian length, e.g. header bytes 00 00 01 02 give a body of 258 bytes.
    const std::uint32_t n = (std::uint32_t{header[0]} << 24) | (std::uint32_t{header[1]} << 16) |
                            (std::uint32_t{header[2]} << 8) | header[3];
    std::string body(n, '\0');
    asio::read(socket_, asio::buffer(body), ec);
    if (ec) {
        ended = true;
        return std::nullopt;
    }
    return body;
}

std::optional<SyncMessage> Peer::receive(std::chrono::milliseconds timeout, const std::vector<std::string>& skip) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        bool ended = false;
        auto body = readFrameBlocking(deadline, ended);
        // Time-out and end of stream both give no message here; only `waitForEnd` tells them apart
        // through `ended`.
        if (!body) return std::nullopt;
        auto m = decodeMessage(*body);
        if (!m) return std::nullopt;
        // A skipped frame does not reset the deadline, so a steady stream of heartbeats still ends
        // in a time-out.
        if (std::find(skip.begin(), skip.end(), m->type) != skip.end()) continue;
        return std::move(m.value());
    }
}

bool Peer::waitForEnd(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        bool ended = false;
        auto body = readFrameBlocking(deadline, ended);
        // Frames that arrive before the end are read and dropped.
        if (ended) return true;
        if (!body) return false;
    }
}

bool Peer::silentFor(std::chrono::milliseconds span, const std::vector<std::string>& skip) {
    // Skipped types, heartbeats by default, do not count as speech.
    return !receive(span, skip).has_value();
}

void Peer::close() {
    std::error_code ec;
    socket_.close(ec);
}

FakeMaster::FakeMaster() : FakeMaster(0) {}

// Port 0 asks the system for a free port, which is then read back into `port_`.
FakeMaster::FakeMaster(std::uint16_t port) : acceptor_(io_) {
    const asio::ip::tcp::endpoint at(asio::ip::make_address("127.0.0.1"), port);
    acceptor_.open(at.protocol());
    acceptor_.set_option(asio::ip::tcp::acceptor::reuse_address(true));
    acceptor_.bind(at);
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
}

std::optional<Peer> FakeMaster::accept(std::chrono::milliseconds timeout) {
    pollfd p{acceptor_.native_handle(), POLLIN, 0};
    // A zero timeout checks without waiting, and a failed poll is treated like a time-out.
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
    asio::ip::tcp::socket s(sharedIo());
    std::error_code ec;
    acceptor_.accept(s, ec);
    if (ec) return std::nullopt;
    // The error from setting no-delay is ignored; the connection is returned either way.
    s.set_option(asio::ip::tcp::no_delay(true), ec);
    return Peer(std::move(s));
}

std::uint16_t portOf(const std::string& endpoint) {
    return static_cast<std::uint16_t>(std::stoi(endpoint.substr(endpoint.rfind(':') + 1)));
}

SyncMessage message(std::string_view type, const Clock& clock) { return newSyncMessage(type, clock); }

}  // namespace player::sync::test
