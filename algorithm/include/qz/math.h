/* Integer math. Every function is pure, and stored templates and scores depend on its exact result.
 * An 8-bit angle counts 256 per turn, counter-clockwise from the x axis. Sines are Q14. */
#pragma once

#include "qz/api.h"

/* floor(sqrt(x)). */
QZ_API uint32_t sqrt_32(uint32_t x);
/* floor(sqrt(x >> 14)). */
QZ_API uint32_t sqrt_24_5(uint32_t x);
/* sqrt(x mod 2^30) rounded to nearest. */
QZ_API uint32_t sqrt_(uint32_t x);
/* For x up to 65535: sqrt(x) rounded to nearest below 16384, rounded down from there (so at most 255). */
QZ_API uint32_t sqrt_16(uint32_t x);
/* floor(log2(x)); 0 for 0. */
QZ_API uint32_t log2_32(uint32_t x);
/* Leading zero bits; 32 for 0. */
QZ_API uint32_t clz32(uint32_t x);

/* The 8-bit angle whose tangent is ratio / 128. */
QZ_API uint8_t atan_(int32_t ratio);
/* The 8-bit angle of the point (x, y); 0 for the origin. */
QZ_API uint8_t atan2_(int32_t y, int32_t x);
QZ_API int16_t sin_(uint8_t angle);
QZ_API int16_t cos_(uint8_t angle);
/* The distance on the circle, 0..128. */
QZ_API uint8_t angle_difference(uint8_t a, uint8_t b);
/* b - a, -128..127. */
QZ_API int8_t angle_difference_signed(uint8_t a, uint8_t b);
/* The middle of the shorter arc. */
QZ_API uint8_t angle_average(uint8_t a, uint8_t b);

/* Of an angle in Q16 radians. */
QZ_API int16_t sin_14(int32_t radians);
QZ_API int16_t cos_14(int32_t radians);

/* Of an angle in 1/65536 of a turn. */
QZ_API int16_t sin14_(int32_t angle);
QZ_API int16_t cos14_(int32_t angle);
