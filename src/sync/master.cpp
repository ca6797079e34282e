// The master role: listener, one reader and writer per slave connection,
// heartbeats, clock-sync answers and play orders.
#include <asio/ip/udp.hpp>
#include <asio/post.hpp>

#include <vector>

#include "sync/core.hpp"

namespace player::sync::detail {

namespace {

// Pause after a failed accept before trying again; the cancellation hook cuts it short by waking
// the waker.
constexpr auto kAcceptRetryPause = std::chrono::milliseconds(50);

// The address of the interface that routes towards the internet: the one
// the other players of the wall are expected to reach. Connecting a UDP
// socket sends nothing.
std::string localIpAddress(asio::io_context& io) {
    // Each step reports through `ec` instead of throwing, and runs only if every earlier step
    // succeeded, so any failure falls through to the loopback answer.
    std::error_code ec;
    asio::ip::udp::socket socket(io);
    socket.open(asio::ip::udp::v4(), ec);
    if (!ec) socket.bind({asio::ip::address_v4::any(), 0}, ec);
    // Connecting a UDP socket only makes the system choose a route and a local address for that
    // destination; the local endpoint read next is the address of the chosen interface.
    if (!ec) socket.connect({asio::ip::make_address_v4("8.8.8.8"), 80}, ec);
    asio::ip::udp::endpoint local;
    if (!ec) local = socket.local_endpoint(ec);
    // With no route, or with an unspecified address, the loopback address is returned so the
    // caller still gets an endpoint string.
    if (ec || local.address().is_unspecified()) return "127.0.0.1";
    return local.address().to_string();
}

// Pushes one encoded frame to every slave; a closed queue is skipped.
Status broadcastMessage(Core& core, const SyncMessage& message) {
    // Senders are copied under the runtime lock and used after it is released, so the pushes
    // happen with the runtime lock free.
    std::vector<QueueSender> senders;
    {
        std::lock_guard lock(core.runtimeMutex);
        senders.reserve(core.runtime.slaveQueues.size());
        for (const auto& [key, slot] : core.runtime.slaveQueues) senders.push_back(slot.sender);
    }
    // The message is encoded once and the same immutable frame is shared by every queue; an
    // encoding failure is the only error this function returns.
    Result<std::string> frame = encodeFrame(message);
    if (!frame) return frame.error();
    const Frame shared = std::make_shared<const std::string>(std::move(frame.value()));
    // A failed push means that connection's writer has ended; the other slaves still get the
    // frame.
    for (const QueueSender& sender : senders) (void)sender.push(shared);
    return {};
}

// Reads one slave's messages until its connection ends. It watches no
// session token: a stopped session ends it through the writer's shutdown,
// which makes the slave close. It only touches the tables of its own
// session, and on leaving removes only the entries it still owns.
asio::awaitable<void> runSlaveReader(std::shared_ptr<Core> core, std::shared_ptr<Link> link, std::string key,
                                     std::uint64_t connection, std::uint64_t session, QueueSender sender) {
    // The reader watches no session token, so closing the link when the controller's life token is
    // cancelled is what makes its pending read fail and ends this loop.
    auto hook = core->life->onCancel([link] { link->close(); });
    for (;;) {
        Result<std::string> body = co_await readFrame(link->socket());
        // Any read failure, including the end of the stream, ends the loop and leads to the
        // cleanup below, while an undecodable body is skipped and the connection kept.
        if (!body) break;
        Result<SyncMessage> message = decodeMessage(*body);
        if (!message) continue;
        const SyncMessage& m = *message;
        // Taken once after decoding; it serves both as the slave's last-seen time and as the
        // receive time in a clock-sync answer.
        const std::int64_t takenAt = core->nowMs();
        {
            std::lock_guard lock(core->runtimeMutex);
            SyncRuntime& rt = core->runtime;
            // A reader left over from an earlier session still answers clock-sync requests but
            // never writes into the new session's tables.
            if (rt.session == session) {
                // Any message from a known slave refreshes its last-seen time, which the
                // heartbeat's silence check reads.
                if (auto it = rt.slaves.find(key); it != rt.slaves.end()) it->second.lastSeenMs = takenAt;
                if (m.type == msg::kStatus) {
                    // A status message recreates an entry the heartbeat evicted, owned by this
                    // connection; an existing entry keeps its owner and flags and only gains the
                    // reported readiness.
                    auto [it, created] = rt.slaves.try_emplace(key, SlaveEntry{0, false, false, connection, link});
                    SlaveEntry& entry = it->second;
                    entry.lastSeenMs = takenAt;
                    if (m.status == msg::kResourceReady) entry.resourceReady = true;
                    else if (m.status == msg::kTimeReady) entry.timeReady = true;
                }
            }
        }
        // The answer carries the slave's send time back with the master's receive and send times;
        // with the slave's own receive time these are the four stamps of its estimate. It goes
        // through this connection's own sender, not a broadcast.
        if (m.type == msg::kTimeSyncReq) {
            SyncMessage response = newSyncMessage(msg::kTimeSyncResp, core->clock);
            response.msgId = m.msgId;
            response.slaveSendAt = m.slaveSendAt;
            response.masterRecvAt = takenAt;
            response.masterSendAt = core->nowMs();
            (void)sendMessage(sender, response);
        }
    }
    // Declared before the lock so it is destroyed after the lock is released; dropping the last
    // sender may end the writer's queue.
    std::optional<SlaveSlot> dropped;  // released outside the lock
    {
        std::lock_guard lock(core->runtimeMutex);
        SyncRuntime& rt = core->runtime;
        if (rt.session == session) {
            // A newer connection from the same address may have replaced the slot and entry, and
            // the owner check keeps this reader from removing them: if connection 7 was replaced
            // by 9 under the same key, reader 7 finds owner 9 and leaves both in place.
            if (auto it = rt.slaveQueues.find(key); it != rt.slaveQueues.end() && it->second.owner == connection) {
                dropped.emplace(std::move(it->second));
                rt.slaveQueues.erase(it);
            }
            if (auto it = rt.slaves.find(key); it != rt.slaves.end() && it->second.owner == connection)
                rt.slaves.erase(it);
        }
    }
}

// Accepts slaves until the session token is cancelled, giving each accepted connection its own
// strand, queue, writer and reader.
asio::awaitable<void> runAcceptLoop(std::shared_ptr<Core> core, std::shared_ptr<asio::ip::tcp::acceptor> acceptor,
                                    std::shared_ptr<Waker> waker, std::shared_ptr<CancelToken> token,
                                    std::uint64_t session) {
    // Cancellation can come from any thread, so the acceptor is closed by a job posted to its own
    // executor; closing it ends a pending accept with an error, and the wake ends a retry pause.
    auto hook = token->onCancel([acceptor, waker] {
        waker->wake();
        asio::post(acceptor->get_executor(), [acceptor] {
            std::error_code ec;
            acceptor->close(ec);
        });
    });
    for (;;) {
        if (token->cancelled()) break;
        // The socket is accepted onto a fresh strand so that its link, writer and reader all share
        // that strand.
        Strand strand = core->newStrand();
        std::error_code ec;
        asio::ip::tcp::socket socket =
            co_await acceptor->async_accept(strand, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
            if (token->cancelled()) break;
            // Out of descriptors and the like: try again shortly rather than spin.
            if (co_await waker->waitFor(kAcceptRetryPause)) break;
            continue;
        }
        // A peer that is already gone cannot give its address and is dropped.
        const auto peer = socket.remote_endpoint(ec);
        if (ec) continue;
        socket.set_option(asio::ip::tcp::no_delay(true), ec);
        // Slaves are keyed by IP address alone, so a reconnect from the same machine replaces the
        // earlier entry and slot.
        const std::string key = peer.address().to_string();
        const std::uint64_t connection = core->nextConnection++;
        auto link = std::make_shared<Link>(strand, std::move(socket));
        auto queue = std::make_shared<FrameQueue>(Waker::create(strand));
        QueueSender readerSender(queue);
        // As with `dropped` in the reader, the replaced slot is destroyed only after the lock goes
        // out of scope.
        std::optional<SlaveSlot> replaced;  // released outside the lock
        {
            std::lock_guard lock(core->runtimeMutex);
            SyncRuntime& rt = core->runtime;
            rt.slaves.insert_or_assign(key, SlaveEntry{core->nowMs(), false, false, connection, link});
            if (auto it = rt.slaveQueues.find(key); it != rt.slaveQueues.end()) {
                replaced.emplace(std::move(it->second));
                rt.slaveQueues.erase(it);
            }
            rt.slaveQueues.emplace(key, SlaveSlot{QueueSender(queue), connection, link});
        }
        // The writer watches the session token, so a stopped session shuts the connection down for
        // sending; the reader holds its own sender so it can still answer clock-sync requests
        // after its slot is replaced.
        core->spawn(strand, runConnectionWriter(link, queue, token));
        core->spawn(strand, runSlaveReader(core, link, key, connection, session, std::move(readerSender)));
    }
    std::error_code ec;
    // Closes the acceptor on every way out of the loop.
    acceptor->close(ec);
}

asio::awaitable<void> runHeartbeat(std::shared_ptr<Core> core, std::shared_ptr<Waker> waker,
                                   std::shared_ptr<CancelToken> token) {
    // The hook only wakes the waker; a waiting heartbeat then sees the cancellation at the top of
    // the loop.
    auto hook = token->onCancel([waker] { waker->wake(); });
    const auto period = core->options.timing.heartbeatPeriod;
    auto next = SteadyClock::now();
    for (;;) {
        if (token->cancelled()) break;
        if (SteadyClock::now() < next) {
            co_await waker->waitUntil(next);
            continue;
        }
        // The schedule advances from the previous tick rather than from now, so ticks do not
        // drift; after a stall several ticks run back to back until `next` is ahead again.
        next += period;
        // Slaves silent for too long leave the tables, and their connections
        // are closed so that they reconnect cleanly.
        std::vector<std::shared_ptr<Link>> evicted;
        std::vector<SlaveSlot> dropped;
        {
            std::lock_guard lock(core->runtimeMutex);
            SyncRuntime& rt = core->runtime;
            const std::int64_t now = core->nowMs();
            for (auto it = rt.slaves.begin(); it != rt.slaves.end();) {
                // For example, with a silence limit of 5000 ms at now = 20000, a slave last seen
                // at 14000 is evicted and one seen at 16000 stays.
                if (it->second.lastSeenMs < now - core->options.timing.silenceLimitMs) {
                    // Both the entry's link and the slot's link are collected, since after a
                    // reconnect they may belong to different connections.
                    if (auto l = it->second.link.lock()) evicted.push_back(std::move(l));
                    if (auto q = rt.slaveQueues.find(it->first); q != rt.slaveQueues.end()) {
                        if (auto l = q->second.link.lock()) evicted.push_back(std::move(l));
                        dropped.push_back(std::move(q->second));
                        rt.slaveQueues.erase(q);
                    }
                    it = rt.slaves.erase(it);
                } else {
                    ++it;
                }
            }
        }
        // Links are closed and senders released only after the runtime lock is dropped; a closed
        // slave sees its connection end and reconnects.
        for (const auto& l : evicted) l->close();
        dropped.clear();
        (void)broadcastMessage(*core, newSyncMessage(msg::kHeartbeat, core->clock));
    }
}

}  // namespace

// Any earlier session is reset first, even when opening the listener then fails.
Result<std::string> startMaster(const std::shared_ptr<Core>& core, std::uint64_t expectedSlaves) {
    core->reset();
    Strand strand = core->newStrand();
    auto acceptor = std::make_shared<asio::ip::tcp::acceptor>(strand);
    std::error_code ec;
    // Port 0 lets the system choose a free port, read back below to build the "address:port"
    // endpoint returned to the caller.
    const asio::ip::tcp::endpoint any(asio::ip::address_v4::any(), 0);
    acceptor->open(any.protocol(), ec);
    if (!ec) acceptor->bind(any, ec);
    if (!ec) acceptor->listen(128, ec);
    if (ec) return fail(std::string(kStartServiceFailed) + ec.message());
    const auto local = acceptor->local_endpoint(ec);
    if (ec) return fail(ec.message());
    std::string endpoint = localIpAddress(core->io) + ":" + std::to_string(local.port());

    // The session number read here, after the reset, is given to the accept loop so that each
    // reader it starts leaves the tables of any later session alone.
    std::shared_ptr<CancelToken> token = core->beginSession();
    std::uint64_t session = 0;
    {
        std::lock_guard lock(core->runtimeMutex);
        core->runtime.role = Role::Master;
        core->runtime.expectedSlaves = expectedSlaves;
        core->runtime.endpoint = endpoint;
        session = core->runtime.session;
    }
    // The accept loop and the heartbeat run on separate strands, each with its own waker, and both
    // stop with the same session token.
    core->spawn(strand, runAcceptLoop(core, acceptor, Waker::create(strand), token, session));
    Strand heartbeatStrand = core->newStrand();
    core->spawn(heartbeatStrand, runHeartbeat(core, Waker::create(heartbeatStrand), token));
    core->emit(kSyncStatusEvent, core->snapshot().toJson());
    return endpoint;
}

Status schedulePlay(const std::shared_ptr<Core>& core, std::int32_t programIndex, std::int64_t startAt,
                    std::int64_t durationMs) {
    std::uint32_t sequence = 0;
    {
        std::lock_guard lock(core->runtimeMutex);
        if (core->runtime.role != Role::Master) return fail(std::string(kOnlyMasterSchedules));
        // Bumped under the lock, so concurrent calls get distinct, increasing numbers; the number
        // is used up even when encoding then fails.
        sequence = ++core->runtime.playSequence;
    }
    SyncMessage order = newSyncMessage(msg::kPlaySchedule, core->clock);
    order.action = std::string(msg::kActionPlay);
    order.sequence = static_cast<std::int32_t>(sequence);
    order.programIndex = programIndex;
    order.startAt = startAt;
    order.durationMs = durationMs;
    order.sentAt = core->nowMs();
    if (Status sent = broadcastMessage(*core, order); !sent) return sent;
    // The master's clock is the reference, so its own timer uses an offset of 0, while slaves add
    // their estimated offset; the timer starts only after the broadcast succeeded.
    core->startPlayTimer(0, SyncPlayEvent{static_cast<std::int32_t>(sequence), programIndex, startAt, durationMs});
    return {};
}

}  // namespace player::sync::detail
