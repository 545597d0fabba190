// For benchmarks that time two things in turns.
#pragma once

#include <ctime>

// This thread's CPU time for one call of work.
template <typename Work>
double cpu_microseconds(Work work)
{
    // Enough to hide the cost of reading the clock and of refilling the caches.
    constexpr int batch = 50;
    timespec start, end;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
    for (int i = 0; i < batch; i++)
        work();
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
    return ((end.tv_sec - start.tv_sec) * 1e6 + (end.tv_nsec - start.tv_nsec) / 1e3) / batch;
}
