// The slave role: one connection to the master, kept up with growing pauses,
// the clock estimate, readiness reports and play orders.
#include <asio/ip/tcp.hpp>

#include <algorithm>
#include <vector>

#include "sync/core.hpp"

namespace player::sync::detail {

namespace {

// Matches the number of requests in each burst of the requester, so one burst normally yields one
// estimate.
constexpr std::size_t kSamplesPerEstimate = 8;

// Every code point matched here lies below U+FFFF, which is why isBlank decodes at most three
// UTF-8 bytes.
bool isWhiteSpace(char32_t c) {
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
           c == 0x3000;
}

// True when the text holds nothing but white space (Unicode's White_Space).
bool isBlank(std::string_view text) {
    // An empty string counts as blank, since the loop never runs.
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        char32_t c = 0;
        std::size_t len = 1;
        // For example, the bytes C2 A0 give c = 0x02 from the lead byte, then (0x02 << 6) | 0x20 =
        // 0xA0, the no-break space, so that text is blank.
        if (b < 0x80) c = b;
        else if ((b & 0xe0) == 0xc0) { c = b & 0x1f; len = 2; }
        else if ((b & 0xf0) == 0xe0) { c = b & 0x0f; len = 3; }
        else return false;  // nothing above U+FFFF is white space
        // A sequence cut short by the end of the text makes the text not blank.
        if (i + len > text.size()) return false;
        for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3f);
        if (!isWhiteSpace(c)) return false;
        i += len;
    }
    return true;
}

struct ClockSample {
    std::int64_t offsetMs;
    std::uint64_t rttMs;
};

// One clock sample from a "time_sync_resp" received at `t4`, or none when
// its timestamps are missing or inconsistent.
std::optional<ClockSample> takeSample(const SyncMessage& m, std::int64_t t4) {
    // t1 is the slave's send time, t2 the master's receive, t3 the master's send and t4 the
    // slave's receive; a stamp of zero or less counts as missing.
    const std::int64_t t1 = m.slaveSendAt, t2 = m.masterRecvAt, t3 = m.masterSendAt;
    if (t1 <= 0 || t2 <= 0 || t3 <= 0) return std::nullopt;
    // rtt = (t2 - t1) + (t4 - t3) leaves out the master's time between receive and send; skew =
    // (t2 - t1) + (t3 - t4), and half of it estimates how far the master's clock is ahead.
    std::int64_t there = 0, back = 0, rtt = 0, skew = 0;
    // Timestamps come from the network: arithmetic that would overflow
    // discards the response like any other inconsistent one.
    if (__builtin_sub_overflow(t2, t1, &there) || __builtin_sub_overflow(t4, t3, &back) ||
        __builtin_add_overflow(there, back, &rtt))
        return std::nullopt;
    // A negative round trip means the stamps disagree, so the sample is dropped.
    if (rtt < 0) return std::nullopt;
    if (__builtin_sub_overflow(t3, t4, &back) || __builtin_add_overflow(there, back, &skew)) return std::nullopt;
    // For example, t1 = 1000, t2 = 1510, t3 = 1512, t4 = 1022: rtt = 510 - 490 = 20 and skew = 510
    // + 490 = 1000, so the master is taken to be 500 ms ahead with a 20 ms round trip. The halving
    // truncates toward zero.
    return ClockSample{skew / 2, static_cast<std::uint64_t>(rtt)};
}

// The fastest exchange wins; among equals the earliest.
ClockSample bestSample(const std::vector<ClockSample>& samples) {
    // Needs at least one sample; serveMaster calls it only with a full set. min_element returns
    // the first of equal minima, which gives the earliest.
    return *std::min_element(samples.begin(), samples.end(),
                             [](const ClockSample& a, const ClockSample& b) { return a.rttMs < b.rttMs; });
}

// Sends bursts of clock-sync requests through the connection's queue until its token is cancelled;
// the answers are read by serveMaster, not here.
asio::awaitable<void> runTimeSyncRequester(std::shared_ptr<Core> core, std::shared_ptr<Waker> waker,
                                           std::shared_ptr<CancelToken> token, QueueSender sender) {
    // The wake makes a pending waitFor return true, and the requester then returns.
    auto hook = token->onCancel([waker] { waker->wake(); });
    const SyncTiming& timing = core->options.timing;
    for (;;) {
        for (std::size_t i = 0; i < kSamplesPerEstimate; ++i) {
            if (token->cancelled()) co_return;
            SyncMessage request = newSyncMessage(msg::kTimeSyncReq, core->clock);
            request.slaveSendAt = core->nowMs();
            (void)sendMessage(sender, request);
            if (co_await waker->waitFor(timing.requestSpacing)) co_return;
        }
        if (co_await waker->waitFor(timing.burstPause)) co_return;
    }
}

