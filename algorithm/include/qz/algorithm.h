/* The algorithm object: one handle that binds a session to an extractor, a verifier, a template type, the
 * sensor's type and size, three matching features and eight enrolment settings, and forwards to them.
 * It registers itself as context QZ_CONTEXT_ALGORITHM of its session, one per session, so that code that
 * sees only the session can read its settings. Counted as qz/finger.h describes. */
#pragma once

#include "qz/alignment.h"
#include "qz/extractor.h"
#include "qz/finger.h"
#include "qz/image.h"
#include "qz/result.h"
#include "qz/session.h"
#include "qz/template.h"
#include "qz/verifier.h"

typedef struct qz_algorithm qz_algorithm;

/* Features, each mirrored into a session property. */
#define QZ_ALGORITHM_FEATURE_360 0u                 /* QZ_PROPERTY_360_STATE */
#define QZ_ALGORITHM_FEATURE_SPECTRAL_FULLSEARCH 1u /* QZ_PROPERTY_SPECTRAL_FULLSEARCH */
#define QZ_ALGORITHM_FEATURE_SPECTRAL_HR_RANGE 2u   /* QZ_PROPERTY_SPECTRAL_INCREASE_HR_SEARCH_RANGE */
#define QZ_ALGORITHM_FEATURE_COUNT 3u

/* The configuration words. */
#define QZ_ALGORITHM_CONFIG_MAX_TEMPLATES 0u     /* of a multitemplate, at most 255 */
#define QZ_ALGORITHM_CONFIG_LOCK 1u              /* a created multitemplate refuses later updates */
#define QZ_ALGORITHM_CONFIG_STRICT 2u            /* strict matching when enrolling */
#define QZ_ALGORITHM_CONFIG_MAX_SIZE 3u          /* of a multitemplate in bytes, 0 for no limit */
#define QZ_ALGORITHM_CONFIG_CAPTURES 4u          /* byte 0: captures of an enrolment; byte 1: coherence limit */
#define QZ_ALGORITHM_CONFIG_MIN_AREA 5u          /* of an enrolment capture, square millimetres */
#define QZ_ALGORITHM_CONFIG_COVERAGE 6u          /* of an enrolment */
#define QZ_ALGORITHM_CONFIG_MIN_QUALITY 7u       /* of an enrolment capture */
#define QZ_ALGORITHM_CONFIG_WORDS 8u

/* Binds the records (not owned) and the values, writes the sensor's type and size and the feature states
 * to the session, and copies the QZ_ALGORITHM_CONFIG_WORDS words of config (all 0 when it is NULL).
 * features and mutable_features list feature indices to switch on or to allow changes of; other indices
 * are ignored. Without a session the object makes one of its own. NULL when the session already holds an
 * algorithm object, for more than 255 max templates, or when memory runs out. */
QZ_API qz_algorithm *qz_algorithm_create(qz_session *session, const qz_extractor *extractor,
                                         const qz_verifier *verifier, uint32_t template_type,
                                         uint32_t sensor_type, uint32_t sensor_size, const uint32_t *features,
                                         uint32_t feature_count, const uint32_t *mutable_features,
                                         uint32_t mutable_count, const uint32_t *config);
QZ_API qz_algorithm *qz_algorithm_retain(qz_algorithm *algorithm);
/* The last delete clears the session's sensor type, sensor size, full-search and 360 properties, leaves
 * the session and releases it. */
QZ_API void qz_algorithm_delete(qz_algorithm *algorithm);

/* The forwarding operations answer what the record answers; QZ_RC_INVALID_ARGUMENT without an object,
 * QZ_RC_NOT_SUPPORTED when the record lacks the slot. */

/* In the object's template type. A NULL finger stands for finger position 0 of the anonymous user. */
QZ_API qz_rc qz_algorithm_extract_template(qz_algorithm *algorithm, qz_image *image, const qz_finger *finger,
                                           qz_template **out);
