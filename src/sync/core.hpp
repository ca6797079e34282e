// The controller's shared state and the helpers its master and slave tasks
// use. Every background task holds the Core by reference counting.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "sync/connection.hpp"
#include "sync/sync_controller.hpp"

namespace player::sync::detail {

struct SlaveEntry {
    std::int64_t lastSeenMs = 0;
    bool timeReady = false;
    bool resourceReady = false;
    // The connection whose reader made or last reset this entry.
    std::uint64_t owner = 0;
    std::weak_ptr<Link> link;
};

struct SlaveSlot {
    QueueSender sender;
    std::uint64_t owner = 0;
    std::weak_ptr<Link> link;
};

struct SyncRuntime {
    Role role = Role::None;
    std::optional<std::string> endpoint;
    std::uint64_t expectedSlaves = 0;
    std::map<std::string, SlaveEntry> slaves;
    std::map<std::string, SlaveSlot> slaveQueues;
    std::optional<QueueSender> masterLink;
    std::int64_t offsetMs = 0;
    std::uint64_t rttMs = 0;
    std::uint32_t playSequence = 0;
    bool resourceReadyMarked = false;
    // Bumped by every reset: tasks of an ended session leave the new one alone.
    std::uint64_t session = 0;
};

struct Core : std::enable_shared_from_this<Core> {
    Core(asio::io_context& ioContext, EventSink& eventSink, const Clock& wallClock, SyncOptions opts)
        : io(ioContext), events(eventSink), clock(wallClock), options(std::move(opts)), life(CancelToken::create()) {}

    asio::io_context& io;
    EventSink& events;
    const Clock& clock;
    const SyncOptions options;
    // Cancelled when the controller goes; every session token is its child.
    const std::shared_ptr<CancelToken> life;

    // The runtime lock and the cancellation-slot lock: never held together,
    // never across a wait.
    mutable std::mutex runtimeMutex;
    SyncRuntime runtime;
    std::mutex cancelMutex;
    std::shared_ptr<CancelToken> cancelSlot;

    std::atomic<std::uint64_t> nextConnection{1};

    // Tasks still running, so the controller can wait for them as it goes.
    std::mutex tasksMutex;
    std::condition_variable tasksDone;
    std::size_t liveTasks = 0;

    std::int64_t nowMs() const { return clock.nowMs(); }
    Strand newStrand() { return asio::make_strand(io); }

    // Runs `task` in the background on `strand`, counted as a live task.
    void spawn(const Strand& strand, asio::awaitable<void> task);

    // Emits an event; a failure to deliver it is ignored.
    void emit(std::string_view name, const Json& payload) noexcept;

    SyncStatus snapshot() const;
    void reset();
    // Stores a new session token in the cancellation slot.
    std::shared_ptr<CancelToken> beginSession();

    // Emits "sync-play" once the clock plus `offsetMs` reaches `event.startAt`.
    void startPlayTimer(std::int64_t offsetMs, SyncPlayEvent event);
};

// Live-task accounting for one coroutine frame.
class TaskGuard {
public:
    explicit TaskGuard(std::shared_ptr<Core> core);
    TaskGuard(TaskGuard&& other) noexcept : core_(std::move(other.core_)) {}
    TaskGuard(const TaskGuard&) = delete;
    TaskGuard& operator=(const TaskGuard&) = delete;
    TaskGuard& operator=(TaskGuard&&) = delete;
    ~TaskGuard();

private:
    std::shared_ptr<Core> core_;
};

// Master and slave entry points (master.cpp, slave.cpp).
Result<std::string> startMaster(const std::shared_ptr<Core>& core, std::uint64_t expectedSlaves);
Status schedulePlay(const std::shared_ptr<Core>& core, std::int32_t programIndex, std::int64_t startAt,
                    std::int64_t durationMs);
Status startSlave(const std::shared_ptr<Core>& core, const std::string& endpoint);
Status markResourceReady(const std::shared_ptr<Core>& core);

}  // namespace player::sync::detail
