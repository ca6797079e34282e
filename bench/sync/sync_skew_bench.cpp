// Start skew of a video wall: one master and N slaves on loopback, each with
// its own runtime and a shifted clock. For every screen it prints the
// distribution of |emit instant on the master's clock - startAt| over the
// orders, and the error of the slave's clock estimate against the injected
// shift.
//
//   sync_skew_bench [--slaves N]... [--orders K] [--delay-ms D --jitter-ms J]
//
// With --delay-ms the slaves reach the master through a relay that holds
// each chunk for D ± J ms in each direction. The row "timer" is the
// reference: a bare steady timer of the same process set for the same
// instants from the millisecond clock, without protocol or network.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <asio/steady_timer.hpp>

#include "core/runtime.hpp"
#include "delay_relay.hpp"
#include "sync/sync_controller.hpp"

namespace player::sync::bench {
namespace {

using namespace std::chrono_literals;

// Milliseconds since the epoch on the system clock, with fractions.
double wallMs() {
    using namespace std::chrono;
    return duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
}

// Records how far from its start instant each "sync-play" left, measured on
// the master's clock (the wall clock plus the master's shift).
class SkewSink final : public EventSink {
public:
    explicit SkewSink(std::int64_t masterShiftMs) : masterShiftMs_(masterShiftMs) {}
    // Only "sync-play" counts. The error is the emit instant on the master's clock minus startAt,
    // so a positive value means late. The mutex guards errors_ because emit and errors can run on
    // different threads.
    void emit(std::string_view name, const Json& payload) override {
        if (name != "sync-play") return;
        const double at = wallMs() + static_cast<double>(masterShiftMs_);
        std::lock_guard lock(mutex_);
        errors_.push_back(at - static_cast<double>(payload["startAt"].get<std::int64_t>()));
    }
    // Returns a copy taken under the lock.
    std::vector<double> errors() {
        std::lock_guard lock(mutex_);
        return errors_;
    }

private:
    std::int64_t masterShiftMs_;
    std::mutex mutex_;
    std::vector<double> errors_;
};

// Members are built in declaration order, so runtime, clock and sink all exist before controller
// is constructed with them.
struct Screen {
    Screen(std::int64_t shift, std::int64_t masterShift, const std::string& bindAddress)
        : shiftMs(shift), runtime(1, 1), clock(shift), sink(masterShift),
          controller(runtime.io(), sink, clock, options(bindAddress)) {}
    // Only slaveBindAddress is set. The master passes an empty string.
    static SyncOptions options(const std::string& bindAddress) {
        SyncOptions o;
        o.slaveBindAddress = bindAddress;
        return o;
    }
    std::int64_t shiftMs;
    Runtime runtime;
    ShiftedClock clock;
    SkewSink sink;
    SyncController controller;
};

// Nearest-rank percentile: index ceil(p·n) − 1, clamped into range. n=100 and p=0.99 give index
// 98, n=3 and p=0.5 give index 1. An empty vector gives NaN.
double percentile(std::vector<double> v, double p) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    const auto rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(v.size())));
    return v[std::min(v.size() - 1, rank == 0 ? 0 : rank - 1)];
}