QZ_API qz_rc qz_algorithm_verify_template(qz_algorithm *algorithm, qz_template *enrolled, qz_template *probe,
                                          uint32_t far_level, uint16_t *score, uint32_t *decision,
                                          qz_alignment **alignment);
/* `reserved` passes through as the verifier's probe. */
QZ_API qz_rc qz_algorithm_decision_from_score(qz_algorithm *algorithm, qz_template *enrolled,
                                              qz_template *reserved, uint16_t score, uint32_t far_level,
                                              uint32_t *decision);

/* Multitemplates (type 80) through the multitemplate manager, with the configuration's max templates, max
 * size and strict flag. The output is cleared first and written only on success. */

/* Enrols the templates into a new multitemplate, locked when the configuration says so. OUT_OF_MEMORY when
 * no manager can be made; else the manager's code. */
QZ_API qz_rc qz_algorithm_create_multitemplate(qz_algorithm *algorithm, qz_template **templates, uint32_t count,
                                               qz_template **out);
/* The same with the templates appended without matching. */
QZ_API qz_rc qz_algorithm_create_incr_multitemplate(qz_algorithm *algorithm, qz_template **templates,
                                                    uint32_t count, qz_template **out);
/* Enrols the templates into a copy of the multitemplate; the output, never locked, comes only when the
 * enrolment changed it. QZ_RC_INVALID_DATA for a multitemplate that does not decode. */
QZ_API qz_rc qz_algorithm_update_multitemplate(qz_algorithm *algorithm, qz_template *multitemplate,
                                               qz_template **templates, uint32_t count, qz_template **out);
/* The quick verification over several multitemplates, with every output of
 * qz_multitemplate_verify_template_quickly. */
QZ_API qz_rc qz_algorithm_verify_template_quickly(qz_algorithm *algorithm, qz_template **multitemplates,
                                                  uint16_t count, qz_template *probe, uint32_t far_level,
                                                  uint32_t *decision, qz_alignment **alignment, int32_t *index,
                                                  int32_t *position);

/* QZ_RC_NOT_SUPPORTED for a feature that may not change or does not exist; else stores the state (0 or 1)
 * and writes its session property. */
QZ_API qz_rc qz_algorithm_set_feature_state(qz_algorithm *algorithm, uint32_t feature, uint32_t state);
/* 0 for a feature that does not exist. */
QZ_API uint32_t qz_algorithm_get_feature_state(const qz_algorithm *algorithm, uint32_t feature);
QZ_API uint32_t qz_algorithm_feature_is_mutable(const qz_algorithm *algorithm, uint32_t feature);

QZ_API qz_session *qz_algorithm_get_session(const qz_algorithm *algorithm);
QZ_API const qz_extractor *qz_algorithm_get_extractor(const qz_algorithm *algorithm);
QZ_API const qz_verifier *qz_algorithm_get_verifier(const qz_algorithm *algorithm);
QZ_API uint32_t qz_algorithm_get_template_type(const qz_algorithm *algorithm);
QZ_API uint32_t qz_algorithm_get_sensor_type(const qz_algorithm *algorithm);
QZ_API uint32_t qz_algorithm_get_sensor_size(const qz_algorithm *algorithm);
/* The QZ_ALGORITHM_CONFIG_WORDS words, borrowed. */
QZ_API const uint32_t *qz_algorithm_get_config(const qz_algorithm *algorithm);

/* The geometry the extractor would work at; the inputs themselves without an object or without the
 * extractor's slot. Outputs may be NULL. */
QZ_API void qz_algorithm_get_pref_idim(const qz_algorithm *algorithm, uint16_t vres, uint16_t hres, uint16_t rows,
                                       uint16_t cols, uint16_t *out_vres, uint16_t *out_hres, uint16_t *out_rows,
                                       uint16_t *out_cols);

/* Through the session's slice-rows property. */
QZ_API qz_rc qz_algorithm_set_slice_rows(qz_algorithm *algorithm, int32_t rows);
QZ_API int32_t qz_algorithm_get_slice_rows(const qz_algorithm *algorithm);
