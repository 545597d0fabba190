/*
 * Singular points (cores, whorls and deltas) of an orientation image, and its irregularity.
 *
 * Orientation images hold one byte per pixel: the ridge angle doubled, halved and raised by 64, so 64..191
 * for a half turn (values differ modulo 128). Images are row-major with a stride of cols.
 */
#pragma once

#include "qz/api.h"
#include "qz/minutiae.h"
#include "qz/result.h"

enum {
    BAL_SINGULAR_WHORL = 254,
    BAL_SINGULAR_CORE = 253,
    BAL_SINGULAR_DELTA = 255,
    BAL_SINGULAR_REGULAR = 1,
    BAL_SINGULAR_NONE = 0
};

enum { BAL_SINGULAR_TEMPLATE_SIZE = 82 };

/* A singular point: the pixel's index (row x cols + column), its class and its direction, 256 to the turn. */
typedef struct bal_singularity {
    uint32_t index;
    uint8_t type;
    uint8_t direction;
    uint8_t reserved[2];
} bal_singularity;

/* The ideal fields around a singular point, one 9 x 9 grid each (rows dy = -4..4, columns dx = -4..4, then
 * an unused 0), of the unit vector from the centre times 256: -dy, -dx, dy, -dx. Deltas are measured
 * against the first two, cores and whorls against the last two. */
QZ_API const int16_t singular_direction_templates[4][BAL_SINGULAR_TEMPLATE_SIZE];

/* The class of a pixel that is not on the border, by the sum of the orientation changes around it: whorl
 * (a whole turn), core (half a turn), delta (minus half a turn), regular (none), or none of them. */
QZ_API uint8_t bal_poincare_index(const uint8_t *orientation, int cols, uint32_t index);

/* Lists up to max_count singular points where the quality is at least 41, with their directions, by
 * descending quality; a point's neighbours in its row and the next are not listed again. Answers 0, or
 * QZ_RC_OUT_OF_MEMORY with nothing listed. */
QZ_API qzi_rc bal_find_singularities_poincare(const uint8_t *orientation, const uint8_t *quality, int rows,
                                              int cols, bal_singularity *list, int *count, int max_count);

/* Lists up to max_count singular points at the local maxima of strength above 128, without directions. */
QZ_API void bal_find_singularities(const uint8_t *strength, const uint8_t *orientation, int rows, int cols,
                                   bal_singularity *list, int *count, int max_count);

/* Puts the first four cores and whorls, and the first four deltas with their three arms, into the blocks
 * that are given. A width of 0 or less converts nothing. */
QZ_API void bal_convert_singularities(const bal_singularity *list, int count, int cols, qz_core_block *cores,
                                      qz_delta_block *deltas);

/* 0 where the doubled angles of a pixel's 3 x 3 window agree, up to 255 where they cancel. Without work
 * memory out is left as it is. */
QZ_API void bal_irregularity(const uint8_t *orientation, int rows, int cols, uint8_t *out);
/* The same from the cosines and sines (Q14) of the doubled angles. */
QZ_API void bal_irregularity_dx_dy(const int16_t *cos_image, const int16_t *sin_image, int rows, int cols,
                                   uint8_t *out);
