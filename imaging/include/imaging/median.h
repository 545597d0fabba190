/*
 * Median filters, and filters that smooth along the ridges.
 *
 * Images are row-major with a stride of cols; out holds rows x cols pixels and may be the input. At the
 * border a median's window is cut to the image, and an even number of pixels gives the mean of the middle
 * two, rounded toward zero. The image is copied unfiltered when it is a single row or column, or when a
 * filter without a result code cannot get its work memory.
 */
#pragma once

#include "qz/api.h"
#include "qz/result.h"

/* Median of the 3x3 window. */
QZ_API void bal_median_uint8(const uint8_t *pixels, int rows, int cols, uint8_t *out);
QZ_API void bal_median_uint16(const uint16_t *pixels, int rows, int cols, uint16_t *out);
QZ_API void bal_median_uint32(const uint32_t *pixels, int rows, int cols, uint32_t *out);
QZ_API void bal_median_int8(const int8_t *pixels, int rows, int cols, int8_t *out);
QZ_API void bal_median_int16(const int16_t *pixels, int rows, int cols, int16_t *out);
QZ_API void bal_median_int32(const int32_t *pixels, int rows, int cols, int32_t *out);
/* Short name of bal_median_uint8. */
QZ_API void median(const uint8_t *pixels, int rows, int cols, uint8_t *out);

/* Writes the 3x3 median of one pixel to its place in out; nothing for a position on or beyond the border. */
QZ_API void bal_median_pixel(const uint8_t *pixels, int rows, int cols, int row, int col, uint8_t *out);

/* Median of the pixel and its four edge neighbours. */
QZ_API void bal_median_small_uint8(const uint8_t *pixels, int rows, int cols, uint8_t *out);
QZ_API void bal_median_small_uint16(const uint16_t *pixels, int rows, int cols, uint16_t *out);
QZ_API void bal_median_small_uint32(const uint32_t *pixels, int rows, int cols, uint32_t *out);
QZ_API void bal_median_small_int8(const int8_t *pixels, int rows, int cols, int8_t *out);
QZ_API void bal_median_small_int16(const int16_t *pixels, int rows, int cols, int16_t *out);
QZ_API void bal_median_small_int32(const int32_t *pixels, int rows, int cols, int32_t *out);

/*
 * The oriented filters take one angle per pixel, 256 to the turn: 0 and 128 name the column, 32 the rising
 * diagonal, 64 the row. They answer 0, or QZ_RC_OUT_OF_MEMORY with nothing written.
 */

/* Median of five pixels along the angle. A margin of two pixels is not written. */
QZ_API qzi_rc oriented_median(const uint8_t *pixels, int rows, int cols, const uint8_t *orientation,
                              uint8_t *out);
/* Mean of nine pixels along the angle, rounded down. A margin of three pixels is not written. */
QZ_API qzi_rc oriented_mean(const uint8_t *pixels, int rows, int cols, const uint8_t *orientation,
                            uint8_t *out);
