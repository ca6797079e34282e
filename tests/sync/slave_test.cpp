/*
 * Drives a SyncController in the slave role against a FakeMaster that listens on loopback and
 * hands out a Peer for each accepted connection, so each test plays the master frame by frame. The
 * tests cover endpoint checks, the clock-offset estimate built from time_sync_req exchanges, the
 * status reports sent once that estimate exists, and answers to heartbeats and play orders. They
 * also check when sync-play events fire relative to the master's clock, and reconnecting after
 * failures or a stop. The fixture's controller() must run first; it installs fastTiming() unless a
 * test passes its own timing.
 */
#include <gtest/gtest.h>

#include <deque>

#include "core/runtime.hpp"
#include "sync/sync_controller.hpp"
#include "sync_test_support.hpp"

namespace player::sync {
namespace {

using namespace test;

// Message types that receive() and silentFor() pass over, because the slave keeps sending
// clock-sync requests between the messages a test waits for.
const std::vector<std::string> kSkipRequests = {"time_sync_req"};

class SlaveTest : public ::testing::Test {
protected:
    SyncController& controller(const Clock& clock = systemClock(), SyncTiming timing = fastTiming()) {
        SyncOptions options;
        options.timing = timing;
        sync_.emplace(runtime.io(), events, clock, std::move(options));
        return *sync_;
    }
    // Shrinks request spacing and reconnect pauses to tens of milliseconds. Fields not set here
    // keep SyncTiming's defaults.
    static SyncTiming fastTiming() {
        SyncTiming t;
        t.requestSpacing = 10ms;
        t.firstReconnectPause = 50ms;
        t.maxReconnectPause = 400ms;
        return t;
    }
    // Answers the slave's clock-sync requests from `masterClock` until a
    // "time_ready" report comes, which it returns.
    std::optional<SyncMessage> answerUntilEstimate(Peer& master, const Clock& masterClock) {
        // Forty messages bound the loop, so a slave that never reports makes this return nullopt
        // instead of hanging.
        for (int i = 0; i < 40; ++i) {
            auto m = master.receive();
            if (!m) return std::nullopt;
            if (m->type == "status") return m;
            if (m->type != "time_sync_req") continue;
            // Both master stamps come from masterClock in the same instant. Each sample therefore
            // has no master-side processing time, and the estimate reflects masterClock against
            // the slave's clock.
            SyncMessage resp = newSyncMessage("time_sync_resp", masterClock);
            resp.msgId = m->msgId;
            resp.slaveSendAt = m->slaveSendAt;
            resp.masterRecvAt = masterClock.nowMs();
            resp.masterSendAt = masterClock.nowMs();
            master.send(resp);
        }
        return std::nullopt;
    }
    SyncStatus status() { return sync_->snapshotStatus(); }

    // Clocks that tests hand to the controller live here, so they outlive it.
    SettableClock& settableClock(std::int64_t ms) { return clocks_.emplace_back(ms); }

