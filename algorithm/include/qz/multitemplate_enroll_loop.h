/* The enrolment's own capture loop, which drives a reader through the capture helpers and runs the
 * multitemplate enrolment engine (qz/multitemplate_enroll.h) on each image, and the forms that take their
 * settings from an algorithm object. */
#pragma once

#include "qz/algorithm.h"
#include "qz/api.h"
#include "qz/capture.h"
#include "qz/multitemplate_enroll.h"
#include "qz/reader.h"

/* The capture loop's receiver of the finished multitemplate: slot 2 gets it (borrowed) and answers 0 when
 * it took it; slots 0 and 1 are not used. */
typedef struct enroll_result_sink {
    void (*unused[2])(void);
    uint32_t (*result)(qz_session *session, qz_template *templ, qz_finger *finger);
} enroll_result_sink;

/* Enrols through a reader: captures with the capture helpers (minimum quality, minimum area and
 * stability from the parameters; the engine's events and the helpers' quality reports reach the guide)
 * and runs the engine on each image until the captures are kept, then finalizes with max_templates and
 * hands the result to the sink. Answers 0; QZ_RC_INVALID_ARGUMENT for max templates below 2 or an
 * engine that cannot be made of these arguments; QZ_RC_STOPPED when the required coverage is not
 * reached (or the reader stopped); QZ_RC_CANCELLED after qz_multitemplate_cancel_enroll; or the code of
 * the capture, the run or finalizing. */
/* C++ sees the function hide the engine's name, as the two are meant to share it. */
#if defined(__cplusplus) && defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#endif
QZ_API qz_rc qz_multitemplate_enroll(qz_session *session, qz_finger *finger, qz_reader *reader,
                                     const qz_quality_estimator *quality, const qz_extractor *extractor,
                                     const qz_verifier *verifier, const enroll_result_sink *sink,
                                     const guide *callbacks, uint8_t max_templates, uint32_t template_type,
                                     const enroll_params *params);
#if defined(__cplusplus) && defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
/* Cancels the running capture of an enrolment; meant for another thread. */
QZ_API qz_rc qz_multitemplate_cancel_enroll(qz_session *session, qz_reader *reader);

/* Keeps the delivered multitemplate in a single process-wide slot, so two enrolments through it must not
 * run at the same time. */
QZ_API const enroll_result_sink mte_result_sink;

/* The forms that take their settings from an algorithm object (qz/algorithm.h). */

/* An engine with the default record except the captures (byte 0 of the captures word), lock, strict and
 * max template size of the configuration, the background given, and the object's session, extractor,
 * verifier and template type; no quality estimator. NULL as qz_multitemplate_enroll_create. */
QZ_API struct qz_multitemplate_enroll *qz_multitemplate_enroll_create_algorithm(qz_algorithm *algorithm,
                                                                                qz_finger *finger,
                                                                                const guide *callbacks,
                                                                                qz_image *background);
/* Finalizes with the configuration's max templates. */
QZ_API qz_rc qz_multitemplate_enroll_finalize_template_algorithm(qz_algorithm *algorithm,
                                                                 struct qz_multitemplate_enroll *engine,
                                                                 qz_template **templ);
/* qz_multitemplate_enroll with the configuration's minimum quality, coverage, minimum area, captures,
 * strict and max templates, lock 0 and no size limit, through mte_result_sink; the finished template is
 * taken out of that process-wide slot into *templ. Only one such enrolment may run in the process at a
 * time. QZ_RC_INVALID_ARGUMENT without an object or an output. */
QZ_API qz_rc qz_multitemplate_enroll_algorithm(qz_algorithm *algorithm, qz_finger *finger, qz_reader *reader,
                                               const qz_quality_estimator *quality, const guide *callbacks,
                                               qz_image *background, qz_template **templ);
QZ_API qz_rc qz_multitemplate_cancel_enroll_algorithm(qz_algorithm *algorithm, qz_reader *reader);
