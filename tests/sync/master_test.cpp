/*
 * Drives a SyncController in the master role against raw test peers that connect over loopback
 * from distinct 127.0.0.x addresses. The tests check the status it publishes, its replies to
 * clock-sync requests, the numbered play orders it broadcasts, when its own sync-play event fires,
 * and how it drops silent or misbehaving slaves. Each test must call the fixture's controller()
 * before start() or any use of sync_; start() then opens the master session and yields its port.
 * Results are read from snapshotStatus(), the CapturedEvents sink and what the peers receive, so
 * checks poll with eventually() or wait with timeouts.
 */
#include <gtest/gtest.h>

#include <deque>

#include "core/runtime.hpp"
#include "sync/sync_controller.hpp"
#include "sync_test_support.hpp"

namespace player::sync {
namespace {

using namespace test;

class MasterTest : public ::testing::Test {
protected:
    // emplace destroys any earlier controller before building the new one, so a test can call this
    // again to start over with other options or another clock.
    SyncController& controller(SyncOptions options = {}, const Clock& clock = systemClock()) {
        sync_.emplace(runtime.io(), events, clock, std::move(options));
        return *sync_;
    }
    // Returns 0 when starting fails, so the test goes on to report its failures instead of
    // stopping there.
    std::uint16_t start(std::uint64_t expected = 0) {
        auto endpoint = sync_->startSyncMaster(expected);
        EXPECT_TRUE(endpoint.ok()) << endpoint.message();
        return endpoint.ok() ? portOf(*endpoint) : 0;
    }
    // Polls, because a slave is counted on the controller's side some time after the peer's
    // connect returns.
    bool connectedIs(std::uint64_t n) {
        return eventually([&] { return sync_->snapshotStatus().connected == n; });
    }

    // Clocks that tests hand to the controller live here, so they outlive it.
    SettableClock& settableClock(std::int64_t ms) { return clocks_.emplace_back(ms); }

    Runtime runtime{2, 1};
    CapturedEvents events;
    // A deque, because emplace_back keeps references to earlier elements valid. It is declared
    // before sync_, and members are destroyed in reverse order, so every clock here is destroyed
    // after the controller.
    std::deque<SettableClock> clocks_;
    std::optional<SyncController> sync_;
};

// With no session the JSON carries zeros and role none, and it has no endpoint key at all. Once a
// session runs, an endpoint key appears.
TEST_F(MasterTest, StatusBeforeAnyStart) {
    EXPECT_EQ(dumpJson(controller().snapshotStatus().toJson()),
              R"({"role":"none","connected":0,"expectedSlaves":0,"timeReady":0,"resourceReady":0,"offsetMs":0,"rttMs":0})");
}

TEST_F(MasterTest, StartPublishesItsEndpointAndCountsConnectedSlaves) {
    // A short heartbeat period, so a beat reaches the slaves whenever they
    // connected relative to the first tick.
    SyncOptions options;
    options.timing.heartbeatPeriod = 200ms;
    controller(options);
    auto endpoint = sync_->startSyncMaster(2);
    ASSERT_TRUE(endpoint.ok()) << endpoint.message();
    EXPECT_NE(endpoint->find(':'), std::string::npos);
    EXPECT_GT(portOf(*endpoint), 0);

    // The first sync-status event is the one start emits. It must equal a snapshot taken
    // afterwards, which holds because no peer has connected yet.
    auto status = events.waitFor("sync-status", 1);
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0].payload, sync_->snapshotStatus().toJson());
    EXPECT_EQ(status[0].payload["role"], "master");
    EXPECT_EQ(status[0].payload["expectedSlaves"], 2);
    EXPECT_EQ(status[0].payload["connected"], 0);
    EXPECT_EQ(status[0].payload["endpoint"], *endpoint);

