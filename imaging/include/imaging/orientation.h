/*
 * Ridge orientation and its reliability, block by block, from the image gradient.
 *
 * Images are row-major with a stride of cols. A block grid has block_rows x block_cols square blocks of
 * block_size pixels (1..255) from the image's top-left corner; parts of blocks beyond the image are left
 * out. The block mask holds one byte per block, 0 for background.
 *
 * An orientation byte is the direction across the ridges (the gradient's) modulo a half turn, 256 to the
 * turn with y running down the image, held in 64..191. A coherence byte runs from 0 (no common direction)
 * to 255 (perfectly parallel ridges).
 *
 * The functions with a result code answer 0, QZI_RC_INVALID_ARGUMENT for a grid without blocks or a block
 * size outside 1..255 or an empty image, or QZ_RC_OUT_OF_MEMORY, and then write nothing.
 */
#pragma once

#include "qz/api.h"
#include "qz/result.h"

/* The structure tensor of every block: the means of gx * gy, gx^2 and gy^2 over the block's pixels whose
 * gradient energy exceeds 255, and their number. The image is smoothed first when blur is 1. Pixels next
 * to a background block are left out. A block without counted pixels gets 0 means. */
QZ_API qzi_rc ridge_orientation_tensor(const uint8_t *pixels, int rows, int cols, const uint8_t *mask,
                                       int block_rows, int block_cols, int block_size, int32_t *sum_xy,
                                       int32_t *sum_xx, int32_t *sum_yy, uint16_t *count, int blur);

/* Smoothed block orientations and their coherence. direction (may be NULL) gets the doubled gradient angle
 * of every block before the smoothing, 0 for background. */
QZ_API qzi_rc ridge_orientations_scale(const uint8_t *pixels, int rows, int cols, const uint8_t *mask,
                                       uint8_t *orientation, uint8_t *coherence, int block_rows,
                                       int block_cols, int block_size, uint8_t *direction, int blur);
/* With blur 1. */
QZ_API qzi_rc ridge_orientations(const uint8_t *pixels, int rows, int cols, const uint8_t *mask,
                                 uint8_t *orientation, uint8_t *coherence, int block_rows, int block_cols,
                                 int block_size, uint8_t *direction);

/* The coherence of every block, background ones included, smoothed over the grid. Without work memory, or
 * for a grid it cannot take, the coherence is 0 everywhere. */
QZ_API void bal_ridge_orientation_coherence_scale(const uint8_t *pixels, int rows, int cols,
                                                  uint8_t *coherence, const uint8_t *mask, int block_rows,
                                                  int block_cols, int block_size, int blur);
/* With blur 1. */
QZ_API void bal_ridge_orientation_coherence(const uint8_t *pixels, int rows, int cols, uint8_t *coherence,
                                            const uint8_t *mask, int block_rows, int block_cols,
                                            int block_size);

/* Brings block orientations up to out_rows x out_cols pixels, interpolating along the shorter arc. Without
 * work memory every pixel takes its block's orientation. */
QZ_API void scale_up_orientation(const uint8_t *orientation, int block_rows, int block_cols, int factor,
                                 uint8_t *out, int out_rows, int out_cols);
