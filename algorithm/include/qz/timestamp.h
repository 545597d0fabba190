/* Time-of-day stamps for time-outs. */
#pragma once

#include "qz/api.h"

typedef struct qz_timestamp {
    int32_t seconds;
    int32_t microseconds;
} qz_timestamp;

QZ_API void qz_timestamp_now(qz_timestamp *stamp);
/* A stamp older than any real time. */
QZ_API void qz_timestamp_ancient(qz_timestamp *stamp);
/* a - b, saturated. The microsecond difference gets half a unit added and is truncated towards zero. */
QZ_API int32_t qz_timestamp_diff_ms(const qz_timestamp *a, const qz_timestamp *b);
QZ_API int32_t qz_timestamp_diff_s(const qz_timestamp *a, const qz_timestamp *b);
/* 1 when a is later than b. */
QZ_API int qz_timestamp_is_newer(const qz_timestamp *a, const qz_timestamp *b);
QZ_API int32_t qz_timestamp_since_ms(const qz_timestamp *stamp);
QZ_API int32_t qz_timestamp_since_s(const qz_timestamp *stamp);
/* 1 when more than `ms` milliseconds have passed since the stamp. */
QZ_API int qz_timestamp_expired(const qz_timestamp *stamp, int32_t ms);
