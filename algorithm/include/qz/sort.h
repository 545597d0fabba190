#pragma once

#include "qz/api.h"

/* Sorts in place, ascending; compare answers a positive value when a belongs after b. Not stable, but
 * unlike qsort it allocates nothing and orders ties alike on every platform. */
QZ_API void qz_sort(void *base, size_t count, size_t element_size,
                    int (*compare)(const void *a, const void *b));