    // Distinct source addresses make these two separate slaves. A second connection from the same
    // address replaces the first entry instead, as a later test shows.
    Peer a = Peer::connect(portOf(*endpoint), "127.0.0.2");
    Peer b = Peer::connect(portOf(*endpoint), "127.0.0.3");
    EXPECT_TRUE(connectedIs(2));
    // Waits up to 2 s, ten times the heartbeat period. The empty list means no message type is
    // skipped.
    auto beat = a.receive(2000ms, {});
    ASSERT_TRUE(beat.has_value());
    EXPECT_EQ(beat->type, "heartbeat");

    // The count drops to 1 with no further action from the test, so the controller notices a
    // closed connection on its own.
    b.close();
    EXPECT_TRUE(connectedIs(1));
}

TEST_F(MasterTest, StatusReportsSetReadinessFlags) {
    controller();
    const auto port = start();
    Peer a = Peer::connect(port, "127.0.0.2");
    Peer b = Peer::connect(port, "127.0.0.3");
    ASSERT_TRUE(connectedIs(2));

    // Flags are counted per slave. a's time_ready and b's warming_up give timeReady 1; b's later
    // resource_ready sets resourceReady even though b never sent time_ready.
    a.send(statusMessage("time_ready", 0, 0, systemClock()));
    b.send(statusMessage("warming_up", 0, 0, systemClock()));
    EXPECT_TRUE(eventually([&] { return sync_->snapshotStatus().timeReady == 1; }));
    b.send(statusMessage("resource_ready", 0, 0, systemClock()));
    EXPECT_TRUE(eventually([&] { return sync_->snapshotStatus().resourceReady == 1; }));
    const SyncStatus s = sync_->snapshotStatus();
    EXPECT_EQ(s.connected, 2u);
    EXPECT_EQ(s.timeReady, 1u);
    EXPECT_EQ(s.resourceReady, 1u);
}

TEST_F(MasterTest, AnswersClockSyncRequestsWithItsOwnClock) {
    // Outlives the fixture's controller, whose tasks may still read it while it stops.
    static const ShiftedClock masterClock(-3000);
    controller({}, masterClock);
    Peer a = Peer::connect(start(), "127.0.0.2");
    SyncMessage req = message("time_sync_req");
    req.slaveSendAt = 123456;
    // Read before sending, so masterRecvAt must not be earlier. A second reading bounds
    // masterSendAt from above, so both stamps must come from the shifted clock: wall-clock stamps
    // would be 3000 ms too high.
    const std::int64_t before = masterClock.nowMs();
    a.send(req);
    auto resp = a.receive();
    ASSERT_TRUE(resp.has_value());
    EXPECT_EQ(resp->type, "time_sync_resp");
    EXPECT_EQ(resp->msgId, req.msgId);
    // slaveSendAt comes back unchanged, so the slave can pair the reply with its own send time.
    EXPECT_EQ(resp->slaveSendAt, 123456);
    EXPECT_GE(resp->masterRecvAt, before);
    EXPECT_GE(resp->masterSendAt, resp->masterRecvAt);
    EXPECT_LE(resp->masterSendAt, masterClock.nowMs());
}

TEST_F(MasterTest, ANewConnectionFromTheSameAddressTakesTheEntryOver) {
    controller();
    const auto port = start();
    Peer first = Peer::connect(port, "127.0.0.2");
    ASSERT_TRUE(connectedIs(1));
    first.send(statusMessage("time_ready", 0, 0, systemClock()));
    first.send(statusMessage("resource_ready", 0, 0, systemClock()));
    ASSERT_TRUE(eventually([&] { return sync_->snapshotStatus().resourceReady == 1; }));

    Peer second = Peer::connect(port, "127.0.0.2");
    // timeReady falling to 0 while connected stays 1 shows that the second connection replaced the
    // first one's entry, flags and all.
    ASSERT_TRUE(eventually([&] { return sync_->snapshotStatus().timeReady == 0; }));
    EXPECT_EQ(sync_->snapshotStatus().connected, 1u);
    EXPECT_EQ(sync_->snapshotStatus().resourceReady, 0u);

    // Broadcasts go to the newer connection only, and the older one ending
    // later leaves the newer connection's entries in place.
    ASSERT_TRUE(sync_->scheduleSyncPlay(0, systemClock().nowMs(), 1000).ok());
    EXPECT_EQ(second.receive().value().type, "play_schedule");
    EXPECT_TRUE(first.silentFor(100ms));
    // The sleep gives the controller time to handle the older connection's end. The count must
    // stay 1, because that end must not remove the entry the newer connection now owns.
    first.close();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(sync_->snapshotStatus().connected, 1u);
    ASSERT_TRUE(sync_->scheduleSyncPlay(1, systemClock().nowMs(), 1000).ok());
    auto again = second.receive();
    ASSERT_TRUE(again.has_value());
    // Sequence 2 shows that numbering carries on within the same session across the takeover.
    EXPECT_EQ(again->sequence, 2);
}

