// The LAN video-wall sync controller: one per process, idle until the page
// starts the master or the slave role.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/clock.hpp"
#include "core/events.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace asio { class io_context; }

namespace player::sync {

enum class Role { None, Master, Slave };

// The controller's state as the page reads it.
struct SyncStatus {
    Role role = Role::None;
    std::uint64_t connected = 0;
    std::uint64_t expectedSlaves = 0;
    std::uint64_t timeReady = 0;
    std::uint64_t resourceReady = 0;
    std::int64_t offsetMs = 0;
    std::uint64_t rttMs = 0;
    std::optional<std::string> endpoint;

    Json toJson() const;
};

// Payload of "sync-play".
struct SyncPlayEvent {
    std::int32_t sequence = 0;
    std::int32_t programIndex = 0;
    std::int64_t startAt = 0;  // on the master's clock
    std::int64_t durationMs = 0;

    Json toJson() const;
};

// The protocol's pauses; tests and benchmarks shorten them.
struct SyncTiming {
    std::chrono::milliseconds heartbeatPeriod{10000};
    std::int64_t silenceLimitMs = 30000;  // a slave silent longer than this is removed
    std::chrono::milliseconds connectLimit{5000};
    std::chrono::milliseconds firstReconnectPause{1000};
    std::chrono::milliseconds maxReconnectPause{30000};
    std::chrono::milliseconds requestSpacing{120};
    std::chrono::milliseconds burstPause{30000};
};

struct SyncOptions {
    SyncTiming timing;
    // Local address the slave's connection is bound to; empty lets the
    // system choose. Several slaves in one process (tests, benchmarks) need
    // distinct loopback addresses because the master tells slaves apart by
    // address.
    std::string slaveBindAddress;
};

namespace detail { struct Core; }

class SyncController {
public:
    // `events` and `clock` must outlive the controller; its background tasks
    // run on `io`, which must be running.
    SyncController(asio::io_context& io, EventSink& events, const Clock& clock, SyncOptions options = {});
    // Ends every task of the controller, play timers included.
    ~SyncController();
    SyncController(const SyncController&) = delete;
    SyncController& operator=(const SyncController&) = delete;

    // Master role: listens on every IPv4 interface and returns "{ip}:{port}".
    Result<std::string> startSyncMaster(std::uint64_t expectedSlaves);
    // Master role: orders every screen to start an item at `startAt`.
    Status scheduleSyncPlay(std::int32_t programIndex, std::int64_t startAt, std::int64_t durationMs);
    // Slave role: connects to the master's "IP:port" in the background.
    Status startSyncSlave(const std::string& endpoint);
    // Slave role: the page's media are ready.
    Status markSyncResourceReady();

    SyncStatus snapshotStatus() const;
    // Ends the current session (stop_sync); pending play timers still fire.
    void resetSync();

private:
    std::shared_ptr<detail::Core> core_;
};

}  // namespace player::sync
