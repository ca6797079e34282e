/*
 * Provides the outgoing side of a sync connection: cancel tokens with hooks and child tokens, a
 * waker on an asio strand, and a frame queue fed by counted senders and drained by a writer
 * coroutine. Senders push encoded frames and wake the writer. The writer sends all queued frames
 * in one gathered write and sleeps when the queue is empty. It stops on cancellation, a write
 * error, or an empty queue with no senders left, then closes the queue so later pushes fail.
 */
#include "sync/connection.hpp"

#include <asio/post.hpp>
#include <asio/write.hpp>

namespace player::sync {

// ---- CancelToken ----

CancelToken::Registration::Registration(Registration&& other) noexcept
    : token_(std::move(other.token_)), id_(std::exchange(other.id_, 0)) {}

CancelToken::Registration& CancelToken::Registration::operator=(Registration&& other) noexcept {
    if (this != &other) {
        release();
        token_ = std::move(other.token_);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

CancelToken::Registration::~Registration() { release(); }

void CancelToken::Registration::release() {
    if (id_ == 0) return;
    if (auto token = token_.lock()) {
        std::lock_guard lock(token->mutex_);
        token->hooks_.erase(id_);
    }
    id_ = 0;
    token_.reset();
}

std::shared_ptr<CancelToken> CancelToken::create() { return std::shared_ptr<CancelToken>(new CancelToken()); }

// The hook holds only a weak pointer, so a parent never keeps a child alive, and the child owns
// the registration, so destroying the child removes its hook. On a cancelled parent the hook runs
// at once and the child starts cancelled.
std::shared_ptr<CancelToken> CancelToken::child() {
    std::shared_ptr<CancelToken> c = create();
    std::weak_ptr<CancelToken> weak = c;
    Registration reg = onCancel([weak] {
        if (auto t = weak.lock()) t->cancel();
    });
    std::lock_guard lock(c->mutex_);
    c->parent_ = std::move(reg);
    return c;
}

bool CancelToken::cancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

// Hooks are swapped out under the lock and run after it is released, so a hook may call back into
// this token; they run once, in registration order.
void CancelToken::cancel() {
    std::map<std::uint64_t, std::function<void()>> hooks;
    {
        std::lock_guard lock(mutex_);
        if (cancelled_) return;
        cancelled_ = true;
        hooks.swap(hooks_);
    }
    for (auto& [id, hook] : hooks) hook();
}

// On a cancelled token the hook runs immediately on the caller's thread and an empty registration
// comes back.
CancelToken::Registration CancelToken::onCancel(std::function<void()> hook) {
    {
        std::lock_guard lock(mutex_);
        if (!cancelled_) {
            const std::uint64_t id = nextId_++;
            hooks_.emplace(id, std::move(hook));
            return Registration(weak_from_this(), id);
        }
    }
    hook();
    return {};
}

// ---- Waker ----

std::shared_ptr<Waker> Waker::create(Strand strand) { return std::shared_ptr<Waker>(new Waker(std::move(strand))); }

void Waker::wake() {
    asio::post(strand_, [self = shared_from_this()] {
        self->pending_ = true;
        self->timer_.cancel();
    });
}

// A wake before the wait leaves pending_ set, so no wait happens; a wake during it cancels the
// timer. True means woken, false means the deadline passed.
asio::awaitable<bool> Waker::waitUntil(SteadyClock::time_point deadline) {
    if (!pending_) {
        timer_.expires_at(deadline);
        std::error_code ec;
        co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    const bool woken = pending_;
    pending_ = false;
    co_return woken;
}

asio::awaitable<bool> Waker::waitFor(SteadyClock::duration timeout) {
    const auto now = SteadyClock::now();
    // Clamps so now + timeout cannot overflow: a timeout of duration::max() waits until
    // time_point::max().
    const auto limit = SteadyClock::time_point::max() - now;
    return waitUntil(timeout >= limit ? SteadyClock::time_point::max() : now + timeout);
}

// ---- Link ----

void Link::close() {
    asio::post(strand_, [self = shared_from_this()] {
        std::error_code ec;
        self->socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
        self->socket_.close(ec);
    });
}

// ---- FrameQueue and senders ----

bool FrameQueue::push(Frame frame) {
    {
        std::lock_guard lock(mutex_);
        if (closed_) return false;
        frames_.push_back(std::move(frame));
    }
    waker_->wake();
    return true;
}

void FrameQueue::addSender() {
    std::lock_guard lock(mutex_);
    ++senders_;
}

void FrameQueue::dropSender() {
    bool last = false;
    {
        std::lock_guard lock(mutex_);
        last = --senders_ == 0;
    }
    if (last) waker_->wake();
}

FrameQueue::Batch FrameQueue::take() {
    Batch batch;
    std::lock_guard lock(mutex_);
    batch.frames.assign(std::make_move_iterator(frames_.begin()), std::make_move_iterator(frames_.end()));
    frames_.clear();
    // Ended only when nothing is left to write, so frames pushed before the last sender went away
    // are still written.
    batch.ended = batch.frames.empty() && senders_ == 0;
    return batch;
}

void FrameQueue::closeForSenders() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    frames_.clear();
}

QueueSender::QueueSender(std::shared_ptr<FrameQueue> queue) : queue_(std::move(queue)) { queue_->addSender(); }

QueueSender::QueueSender(const QueueSender& other) : queue_(other.queue_) {
    if (queue_) queue_->addSender();
}

QueueSender& QueueSender::operator=(const QueueSender& other) {
    if (this != &other) {
        // The sender is added before this one's is dropped, so assignment between senders of the
        // same queue never lets the count reach zero and end the writer.
        if (other.queue_) other.queue_->addSender();
        release();
        queue_ = other.queue_;
    }
    return *this;
}

QueueSender& QueueSender::operator=(QueueSender&& other) noexcept {
    if (this != &other) {
        release();
        queue_ = std::move(other.queue_);
    }
    return *this;
}

QueueSender::~QueueSender() { release(); }

void QueueSender::release() {
    if (queue_) queue_->dropSender();
    queue_.reset();
}

Status QueueSender::push(Frame frame) const {
    // A moved-from sender has no queue; it and a closed queue both report the broken connection.
    if (!queue_ || !queue_->push(std::move(frame))) return fail(std::string(kConnectionBroken));
    return {};
}

Status sendMessage(const QueueSender& sender, const SyncMessage& message) {
    Result<std::string> frame = encodeFrame(message);
    if (!frame) return frame.error();
    return sender.push(std::make_shared<const std::string>(std::move(frame.value())));
}

asio::awaitable<void> runConnectionWriter(std::shared_ptr<Link> link, std::shared_ptr<FrameQueue> queue,
                                          std::shared_ptr<CancelToken> token) {
    const std::shared_ptr<Waker>& waker = queue->waker();
    // The hook wakes the writer on cancellation so it leaves its wait; the registration lives
    // until the coroutine ends.
    auto hook = token->onCancel([waker] { waker->wake(); });
    std::vector<asio::const_buffer> buffers;
    for (;;) {
        if (token->cancelled()) break;
        FrameQueue::Batch batch = queue->take();
        if (!batch.frames.empty()) {
            buffers.clear();
            for (const Frame& f : batch.frames) buffers.emplace_back(asio::buffer(*f));
            std::error_code ec;
            co_await asio::async_write(link->socket(), buffers, asio::redirect_error(asio::use_awaitable, ec));
            if (ec) break;
            continue;
        }
        if (batch.ended) break;
        co_await waker->wait();
    }
    queue->closeForSenders();
    std::error_code ec;
    // Only the send side is shut down, telling the peer no more frames will come.
    link->socket().shutdown(asio::ip::tcp::socket::shutdown_send, ec);
}

}  // namespace player::sync
