#include "qz/timestamp.h"

#include <sys/time.h>

#include <algorithm>

static_assert(sizeof(qz_timestamp) == 8);

namespace
{

// In microseconds.
constexpr int64_t MILLISECOND = 1000;
constexpr int64_t SECOND = 1000000;

int64_t difference(const qz_timestamp *a, const qz_timestamp *b, int64_t unit)
{
    return (int64_t{a->seconds} - b->seconds) * (SECOND / unit) +
           (int64_t{a->microseconds} - b->microseconds + unit / 2) / unit;
}

int64_t since(const qz_timestamp *stamp, int64_t unit)
{
    qz_timestamp now;
    qz_timestamp_now(&now);
    return difference(&now, stamp, unit);
}

int32_t saturated(int64_t value)
{
    return std::clamp<int64_t>(value, INT32_MIN, INT32_MAX);
}

} // namespace

void qz_timestamp_now(qz_timestamp *stamp)
{
    timeval now;
    gettimeofday(&now, nullptr);
    *stamp = {static_cast<int32_t>(now.tv_sec), static_cast<int32_t>(now.tv_usec)};
}

void qz_timestamp_ancient(qz_timestamp *stamp)
{
    *stamp = {0, 0};
}

int32_t qz_timestamp_diff_ms(const qz_timestamp *a, const qz_timestamp *b)
{
    return saturated(difference(a, b, MILLISECOND));
}

int32_t qz_timestamp_diff_s(const qz_timestamp *a, const qz_timestamp *b)
{
    return saturated(difference(a, b, SECOND));
}

int qz_timestamp_is_newer(const qz_timestamp *a, const qz_timestamp *b)
{
    return a->seconds != b->seconds ? a->seconds > b->seconds : a->microseconds > b->microseconds;
}

int32_t qz_timestamp_since_ms(const qz_timestamp *stamp)
{
    return saturated(since(stamp, MILLISECOND));
}

int32_t qz_timestamp_since_s(const qz_timestamp *stamp)
{
    return saturated(since(stamp, SECOND));
}

int qz_timestamp_expired(const qz_timestamp *stamp, int32_t ms)
{
    return since(stamp, MILLISECOND) > ms;
}
