/*
 * Replaces the process's clock hooks with ones whose wall time is the start time plus the time
 * slept. The hooks cannot capture the object, so the constructor publishes its state in globals
 * before installing them. The destructor removes the hooks before it clears the pointer to the
 * object.
 */
#include "sim/factory/clock.h"

#include <errno.h>
#include <time.h>

#include "platform/clock.h"

namespace sim
{
namespace
{
SteppedClock *the_clock;
ClockSetting the_setting;
std::atomic<int64_t> *the_sleeps;

int64_t wall_micros()
{
    return the_setting.start_micros + the_sleeps->load();
}

int64_t wall_seconds()
{
    // Start 10000000, 4000000 slept and 50 percent give 12 seconds, while wall_micros says
    // 14000000.
    return (the_setting.start_micros + the_sleeps->load() * the_setting.seconds_percent / 100) / 1000000;
}

int64_t system_monotonic()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}
} // namespace

SteppedClock::SteppedClock(ClockSetting setting) : setting_(setting)
{
    if (setting_.start_micros == 0)
        return;
    the_clock = this;
    the_setting = setting_;
    the_sleeps = &slept_;
    static constexpr platform_clock_ops ops = {
        [](void *) { return wall_micros(); },
        [](void *) { return system_monotonic(); },
        [](void *, int64_t micros) {
            if (micros <= 0)
                return;
            timespec left = {time_t(micros / 1000000), long(micros % 1000000 * 1000)};
            // nanosleep writes back the time left, so after a signal only the rest is slept.
            while (nanosleep(&left, &left) != 0 && errno == EINTR) {
            }
            the_sleeps->fetch_add(micros);
        },
    };
    platform_set_clock(&ops, this);
    platform_set_wall_clock(wall_seconds);
}

SteppedClock::~SteppedClock()
{
    if (the_clock != this)
        return;
    platform_set_wall_clock(nullptr);
    platform_set_clock(nullptr, nullptr);
    the_clock = nullptr;
}

} // namespace sim
