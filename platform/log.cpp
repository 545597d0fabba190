#include "platform/log.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <mutex>

namespace
{
std::mutex log_mutex;
platform_log_hook log_hook;
void *log_context;

void write_line(int priority, const char *tag, const char *message)
{
    const bool known = priority >= ANDROID_LOG_VERBOSE && priority <= ANDROID_LOG_ERROR;
    size_t length = strlen(message);
    while (length > 0 && message[length - 1] == '\n')
        length--;
    fprintf(stderr, "%c/%s: %.*s\n", known ? "VDIWE"[priority - ANDROID_LOG_VERBOSE] : '?', tag, int(length),
            message);
}
} // namespace

int __android_log_print(int priority, const char *tag, const char *format, ...)
{
    const int saved_errno = errno;
    char message[1024];
    va_list arguments;
    va_start(arguments, format);
    const int length = vsnprintf(message, sizeof message, format, arguments);
    va_end(arguments);

    if (length >= 0) {
        std::lock_guard<std::mutex> lock(log_mutex);
        if (log_hook)
            log_hook(log_context, priority, tag, message);
        else
            write_line(priority, tag, message);
    }
    errno = saved_errno;
    return length;
}

void platform_set_log_hook(platform_log_hook hook, void *context)
{
    std::lock_guard<std::mutex> lock(log_mutex);
    log_hook = hook;
    log_context = context;
}