    Runtime runtime{2, 1};
    CapturedEvents events;
    std::deque<SettableClock> clocks_;
    std::optional<SyncController> sync_;
};

TEST_F(SlaveTest, EndpointMustBeTextWithAColon) {
    controller();
    // Only its endpoint text is used here; no connection to it is ever accepted.
    FakeMaster refusing;
    const std::string running = refusing.endpoint();
    ASSERT_TRUE(sync_->startSyncSlave(running).ok());
    // Empty, blank and colon-less texts are refused, and the session already running keeps its
    // role and endpoint.
    for (const char* bad : {"", "   ", "\t\n ", "1.2.3.4", "master.local"}) {
        Status s = sync_->startSyncSlave(bad);
        ASSERT_FALSE(s.ok()) << bad;
        EXPECT_EQ(s.message(), "联屏主机地址格式应为 IP:端口");
        EXPECT_EQ(status().role, Role::Slave) << "the running session is left alone";
        EXPECT_EQ(status().endpoint, running);
    }
    // A bracketed IPv6 address with a port is accepted and replaces the running session's
    // endpoint.
    ASSERT_TRUE(sync_->startSyncSlave("[::1]:9000").ok());
    EXPECT_EQ(status().endpoint, "[::1]:9000");
    EXPECT_EQ(dumpJson(status().toJson()),
              R"({"role":"slave","connected":0,"expectedSlaves":0,"timeReady":0,"resourceReady":0,)"
              R"("offsetMs":0,"rttMs":0,"endpoint":"[::1]:9000"})");
}

TEST_F(SlaveTest, EstimateTakesTheFastestOfEightAndReportsReadiness) {
    SettableClock& clock = settableClock(5'000'000);
    controller(clock);
    // The FakeMaster closes at the end of the block, leaving a free port where nothing listens
    // when the slave first tries.
    std::uint16_t port = 0;
    {
        FakeMaster reserve;
        port = reserve.port();
    }
    ASSERT_TRUE(sync_->startSyncSlave("127.0.0.1:" + std::to_string(port)).ok());
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(status().connected, 0u) << "nothing listens yet";
    // Marked before the connection is up: nothing to send yet, the mark is kept.
    ASSERT_TRUE(sync_->markSyncResourceReady().ok());
    // The listener opens only now, so the slave must reach it through its reconnect attempts.
    FakeMaster master(port);
    auto peer = master.accept();
    ASSERT_TRUE(peer.has_value());
    EXPECT_TRUE(eventually([&] { return status().connected == 1; }));

    auto first = peer->receive();
    ASSERT_TRUE(first.has_value());
    ASSERT_EQ(first->type, "time_sync_req");
    const std::int64_t t1 = first->slaveSendAt;
    // The clock was set by hand and never moves, so every request carries 5,000,000.
    EXPECT_EQ(t1, 5'000'000);

    // With the slave's clock standing still (t4 = t1), a response with
    // masterRecvAt = t1 + base + rtt and masterSendAt = t1 + base gives that
    // round-trip time and the offset base + rtt / 2.
    auto response = [&](std::int64_t base, std::int64_t rtt) {
        SyncMessage r = message("time_sync_resp");
        r.slaveSendAt = t1;
        r.masterRecvAt = t1 + base + rtt;
        r.masterSendAt = t1 + base;
        return r;
    };
    SyncMessage noRecv = response(100, 1);
    // A masterRecvAt of 0 makes the sample unusable, so it must not count toward the eight.
    noRecv.masterRecvAt = 0;
    peer->send(noRecv);  // ignored, and not counted
    // Sample i has offset 1000·(i+1) + rtt/2. The smallest rtt, 5, first appears at i = 1 with
    // base 2000, giving 2000 + 5/2 = 2002 in integer division. The later tie at i = 3 (base 4000)
    // does not replace it.
    const std::int64_t rtts[] = {9, 5, 7, 5, 8, 6, 9, 10};
    for (int i = 0; i < 7; ++i) peer->send(response(1000 * (i + 1), rtts[i]));
    // No report may arrive after only seven usable samples.
    EXPECT_TRUE(peer->silentFor(150ms, kSkipRequests)) << "seven usable samples give no estimate";
    peer->send(response(8000, rtts[7]));

    // The eighth sample completes the estimate. time_ready comes first, then the resource_ready
    // that was marked before connecting, both with offset 2002.
    auto timeReady = peer->receive(2000ms, kSkipRequests);
    ASSERT_TRUE(timeReady.has_value());
    EXPECT_EQ(timeReady->type, "status");
    EXPECT_EQ(timeReady->status, "time_ready");
    EXPECT_EQ(timeReady->offsetMs, 2002);
    EXPECT_EQ(timeReady->rttMs, 5u);
    auto resourceReady = peer->receive(2000ms, kSkipRequests);
    ASSERT_TRUE(resourceReady.has_value());
    EXPECT_EQ(resourceReady->status, "resource_ready");
    EXPECT_EQ(resourceReady->offsetMs, 2002);
    EXPECT_EQ(status().offsetMs, 2002);
    EXPECT_EQ(status().rttMs, 5u);

    // Marking while connected reports at once.
    ASSERT_TRUE(sync_->markSyncResourceReady().ok());
    auto again = peer->receive(2000ms, kSkipRequests);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->status, "resource_ready");

