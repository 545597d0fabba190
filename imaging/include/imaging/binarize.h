/*
 * Binarisation and binary clean-up.
 *
 * Images are row-major with a stride of cols. A binariser reads a signed image centred on 0 and writes two
 * complementary 0/1 images of its size, low and high: both start as all 1, and a binarised pixel below its
 * threshold gets 0 in low, one at or above it 0 in high. Pixels that are not binarised stay 1 in both. A
 * pixel is binarised only where its weight is above 15, or, for the histogram threshold, inside a block
 * whose mask byte is nonzero.
 */
#pragma once

#include "qz/api.h"
#include "qz/result.h"

/* Thresholds each block of block_size pixels at the mean of its weighted pixels (blocks without any take
 * their neighbours' mean), smoothed and interpolated per pixel. Answers 0, QZ_RC_OUT_OF_MEMORY, or
 * QZI_RC_INVALID_ARGUMENT when the image holds no whole block; low and high are untouched on failure. */
QZ_API qzi_rc bal_binarize_local_threshold(const int8_t *pixels, const uint8_t *weight, int rows, int cols,
                                           int block_size, uint8_t *low, uint8_t *high);

/* Thresholds each masked block at the smallest value below or at which more than percent of its pixels
 * lie, smoothed over the block grid (rows / block_size x cols / block_size mask bytes). Pixels of unmasked
 * and partial blocks stay 1 in both images. `unused` is not read. Answers 0, QZ_RC_OUT_OF_MEMORY, or
 * QZI_RC_INVALID_ARGUMENT for a block size below 1; low and high are untouched on failure. */
QZ_API qzi_rc bal_binarize_local_histogram_threshold(const int8_t *pixels, const void *unused, int rows,
                                                     int cols, const uint8_t *mask, int block_size,
                                                     uint8_t percent, uint8_t *low, uint8_t *high);

/* Thresholds every weighted pixel at the mean of them all (0 when there is none). */
QZ_API void bal_binarize_global_threshold(const int8_t *pixels, const uint8_t *weight, int rows, int cols,
                                          uint8_t *low, uint8_t *high);

/* Sets both images to 1 in the top and bottom rows and the left and right columns of the given sizes. */
QZ_API void bal_binarize_remove_edges(uint8_t *low, uint8_t *high, int rows, int cols, int left, int right,
                                      int top, int bottom);

/* Flips the inner weighted pixels of low whose four edge neighbours mostly differ from them, and high with
 * them: once forward, once backward, each flip seen at once. */
QZ_API void bal_binarize_remove_dots(uint8_t *low, uint8_t *high, const uint8_t *weight, int rows, int cols);

/*
 * Filters of 0/1 images. out holds rows x cols bytes and may be the input. Without work memory a filter
 * with no result code hands its input on unchanged.
 */

/* Clears inner 1s whose eight neighbours are all 0 and sets inner pixels other than 1 whose eight
 * neighbours are all 1. Working in place, later pixels see the changes. Below 3 x 3 the image is copied. */
QZ_API void bal_binarize_remove_holes(const uint8_t *image, int rows, int cols, uint8_t *out);

/* Majority of the 3x3 window cut to the image: 1 when its sum is at least 5, in a corner only when all four
 * are 1; else 0. Below 2 x 2 the image is copied. */
QZ_API void bal_binarize_blur(const uint8_t *image, int rows, int cols, uint8_t *out);

/* 3x3 erosion clears a nonzero pixel with a zero neighbour; dilation sets a zero pixel with a nonzero
 * neighbour to 1. Neighbours beyond the image do not count; other pixels are copied. Those with a result
 * code answer 0, or QZ_RC_OUT_OF_MEMORY with out untouched. */
QZ_API qzi_rc bal_erode(const uint8_t *image, int rows, int cols, uint8_t *out);
QZ_API void bal_dilate(const uint8_t *image, int rows, int cols, uint8_t *out);
/* Erosion, then dilation. */
QZ_API qzi_rc bal_open(const uint8_t *image, int rows, int cols, uint8_t *out);
/* Dilation, then erosion. */
QZ_API qzi_rc bal_close(const uint8_t *image, int rows, int cols, uint8_t *out);