TEST_F(MasterTest, PlayOrdersCarrySequencesThatRestartWithEachSession) {
    controller();
    // Before any session exists, scheduling is refused with the master-only text.
    Status refused = sync_->scheduleSyncPlay(0, 1, 1);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.message(), "只有联屏主机可以创建播放计划");

    Peer a = Peer::connect(start(), "127.0.0.2");
    ASSERT_TRUE(connectedIs(1));
    const std::int64_t startAt = systemClock().nowMs() + 50;
    for (int i = 1; i <= 3; ++i) {
        ASSERT_TRUE(sync_->scheduleSyncPlay(i * 10, startAt, 8000).ok());
        auto order = a.receive();
        ASSERT_TRUE(order.has_value());
        EXPECT_EQ(order->type, "play_schedule");
        EXPECT_EQ(order->action, "play");
        EXPECT_EQ(order->sequence, i);
        EXPECT_EQ(order->programIndex, i * 10);
        EXPECT_EQ(order->startAt, startAt);
        EXPECT_EQ(order->durationMs, 8000);
        EXPECT_GT(order->sentAt, 0);
        a.send(replyTo("ack", *order, systemClock()));
    }

    // resetSync ends the session, closes the slaves' connections and returns the role to none.
    // Scheduling is then refused again.
    sync_->resetSync();
    EXPECT_TRUE(a.waitForEnd()) << "stopping shuts the slaves' connections down";
    EXPECT_EQ(sync_->snapshotStatus().role, Role::None);
    refused = sync_->scheduleSyncPlay(0, 1, 1);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.message(), "只有联屏主机可以创建播放计划");

    Peer b = Peer::connect(start(), "127.0.0.2");
    ASSERT_TRUE(connectedIs(1));
    ASSERT_TRUE(sync_->scheduleSyncPlay(0, startAt, 8000).ok());
    // The new session numbers its orders from 1 again.
    EXPECT_EQ(b.receive().value().sequence, 1);

    // The master's own screen starts through the same event.
    auto plays = events.waitFor("sync-play", 4);
    ASSERT_EQ(plays.size(), 4u);
    // Three orders from the first session and one from the second give four events. All four share
    // one startAt, so their firing order is not relied on; sorting makes the check show 1, 2, 3
    // and then 1 again.
    std::vector<int> sequences;
    for (const auto& p : plays) sequences.push_back(p.payload["sequence"].get<int>());
    std::sort(sequences.begin(), sequences.end());
    EXPECT_EQ(sequences, (std::vector<int>{1, 1, 2, 3}));
}

