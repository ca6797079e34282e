// Injectable clocks. Production code reads time through a Clock so tests can
// shift or freeze it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace player {

class Clock {
public:
    virtual ~Clock() = default;
    // Wall-clock milliseconds since the Unix epoch.
    virtual std::int64_t nowMs() const = 0;
    // Wall-clock whole seconds since the Unix epoch.
    virtual std::int64_t unixSeconds() const { return nowMs() / 1000; }
};

// The real system clock.
class SystemClock final : public Clock {
public:
    std::int64_t nowMs() const override;
    std::int64_t unixSeconds() const override;
};

// The system clock shifted by a fixed number of milliseconds (tests and
// benchmarks use it to model machines whose clocks disagree).
class ShiftedClock final : public Clock {
public:
    explicit ShiftedClock(std::int64_t shiftMs) : shiftMs_(shiftMs) {}
    std::int64_t nowMs() const override;

private:
    std::int64_t shiftMs_;
};

// A clock that only moves when told to.
class ManualClock final : public Clock {
public:
    explicit ManualClock(std::int64_t startMs = 0) : ms_(startMs) {}
    std::int64_t nowMs() const override { return ms_; }
    void set(std::int64_t ms) { ms_ = ms; }
    void advance(std::int64_t ms) { ms_ += ms; }

private:
    std::int64_t ms_;
};

// The process-wide system clock.
const Clock& systemClock();

}  // namespace player
