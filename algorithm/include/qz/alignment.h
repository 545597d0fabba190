/* The alignment: a rotation by an 8-bit angle followed by a translation in pixels. A matcher reports one
 * that maps the points of its first template onto those of the second. It never changes once made, and
 * is counted as qz/finger.h describes. All coordinates are kept to signed 16 bits. */
#pragma once

#include "qz/api.h"

typedef struct qz_alignment qz_alignment;

/* The rotation is taken modulo 256. */
QZ_API qz_alignment *qz_alignment_create(int32_t dx, int32_t dy, int32_t rotation);
QZ_API qz_alignment *qz_alignment_retain(qz_alignment *alignment);
QZ_API void qz_alignment_delete(qz_alignment *alignment);
QZ_API qz_alignment *qz_alignment_copy(const qz_alignment *alignment);

QZ_API int16_t qz_alignment_get_dx(const qz_alignment *alignment);
QZ_API int16_t qz_alignment_get_dy(const qz_alignment *alignment);
QZ_API uint8_t qz_alignment_get_rotation(const qz_alignment *alignment);
QZ_API void qz_alignment_get(const qz_alignment *alignment, int16_t *dx, int16_t *dy, uint8_t *rotation);
/* The translation turned back by the rotation. */
QZ_API int16_t qz_alignment_get_dx_prim(const qz_alignment *alignment);
QZ_API int16_t qz_alignment_get_dy_prim(const qz_alignment *alignment);

/* Rounds the turned point down. */
QZ_API void qz_alignment_transform_point(const qz_alignment *alignment, int16_t x, int16_t y, int16_t *out_x,
                                         int16_t *out_y);
/* Rounds the turned point to nearest. */
QZ_API void qz_alignment_transform_point_inverse(const qz_alignment *alignment, int16_t x, int16_t y,
                                                 int16_t *out_x, int16_t *out_y);
/* The bounding box of the rectangle (0, 0)..(width, height) under the inverse transform. */
QZ_API void qz_alignment_get_rectangle_extremes(const qz_alignment *alignment, int16_t width, int16_t height,
                                                int16_t *min_x, int16_t *max_x, int16_t *min_y,
                                                int16_t *max_y);

/* 1 when the translations are at most max_distance apart and the rotations at most max_rotation. */
QZ_API int qz_alignment_within_limits(const qz_alignment *a, const qz_alignment *b, uint32_t max_distance,
                                      uint32_t max_rotation);
/* The same test against the identity. */
QZ_API int qz_alignment_within_limits_single(const qz_alignment *alignment, uint32_t max_distance,
                                             uint32_t max_rotation);

/* A new alignment that applies a, then b. */
QZ_API qz_alignment *qz_alignment_combine(const qz_alignment *a, const qz_alignment *b);
/* A new alignment that undoes this one, to within the rounding of its translation. */
QZ_API qz_alignment *qz_alignment_inverse(const qz_alignment *alignment);
/* A new alignment that undoes b, then applies a. */
QZ_API qz_alignment *qz_alignment_difference(const qz_alignment *a, const qz_alignment *b);