TEST_F(MasterTest, PlayTimerFiresAtStartAtOrAtOnceWhenItHasPassed) {
    // Outlives the fixture's controller, whose tasks may still read it while it stops.
    static const ShiftedClock masterClock(7000);
    controller({}, masterClock);
    start();
    // Five seconds in the past, so the timer must fire at once, well inside the 500 ms wait.
    const std::int64_t past = masterClock.nowMs() - 5000;
    ASSERT_TRUE(sync_->scheduleSyncPlay(3, past, 1500).ok());
    auto first = events.waitFor("sync-play", 1, 500ms);
    ASSERT_EQ(first.size(), 1u);
    // The payload holds exactly sequence, programIndex, startAt and durationMs, in that key order.
    EXPECT_EQ(dumpJson(first[0].payload),
              R"({"sequence":1,"programIndex":3,"startAt":)" + std::to_string(past) + R"(,"durationMs":1500})");

    const std::int64_t startAt = masterClock.nowMs() + 300;
    ASSERT_TRUE(sync_->scheduleSyncPlay(4, startAt, 1500).ok());
    auto both = events.waitFor("sync-play", 2);
    ASSERT_EQ(both.size(), 2u);
    // Emit instants are measured on the wall clock; the master's is shifted.
    const double lateBy = both[1].atMs + 7000 - static_cast<double>(startAt);
    EXPECT_GT(lateBy, -1.0);
    EXPECT_LT(lateBy, 75.0);
    EXPECT_EQ(both[1].payload["startAt"], startAt);
}

TEST_F(MasterTest, SilentSlavesAreEvictedAndTheirConnectionsClosed) {
    // The test moves this clock by hand, stepping through the silence limits without waiting for
    // them in real time.
    SettableClock& clock = settableClock(1'000'000);
    SyncOptions options;
    options.timing.heartbeatPeriod = 20ms;
    controller(options, clock);
    const auto port = start();
    Peer quiet = Peer::connect(port, "127.0.0.2");
    Peer talker = Peer::connect(port, "127.0.0.3");
    ASSERT_TRUE(connectedIs(2));

    // Twenty seconds after the peers connected, on the controller's clock.
    clock.set(1'020'000);
    // An unknown status sets no flag but still counts as a sign of life.
    talker.send(statusMessage("buffering", 0, 0, clock));
    // Gives the controller time to take in the report before the clock jumps again.
    std::this_thread::sleep_for(60ms);
    clock.set(1'040'000);  // 40 s after connecting, 20 s after the report
    // At 1,040,000 quiet has been silent for 40 s and is dropped. talker, 20 s past its report,
    // stays.
    ASSERT_TRUE(connectedIs(1));
    EXPECT_TRUE(quiet.waitForEnd()) << "an evicted slave's connection is closed";
    const SyncStatus s = sync_->snapshotStatus();
    // quiet set no flags and buffering sets none, so both counts stay 0.
    EXPECT_EQ(s.timeReady, 0u);
    EXPECT_EQ(s.resourceReady, 0u);

    // 30,001 ms after talker's report, which is enough to drop it as well.
    clock.set(1'050'001);
    EXPECT_TRUE(connectedIs(0));
    EXPECT_TRUE(talker.waitForEnd());
}

TEST_F(MasterTest, HostileFramesEndOnlyTheirOwnConnection) {
    controller();
    const auto port = start();
    Peer good = Peer::connect(port, "127.0.0.2");
    Peer bad = Peer::connect(port, "127.0.0.3");
    ASSERT_TRUE(connectedIs(2));

    // An undecodable body is skipped; the connection keeps working.
    const std::string junk = "{\"msgId\":1}";
    // Three zero bytes and then the body length in the last byte make a valid header for this
    // short body. The body has a numeric msgId and no type, so it cannot be decoded.
    bad.sendRaw(std::string{0, 0, 0, static_cast<char>(junk.size())} + junk);
    SyncMessage req = message("time_sync_req");
    req.slaveSendAt = 5;
    bad.send(req);
    // A reply to a request sent after the junk shows that the connection survived it.
    ASSERT_TRUE(bad.receive().has_value());

    // An illegal length ends that connection alone.
    bad.sendRaw(std::string("\x00\x20\x00\x00", 4));
    // Only bad is dropped; good still receives the next broadcast.
    EXPECT_TRUE(connectedIs(1));
    ASSERT_TRUE(sync_->scheduleSyncPlay(0, 1, 1).ok());
    EXPECT_EQ(good.receive().value().type, "play_schedule");
}

}  // namespace
}  // namespace player::sync
