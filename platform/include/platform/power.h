// Wake locks of the platform's legacy hardware library: the kernel's files under "/sys/power".
#pragma once

#include "platform/api.h"

enum { PARTIAL_WAKE_LOCK = 1, FULL_WAKE_LOCK = 2 };

// Answer 0, or -1 with errno set.
PLATFORM_API int acquire_wake_lock(int lock, const char *id);
PLATFORM_API int release_wake_lock(const char *id);
