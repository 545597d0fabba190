/* The capture helpers: they drive a reader (qz/reader.h), rate each image with a quality estimator and
 * report every step to the caller's guide table. Only one capture may run in the process at a time;
 * qz_cancel_capture is the one call meant for another thread. */
#pragma once

#include "imaging/quality.h"
#include "qz/guide.h"
#include "qz/image.h"
#include "qz/quality_value.h"
#include "qz/reader.h"
#include "qz/result.h"
#include "qz/session.h"

/* What an accepted image must reach. */
typedef struct capture_params {
    uint32_t min_quality; /* compared as 8 bits */
    uint32_t min_area;    /* square millimetres */
    uint32_t stable;      /* non-zero: an area reader must show the same finger on two captures */
    uint32_t query;       /* non-zero: ask guide slot 1 before accepting */
} capture_params;

/* The default record, also taken for missing parameters. */
#define QZ_CAPTURE_DEFAULT_MIN_QUALITY 15u
#define QZ_CAPTURE_DEFAULT_MIN_AREA 100u

/* A finger is present above these. */
#define QZ_FINGER_PRESENT_MIN_AREA 10u
#define QZ_FINGER_PRESENT_MIN_QUALITY 3u

/* The time-out of a raw capture's round. */
#define QZ_CAPTURE_RAW_TIMEOUT_MS 65535u

/* Every helper clears the cancel flag when it starts and maps the reader's results alike: QZ_RC_STOPPED
 * stays; QZ_RC_CANCELLED stays when qz_cancel_capture was called, and is the helper's own stop otherwise;
 * other codes pass on. The out places are cleared first; the images put there belong to the caller, also
 * those taken before a failure. */

/* Takes `count` accepted images, one per round, waiting on an area reader for the finger to leave between
 * rounds. QZ_RC_INVALID_ARGUMENT for a count of 0 or a missing reader, estimator, guide or out array
 * (nothing is called then); QZ_RC_STOPPED for a round that ends without an accepted image. */
QZ_API qz_rc qz_capture_image(qz_session *session, qz_reader *reader, void *event_argument,
                              const qz_quality_estimator *estimator, const guide *callbacks, uint8_t count,
                              uint32_t timeout_ms, const capture_params *params, qz_image **images);
/* Keeps the first `count` delivered images of one round without checking them; later ones are released.
 * QZ_RC_INVALID_ARGUMENT as above; QZ_RC_STOPPED when the round ends with fewer. */
QZ_API qz_rc qz_capture_raw_image(qz_session *session, qz_reader *reader, void *event_argument,
                                  const qz_quality_estimator *estimator, const guide *callbacks, uint8_t count,
                                  qz_image **images);
/* Ends when an image shows a finger. The guide may be NULL. 0 at once for a swipe reader. */
QZ_API qz_rc qz_wait_for_finger_present(qz_session *session, qz_reader *reader,
                                        const qz_quality_estimator *estimator, const guide *callbacks,
                                        uint32_t timeout_ms);
/* Ends when an image shows no finger or the reader ends the round. The guide may be NULL. 0 at once for
 * a swipe reader. */
QZ_API qz_rc qz_wait_for_finger_absent(qz_session *session, qz_reader *reader,
                                       const qz_quality_estimator *estimator, const guide *callbacks,
                                       uint32_t timeout_ms);
/* Sets the cancel flag and answers the reader's capture_cancel. The session is not used. */
QZ_API qz_rc qz_cancel_capture(qz_session *session, qz_reader *reader);
