/*
 * Implements the clocks on std::chrono's system clock; ShiftedClock adds its fixed offset to the
 * shared system clock, and its unixSeconds falls back to nowMs() / 1000.
 */
#include "core/clock.hpp"

#include <chrono>

namespace player {

std::int64_t SystemClock::nowMs() const {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::int64_t SystemClock::unixSeconds() const {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

std::int64_t ShiftedClock::nowMs() const { return systemClock().nowMs() + shiftMs_; }

const Clock& systemClock() {
    static const SystemClock clock;
    return clock;
}

}  // namespace player
