/*
 * Grey-level morphology.
 *
 * Images are row-major with a stride of cols; out holds rows x cols pixels and may be the input. Windows are
 * cut to the image. A step that cannot get its work memory hands the pixels on unchanged.
 */
#pragma once

#include "qz/api.h"

/* Minimum and maximum of the 3x3 window. */
QZ_API void bal_erode_uint8(const uint8_t *pixels, int rows, int cols, uint8_t *out);
QZ_API void bal_dilate_uint8(const uint8_t *pixels, int rows, int cols, uint8_t *out);

/* Minimum and maximum of the pixel and its four edge neighbours. */
QZ_API void bal_erode_small_uint8(const uint8_t *pixels, int rows, int cols, uint8_t *out);
QZ_API void bal_dilate_small_uint8(const uint8_t *pixels, int rows, int cols, uint8_t *out);

/* 3x3 erosion, then dilation: removes bright specks. */
QZ_API void bal_open_uint8(const uint8_t *pixels, int rows, int cols, uint8_t *out);
/* 3x3 dilation, then erosion: removes dark specks. */
QZ_API void bal_close_uint8(const uint8_t *pixels, int rows, int cols, uint8_t *out);
