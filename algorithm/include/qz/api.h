/* Linkage of the algorithm library's public names. Every public header is valid C and C++. */
#pragma once

#include <stddef.h>
#include <stdint.h>

/* Marks the declaration of an exported function or object. */
#ifdef __cplusplus
#define QZ_API extern "C" __attribute__((visibility("default")))
#else
#define QZ_API extern __attribute__((visibility("default")))
#endif
