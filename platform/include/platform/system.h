// What acts on the whole machine. Under a path root the machine is only a host, so the action is
// not done but recorded, as one line of PLATFORM_ACTIONS_FILE.
#pragma once

#include <sys/types.h>

#include "platform/api.h"

#define PLATFORM_ACTIONS_FILE "/actions.log"

constexpr unsigned ANDROID_RB_RESTART2 = 0xDEAD0003; // restart with an argument

// Starts a program from PATH, without a shell, and does not wait for it; the arguments end with a
// null. Answers its process id (0 when recorded), or -1 with errno set.
PLATFORM_API pid_t platform_start_program(const char *const arguments[]);

PLATFORM_API void platform_sync();

// Stand-in that never reboots: it records (or, without a path root, logs) the request and ends
// the program.
PLATFORM_API int android_reboot(int command, int flags, const char *argument);
