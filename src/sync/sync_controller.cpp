#include "sync/sync_controller.hpp"

#include <algorithm>
#include <limits>

#include "sync/core.hpp"

namespace player::sync {

namespace {

const char* roleText(Role role) {
    switch (role) {
        case Role::Master: return "master";
        case Role::Slave: return "slave";
        case Role::None: break;
    }
    return "none";
}

// The last stretch before a play instant is waited out in short steps that
// watch the wall clock, so the event leaves right as the clock reaches it.
constexpr auto kFinalWindow = std::chrono::milliseconds(3);
constexpr auto kPollStep = std::chrono::microseconds(200);
// Longest sleep of a play timer (a start instant decades away sleeps this long).
constexpr std::uint64_t kMaxSleepMs = 100ULL * 365 * 24 * 3600 * 1000;

std::int64_t addSaturating(std::int64_t a, std::int64_t b) {
    std::int64_t r = 0;
    if (__builtin_add_overflow(a, b, &r))
        return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return r;
}

asio::awaitable<void> runPlayTimer(std::shared_ptr<detail::Core> core, std::shared_ptr<Waker> waker,
                                   std::int64_t offsetMs, SyncPlayEvent event) {
    auto hook = core->life->onCancel([waker] { waker->wake(); });
    auto onMastersClock = [&] { return addSaturating(core->nowMs(), offsetMs); };
    const std::int64_t local = onMastersClock();
    if (local < event.startAt) {
        const std::uint64_t gap = static_cast<std::uint64_t>(event.startAt) - static_cast<std::uint64_t>(local);
        const auto deadline = SteadyClock::now() + std::chrono::milliseconds(std::min(gap, kMaxSleepMs));
        if (deadline - kFinalWindow > SteadyClock::now() && co_await waker->waitUntil(deadline - kFinalWindow))
            co_return;
        // The deadline above came from a reading truncated to whole
        // milliseconds; the clock itself says when the instant is reached.
        // The deadline bounds the wait should the clock stand still or jump.
        while (onMastersClock() < event.startAt && SteadyClock::now() < deadline + kFinalWindow) {
            if (co_await waker->waitFor(kPollStep)) co_return;
        }
    }
    core->emit(kSyncPlayEvent, event.toJson());
}

}  // namespace

Json SyncStatus::toJson() const {
    Json j = Json::object();
    j["role"] = roleText(role);
    j["connected"] = connected;
    j["expectedSlaves"] = expectedSlaves;
    j["timeReady"] = timeReady;
    j["resourceReady"] = resourceReady;
    j["offsetMs"] = offsetMs;
    j["rttMs"] = rttMs;
    if (endpoint) j["endpoint"] = *endpoint;
    return j;
}

Json SyncPlayEvent::toJson() const {
    Json j = Json::object();
    j["sequence"] = sequence;
    j["programIndex"] = programIndex;
    j["startAt"] = startAt;
    j["durationMs"] = durationMs;
    return j;
}

namespace detail {

TaskGuard::TaskGuard(std::shared_ptr<Core> core) : core_(std::move(core)) {
    std::lock_guard lock(core_->tasksMutex);
    ++core_->liveTasks;
}

TaskGuard::~TaskGuard() {
    if (!core_) return;
    std::lock_guard lock(core_->tasksMutex);
    if (--core_->liveTasks == 0) core_->tasksDone.notify_all();
}

void Core::spawn(const Strand& strand, asio::awaitable<void> task) {
    auto guarded = [](TaskGuard guard, asio::awaitable<void> inner) -> asio::awaitable<void> {
        (void)guard;
        co_await std::move(inner);
    };
    asio::co_spawn(strand, guarded(TaskGuard(shared_from_this()), std::move(task)), asio::detached);
}

void Core::emit(std::string_view name, const Json& payload) noexcept {
    try {
        events.emit(name, payload);
    } catch (...) {
        // Delivery failures are not reported anywhere.
    }
}

SyncStatus Core::snapshot() const {
    SyncStatus s;
    std::lock_guard lock(runtimeMutex);
    s.role = runtime.role;
    if (runtime.role == Role::Master) s.connected = runtime.slaves.size();
    else s.connected = runtime.masterLink ? 1 : 0;
    s.expectedSlaves = runtime.expectedSlaves;
    for (const auto& [key, entry] : runtime.slaves) {
        s.timeReady += entry.timeReady ? 1 : 0;
        s.resourceReady += entry.resourceReady ? 1 : 0;
    }
    s.offsetMs = runtime.offsetMs;
    s.rttMs = runtime.rttMs;
    s.endpoint = runtime.endpoint;
    return s;
}

void Core::reset() {
    std::shared_ptr<CancelToken> token;
    {
        std::lock_guard lock(cancelMutex);
        token = std::move(cancelSlot);
        cancelSlot.reset();
    }
    if (token) token->cancel();
    SyncRuntime old;
    {
        std::lock_guard lock(runtimeMutex);
        old.session = runtime.session + 1;
        std::swap(runtime, old);
    }
    // `old` (its queue senders among it) goes here, outside the lock.
}

std::shared_ptr<CancelToken> Core::beginSession() {
    std::shared_ptr<CancelToken> token = life->child();
    std::lock_guard lock(cancelMutex);
    cancelSlot = token;
    return token;
}

void Core::startPlayTimer(std::int64_t offsetMs, SyncPlayEvent event) {
    Strand strand = newStrand();
    spawn(strand, runPlayTimer(shared_from_this(), Waker::create(strand), offsetMs, event));
}

}  // namespace detail

SyncController::SyncController(asio::io_context& io, EventSink& events, const Clock& clock, SyncOptions options)
    : core_(std::make_shared<detail::Core>(io, events, clock, std::move(options))) {}

SyncController::~SyncController() {
    core_->reset();
    core_->life->cancel();
    // Wait for the tasks (they use the clock and the event sink, which the
    // caller owns), unless they cannot run any more or this is one of the
    // runtime's own threads.
    if (core_->io.stopped() || core_->io.get_executor().running_in_this_thread()) return;
    std::unique_lock lock(core_->tasksMutex);
    core_->tasksDone.wait_for(lock, std::chrono::seconds(5), [this] { return core_->liveTasks == 0; });
}

Result<std::string> SyncController::startSyncMaster(std::uint64_t expectedSlaves) {
    return detail::startMaster(core_, expectedSlaves);
}

Status SyncController::scheduleSyncPlay(std::int32_t programIndex, std::int64_t startAt, std::int64_t durationMs) {
    return detail::schedulePlay(core_, programIndex, startAt, durationMs);
}

Status SyncController::startSyncSlave(const std::string& endpoint) { return detail::startSlave(core_, endpoint); }

Status SyncController::markSyncResourceReady() { return detail::markResourceReady(core_); }

SyncStatus SyncController::snapshotStatus() const { return core_->snapshot(); }

void SyncController::resetSync() { core_->reset(); }

}  // namespace player::sync
