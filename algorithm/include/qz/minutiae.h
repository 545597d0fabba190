/* What the extractor finds in a print: the minutiae record and the container around it.
 * Coordinates are 500-dpi pixels with y counted from the top; angles are in 1/256 of a turn. */
#pragma once

#include "qz/api.h"

#define QZ_MAX_MINUTIAE 255
#define QZ_MAX_REF_POINTS 4        /* cores, and likewise deltas */
#define QZ_MINUTIAE_RESOLUTION 197 /* pixels per centimetre: the only one the formats accept */
#define QZ_MAX_QUALITY 100

#define QZ_MINUTIA_ENDING 1
#define QZ_MINUTIA_BIFURCATION 2

/* Bits of the blocks' flag words. */
#define QZ_BLOCK_REQUESTED 1u
#define QZ_BLOCK_FINE_REQUESTED 2u /* field blocks only */

/* A fine grid has this many cells per block in each direction. */
#define QZ_FINE_GRID_FACTOR 3

typedef struct qz_minutia {
    uint16_t y;
    uint16_t x;
    uint8_t angle;
    uint8_t type;
    uint8_t quality;
    uint8_t wavelength_code; /* local ridge wavelength in pixels, minus 5 */
} qz_minutia;

/* The minutiae of one view of a finger. */
typedef struct minutiastruct {
    uint8_t max_minutiae; /* how many the extractor keeps */
    uint8_t order;        /* the order code it sorts by */
    qz_minutia minutiae[QZ_MAX_MINUTIAE];
    uint8_t count;
    uint16_t rows;
    uint16_t cols;
    uint16_t resolution; /* pixels per centimetre */
    uint32_t product_id;
    uint8_t finger_position;
    uint8_t impression_type;
    uint8_t finger_quality;
} minutiastruct;

typedef struct qz_core {
    uint16_t y;
    uint16_t x;
    uint8_t angle;
    uint32_t angle_present; /* 0, or a record's 2-bit information type */
} qz_core;

typedef struct qz_delta {
    uint16_t y;
    uint16_t x;
    uint8_t angles[3];
    uint32_t angles_present;
} qz_delta;

typedef struct qz_core_block {
    uint32_t flags;
    qz_core cores[QZ_MAX_REF_POINTS];
    uint8_t count;
} qz_core_block;

typedef struct qz_delta_block {
    uint32_t flags;
    qz_delta deltas[QZ_MAX_REF_POINTS];
    uint8_t count;
} qz_delta_block;

typedef struct qz_zonal_quality_block {
    uint32_t flags;
    uint8_t *cells; /* rows x cols qualities */
    uint8_t rows;
    uint8_t cols;
    uint8_t cell_height;
    uint8_t cell_width;
} qz_zonal_quality_block;

/* Ridge orientations (256 units per half turn) or wavelengths (pixels); 0 outside the print. */
typedef struct qz_field_block {
    uint32_t flags;
    uint8_t *cells; /* rows x cols */
    uint8_t rows;
    uint8_t cols;
    uint8_t block_size;
    int16_t x_origin; /* where the first block lies in the image */
    int16_t y_origin;
    uint8_t *fine; /* 3 rows x 3 cols, or NULL */
} qz_field_block;

typedef struct qz_debug_image_block {
    uint32_t flags;
    uint8_t *pixels;
    uint16_t rows;
    uint16_t cols;
} qz_debug_image_block;

/* Owns the buffers of its blocks. */
typedef struct qz_template_container {
    uint32_t flags; /* the extraction flag word */
    minutiastruct minutiae;
    qz_core_block cores;
    qz_delta_block deltas;
    qz_zonal_quality_block zonal_quality;
    qz_field_block orientation;
    qz_field_block frequency;
    qz_debug_image_block debug_image;
    int32_t centre_y; /* of the segmented print */
    int32_t centre_x;
    uint8_t image_quality;
    uint32_t quality_area;
    uint32_t reserved[2]; /* callers on the phone know the container as 2264 bytes */
} qz_template_container;

/* A zeroed container, or NULL when memory runs out. */
QZ_API qz_template_container *qz_template_container_alloc(void);

/* Frees the container, which may be NULL, and its buffers. */
QZ_API void qz_template_container_free(qz_template_container *container);
