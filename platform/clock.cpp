#include "platform/clock.h"

#include <errno.h>
#include <sys/time.h>
#include <time.h>

#include <atomic>

namespace
{
std::atomic<int64_t (*)()> wall_clock;
std::atomic<const platform_clock_ops *> clock_ops;
std::atomic<void *> clock_context;

constexpr int64_t kMicrosPerSecond = 1000000;

int64_t micros_of(clockid_t clock)
{
    timespec now;
    clock_gettime(clock, &now);
    return int64_t(now.tv_sec) * kMicrosPerSecond + now.tv_nsec / 1000;
}
} // namespace

int64_t platform_wall_seconds()
{
    if (const auto source = wall_clock.load())
        return source();
    if (clock_ops.load())
        return platform_wall_micros() / kMicrosPerSecond;
    return time(nullptr);
}

void platform_set_wall_clock(int64_t (*source)())
{
    wall_clock = source;
}

int64_t platform_wall_micros()
{
    if (const platform_clock_ops *ops = clock_ops.load())
        return ops->wall_micros(clock_context.load());
    timeval now;
    gettimeofday(&now, nullptr);
    return int64_t(now.tv_sec) * kMicrosPerSecond + now.tv_usec;
}

int64_t platform_monotonic_micros()
{
    if (const platform_clock_ops *ops = clock_ops.load())
        return ops->monotonic_micros(clock_context.load());
    return micros_of(CLOCK_MONOTONIC);
}

void platform_sleep_micros(int64_t micros)
{
    if (const platform_clock_ops *ops = clock_ops.load()) {
        ops->sleep_micros(clock_context.load(), micros);
        return;
    }
    if (micros <= 0)
        return;
    timespec left = {time_t(micros / kMicrosPerSecond), long(micros % kMicrosPerSecond * 1000)};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

void platform_set_clock(const platform_clock_ops *ops, void *context)
{
    clock_ops = nullptr;
    clock_context = context;
    clock_ops = ops;
}
