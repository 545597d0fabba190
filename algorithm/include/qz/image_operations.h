/* Image operations that make new images from old ones through the image functions, and the encoded-image
 * template (type 71). The source is never changed and keeps its count. Each derived image is new (the
 * caller deletes it), or NULL for a missing source, pixels that cannot be had, or no memory. */
#pragma once

#include "qz/api.h"
#include "qz/image.h"
#include "qz/result.h"
#include "qz/template.h"

/* Without a mask, qz_image_create. With one (a byte per pixel, nonzero where the pixel is valid) the
 * invalid pixels are painted over with the grey levels grown inward from the valid pixels along their
 * edge. NULL pixels give an image all background. */
QZ_API qz_image *qz_image_create_mask(uint16_t rows, uint16_t cols, uint16_t vres, uint16_t hres,
                                      const uint8_t *pixels, uint32_t impression, const uint8_t *mask);
/* A copy of a with b pasted over it from column dx, row dy; background in b is transparent. */
QZ_API qz_image *qz_image_draw(qz_image *a, qz_image *b, int32_t dx, int32_t dy);
/* The image turned by an angle of 256 to the turn on a larger canvas of background, with the source's
 * resolutions and impression. col_offset and row_offset (each may be NULL) receive where the source's
 * top-left pixel lands on the canvas. NULL also when a side of the canvas would exceed 65535. */
QZ_API qz_image *qz_image_rotate(qz_image *image, uint8_t angle, int32_t *col_offset, int32_t *row_offset);
/* The image with its pixels equal to the background value painted over, as qz_image_create_mask does. */
QZ_API qz_image *qz_image_mask(qz_image *image, uint8_t background);
/* The print normalised for display, of the source's size; all background without a finger. NULL also when
 * the image cannot be segmented. */
QZ_API qz_image *qz_image_enhance_quality(qz_image *image);
/* The print normalised block by block and contrast stretched over its segmented blocks, pixels at most
 * 254; all 254 without a finger. */
QZ_API qz_image *qz_image_enhance_quality_advanced(qz_image *image);

/* A new template of type 71 holding the image block. QZ_RC_INVALID_ARGUMENT for a missing argument or
 * released pixels, QZ_RC_INVALID_DATA for an image without pixels, QZ_RC_OUT_OF_MEMORY. *out is NULL
 * after any failure. */
QZ_API qz_rc qz_image_encode(qz_image *image, qz_template **out);
/* A new image from a template of type 71. *out is cleared first. QZ_RC_INVALID_ARGUMENT for a missing
 * argument, QZ_RC_NOT_SUPPORTED for another type, QZ_RC_INVALID_DATA for a malformed block,
 * QZ_RC_OUT_OF_MEMORY. */
QZ_API qz_rc qz_image_decode(qz_template *templ, qz_image **out);