// Shared by the attempt coroutine and connectWithin, both on the same strand, so the flags need no
// lock; whichever side sets `done` first decides the outcome.
struct ConnectAttempt {
    explicit ConnectAttempt(const Strand& strand) : resolver(strand), socket(strand) {}
    asio::ip::tcp::resolver resolver;
    asio::ip::tcp::socket socket;
    bool done = false;
    bool connected = false;
};

// Resolves "host:port" and tries each address until one accepts. It runs on
// its own so that a slow name lookup cannot hold the caller past its limit.
asio::awaitable<void> runConnectAttempt(std::shared_ptr<ConnectAttempt> attempt, std::shared_ptr<Waker> waker,
                                        std::string endpoint, std::string bindAddress) {
    // Only the first call counts; it also wakes connectWithin, and that wake is remembered if it
    // is not waiting yet.
    auto finish = [&](bool connected) {
        if (attempt->done) return;
        attempt->done = true;
        attempt->connected = connected;
        waker->wake();
    };
    // rfind splits at the last colon, so "[::1]:9000" gives host "[::1]" and port "9000", and the
    // brackets are then stripped.
    const auto colon = endpoint.rfind(':');
    std::string host = endpoint.substr(0, colon);
    const std::string port = endpoint.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    std::error_code ec;
    // numeric_service makes the port be read as a number, not a service name.
    auto results = co_await attempt->resolver.async_resolve(host, port, asio::ip::resolver_base::numeric_service,
                                                            asio::redirect_error(asio::use_awaitable, ec));
    // When connectWithin has already given up, `done` is set and finish reports nothing.
    if (ec || attempt->done) co_return finish(false);
    asio::ip::address local;
    if (!bindAddress.empty()) local = asio::ip::make_address(bindAddress, ec);
    for (const auto& entry : results) {
        if (attempt->done) co_return;
        const auto target = entry.endpoint();
        attempt->socket.close(ec);
        attempt->socket.open(target.protocol(), ec);
        if (ec) continue;
        // The bind address applies only to targets of its own family; a failed open or bind moves
        // on to the next resolved address.
        if (!bindAddress.empty() && local.is_v4() == target.address().is_v4()) {
            attempt->socket.bind({local, 0}, ec);
            if (ec) continue;
        }
        co_await attempt->socket.async_connect(target, asio::redirect_error(asio::use_awaitable, ec));
        // After a time-out connectWithin closes the socket, which ends the pending connect with an
        // error; `done` is already set, so nothing is reported.
        if (attempt->done) co_return;
        if (!ec) co_return finish(true);
    }
    // Reached when every resolved address failed.
    finish(false);
}

// A connected socket within the time limit, or none (failure, time-out or
// cancellation).
asio::awaitable<std::optional<asio::ip::tcp::socket>> connectWithin(Core& core, const Strand& strand,
                                                                    const std::shared_ptr<Waker>& waker,
                                                                    const CancelToken& token,
                                                                    const std::string& endpoint) {
    // The attempt runs detached as its own coroutine, while this one waits on the waker for its
    // result, the deadline or cancellation.
    auto attempt = std::make_shared<ConnectAttempt>(strand);
    asio::co_spawn(strand, runConnectAttempt(attempt, waker, endpoint, core.options.slaveBindAddress),
                   asio::detached);
    const auto deadline = SteadyClock::now() + core.options.timing.connectLimit;
    while (!attempt->done && !token.cancelled() && SteadyClock::now() < deadline) co_await waker->waitUntil(deadline);
    // On time-out or cancellation the attempt is marked done first, so it reports nothing later,
    // and its pending lookup and connect are aborted.
    if (!attempt->done) {
        attempt->done = true;
        attempt->resolver.cancel();
        std::error_code ec;
        attempt->socket.close(ec);
        co_return std::nullopt;
    }
    // A connection made just as the token was cancelled is not handed on.
    if (!attempt->connected || token.cancelled()) co_return std::nullopt;
    co_return std::move(attempt->socket);
}

// Broken leads to a reconnect after a pause; Cancelled means the session ended and the connection
// task stops.
enum class ReadEnd { Broken, Cancelled };

