/*
 * Block statistics and histograms.
 *
 * Images are row-major with a stride of cols. The block functions write one value for each of block_rows x
 * block_cols square blocks, row by row; a block that is not wholly inside the image gets 0. All results round
 * toward zero.
 */
#pragma once

#include "qz/api.h"

enum { BAL_GREY_LEVELS = 256 };

QZ_API void bal_mean_blockwise_uint8(const uint8_t *pixels, int rows, int cols, int block_size,
                                     int block_rows, int block_cols, uint8_t *means);
QZ_API void bal_mean_blockwise_int8(const int8_t *pixels, int rows, int cols, int block_size, int block_rows,
                                    int block_cols, int8_t *means);
QZ_API void bal_mean_blockwise_int16(const int16_t *pixels, int rows, int cols, int block_size,
                                     int block_rows, int block_cols, int16_t *means);

/* Mean squared distance from the given block means, sampled at every second row and column of each block. */
QZ_API void bal_var_blockwise_uint8(const uint8_t *pixels, int rows, int cols, const uint8_t *means,
                                    int block_size, int block_rows, int block_cols, uint16_t *variances);

/* Counts the pixels of each grey level into BAL_GREY_LEVELS counts. */
QZ_API void bal_image_histogram(const uint8_t *pixels, int rows, int cols, uint32_t *counts);
/* Counts the pixels by their top bits into 2^bits counts. Writes nothing unless 0 <= bits <= 8. */
QZ_API void bal_image_histogram_n(const uint8_t *pixels, int rows, int cols, int bits, uint32_t *counts);

/* Moments of BAL_GREY_LEVELS counts, the spreads around any mean the caller gives; 0 for no pixels. */
QZ_API uint8_t bal_hist_mean(const uint32_t *counts, uint32_t pixel_count);
QZ_API uint16_t bal_hist_var(const uint32_t *counts, uint8_t mean, uint32_t pixel_count);
QZ_API uint8_t bal_hist_std(const uint32_t *counts, uint8_t mean, uint32_t pixel_count);

/* Variance and standard deviation of an image around its mean, which is stored unless mean is NULL. */
QZ_API uint16_t bal_image_var(const uint8_t *pixels, int rows, int cols, uint8_t *mean);
QZ_API uint8_t bal_image_std(const uint8_t *pixels, int rows, int cols, uint8_t *mean);
