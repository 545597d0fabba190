/*
 * Changing the size of images and block fields.
 *
 * Images are row-major with a stride of cols. Unless said otherwise input and output must not overlap, and
 * nothing is written when either has no pixels or a factor is below 1. Results round toward zero.
 */
#pragma once

#include "qz/api.h"
#include "qz/image.h"
#include "qz/result.h"

/* Scales a field of one value per factor x factor block up to pixels: bilinear between the block centres,
 * which sit at factor / 2 + n * factor, with the outermost interpolated pixels repeated up to the border. */
QZ_API void scale_up_bilinear_uint8(const uint8_t *blocks, int block_rows, int block_cols, int factor,
                                    uint8_t *out, int out_rows, int out_cols);
QZ_API void scale_up_bilinear_int8(const int8_t *blocks, int block_rows, int block_cols, int factor,
                                   int8_t *out, int out_rows, int out_cols);

/* The same for angles of 256 to the turn, along the shorter arc; opposite angles are joined through 0. */
QZ_API void scale_up_bilinear_cyclic(const uint8_t *blocks, int block_rows, int block_cols, int factor,
                                     uint8_t *out, int out_rows, int out_cols);

/* The same with the field surrounded by blocks of the frame value, so that the border ramps toward it.
 * Answers 0 or QZ_RC_OUT_OF_MEMORY. */
QZ_API qzi_rc scale_up_bilinear_pad_uint8(const uint8_t *blocks, int block_rows, int block_cols, int factor,
                                          uint8_t frame, uint8_t *out, int out_rows, int out_cols);

/* Halves an image to rows / 2 x cols / 2: the weighted 3x3 mean, then the mean of every 2x2 pixels. The
 * output may be the input. Without work memory the smoothing is skipped. */
QZ_API void bal_scale_down_bilinear_2_uint8(const uint8_t *pixels, int rows, int cols, uint8_t *out);
QZ_API void bal_scale_down_bilinear_2_uint16(const uint16_t *pixels, int rows, int cols, uint16_t *out);
QZ_API void bal_scale_down_bilinear_2_int8(const int8_t *pixels, int rows, int cols, int8_t *out);
QZ_API void bal_scale_down_bilinear_2_int16(const int16_t *pixels, int rows, int cols, int16_t *out);
/* Short name of bal_scale_down_bilinear_2_uint8. */
QZ_API void scale_down_bilinear_2(const uint8_t *pixels, int rows, int cols, uint8_t *out);

/* Resizes to any size. A reduction to less than half is first halved with smoothing, memory permitting. */
QZ_API void bal_scale_bilinear(const uint8_t *pixels, int rows, int cols, uint8_t *out, int out_rows,
                               int out_cols);

/* Repeats every pixel factor x factor times in a new buffer that the caller frees, and stores its size in
 * out_rows and out_cols (both optional). NULL when the result would be empty or memory runs out. */
QZ_API uint8_t *bal_scale_up_blocks(const uint8_t *pixels, int rows, int cols, int factor, int *out_rows,
                                    int *out_cols);

/* Fills the output and places the image in it at the offsets. Answers 0, or QZI_RC_INVALID_ARGUMENT with
 * nothing written when the image does not fit there. */
QZ_API qzi_rc bal_increase_image_size(const uint8_t *pixels, int rows, int cols, uint8_t *out, int out_rows,
                                      int out_cols, int row_offset, int col_offset, uint8_t fill);

/* The image object's scalings, with bal_scale_bilinear: each is a new image, or NULL when memory runs out,
 * the source's pixels were released, or a side or a known resolution would fall outside 1..65535; it
 * carries no quality value. */
QZ_API qz_image *qz_image_scale_res(qz_image *image, uint16_t vres, uint16_t hres);
QZ_API qz_image *qz_image_scale_size(qz_image *image, uint16_t rows, uint16_t cols);
/* Scales to the size and labels the result with the given resolutions. */
QZ_API qz_image *qz_image_scale_size_res(qz_image *image, uint16_t rows, uint16_t cols, uint16_t vres,
                                         uint16_t hres);