// Polls every 5 ms. Returns false once the deadline has passed without the condition holding.
bool waitUntil(const std::function<bool()>& condition, std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

struct RunFigures {
    double worstP99 = 0;
    double worstEstimate = 0;
};

RunFigures runWall(int slaves, int orders, double delayMs, double jitterMs) {
    // Seeded from the slave count, so a wall of the same size gets the same clock shifts in every
    // run.
    std::mt19937_64 rng(static_cast<std::uint64_t>(slaves) * 7919);
    std::uniform_int_distribution<std::int64_t> shiftDist(-20000, 20000);
    const std::int64_t masterShift = 1234;
    Screen master(masterShift, masterShift, "");
    std::vector<std::unique_ptr<Screen>> wall;
    for (int i = 0; i < slaves; ++i)
        wall.push_back(std::make_unique<Screen>(shiftDist(rng), masterShift, "127.0.0." + std::to_string(i + 2)));

    auto endpoint = master.controller.startSyncMaster(static_cast<std::uint64_t>(slaves));
    if (!endpoint) {
        std::fprintf(stderr, "master did not start: %s\n", endpoint.message().c_str());
        std::exit(1);
    }
    // The port is the text after the last ':' of the endpoint the master reports.
    std::uint16_t port = static_cast<std::uint16_t>(std::stoi(endpoint->substr(endpoint->rfind(':') + 1)));
    std::unique_ptr<DelayRelay> relay;
    // The relay is used only when a delay is given, and the slaves then connect to the relay's
    // port instead.
    if (delayMs > 0) {
        relay = std::make_unique<DelayRelay>(port, std::chrono::microseconds(static_cast<std::int64_t>(delayMs * 1000)),
                                             std::chrono::microseconds(static_cast<std::int64_t>(jitterMs * 1000)));
        port = relay->port();
    }
    for (auto& s : wall) (void)s->controller.startSyncSlave("127.0.0.1:" + std::to_string(port));
    for (auto& s : wall) (void)s->controller.markSyncResourceReady();
    // Waits up to 20 s until the master counts every slave as both time-ready and resource-ready.
    if (!waitUntil([&] {
            const SyncStatus st = master.controller.snapshotStatus();
            return st.timeReady == static_cast<std::uint64_t>(slaves) &&
                   st.resourceReady == static_cast<std::uint64_t>(slaves);
        }, 20s)) {
        std::fprintf(stderr, "the wall did not get ready\n");
        std::exit(1);
    }
    std::vector<std::int64_t> estimateErrors;
    for (auto& s : wall)
        estimateErrors.push_back(s->controller.snapshotStatus().offsetMs - (masterShift - s->shiftMs));

    // Reference: a bare timer of this process set for the same instants,
    // with no protocol and no network: the machine's own wake-up noise.
    Runtime reference(1, 1);
    SkewSink referenceSink(masterShift);
    // Orders 120 ms ahead, one every 60 ms.
    const int leadMs = 120 + static_cast<int>(2 * delayMs);
    for (int k = 0; k < orders; ++k) {
        const std::int64_t startAt = master.clock.nowMs() + leadMs;
        (void)master.controller.scheduleSyncPlay(k, startAt, 1000);
        auto timer = std::make_shared<asio::steady_timer>(reference.io());
        // The timer waits the same number of milliseconds as the order's lead, measured on the
        // steady clock.
        timer->expires_after(std::chrono::milliseconds(startAt - master.clock.nowMs()));
        // The lambda captures timer, which keeps it alive until the callback has run.
        timer->async_wait([timer, startAt, &referenceSink](std::error_code) {
            referenceSink.emit("sync-play", Json{{"startAt", startAt}});
        });
        std::this_thread::sleep_for(60ms);
    }
    const auto expected = static_cast<std::size_t>(orders);
    // Its result is ignored. After 10 s the rows print whatever has arrived, and the events column
    // shows how many.
    waitUntil([&] {
        if (master.sink.errors().size() < expected) return false;
        for (auto& s : wall)
            if (s->sink.errors().size() < expected) return false;
        return true;
    }, 10s);

    std::printf("\nwall: 1 master + %d slaves, %d orders%s\n", slaves, orders,
                delayMs > 0 ? (", relay delay " + std::to_string(static_cast<int>(delayMs)) + " ms ± " +
                               std::to_string(static_cast<int>(jitterMs)) + " ms each way").c_str()
                            : ", loopback");
    std::printf("%-8s %9s %9s %7s %9s %9s %9s %10s\n", "screen", "shift ms", "est.err", "events", "p50 ms",
                "p99 ms", "max ms", "mean ms");
    RunFigures figures;
    // p50, p99 and max are taken over absolute errors. The mean is over signed errors, so it shows
    // bias: positive means late on average.
    auto row = [&](const char* name, Screen& s, const std::string& estimate) {
        std::vector<double> errs = s.sink.errors();
        std::vector<double> abs;
        double sum = 0;
        for (double e : errs) {
            abs.push_back(std::fabs(e));
            sum += e;
        }
        const double p99 = percentile(abs, 0.99);
        figures.worstP99 = std::max(figures.worstP99, p99);
        std::printf("%-8s %+9lld %9s %7zu %9.3f %9.3f %9.3f %+10.3f\n", name, static_cast<long long>(s.shiftMs),
                    estimate.c_str(), errs.size(), percentile(abs, 0.5), p99,
                    abs.empty() ? NAN : *std::max_element(abs.begin(), abs.end()),
                    errs.empty() ? NAN : sum / static_cast<double>(errs.size()));
    };
    auto referenceRow = [&] {
        std::vector<double> abs;
        for (double e : referenceSink.errors()) abs.push_back(std::fabs(e));
        std::printf("%-8s %9s %9s %7zu %9.3f %9.3f %9.3f\n", "timer", "-", "-", abs.size(), percentile(abs, 0.5),
                    percentile(abs, 0.99), abs.empty() ? NAN : *std::max_element(abs.begin(), abs.end()));
    };
    referenceRow();
    row("master", master, "-");
    for (int i = 0; i < slaves; ++i) {
        // Tracks the largest absolute clock-estimate error over all slaves.
        figures.worstEstimate = std::max(figures.worstEstimate, std::fabs(static_cast<double>(estimateErrors[i])));
        row(("slave" + std::to_string(i + 1)).c_str(), *wall[i], std::to_string(estimateErrors[i]) + " ms");
    }
    std::printf("worst p99 %.3f ms, worst clock-estimate error %.0f ms\n", figures.worstP99, figures.worstEstimate);
    return figures;
}

}  // namespace
}  // namespace player::sync::bench

// Each --slaves value runs one wall of that size. Without it, walls of 3 and 10 slaves run.
int main(int argc, char** argv) {
    std::vector<int> slaves;
    int orders = 100;
    double delayMs = 0, jitterMs = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Advances i past the value. A flag with no value after it reads as "0".
        auto next = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string("0"); };
        if (a == "--slaves") slaves.push_back(std::stoi(next()));
        else if (a == "--orders") orders = std::stoi(next());
        else if (a == "--delay-ms") delayMs = std::stod(next());
        else if (a == "--jitter-ms") jitterMs = std::stod(next());
        else {
            std::fprintf(stderr, "usage: %s [--slaves N]... [--orders K] [--delay-ms D --jitter-ms J]\n", argv[0]);
            return 2;
        }
    }
    if (slaves.empty()) slaves = {3, 10};
    std::printf("sync start skew: |emit instant on the master's clock - startAt|\n");
    for (int n : slaves) player::sync::bench::runWall(n, orders, delayMs, jitterMs);
    return 0;
}