// Serves one connection to the master until it breaks or the session ends.
asio::awaitable<ReadEnd> serveMaster(std::shared_ptr<Core> core, std::shared_ptr<Link> link, QueueSender sender,
                                     const std::shared_ptr<CancelToken>& token, std::uint64_t session) {
    std::vector<ClockSample> samples;
    for (;;) {
        if (token->cancelled()) co_return ReadEnd::Cancelled;
        Result<std::string> body = co_await readFrame(link->socket());
        // The token's hook closes the link, so a read that fails after cancellation is reported as
        // Cancelled rather than Broken, which would start a reconnect.
        if (token->cancelled()) co_return ReadEnd::Cancelled;
        if (!body) co_return ReadEnd::Broken;
        Result<SyncMessage> decoded = decodeMessage(*body);
        if (!decoded) continue;
        const SyncMessage& m = *decoded;
        if (m.type == msg::kHeartbeat) {
            (void)sendMessage(sender, replyTo(msg::kHeartbeatAck, m, core->clock));
        } else if (m.type == msg::kPlaySchedule) {
            // An ack that cannot be queued means the writer has ended, so the connection counts as
            // broken; heartbeat acks ignore this.
            if (!sendMessage(sender, replyTo(msg::kAck, m, core->clock))) co_return ReadEnd::Broken;
            std::int64_t offset = 0;
            {
                std::lock_guard lock(core->runtimeMutex);
                // The offset is read only while the session is current; otherwise it stays 0.
                if (core->runtime.session == session) offset = core->runtime.offsetMs;
            }
            // Missing fields fall back to sequence -1 and program index 0.
            core->startPlayTimer(offset, SyncPlayEvent{m.sequence.value_or(-1), m.programIndex.value_or(0),
                                                       m.startAt, m.durationMs});
        } else if (m.type == msg::kSync) {
            // Only the play action is handled; it is emitted at once with the slave's current time
            // and duration 0, with no timer.
            if (m.action != msg::kActionPlay) continue;
            if (!sendMessage(sender, replyTo(msg::kAck, m, core->clock))) co_return ReadEnd::Broken;
            core->emit(kSyncPlayEvent,
                       SyncPlayEvent{m.sequence.value_or(-1), m.programIndex.value_or(0), core->nowMs(), 0}.toJson());
        } else if (m.type == msg::kTimeSyncResp) {
            // The receive time taken right after decoding serves as t4.
            std::optional<ClockSample> sample = takeSample(m, core->nowMs());
            if (!sample) continue;
            samples.push_back(*sample);
            // Samples accumulate across bursts, so lost or rejected answers only delay the
            // estimate until eight are in hand.
            if (samples.size() < kSamplesPerEstimate) continue;
            const ClockSample best = bestSample(samples);
            samples.clear();
            bool resourceReady = false;
            {
                std::lock_guard lock(core->runtimeMutex);
                // If the session changed, nothing is stored and the task stops as cancelled.
                if (core->runtime.session != session) co_return ReadEnd::Cancelled;
                core->runtime.offsetMs = best.offsetMs;
                core->runtime.rttMs = best.rttMs;
                // Read under the same lock, so the report below goes with the estimate just
                // stored.
                resourceReady = core->runtime.resourceReadyMarked;
            }
            // Each new estimate is reported as time-ready, and resource readiness is repeated with
            // it once marked, so a master that dropped the slave's entry learns both again.
            if (!sendMessage(sender, statusMessage(msg::kTimeReady, best.offsetMs, best.rttMs, core->clock)))
                co_return ReadEnd::Broken;
            if (resourceReady &&
                !sendMessage(sender, statusMessage(msg::kResourceReady, best.offsetMs, best.rttMs, core->clock)))
                co_return ReadEnd::Broken;
        }
    }
}

