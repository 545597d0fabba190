/*
 * Image utilities: rotation, brightness, drawing, pasting and blending, row tables, masks.
 *
 * Images are row-major with a stride of cols; x is a column and y a row. Angles count 256 to the turn.
 * Drawing skips the pixels that fall outside the image.
 */
#pragma once

#include "qz/api.h"

/* Rotates by the angle into a new buffer, which the caller frees, of out_rows x out_cols pixels, and tells
 * where the input's top-left corner lands in it. Bilinear; 255 where no whole 2 x 2 source square reaches.
 * Without memory *out is NULL and the sizes are 0. */
QZ_API void bal_image_rotate(const uint8_t *pixels, int rows, int cols, uint8_t angle, uint8_t **out,
                             int *out_rows, int *out_cols, int *row_offset, int *col_offset);
/* The same for signed pixels, background 0, rounded toward zero. */
QZ_API void bal_image_rotate_int8(const int8_t *pixels, int rows, int cols, uint8_t angle, int8_t **out,
                                  int *out_rows, int *out_cols, int *row_offset, int *col_offset);
/* The same with the nearest pixel. The background is -128, which no source pixel gives (it becomes -127). */
QZ_API void bal_image_rotate_int8_nn(const int8_t *pixels, int rows, int cols, uint8_t angle, int8_t **out,
                                     int *out_rows, int *out_cols, int *row_offset, int *col_offset);

/* Moves every pixel the percentage (at most 100) of its way toward 255 or toward 0. out may be the input. */
QZ_API void bal_image_brighten(const uint8_t *pixels, int rows, int cols, uint32_t percent, uint8_t *out);
QZ_API void bal_image_darken(const uint8_t *pixels, int rows, int cols, uint32_t percent, uint8_t *out);

QZ_API void bal_image_draw_line(uint8_t *pixels, int rows, int cols, int x1, int y1, int x2, int y2,
                                uint8_t value);
/* An octagonal outline that fills a square of the diameter around the centre. */
QZ_API void bal_image_draw_circle(uint8_t *pixels, int rows, int cols, int diameter, int x, int y,
                                  uint8_t value);
/* Pastes the source with its top-left pixel at column x, row y. Source pixels equal to the transparent
 * value are skipped; a value above 255 pastes every pixel. */
QZ_API void bal_image_draw_image(uint8_t *target, int rows, int cols, const uint8_t *source,
                                 uint16_t source_rows, uint16_t source_cols, int x, int y,
                                 uint16_t transparent);
/* As bal_image_draw_image, each pasted pixel becoming the mean of target and source, rounded down. */
QZ_API void bal_image_blend_image(uint8_t *target, int rows, int cols, const uint8_t *source,
                                  uint16_t source_rows, uint16_t source_cols, int x, int y,
                                  uint16_t transparent);

/* Fills the table with the addresses of the rows, stride bytes apart. */
QZ_API void bal_images_1D_to_2D(uint8_t *first_row, int rows, int stride, uint8_t **table);
/* Nothing for a position outside the image. */
QZ_API void bal_set_pixel(uint8_t *pixels, int rows, int cols, int16_t row, int16_t col, uint8_t value);
/* 1 where the pixel differs from the background, else 0. */
QZ_API void bal_get_mask(const uint8_t *pixels, int rows, int cols, uint8_t background, uint8_t *mask);

/* Replaces the pixels outside the mask (one byte per pixel, nonzero inside) by a smooth background grown
 * from the grey levels along the mask's edge. Without such an edge (an empty or a full mask), or without
 * work memory, out is a copy of the input. out may be the input. */
QZ_API void bal_mask_image(const uint8_t *pixels, int rows, int cols, const uint8_t *mask, uint8_t *out);
