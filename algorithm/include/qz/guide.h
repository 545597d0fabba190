/* The guide table: the caller's callbacks, through which the capture helpers (qz/capture.h) and the
 * multitemplate enrolment engine (qz/multitemplate_enroll.h) report every step, and their event codes. */
#pragma once

#include "qz/image.h"
#include "qz/quality_value.h"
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
