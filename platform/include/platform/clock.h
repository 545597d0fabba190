// The clocks, behind a seam so that tests can move time.
#pragma once

#include <stdint.h>

#include "platform/api.h"

// Whole seconds of the wall clock, as time gives them.
PLATFORM_API int64_t platform_wall_seconds();

// Replaces the clock of whole seconds alone; a null source restores the one below.
PLATFORM_API void platform_set_wall_clock(int64_t (*source)());

// Microseconds of the wall clock, as gettimeofday gives them.
PLATFORM_API int64_t platform_wall_micros();
// Microseconds of a clock that never goes back, for deadlines.
PLATFORM_API int64_t platform_monotonic_micros();
// Sleeps on the clock.
PLATFORM_API void platform_sleep_micros(int64_t micros);

// What a simulated clock provides. Unless platform_set_wall_clock chose another source, the whole
// seconds follow wall_micros.
struct platform_clock_ops {
    int64_t (*wall_micros)(void *context);
    int64_t (*monotonic_micros)(void *context);
    void (*sleep_micros)(void *context, int64_t micros);
};

// A null table restores the system's clocks. Not while another thread reads them.
PLATFORM_API void platform_set_clock(const platform_clock_ops *ops, void *context);
