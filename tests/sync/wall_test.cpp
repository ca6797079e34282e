// A master and three slaves in one process, their clocks seconds apart:
// every screen starts each ordered item at the same instant.
#include <gtest/gtest.h>

#include "core/runtime.hpp"
#include "sync/sync_controller.hpp"
#include "sync_test_support.hpp"

namespace player::sync {
namespace {

using namespace test;

// One player instance. `clock` and `events` are declared before `controller`, so both exist before
// the controller is given references to them.
struct Screen {
    Screen(asio::io_context& io, std::int64_t shiftMs, const std::string& bindAddress)
        : clock(shiftMs), controller(io, events, clock, options(bindAddress)) {}
    static SyncOptions options(const std::string& bindAddress) {
        SyncOptions o;
        // A 10 ms request spacing keeps the time-sync exchanges short enough for the test's waits.
        o.timing.requestSpacing = 10ms;
        o.slaveBindAddress = bindAddress;
        return o;
    }
    ShiftedClock clock;
    CapturedEvents events;  // instants on the wall clock, which is the master's here
    SyncController controller;
};

TEST(SyncWall, EveryScreenStartsAtTheMastersInstant) {
    Runtime runtime{2, 1};
    Screen master(runtime.io(), 0, "");
    // Slave clocks run 3 s behind, 5 s ahead and 20 ms ahead of the master, so offset estimation
    // must cover both signs and a small shift.
    const std::int64_t shifts[] = {-3000, 5000, 20};
    std::vector<std::unique_ptr<Screen>> slaves;
    for (int i = 0; i < 3; ++i)
        slaves.push_back(std::make_unique<Screen>(runtime.io(), shifts[i], "127.0.0." + std::to_string(i + 2)));

    auto endpoint = master.controller.startSyncMaster(3);
    ASSERT_TRUE(endpoint.ok()) << endpoint.message();
    // Only the port is taken from the reported endpoint; slaves always dial 127.0.0.1.
    const std::string local = "127.0.0.1:" + std::to_string(portOf(*endpoint));
    for (auto& s : slaves) ASSERT_TRUE(s->controller.startSyncSlave(local).ok());

    ASSERT_TRUE(eventually([&] { return master.controller.snapshotStatus().timeReady == 3; }));
    for (int i = 0; i < 3; ++i) {
        const SyncStatus s = slaves[i]->controller.snapshotStatus();
        EXPECT_EQ(s.connected, 1u);
        // A slave shifted by s ms should estimate an offset of about -s, e.g. -5000 for the +5000
        // slave, within 2 ms.
        EXPECT_NEAR(static_cast<double>(s.offsetMs), static_cast<double>(-shifts[i]), 2.0) << "slave " << i;
    }
    for (auto& s : slaves) ASSERT_TRUE(s->controller.markSyncResourceReady().ok());
    ASSERT_TRUE(eventually([&] { return master.controller.snapshotStatus().resourceReady == 3; }));
    EXPECT_EQ(master.controller.snapshotStatus().connected, 3u);

    std::vector<std::int64_t> starts;
    for (int k = 0; k < 3; ++k) {
        // Starts fall 250, 400 and 550 ms after the master's current time, far enough ahead to
        // reach every slave before they are due.
        starts.push_back(master.clock.nowMs() + 250 + 150 * k);
        ASSERT_TRUE(master.controller.scheduleSyncPlay(k, starts.back(), 5000).ok());
    }

    std::vector<Screen*> screens{&master};
    for (auto& s : slaves) screens.push_back(s.get());
    for (std::size_t i = 0; i < screens.size(); ++i) {
        auto plays = screens[i]->events.waitFor("sync-play", 3);
        ASSERT_EQ(plays.size(), 3u) << "screen " << i;
        for (const auto& p : plays) {
            const int k = p.payload["programIndex"].get<int>();
            ASSERT_GE(k, 0);
            ASSERT_LT(k, 3);
            // Sequence numbers are expected to count from 1 in scheduling order, so order k
            // carries k + 1.
            EXPECT_EQ(p.payload["sequence"], k + 1);
            EXPECT_EQ(p.payload["startAt"], starts[k]);
            EXPECT_EQ(p.payload["durationMs"], 5000);
            // Never early beyond the estimate's rounding; late only by the
            // scheduling noise of a shared machine.
            const double late = p.atMs - static_cast<double>(starts[k]);
            EXPECT_GT(late, -3.0) << "screen " << i << ", order " << k;
            EXPECT_LT(late, 75.0) << "screen " << i << ", order " << k;
        }
    }
}

}  // namespace
}  // namespace player::sync
