/*
 * The image preprocessor: brings a print to 500 dpi, normalises it locally, blanks its background and
 * passes it once through a fixed band-pass filter that keeps ridge periods of about 6 pixels.
 */
#pragma once

#include "qz/api.h"
#include "qz/image.h"
#include "qz/result.h"
#include "qz/session.h"

typedef struct qz_image_preprocessor {
    /* Makes a new enhanced image of the input (which is not changed) into *out, for the caller to delete.
     * The session is not used. Answers an API code; *out is written only on success. */
    qz_rc (*process)(qz_session *session, qz_image *image, qz_image **out);
} qz_image_preprocessor;

QZ_API const qz_image_preprocessor qz_preprocessor;

/* Answers QZ_RC_INVALID_ARGUMENT for a missing image or out, a resolution of 0, no pixels, or a side below
 * 24 or above 256 at 500 dpi; QZ_RC_INVALID_INPUT when no transform fits the size (a side of 256, or both
 * below 64); QZ_RC_OUT_OF_MEMORY. */
QZ_API qz_rc qz_preprocessor_process(qz_session *session, qz_image *image, qz_image **out);

enum { PREPROCESSOR_FILTER_SLOTS = 9 };

/* The band-pass gains by log2 N: slot 7 holds N x (N/2 + 1) bytes for N = 128, slot 8 for N = 256, laid out
 * as a half spectrum; the other slots are NULL. Each gain multiplies both parts of its coefficient. */
QZ_API const uint8_t *const preprocessor_band_filters[PREPROCESSOR_FILTER_SLOTS];
