/*
 * Segmentation into print and background blocks.
 *
 * Images are row-major with a stride of cols, ridges dark on a bright background. A mask holds one byte
 * per block of a block_rows x block_cols grid of square blocks of block_size pixels, row by row: nonzero
 * for the print.
 */
#pragma once

#include "qz/api.h"
#include "qz/result.h"

/* Writes a 0/1 mask of one connected print without holes. scale is 1 for about 500 dpi, otherwise the image
 * is taken as it is (about 250 dpi). Answers 0; QZ_RC_OUT_OF_MEMORY; or QZI_RC_INVALID_ARGUMENT with the
 * mask untouched unless rows = block_size x block_rows and cols = block_size x block_cols, both grid sides
 * lie within 2..255, and the image holds at least one 8 x 8 cell (4 x 4 unless scale is 1). */
QZ_API qzi_rc bal_segment_image_scale(const uint8_t *pixels, int rows, int cols, int block_rows, int block_cols,
                                      int block_size, uint8_t *mask, int scale);
/* At scale 1. */
QZ_API qzi_rc bal_segment_image(const uint8_t *pixels, int rows, int cols, int block_rows, int block_cols,
                                int block_size, uint8_t *mask);

/* The threshold one fifth of the way from the dark pixels' mean to the bright ones', iterated from start
 * until it moves by at most 2. */
QZ_API uint8_t bal_hist_threshold_iterative(const uint8_t *pixels, int rows, int cols, uint8_t start);

/* Adds 2 to the nonzero bytes on the border of the grid and to those with a zero edge neighbour. */
QZ_API void bal_segmentation_flag_edge(uint8_t *mask, int block_rows, int block_cols);

enum { BAL_SEGMENTATION_INNER_EDGE = 2, BAL_SEGMENTATION_OUTER_EDGE = 4 };

/* 1 when, with BAL_SEGMENTATION_INNER_EDGE in which, the block is nonzero and on the grid's border or
 * beside a zero edge neighbour; or else, with BAL_SEGMENTATION_OUTER_EDGE, the block is zero beside a
 * nonzero edge neighbour. 0 otherwise, and for a block beyond the grid. */
QZ_API int bal_segmentation_at_edge(const uint8_t *mask, int block_rows, int block_cols, int block_row,
                                    int block_col, int which);

/* The pixel at the mean position of the nonzero blocks' centres; the image's centre when there are none. */
QZ_API void bal_segmentation_center(const uint8_t *mask, int block_rows, int block_cols, int block_size,
                                    int rows, int cols, int32_t *centre_row, int32_t *centre_col);

/* Makes the pixels of zero blocks 255 and copies the others; out may be the input. Pixels that no block
 * covers are copied too. */
QZ_API void bal_segment_apply(const uint8_t *mask, int block_rows, int block_cols, int block_size,
                              const uint8_t *pixels, int rows, int cols, uint8_t *out);