// Keeps one connection to the master for the session: connect, serve until broken, then wait and
// retry.
asio::awaitable<void> runSlaveConnection(std::shared_ptr<Core> core, Strand strand, std::shared_ptr<Waker> waker,
                                         std::shared_ptr<CancelToken> token, std::string endpoint,
                                         std::uint64_t session) {
    auto hook = token->onCancel([waker] { waker->wake(); });
    const SyncTiming& timing = core->options.timing;
    // With, say, a first pause of 500 ms and a limit of 8000 ms, failed tries wait 500, 1000,
    // 2000, 4000, 8000, 8000 ms and so on; a successful connection restarts at the first pause.
    auto pause = timing.firstReconnectPause;
    for (;;) {
        if (token->cancelled()) co_return;
        std::optional<asio::ip::tcp::socket> socket = co_await connectWithin(*core, strand, waker, *token, endpoint);
        if (token->cancelled()) co_return;
        if (socket) {
            pause = timing.firstReconnectPause;
            std::error_code ec;
            // If no_delay cannot be set, the socket is closed and the try counts as a failed
            // connection.
            socket->set_option(asio::ip::tcp::no_delay(true), ec);
            if (ec) {
                socket->close(ec);
            } else {
                auto link = std::make_shared<Link>(strand, std::move(*socket));
                // Closing the link on cancellation ends serveMaster's pending read; the
                // registration is dropped when this block ends.
                auto linkHook = token->onCancel([link] { link->close(); });
                auto queue = std::make_shared<FrameQueue>(Waker::create(strand));
                QueueSender sender(queue);
                {
                    // Declared before the lock_guard so it is destroyed after the lock is
                    // released, keeping the old sender's release outside the lock.
                    std::optional<QueueSender> previous;  // released outside the lock
                    std::lock_guard lock(core->runtimeMutex);
                    // A reset between connecting and here means the session is over; the new link
                    // and queue go away with this frame.
                    if (core->runtime.session != session) co_return;
                    previous = std::exchange(core->runtime.masterLink, sender);
                }
                // A child of the session token, also cancelled when this connection ends, so each
                // connection gets its own requester.
                std::shared_ptr<CancelToken> requesterToken = token->child();
                // The writer ends with the session token or once every sender of this queue is
                // gone: the local one, the requester's and the copy in masterLink.
                core->spawn(strand, runConnectionWriter(link, queue, token));
                Strand requesterStrand = core->newStrand();
                core->spawn(requesterStrand, runTimeSyncRequester(core, Waker::create(requesterStrand),
                                                                  requesterToken, QueueSender(queue)));
                const ReadEnd end = co_await serveMaster(core, link, sender, token, session);
                // Stops this connection's requester whichever way serveMaster ended.
                requesterToken->cancel();
                if (end == ReadEnd::Cancelled) co_return;
            }
        }
        {
            std::optional<QueueSender> previous;  // released outside the lock
            std::lock_guard lock(core->runtimeMutex);
            if (core->runtime.session != session) co_return;
            // Clearing the link and estimate means markResourceReady sends nothing until a new
            // connection exists, and later reports carry a fresh estimate.
            previous = std::exchange(core->runtime.masterLink, std::nullopt);
            core->runtime.offsetMs = 0;
            core->runtime.rttMs = 0;
        }
        // waitFor returns true when the waker is woken, as the cancellation hook does; the token
        // check covers a cancellation seen on return.
        if (co_await waker->waitFor(pause) || token->cancelled()) co_return;
        // The pause doubles after each broken or failed try, up to the limit.
        pause = std::min(pause * 2, timing.maxReconnectPause);
    }
}

}  // namespace

Status startSlave(const std::shared_ptr<Core>& core, const std::string& endpoint) {
    // Checked before the reset, so a bad endpoint leaves any running session untouched; it must be
    // non-blank and contain a colon.
    if (isBlank(endpoint) || endpoint.find(':') == std::string::npos) return fail(std::string(kBadEndpoint));
    core->reset();
    std::shared_ptr<CancelToken> token = core->beginSession();
    std::uint64_t session = 0;
    {
        std::lock_guard lock(core->runtimeMutex);
        core->runtime.role = Role::Slave;
        core->runtime.endpoint = endpoint;
        session = core->runtime.session;
    }
    Strand strand = core->newStrand();
    // One strand serves the connection task, its connect attempts, the writer and serveMaster.
    core->spawn(strand, runSlaveConnection(core, strand, Waker::create(strand), token, endpoint, session));
    return {};
}

Status markResourceReady(const std::shared_ptr<Core>& core) {
    std::optional<QueueSender> link;
    std::int64_t offset = 0;
    std::uint64_t rtt = 0;
    Role role = Role::None;
    {
        std::lock_guard lock(core->runtimeMutex);
        // The flag is set even with no connection or in another role; serveMaster repeats the
        // report with every later estimate.
        core->runtime.resourceReadyMarked = true;
        link = core->runtime.masterLink;
        offset = core->runtime.offsetMs;
        rtt = core->runtime.rttMs;
        role = core->runtime.role;
    }
    // Sent at once only when a master link exists; the offset and round trip are the last
    // estimate, 0 when none has been made since connecting.
    if (link && role == Role::Slave) return sendMessage(*link, statusMessage(msg::kResourceReady, offset, rtt, core->clock));
    return {};
}

}  // namespace player::sync::detail
