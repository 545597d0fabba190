/*
 * Cutting images down and growing them out, to whole blocks among other sizes.
 *
 * Images are row-major with a stride of cols. Offsets are signed: a positive one says where a cut result
 * starts inside the input, a negative one how far the input sits inside a grown result. Functions that
 * allocate their result answer 0, QZ_RC_OUT_OF_MEMORY, or QZI_RC_INVALID_ARGUMENT, leaving nothing
 * allocated on failure; the caller frees the result.
 */
#pragma once

#include "qz/api.h"
#include "qz/result.h"

/* The box of a print on a white image: from 16 pixels before the last white column of the left half to 16
 * past the first white column of the right half, and likewise for the rows. */
QZ_API void bal_get_crop_area(const uint8_t *image, int rows, int cols, int *out_rows, int *out_cols, int *top,
                              int *left);

/* Copies the out_rows x out_cols window at (top, left) of the source into out. A negative corner moves the
 * window's start in out instead; out's pixels that the source does not cover are not written. */
QZ_API void bal_crop_image(const uint8_t *src, int rows, int cols, int out_rows, int out_cols, int top, int left,
                           uint8_t *out);
/* The window in the middle, at ((rows - out_rows) / 2, (cols - out_cols) / 2). */
QZ_API void bal_crop_image_center(const uint8_t *src, int rows, int cols, int out_rows, int out_cols,
                                  uint8_t *out);

/* Cuts both sides down to whole blocks, centred. Refuses a side smaller than a block. */
QZ_API qzi_rc bal_crop_block_size(const uint8_t *src, int rows, int cols, int block_size, uint8_t **out,
                                  int *out_rows, int *out_cols, int *top, int *left);

enum { BAL_EXPAND_EXTRAPOLATE = 0, BAL_EXPAND_BACKGROUND = 1 };

/* Places the source at (top, left) in out and fills the rest by growing its edges outward one ring at a
 * time, each new pixel the mean of its two or three neighbours in the ring inside. Writes nothing unless
 * the source fits there. */
QZ_API void bal_expand_image(const uint8_t *src, int rows, int cols, int out_rows, int out_cols, int top,
                             int left, uint8_t *out);
/* The same, filling with the brightest values of the source's 8-pixel edge strips, taken over groups of 8
 * and smoothed; the source's pixels 2 or more inside its border are kept. */
QZ_API void bal_expand_image_w_background(const uint8_t *src, int rows, int cols, int out_rows, int out_cols,
                                          int top, int left, uint8_t *out);

/* Sets every aligned group of group_length values, and the shorter last group, to its maximum. */
QZ_API void bal_filter_max(uint8_t *values, int length, int group_length);

/* Brings each side to whole blocks: a remainder up to a quarter block is cut off, centred, a larger one
 * grown out with the mode's expansion. Refuses a side below 3 blocks, and a mode that is neither when a side
 * must grow. */
QZ_API qzi_rc bal_resize_block_size(const uint8_t *src, int rows, int cols, int block_size, int mode,
                                    uint8_t **out, int *out_rows, int *out_cols, int *row_offset,
                                    int *col_offset);
/* Grows each side to the next whole block. */
QZ_API qzi_rc bal_expand_block_size(const uint8_t *src, int rows, int cols, int block_size, int mode,
                                    uint8_t **out, int *out_rows, int *out_cols, int *row_offset,
                                    int *col_offset);

/* The bytes that blocks over the image grown by 8 / divisor pixels take beyond rows x cols; 0 when none, or
 * for a block size or divisor of 0. */
QZ_API int bal_image_pad_bytes(int rows, int cols, int block_size, int divisor);
