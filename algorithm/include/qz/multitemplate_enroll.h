/* The multitemplate enrolment engine: turns a series of captures of one finger into a multitemplate.
 *
 * The engine takes one image at a time: it extracts a template, matches it against every capture kept so
 * far, refuses a capture that lies on an earlier one, places the capture relative to the first one when it
 * overlaps a placed capture, and reports through the caller's guide table (events, islands of overlapping
 * captures, progress and, with a background image, a mosaic of the area covered so far). Finalizing
 * chooses the captures to keep with the multitemplate manager's selection and encodes them as a
 * multitemplate (type 80).
 *
 * The engine is not counted: whoever creates it deletes it. It is registered in its session as context
 * QZ_CONTEXT_ENROLMENT, so only one engine per session. Nothing here takes a lock.
 *
 * Sizes and coverage: a capture's size is its image's size at 500 dpi, while the alignments between
 * captures come from the extractor's frame, which is magnified for small sensors (a 64 x 144 image is
 * matched as 84 x 189). Coverage is the area of the hull of the placed captures' rectangles, of the
 * unmagnified size moved by the magnified offsets, over 87500 square pixels: for a small sensor, captures
 * spread apart count a little more than their true spread, and the hull of one capture alone counts
 * 9216 square pixels (10 %). */
#pragma once

#include "qz/api.h"
#include "qz/extractor.h"
#include "qz/finger.h"
#include "qz/guide.h"
#include "qz/image.h"
#include "qz/result.h"
#include "qz/session.h"
#include "qz/template.h"
#include "qz/verifier.h"

#include "imaging/quality.h"

/* The engine. Its name is also the capture loop's (qz/multitemplate_enroll_loop.h), so it is always written
 * with its tag. */
struct qz_multitemplate_enroll;

/* The engine raises the enrolment events of qz/guide.h (the argument is the finger, 0 for
 * QZ_EVENT_ENROLL_OVERLAP and QZ_EVENT_ENROLL_DONE). */

/* Captures that lie within these of each other are one capture. */
#define QZ_ENROLL_DUPLICATE_DISTANCE 10u /* pixels */
#define QZ_ENROLL_DUPLICATE_ROTATION 16u /* 1/256 of a turn */
/* The area, in square pixels, that counts as full coverage. */
#define QZ_ENROLL_FULL_COVERAGE_AREA 87500u

typedef struct enroll_params {
    uint32_t min_quality;       /* capture loop: lowest image quality (low 8 bits) */
    uint32_t coverage;          /* capture loop: required % = min(38800 x coverage / 87500, 100) */
    uint32_t min_area;          /* capture loop: smallest finger area in square millimetres */
    uint32_t stable_check;      /* capture loop: wait for a stable image */
    uint16_t timeout;           /* capture loop: capture time-out in milliseconds */
    uint16_t captures;          /* how many captures the enrolment keeps; 0 is refused */
    uint32_t lock;              /* the result refuses later updates */
    uint32_t strict;            /* match at FAR level 8 instead of 6, enrol only the largest island */
    uint32_t max_template_size; /* of the encoded multitemplate in bytes; 0 = no limit */
    qz_image *background;       /* picture behind the mosaic, or NULL for no mosaic; retained */
} enroll_params;

/* {20, 121, 64, 1, 30000, 20, 1, 0, 0, NULL}. */
QZ_API const enroll_params enroll_params_default;

/* The captures of one island, in the frame of its top capture, as guide slot 1 receives them. */
#define QZ_ISLAND_RECT_CURRENT 0x01u   /* the capture of this run */
#define QZ_ISLAND_RECT_DUPLICATE 0x02u /* a capture refused as lying on an earlier one */

typedef struct island_rect {
    qz_template *templ; /* the capture's template, retained */
    int16_t corners[8]; /* (x, y) of (0, 0), (width, 0), (width, height), (0, height) */
    uint8_t flags;      /* QZ_ISLAND_RECT_ */
} island_rect;

typedef struct island_outline {
    island_rect *rects;
    uint8_t count;
} island_outline;

/* Deletes every rect's template reference, the rect arrays and the array; a count below 1 frees only the
 * array. Accepts NULL. */
QZ_API void qz_mte_delete_islands(island_outline *outlines, int32_t count);

/* A new engine, or NULL when captures is 0, the session, extractor, verifier or guide (or its event or
 * progress slot) is missing, or memory runs out. The quality estimator may be NULL. With a background
 * image the mosaic is made at once and shown through guide slot 2. */
QZ_API struct qz_multitemplate_enroll *
qz_multitemplate_enroll_create(qz_session *session, qz_finger *finger, const qz_quality_estimator *quality,
                               const qz_extractor *extractor, const qz_verifier *verifier,
                               const guide *callbacks, uint32_t template_type, const enroll_params *params);

/* Processes one capture and writes the coverage in percent (when asked for). Answers 0;
 * QZ_RC_INVALID_ARGUMENT for a missing image, a resolution of 0 or a size beyond 32767 pixels at 500 dpi;
 * QZ_RC_CAPACITY when all captures are taken; the extractor's or the verifier's code (a capture whose
 * matching fails is not kept); QZ_RC_OUT_OF_MEMORY. */
QZ_API qz_rc qz_multitemplate_enroll_run(struct qz_multitemplate_enroll *engine, qz_image *image,
                                         uint8_t *coverage);

/* The number of captures kept. */
QZ_API uint16_t qz_multitemplate_enroll_get_nbr_of_captures(const struct qz_multitemplate_enroll *engine);

/* Builds the multitemplate of at most max_templates templates from the captures kept so far; it may be
 * called at any time and more than once. QZ_RC_INVALID_ARGUMENT without an output; the selection's code
 * (QZ_RC_CAPACITY when max_templates is 0 or the size limit exhausts it); QZ_RC_INTERNAL when the result
 * cannot be encoded; QZ_RC_OUT_OF_MEMORY. */
QZ_API qz_rc qz_multitemplate_enroll_finalize_template(struct qz_multitemplate_enroll *engine,
                                                       uint8_t max_templates, qz_template **templ);

/* Releases everything and withdraws the engine from its session unless a newer one replaced it there.
 * Accepts NULL. */
QZ_API void qz_multitemplate_enroll_delete(struct qz_multitemplate_enroll *engine);
