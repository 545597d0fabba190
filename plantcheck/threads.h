#pragma once

#include <pthread.h>

#include "plantcheck/log.h"

// Starts a thread that nobody waits for. A failure is logged and the program goes on without it.
inline void start_detached(const char *name, void *(*run)(void *), void *argument = nullptr)
{
    pthread_t thread;
    errno = pthread_create(&thread, nullptr, run, argument);
    if (errno == 0)
        pthread_detach(thread);
    else
        LOGE("cannot start %s", name);
}
