// The wall clock, behind a seam so that tests can move time.
#pragma once

#include <stdint.h>

#include "platform/api.h"

PLATFORM_API int64_t platform_wall_seconds();

// Replaces the clock; a null source restores the system's.
PLATFORM_API void platform_set_wall_clock(int64_t (*source)());
