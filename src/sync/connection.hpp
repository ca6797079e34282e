// What both roles share on one TCP connection: cancellation tokens, wake-ups
// for coroutines, the outgoing frame queue with its writer, and frame reading.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>

#include "core/result.hpp"
#include "sync/sync_message.hpp"
#include "sync/texts.hpp"

namespace player::sync {

using Strand = asio::strand<asio::io_context::executor_type>;
using SteadyClock = std::chrono::steady_clock;

// A one-shot signal: any number of tasks may test it or ask to be told;
// cancelling tells them all, and a cancelled token stays cancelled.
class CancelToken : public std::enable_shared_from_this<CancelToken> {
public:
    // Unregisters its hook when destroyed.
    class Registration {
    public:
        Registration() = default;
        Registration(std::weak_ptr<CancelToken> token, std::uint64_t id) : token_(std::move(token)), id_(id) {}
        Registration(Registration&& other) noexcept;
        Registration& operator=(Registration&& other) noexcept;
        Registration(const Registration&) = delete;
        Registration& operator=(const Registration&) = delete;
        ~Registration();

    private:
        void release();
        std::weak_ptr<CancelToken> token_;
        std::uint64_t id_ = 0;
    };

    static std::shared_ptr<CancelToken> create();
    // A token cancelled together with this one (and on its own as well).
    std::shared_ptr<CancelToken> child();

    bool cancelled() const;
    void cancel();
    // Calls `hook` once when the token is cancelled: at once, on this thread,
    // when it already is; otherwise on the cancelling thread.
    [[nodiscard]] Registration onCancel(std::function<void()> hook);

private:
    CancelToken() = default;
    mutable std::mutex mutex_;
    bool cancelled_ = false;
    std::uint64_t nextId_ = 1;
    std::map<std::uint64_t, std::function<void()>> hooks_;
    Registration parent_;
};

// Wakes one coroutine that runs on `strand`. A wake is remembered until the
// next wait takes it, so none is lost between two waits.
class Waker : public std::enable_shared_from_this<Waker> {
public:
    static std::shared_ptr<Waker> create(Strand strand);
    // From any thread.
    void wake();
    // On the strand: until woken (true) or until `deadline` (false).
    asio::awaitable<bool> waitUntil(SteadyClock::time_point deadline);
    asio::awaitable<bool> waitFor(SteadyClock::duration timeout);
    asio::awaitable<bool> wait() { return waitUntil(SteadyClock::time_point::max()); }

private:
    explicit Waker(Strand strand) : strand_(std::move(strand)), timer_(strand_) {}
    Strand strand_;
    asio::steady_timer timer_;
    bool pending_ = false;  // touched on the strand only
};

// One TCP connection; every operation on its socket runs on its strand.
class Link : public std::enable_shared_from_this<Link> {
public:
    Link(Strand strand, asio::ip::tcp::socket socket) : strand_(std::move(strand)), socket_(std::move(socket)) {}
    const Strand& strand() const { return strand_; }
    asio::ip::tcp::socket& socket() { return socket_; }  // on the strand only
    // From any thread: closes the socket, which ends its pending and later reads and writes.
    void close();

private:
    Strand strand_;
    asio::ip::tcp::socket socket_;
};

using Frame = std::shared_ptr<const std::string>;

// The unbounded first-in-first-out queue of encoded frames of one connection.
class FrameQueue {
public:
    explicit FrameQueue(std::shared_ptr<Waker> writerWaker) : waker_(std::move(writerWaker)) {}

    // For senders: false once the writer has ended.
    bool push(Frame frame);
    void addSender();
    void dropSender();

    // For the writer.
    struct Batch {
        std::vector<Frame> frames;
        bool ended = false;  // no frames left and every sender gone
    };
    Batch take();
    void closeForSenders();
    const std::shared_ptr<Waker>& waker() const { return waker_; }

private:
    std::mutex mutex_;
    std::deque<Frame> frames_;
    std::size_t senders_ = 0;
    bool closed_ = false;
    std::shared_ptr<Waker> waker_;
};

// A handle that pushes frames into one connection's queue; copy it freely.
// The queue ends for the writer once every sender is gone.
class QueueSender {
public:
    explicit QueueSender(std::shared_ptr<FrameQueue> queue);
    QueueSender(const QueueSender& other);
    QueueSender& operator=(const QueueSender& other);
    QueueSender(QueueSender&& other) noexcept = default;
    QueueSender& operator=(QueueSender&& other) noexcept;
    ~QueueSender();

    // Fails with the connection-broken text once the writer has ended.
    Status push(Frame frame) const;

private:
    void release();
    std::shared_ptr<FrameQueue> queue_;
};

// Encodes and queues one message.
Status sendMessage(const QueueSender& sender, const SyncMessage& message);

// Drains the queue onto the socket until the token is cancelled, every
// sender is gone or a write fails; then shuts the connection down for sending.
asio::awaitable<void> runConnectionWriter(std::shared_ptr<Link> link, std::shared_ptr<FrameQueue> queue,
                                          std::shared_ptr<CancelToken> token);

// Reads the body of the next frame. The end of the stream inside the header
// is kEndOfStream, inside the body kEarlyEof.
template <class Stream>
asio::awaitable<Result<std::string>> readFrame(Stream& stream) {
    unsigned char header[4];
    std::error_code ec;
    co_await asio::async_read(stream, asio::buffer(header), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return fail(ec == asio::error::eof ? std::string(kEndOfStream) : ec.message());
    Result<std::uint32_t> length = checkFrameHeader(header);
    if (!length) co_return length.error();
    std::string body(*length, '\0');
    co_await asio::async_read(stream, asio::buffer(body), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return fail(ec == asio::error::eof ? std::string(kEarlyEof) : ec.message());
    co_return body;
}

}  // namespace player::sync
