// The board's wall clock, for the tests that measure it.
#pragma once

#include <atomic>
#include <cstdint>

namespace sim
{

// Plain data, so that it can be sent to another process.
struct ClockSetting {
    // Zero keeps the system's clocks.
    int64_t start_micros = 0;
    // The whole seconds run at this rate against the microseconds, as on a faulty clock chip.
    int seconds_percent = 100;
};

// While the object lives, the wall clock of this process starts at the set time and runs only while
// the program sleeps on it, so that what the program measures does not depend on how fast the
// machine is. The sleeps take their real time too. The monotonic clock stays the system's.
class SteppedClock
{
public:
    explicit SteppedClock(ClockSetting setting);
    ~SteppedClock();
    SteppedClock(const SteppedClock &) = delete;

private:
    const ClockSetting setting_;
    std::atomic<int64_t> slept_{0};
};

} // namespace sim
