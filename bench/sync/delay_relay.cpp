#include "delay_relay.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <deque>
#include <random>

namespace player::sync::bench {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

struct DelayRelay::Impl {
    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::uint16_t target = 0;
    std::chrono::microseconds delay{0}, jitter{0};
    // A fixed seed, so every run draws the same sequence of delays.
    std::mt19937_64 rng{12345};
    std::thread thread;

    // Uniform over [delay − jitter, delay + jitter] microseconds, clamped at 0. With delay 5000
    // and jitter 8000 the range is [−3000, 13000], and every negative draw becomes 0.
    Clock::duration draw() {
        std::uniform_int_distribution<std::int64_t> d(delay.count() - jitter.count(), delay.count() + jitter.count());
        return std::chrono::microseconds(std::max<std::int64_t>(0, d(rng)));
    }

    struct Chunk {
        Clock::time_point release;
        std::string bytes;
    };

    // One direction: reads chunks, stamps their release instants, and a
    // second coroutine writes each when its instant comes.
    asio::awaitable<void> pump(std::shared_ptr<tcp::socket> from, std::shared_ptr<tcp::socket> to) {
        auto queue = std::make_shared<std::deque<Chunk>>();
        // Set to the maximum instant, this timer never fires by itself. Only cancel wakes drain.
        auto wake = std::make_shared<asio::steady_timer>(io, Clock::time_point::max());
        auto done = std::make_shared<bool>(false);
        asio::co_spawn(io, drain(queue, wake, done, to), asio::detached);
        Clock::time_point last{};
        char buf[16384];
        for (;;) {
            std::error_code ec;
            const std::size_t n =
                co_await from->async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
            if (ec) break;
            // Release instants never decrease, so no chunk overtakes an earlier one. If A is due
            // at t+9 ms and B, read at t+1 ms, draws 2 ms, B still leaves at t+9 ms.
            last = std::max(last, Clock::now() + draw());
            queue->push_back({last, std::string(buf, n)});
            wake->cancel();
        }
        *done = true;
        // Once the read side ends, this wakes drain so it can flush the rest of the queue and
        // stop.
        wake->cancel();
    }

    asio::awaitable<void> drain(std::shared_ptr<std::deque<Chunk>> queue, std::shared_ptr<asio::steady_timer> wake,
                                std::shared_ptr<bool> done, std::shared_ptr<tcp::socket> to) {
        asio::steady_timer timer(io);
        for (;;) {
            // The queue is checked before every wait, so a chunk pushed while drain was busy
            // writing (when a cancel finds no waiter) is still picked up.
            if (queue->empty()) {
                if (*done) break;
                wake->expires_at(Clock::time_point::max());
                std::error_code ec;
                co_await wake->async_wait(asio::redirect_error(asio::use_awaitable, ec));
                continue;
            }
            timer.expires_at(queue->front().release);
            std::error_code ec;
            // The wait's error is ignored: the chunk is written even if the timer was cancelled.
            co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            std::string bytes = std::move(queue->front().bytes);
            queue->pop_front();
            co_await asio::async_write(*to, asio::buffer(bytes), asio::redirect_error(asio::use_awaitable, ec));
            if (ec) break;
        }
        std::error_code ec;
        // Half-closing the sending side passes end of stream on to the peer.
        to->shutdown(tcp::socket::shutdown_send, ec);
    }

    asio::awaitable<void> serve(tcp::socket client) {
        std::error_code ec;
        const auto from = client.remote_endpoint(ec).address();
        auto upstream = std::make_shared<tcp::socket>(io);
        upstream->open(tcp::v4(), ec);
        // Binds to the client's address with port 0, so the master sees each slave's own address.
        upstream->bind({from, 0}, ec);
        co_await upstream->async_connect({asio::ip::make_address("127.0.0.1"), target},
                                         asio::redirect_error(asio::use_awaitable, ec));
        // On failure the coroutine returns and client is destroyed, which closes the accepted
        // socket.
        if (ec) co_return;
        upstream->set_option(tcp::no_delay(true), ec);
        auto down = std::make_shared<tcp::socket>(std::move(client));
        down->set_option(tcp::no_delay(true), ec);
        // The shared_ptrs captured by the pumps and drains keep both sockets alive while either
        // direction still runs.
        asio::co_spawn(io, pump(down, upstream), asio::detached);
        asio::co_spawn(io, pump(upstream, down), asio::detached);
    }

    asio::awaitable<void> acceptLoop() {
        for (;;) {
            std::error_code ec;
            tcp::socket s = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
            if (ec) break;
            asio::co_spawn(io, serve(std::move(s)), asio::detached);
        }
    }
};

DelayRelay::DelayRelay(std::uint16_t targetPort, std::chrono::microseconds delay, std::chrono::microseconds jitter)
    : impl_(std::make_unique<Impl>()) {
    impl_->target = targetPort;
    impl_->delay = delay;
    impl_->jitter = jitter;
    const tcp::endpoint at(asio::ip::make_address("127.0.0.1"), 0);
    impl_->acceptor.open(at.protocol());
    impl_->acceptor.bind(at);
    impl_->acceptor.listen();
    port_ = impl_->acceptor.local_endpoint().port();
    asio::co_spawn(impl_->io, impl_->acceptLoop(), asio::detached);
    // run returns only when the destructor calls stop, because acceptLoop keeps waiting on the
    // acceptor.
    impl_->thread = std::thread([this] { impl_->io.run(); });
}

DelayRelay::~DelayRelay() {
    impl_->io.stop();
    impl_->thread.join();
}

}  // namespace player::sync::bench
