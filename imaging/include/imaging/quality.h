/*
 * Rating fingerprint images: quality, area and condition, finger presence, near-equality, per-pixel and
 * zonal quality, a display enhancement and the second-difference noise residual.
 *
 * Images are row-major with a stride of cols, ridges dark on a bright background. Block grids are
 * block_rows x block_cols square blocks of block_size pixels with one mask byte per block, nonzero for the
 * print. A scale of 1 is for images of about 500 dpi, 2 for about 250 dpi; block sizes are divided by it,
 * and no other scale is taken.
 */
#pragma once

#include "qz/image.h"
#include "qz/minutiae.h"
#include "qz/result.h"
#include "qz/session.h"

/* A quality estimator. The session is not used. */
typedef struct qz_quality_estimator {
    /* Rates the image, attaches the new value to it and hands the caller a reference of its own. */
    qz_rc (*compute)(qz_session *session, qz_image *image, qz_quality_value **quality);
    /* Sets *same to 1 when the two images are nearly equal, else 0. */
    qz_rc (*compare)(qz_session *session, qz_image *a, qz_image *b, uint32_t *same);
} qz_quality_estimator;

/* At 500 dpi. */
QZ_API const qz_quality_estimator qz_quality;
/* At 250 dpi. */
QZ_API const qz_quality_estimator qz_quality_speedmem;

/* Rate the image at the nominal resolution, rescaling a copy when the image is neither within 8 dpi of it
 * nor of half or twice it. QZ_RC_NOT_SUPPORTED for a vertical resolution of 0 or unlike the horizontal one;
 * QZ_RC_INVALID_ARGUMENT without an image, its pixels or a place for the value; QZ_RC_OUT_OF_MEMORY. */
QZ_API qz_rc qz_quality_compute(qz_session *session, qz_image *image, qz_quality_value **quality);
/* The same at 250 dpi (within 4 dpi). */
QZ_API qz_rc qz_quality_speedmem_compute(qz_session *session, qz_image *image, qz_quality_value **quality);
/* Nearly equal: at most a tenth of the pixels differ after normalisation. QZ_RC_INVALID_ARGUMENT, with
 * *same 0, for images of different sizes. */
QZ_API qz_rc qz_quality_compare(qz_session *session, qz_image *a, qz_image *b, uint32_t *same);
/* The same, compared at half resolution when image b has 241..259 dpi. */
QZ_API qz_rc qz_quality_speedmem_compare(qz_session *session, qz_image *a, qz_image *b, uint32_t *same);

/* Quality 1..100, or 0 when no finger is present or the image has fewer than 2 blocks of 12 / scale pixels
 * on a side; the print's area in pixels; the percentage of bright pixels in the print. All three are 0
 * unless a finger is rated. Answers 0, QZI_RC_INVALID_ARGUMENT for another scale, or the code of a failed
 * step. */
QZ_API qzi_rc bal_image_quality_scale(const uint8_t *pixels, int rows, int cols, uint8_t *quality,
                                      uint32_t *area, uint8_t *condition, int scale);
QZ_API qzi_rc bal_image_quality(const uint8_t *pixels, int rows, int cols, uint8_t *quality, uint32_t *area,
                                uint8_t *condition);

/* 1 when the middle of the image, at most 256 x 192 pixels at scale 1, varies enough for a finger;
 * 0 otherwise and without work memory. */
QZ_API int bal_finger_is_present_scale(const uint8_t *pixels, int rows, int cols, int scale);
QZ_API int bal_finger_is_present(const uint8_t *pixels, int rows, int cols);

/* The percentage of bright pixels, after a median and a 5 % stretch, over the interior blocks whose four
 * edge neighbours are print too; 0 when there are none. Answers 0 or QZ_RC_OUT_OF_MEMORY. */
QZ_API qzi_rc bal_image_quality_cond(const uint8_t *pixels, int rows, int cols, int block_rows, int block_cols,
                                     int block_size, const uint8_t *mask, uint8_t *condition);

/* Quality from the ridge coherence of the print's blocks, and the print's area in pixels of an image of
 * image_rows x image_cols that the grid covers. coherence (one byte per block) may be NULL, and is then
 * measured, the image smoothed first only at scale 1. Answers 0, QZI_RC_INVALID_ARGUMENT for another scale,
 * or QZ_RC_OUT_OF_MEMORY, with both outputs 0. */
QZ_API qzi_rc bal_image_quality_qual(const uint8_t *pixels, int rows, int cols, int block_rows, int block_cols,
                                     int block_size, const uint8_t *mask, const uint8_t *coherence,
                                     int image_rows, int image_cols, uint8_t *quality, uint32_t *area,
                                     int scale);

/* The number of pixels that differ clearly once both images are normalised, compared at half size unless
 * the scale is 2. -1 for another scale or without work memory. */
QZ_API int32_t bal_image_difference_scale(const uint8_t *a, const uint8_t *b, int rows, int cols, int scale);
QZ_API int32_t bal_image_difference(const uint8_t *a, const uint8_t *b, int rows, int cols);

/* A rows x cols map of qualities 1..99 from a block reliability image, 0 on the background blocks.
 * Answers 0 or QZ_RC_OUT_OF_MEMORY. */
QZ_API qzi_rc bal_quality_from_reliability(const uint8_t *reliability, const uint8_t *mask, int block_rows,
                                           int block_cols, int block_size, uint8_t *map, int rows, int cols);

/* Fills the zonal-quality grid over an image of image_rows x image_cols with cells of cell_height x
 * cell_width pixels: image_rows / cell_height + 1 rows and image_cols / cell_width + 1 columns, each cell
 * the quality at its centre in the quality image (0 where that lies outside it), which sits at (row_offset,
 * col_offset) in the image. The block's cell array is reused when it is large enough, and replaced
 * otherwise. Answers 0, QZ_RC_OUT_OF_MEMORY, or QZI_RC_INVALID_ARGUMENT with the block untouched for a cell
 * size of 0 or a grid of more than 255 cells a side. */
QZ_API qzi_rc bal_quality_image_to_field(const uint8_t *quality, int image_rows, int image_cols,
                                         uint16_t quality_rows, uint16_t quality_cols, uint16_t row_offset,
                                         uint16_t col_offset, uint8_t cell_height, uint8_t cell_width,
                                         qz_zonal_quality_block *zonal);

/* The print normalised for display and scaled to out_rows x out_cols; all white without a finger. Answers
 * 0, QZ_RC_OUT_OF_MEMORY, or the code of cropping or segmentation. */
QZ_API qzi_rc bal_enhance_quality(const uint8_t *pixels, int rows, int cols, int out_rows, int out_cols,
                                  uint8_t *out);

/* The second-difference residual, -127..127 per pixel; it may be written over the input. Images under 2 x 2
 * pixels, or without work memory, give 0 everywhere. */
QZ_API void bal_image_noise(const uint8_t *pixels, int rows, int cols, int8_t *residual);
/* The RMS residual over the print's blocks with 5 fraction bits, at most 255; 0 without print pixels. */
QZ_API uint8_t bal_image_noise_value_5(const uint8_t *pixels, int rows, int cols, const uint8_t *mask,
                                       int block_rows, int block_cols, int block_size);
/* Each pixel less its residual. out may be the input. */
QZ_API void bal_image_denoise(const uint8_t *pixels, int rows, int cols, uint8_t *out);
