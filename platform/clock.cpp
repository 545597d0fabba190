#include "platform/clock.h"

#include <time.h>

#include <atomic>

static std::atomic<int64_t (*)()> wall_clock;

int64_t platform_wall_seconds()
{
    const auto source = wall_clock.load();
    return source ? source() : time(nullptr);
}

void platform_set_wall_clock(int64_t (*source)())
{
    wall_clock = source;
}
