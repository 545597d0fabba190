/*
 * 3x3 smoothing and gradient filters.
 *
 * Images are row-major with a stride of cols; an image without pixels is left alone. Unless said otherwise
 * out holds rows x cols pixels and may be the input. Means round toward zero. A filter that cannot get its
 * work memory hands the pixels on unfiltered.
 */
#pragma once

#include "qz/api.h"

/* Sobel gradients divided by 8, positive where the image brightens to the right (gx) or downward (gy), and
 * 0 on the border. The three buffers must not overlap. */
QZ_API void sobel_2(const uint8_t *pixels, int rows, int cols, int8_t *gx, int8_t *gy);

/* Mean of the 3x3 window, cut to the image. */
QZ_API void bal_blur_uint8(const uint8_t *pixels, int rows, int cols, uint8_t *out);
QZ_API void bal_blur_uint16(const uint16_t *pixels, int rows, int cols, uint16_t *out);
QZ_API void bal_blur_int8(const int8_t *pixels, int rows, int cols, int8_t *out);
QZ_API void bal_blur_int16(const int16_t *pixels, int rows, int cols, int16_t *out);
QZ_API void bal_blur_int32(const int32_t *pixels, int rows, int cols, int32_t *out);

/* Mean of the 3x3 window weighted [1 2 1] x [1 2 1], cut to the image. */
QZ_API void bal_blur_weighted_uint8(const uint8_t *pixels, int rows, int cols, uint8_t *out);
QZ_API void bal_blur_weighted_uint16(const uint16_t *pixels, int rows, int cols, uint16_t *out);
QZ_API void bal_blur_weighted_int8(const int8_t *pixels, int rows, int cols, int8_t *out);

/* Interpolates an image that holds samples at even rows and columns and zeros between them. */
QZ_API void bal_blur_weighted_int8_upsample(const int8_t *pixels, int rows, int cols, int8_t *out);

/* Repairs the edge of a masked region (mask: one byte per value, nonzero inside). A value whose whole 3x3
 * window is inside the mask, or none of it, is kept; any other, and any on the field's border, becomes the
 * mean of the inside values of its window. */
QZ_API void bal_blur_fingerprint_edge_uint8(const uint8_t *field, const uint8_t *mask, int rows, int cols,
                                            uint8_t *out);
QZ_API void bal_blur_fingerprint_edge_uint16(const uint16_t *field, const uint8_t *mask, int rows, int cols,
                                             uint16_t *out);
QZ_API void bal_blur_fingerprint_edge_int8(const int8_t *field, const uint8_t *mask, int rows, int cols,
                                           int8_t *out);
QZ_API void bal_blur_fingerprint_edge_int16(const int16_t *field, const uint8_t *mask, int rows, int cols,
                                            int16_t *out);

/* Writes the 3x3 mean to a frame of the given width, and nothing inside that frame. Positions beyond the
 * image count as the outside value. */
QZ_API void bal_blur_edge_uint8(const uint8_t *pixels, int rows, int cols, int width, uint8_t outside,
                                uint8_t *out);

/* Copies the image and rebuilds a frame of the given width from the pixels inside it. Writes nothing at all
 * unless 0 <= width < rows / 2 and width < cols / 2. */
QZ_API void bal_replace_edge_uint8(const uint8_t *pixels, int rows, int cols, int width, uint8_t *out);

enum { BAL_BLUR_EVEN_ROWS = 1, BAL_BLUR_ODD_ROWS = 2 };

/* Smooths the rows that flags select with their neighbours ([1 2 1] down each column); copies the others. */
QZ_API void bal_blur_vertically_uint8(const uint8_t *pixels, int rows, int cols, int flags, uint8_t *out);

/* Fills each pixel that lies more than threshold below its neighbours above and below with the mean of
 * those edge neighbours that are no such pits themselves. */
QZ_API void bal_despeckle_dark_uint8(const uint8_t *pixels, int rows, int cols, int threshold, uint8_t *out);

/* Sigma filter: the mean of the pixels up to radius rows and columns away whose grey level is within
 * threshold of the centre's. Positions beyond the image count as 255. A radius below 1 copies. */
QZ_API void bal_blur_selective_uint8(const uint8_t *pixels, int rows, int cols, int16_t radius,
                                     uint8_t threshold, uint8_t *out);
