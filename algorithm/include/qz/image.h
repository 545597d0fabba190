/* The grey image: rows x cols bytes, row by row, 255 being the background; resolutions in dots per inch.
 * Counted as qz/finger.h describes. Its pixels are owned, borrowed, or rendered when first needed. */
#pragma once

#include "qz/api.h"
#include "qz/quality_value.h"

typedef struct qz_image qz_image;

#define QZ_IMAGE_BACKGROUND 255u

#define QZ_IMAGE_FLIP_LEFT_RIGHT 1u
#define QZ_IMAGE_FLIP_UPSIDE_DOWN 2u
#define QZ_IMAGE_FLIP_HALF_TURN 3u
#define QZ_IMAGE_FLIP_CLOCKWISE 4u /* a quarter turn: rows and columns swap, with their resolutions */
#define QZ_IMAGE_FLIP_COUNTER_CLOCKWISE 5u

/* A source of pixels. The table must outlive the images made with it. */
typedef struct qz_image_render_ops {
    /* Makes the context and gives the geometry; a..d are those of qz_image_create_render. 0 on success. */
    int (*open)(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d, void **context, uint16_t *rows,
                uint16_t *cols, uint16_t *vres, uint16_t *hres, uint32_t *impression);
    /* Called once for each successful open. */
    void (*close)(void *context);
    /* Draws a window of the image into out, whose rows are `stride` bytes apart. */
    void (*render)(void *context, uint16_t first_row, uint16_t first_col, uint16_t rows, uint16_t cols,
                   uint16_t stride, uint8_t *out);
} qz_image_render_ops;

/* Owns a const copy of the pixels; all background without them. */
QZ_API qz_image *qz_image_create(uint16_t rows, uint16_t cols, uint16_t vres, uint16_t hres,
                                 const uint8_t *pixels, uint32_t impression);
/* Refers to the caller's buffer (buffer_size 0 means rows x cols); release (may be NULL) gets release_ctx
 * when the image is done with it. NULL, and release is not called, when the buffer is missing or too small
 * or memory runs out. */
QZ_API qz_image *qz_image_create_mre(uint16_t rows, uint16_t cols, uint16_t vres, uint16_t hres,
                                     const uint8_t *pixels, uint32_t impression, uint32_t buffer_size,
                                     int is_const, void (*release)(void *), void *release_ctx);
/* Refers to pixels that the caller keeps alive for the image's life; not const. */
QZ_API qz_image *qz_image_create_mr(uint16_t rows, uint16_t cols, uint16_t vres, uint16_t hres,
                                    const uint8_t *pixels, uint32_t impression);
/* NULL also when ops->open fails. */
QZ_API qz_image *qz_image_create_render(const qz_image_render_ops *ops, uintptr_t a, uintptr_t b, uintptr_t c,
                                        uintptr_t d);
/* As qz_image_create, turned by a QZ_IMAGE_FLIP_ code; any other code copies. */
QZ_API qz_image *qz_image_create_flip(uint16_t rows, uint16_t cols, uint16_t vres, uint16_t hres,
                                      const uint8_t *pixels, uint32_t impression, uint32_t code);
QZ_API qz_image *qz_image_retain(qz_image *image);
QZ_API void qz_image_delete(qz_image *image);
/* 0 for NULL. */
QZ_API uint32_t qz_image_get_num_refs(const qz_image *image);

QZ_API uint16_t qz_image_get_rows(const qz_image *image);
QZ_API uint16_t qz_image_get_cols(const qz_image *image);
QZ_API uint32_t qz_image_get_nbr_of_pixels(const qz_image *image);
QZ_API uint16_t qz_image_get_vertical_resolution(const qz_image *image);
QZ_API uint16_t qz_image_get_horizontal_resolution(const qz_image *image);
QZ_API uint32_t qz_image_get_impression_type(const qz_image *image);
/* Renders first if need be. NULL when the pixels were released or there is no memory to render into. */
QZ_API const uint8_t *qz_image_get_pixels(qz_image *image);

/* Derived images. Each is a new image, or NULL when memory runs out or the source's pixels were released.
 * Only the copy carries (a copy of) the quality value. */

QZ_API qz_image *qz_image_copy(qz_image *image);
/* The scalings are imaging's (imaging/resample.h). */
/* Background where the window leaves the image. A band of whole rows of an image that is not const shares
 * its pixels and holds a reference to it. */
QZ_API qz_image *qz_image_crop(qz_image *image, uint16_t rows, uint16_t cols, int32_t top, int32_t left);
QZ_API qz_image *qz_image_crop_centered(qz_image *image, uint16_t rows, uint16_t cols);
QZ_API qz_image *qz_image_flip(qz_image *image, uint32_t code);
/* a with b laid over it from column dx, row dy: background is transparent, the rest is averaged. */
QZ_API qz_image *qz_image_blend(qz_image *a, qz_image *b, int32_t dx, int32_t dy);
QZ_API qz_image *qz_image_invert(qz_image *image);

/* Retains the value in place of the attached one; NULL clears it. */
QZ_API void qz_image_set_quality_values(qz_image *image, qz_quality_value *quality);
QZ_API qz_quality_value *qz_image_get_quality_values(const qz_image *image);
/* The numbers of the attached value; 0 without one. */
QZ_API uint8_t qz_image_get_quality(const qz_image *image);
QZ_API uint16_t qz_image_get_fingerprint_area(const qz_image *image);
QZ_API uint8_t qz_image_get_fingerprint_condition(const qz_image *image);

/* The session's sensor-size code for the reference sensor nearest in shape and area; 0 when unknown. */
QZ_API uint32_t qz_image_size_to_sensor_size(uint16_t rows, uint16_t cols, uint16_t vres, uint16_t hres);
QZ_API uint32_t qz_image_get_sensor_size(const qz_image *image);

/* Memory reference: how the last holder of an image takes over or drops its pixel buffer early. */

/* The size of the pixel buffer in bytes. */
QZ_API uint32_t qz_image_get_mr_size(const qz_image *image);
/* The buffer of an image that is not const may be shared or handed over. */
QZ_API int qz_image_get_mr_const(const qz_image *image);
QZ_API void qz_image_set_mr_const(qz_image *image, int is_const);
/* Makes a normal image soft. */
QZ_API void qz_image_mr_soft(qz_image *image);
/* Makes a soft image weak. */
QZ_API void qz_image_mr_weakify(qz_image *image);
/* Makes any image weak. */
QZ_API void qz_image_mr_weak(qz_image *image);
/* Leaves a weak image that has a single reference without pixels; answers 1 when done, else 0.
 * With free_fn the caller takes over the buffer that qz_image_get_pixels gave, provided that free_fn is how
 * the image would have freed it. With NULL the buffer, or the renderer, is released now. */
QZ_API int qz_image_mr_release(qz_image *image, void (*free_fn)(void *));
