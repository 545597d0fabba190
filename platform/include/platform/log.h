// Stand-in for the system log.
#pragma once

#include "platform/api.h"

enum {
    ANDROID_LOG_VERBOSE = 2,
    ANDROID_LOG_DEBUG = 3,
    ANDROID_LOG_INFO = 4,
    ANDROID_LOG_WARN = 5,
    ANDROID_LOG_ERROR = 6,
};

// Writes one line to stderr, or hands the message to the hook. Leaves errno as it was.
PLATFORM_API int __android_log_print(int priority, const char *tag, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

using platform_log_hook = void (*)(void *context, int priority, const char *tag, const char *message);

// Diverts the log (a null hook restores stderr). Calls of the hook are serialised; it must not log.
PLATFORM_API void platform_set_log_hook(platform_log_hook hook, void *context);