    // A broken link clears the estimate; the slave comes back by itself.
    peer->close();
    EXPECT_TRUE(eventually([&] {
        const SyncStatus s = status();
        return s.connected == 0 && s.offsetMs == 0 && s.rttMs == 0;
    }));
    // The slave reconnects to the same listener by itself, and the new connection starts with no
    // estimate.
    auto back = master.accept();
    ASSERT_TRUE(back.has_value());
    EXPECT_TRUE(eventually([&] { return status().connected == 1; }));
    EXPECT_EQ(status().offsetMs, 0);
}

TEST_F(SlaveTest, AnswersHeartbeatsAndStartsOrderedItemsOnTheMastersClock) {
    // Outlives the fixture's controller, whose tasks may still read it while it stops.
    static const ShiftedClock slaveClock(5000);
    // The wall clock serves as the master's clock, which runs 5000 ms behind the slave's.
    const SystemClock& masterClock = static_cast<const SystemClock&>(systemClock());
    controller(slaveClock);
    FakeMaster master;
    ASSERT_TRUE(sync_->startSyncSlave(master.endpoint()).ok());
    auto peer = master.accept();
    ASSERT_TRUE(peer.has_value());

    // Before the first estimate the offset is 0: the slave's own clock rules.
    SyncMessage early = message("play_schedule", masterClock);
    early.sequence = 1;
    early.programIndex = 4;
    // With no estimate yet, the slave times this order on its own clock, so on the wall clock it
    // should fire at early.startAt − 5000.
    early.startAt = slaveClock.nowMs() + 150;
    early.durationMs = 3000;
    peer->send(early);

    auto estimate = answerUntilEstimate(*peer, masterClock);
    ASSERT_TRUE(estimate.has_value());
    // Master clock minus slave clock, which is −5000, within 3 ms.
    EXPECT_NEAR(static_cast<double>(estimate->offsetMs), -5000.0, 3.0);

    SyncMessage beat = message("heartbeat", masterClock);
    peer->send(beat);
    auto ack = peer->receive(2000ms, kSkipRequests);
    ASSERT_TRUE(ack.has_value());
    EXPECT_EQ(ack->type, "heartbeat_ack");
    EXPECT_EQ(ack->msgId, beat.msgId);

    SyncMessage order = message("play_schedule", masterClock);
    order.action = "play";
    order.startAt = masterClock.nowMs() + 200;
    order.durationMs = 9000;  // no sequence and no programIndex
    peer->send(order);
    auto orderAck = peer->receive(2000ms, kSkipRequests);
    ASSERT_TRUE(orderAck.has_value());
    EXPECT_EQ(orderAck->type, "ack");
    EXPECT_EQ(orderAck->msgId, order.msgId);
    // The ack carries the slave's clientTime.
    EXPECT_GT(orderAck->clientTime, 0);

    SyncMessage past = message("play_schedule", masterClock);
    past.sequence = 3;
    past.programIndex = 1;
    // One second before now on the master's clock, so this order must fire at once.
    past.startAt = masterClock.nowMs() - 1000;
    peer->send(past);

    auto plays = events.waitFor("sync-play", 3);
    ASSERT_EQ(plays.size(), 3u);
    // Finds an event by its sequence. A missing one fails the test and yields an empty event.
    auto bySequence = [&](int sequence) {
        for (const auto& p : plays)
            if (p.payload["sequence"] == sequence) return p;
        ADD_FAILURE() << "no sync-play for sequence " << sequence;
        return CapturedEvent{};
    };
    // The wall clock is the master's clock here.
    EXPECT_GT(bySequence(1).atMs - static_cast<double>(early.startAt - 5000), -1.0);
    EXPECT_LT(bySequence(1).atMs - static_cast<double>(early.startAt - 5000), 75.0);
    EXPECT_LT(bySequence(3).atMs, static_cast<double>(order.startAt)) << "a passed start instant fires at once";
    // An order with no sequence or programIndex gives −1 and 0 in the event, and its startAt stays
    // on the master's clock.
    const CapturedEvent unnumbered = bySequence(-1);
    EXPECT_EQ(dumpJson(unnumbered.payload), R"({"sequence":-1,"programIndex":0,"startAt":)" +
                                                std::to_string(order.startAt) + R"(,"durationMs":9000})");
    // Once the estimate exists, a master-clock startAt fires at that instant on the wall clock,
    // between 3 ms early and 75 ms late.
    EXPECT_GT(unnumbered.atMs - static_cast<double>(order.startAt), -3.0);
    EXPECT_LT(unnumbered.atMs - static_cast<double>(order.startAt), 75.0);
}

TEST_F(SlaveTest, SyncPlayStartsAtOnceAndOtherActionsAreIgnored) {
    // Outlives the fixture's controller, whose tasks may still read it while it stops.
    static const ShiftedClock slaveClock(-3000);
    controller(slaveClock);
    FakeMaster master;
    ASSERT_TRUE(sync_->startSyncSlave(master.endpoint()).ok());
    auto peer = master.accept();
    ASSERT_TRUE(peer.has_value());

    // A sync with no action and one with pause start nothing and get no ack, so the first ack must
    // be the one for play.
    SyncMessage noAction = message("sync");
    peer->send(noAction);
    SyncMessage pause = message("sync");
    pause.action = "pause";
    peer->send(pause);
    SyncMessage play = message("sync");
    play.action = "play";
    play.sequence = 12;
    peer->send(play);
    auto ack = peer->receive(2000ms, kSkipRequests);
    ASSERT_TRUE(ack.has_value());
    EXPECT_EQ(ack->msgId, play.msgId) << "only the play action is answered";
    auto plays = events.waitFor("sync-play", 1);
    ASSERT_EQ(plays.size(), 1u);
    EXPECT_EQ(plays[0].payload["sequence"], 12);
    EXPECT_EQ(plays[0].payload["programIndex"], 0);
    EXPECT_EQ(plays[0].payload["durationMs"], 0);
    // startAt must lie within 1 s of the slave's own clock. With the −3000 shift, a wall-clock
    // value would fall outside that range.
    EXPECT_NEAR(plays[0].payload["startAt"].get<double>(), slaveClock.nowMs(), 1000.0);
}

TEST_F(SlaveTest, StopClosesTheConnectionAndEndsReconnecting) {
    controller();
    FakeMaster master;
    ASSERT_TRUE(sync_->startSyncSlave(master.endpoint()).ok());
    auto peer = master.accept();
    ASSERT_TRUE(peer.has_value());
    ASSERT_TRUE(eventually([&] { return status().connected == 1; }));
    // resetSync closes the connection and stops reconnecting, so no new connection reaches the
    // master within 300 ms.
    sync_->resetSync();
    EXPECT_TRUE(peer->waitForEnd());
    EXPECT_EQ(status().role, Role::None);
    EXPECT_EQ(status().connected, 0u);
    EXPECT_FALSE(master.accept(300ms).has_value());
    ASSERT_TRUE(sync_->markSyncResourceReady().ok()) << "without the slave role it only sets the mark";
}

TEST_F(SlaveTest, ReconnectPausesDoubleUpToTheirCapAndResetAfterAConnection) {
    // Time scale: 1 s of the protocol is 20 ms here, so failed attempts come
    // at 0, 20, 60, 140, 300, 620, 1220, 1820 ms.
    SyncTiming timing;
    timing.firstReconnectPause = 20ms;
    // Pauses of 20, 40, 80, 160 and 320 ms, then 640 capped to 600 and another 600, give the
    // attempt times listed above.
    timing.maxReconnectPause = 600ms;
    timing.requestSpacing = 10ms;
    controller(systemClock(), timing);
    std::uint16_t port = 0;
    {
        FakeMaster reserve;
        port = reserve.port();
    }
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(sync_->startSyncSlave("127.0.0.1:" + std::to_string(port)).ok());
    // The listener opens at 1500 ms, between the attempts at 1220 and 1820 ms, so the slave
    // reaches it at 1820 ms.
    std::this_thread::sleep_until(t0 + 1500ms);
    FakeMaster master(port);
    auto peer = master.accept(3000ms);
    ASSERT_TRUE(peer.has_value());
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    // Constant pauses would connect at about 1500 ms, uncapped doubling at 2540 ms.
    EXPECT_GE(waited.count(), 1650);
    EXPECT_LE(waited.count(), 2300);

    // After a connection that was up, the next attempt follows one short pause.
    for (int i = 0; i < 2; ++i) {
        const auto broke = std::chrono::steady_clock::now();
        peer->close();
        peer = master.accept(3000ms);
        ASSERT_TRUE(peer.has_value());
        const auto gap = std::chrono::steady_clock::now() - broke;
        EXPECT_GE(gap, 15ms);
        EXPECT_LT(gap, 300ms);
    }
}

}  // namespace
}  // namespace player::sync
