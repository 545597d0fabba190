/* The capture helpers: they drive a reader (qz/reader.h), rate each image with a quality estimator and
 * report every step to the caller's guide table. Only one capture may run in the process at a time;
 * qz_cancel_capture is the one call meant for another thread. */
#pragma once

#include "imaging/quality.h"
#include "qz/image.h"
#include "qz/quality_value.h"
#include "qz/reader.h"
#include "qz/result.h"
#include "qz/session.h"

/* Event codes given to guide slot 0. The argument is 0 unless a line says otherwise. */
#define QZ_EVENT_CAPTURE_BEGIN 4097u   /* argument: the caller's */
#define QZ_EVENT_CAPTURE_END 4098u     /* argument: the caller's */
#define QZ_EVENT_SWIPE_AGAIN 4099u     /* a swipe round is done; argument: the caller's */
#define QZ_EVENT_READER_NOTICE_1 4100u
#define QZ_EVENT_MOVE_MORE 4103u       /* enrolment; argument: the finger */
#define QZ_EVENT_MOVE_LESS 4104u       /* enrolment; argument: the finger */
#define QZ_EVENT_READER_NOTICE_2 8193u
#define QZ_EVENT_READER_NOTICE_3 8194u
#define QZ_EVENT_LOW_QUALITY 8197u
#define QZ_EVENT_SMALL_AREA 8198u
#define QZ_EVENT_IMAGE 8199u           /* an image was delivered */
#define QZ_EVENT_ENROLL_PROCESSING 8203u /* argument: the finger */
#define QZ_EVENT_ENROLL_DONE 8204u
#define QZ_EVENT_ENROLL_OVERLAP 61441u /* the capture lies on an earlier one */

/* The question that capture puts to guide slot 1 before accepting an image. */
#define QZ_GUIDE_QUERY_ACCEPT 2u

/* Filled in by the enrolment engine. */
struct island_outline;

/* The caller's callbacks. The helpers skip an empty slot and ignore what the callbacks answer, except
 * for the query. Images and quality values are borrowed. */
typedef struct guide {
    uint32_t (*event)(qz_session *session, uint32_t code, void *argument);
    /* Slot 1 serves two callers: the enrolment engine hands over island outlines (answer 1 to have the
     * engine free them), capture asks QZ_GUIDE_QUERY_ACCEPT with *answer 1 (set it to 0 to refuse). */
    union {
        uint32_t (*islands)(qz_session *session, struct island_outline *outlines, uint32_t count);
        uint32_t (*query)(qz_session *session, uint32_t question, uint32_t *answer);
    };
    uint32_t (*image)(qz_session *session, qz_image *image);
    uint32_t (*quality)(qz_session *session, qz_quality_value *quality, uint32_t min_quality,
                        uint32_t min_area);
    uint32_t (*progress)(qz_session *session, uint32_t done, uint32_t required);
    uint32_t (*final_image)(qz_session *session, qz_image *image);
    void (*unused[2])(void);
} guide;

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
