/* The verifier record, its FAR tables, and the EHM verifiers' operations that see one template at a time.
 * The EHM verifier records themselves, which also take multitemplates, are in qz/verifier.h. */
#pragma once

#include "qz/alignment.h"
#include "qz/api.h"
#include "qz/result.h"
#include "qz/session.h"
#include "qz/template.h"

/* FAR levels; a higher level is stricter. */
#define QZ_VERIFIER_MAX_FAR_LEVEL 18u
#define QZ_FAR_TABLE_LEVELS 19u
/* Rows by number of templates: 1 or fewer, 2, 3-4, 5-8, 9-16, 17-32, more. */
#define QZ_FAR_TABLE_ROWS 7u
/* A threshold that marks a level as not supported. */
#define QZ_FAR_UNSUPPORTED 65535u

#define QZ_VERIFIER_FEATURE_COUNT 32u

/* A score above its level's threshold is accepted. */
typedef struct qz_far_table {
    uint16_t thresholds[QZ_FAR_TABLE_ROWS][QZ_FAR_TABLE_LEVELS];
} qz_far_table;

typedef struct qz_verifier qz_verifier;

/* Every output may be NULL. A failure leaves score 0, decision 0 (reject) and no alignment. The
 * alignment (caller deletes) carries the enrolled template onto the probe; an updated template (caller
 * deletes) comes only from a multitemplate that learnt the probe. */
typedef qz_rc (*qz_verify_template_fn)(qz_session *session, qz_template *enrolled, qz_template *probe,
                                       uint32_t far_level, uint16_t *score, uint32_t *decision,
                                       qz_alignment **alignment, qz_template **updated);
/* `probe` only passes through to the multitemplate decision. */
typedef qz_rc (*qz_decision_from_score_fn)(qz_session *session, qz_template *enrolled, qz_template *probe,
                                           uint16_t score, uint32_t far_level, uint32_t *decision);
/* 0 or QZ_RC_SENSOR_NOT_SUPPORTED; the table is cleared first. */
typedef qz_rc (*qz_get_far_table_fn)(qz_session *session, int32_t sensor_type, int32_t sensor_size,
                                     const qz_far_table **table);
/* A new vector of `count` features (caller frees); the alignment may be NULL. */
typedef qz_rc (*qz_get_match_features_fn)(qz_session *session, qz_template *a, qz_template *b,
                                          uint16_t **features, uint8_t *count, qz_alignment **alignment);
/* A cheap score that ignores rotation, for ranking. */
typedef qz_rc (*qz_quick_match_fn)(qz_session *session, qz_template *a, qz_template *b, uint16_t *score);

struct qz_verifier {
    qz_verify_template_fn verify_template;
    uint32_t (*reserved)(void); /* answers 1 */
    qz_decision_from_score_fn decision_from_score;
    qz_get_far_table_fn get_far_table;
    qz_get_match_features_fn get_match_features;
    qz_quick_match_fn quick_match;
};

/* The decision for a score reached against `template_count` templates, by the table that the verifier
 * gives for the session's sensor type and size. QZ_RC_INVALID_ARGUMENT for a session without sensor type
 * or size, a level above 18 or no decision; the table's own code; QZ_RC_NOT_SUPPORTED for a level that the
 * table does not support. */
QZ_API qz_rc qz_verifier_decision_from_score(const qz_verifier *verifier, qz_session *session, uint16_t score,
                                             uint32_t template_count, uint32_t far_level, uint32_t *decision);

QZ_API uint32_t ehm_verifier_always_one(void);
QZ_API qz_rc ehmhr_verifier_get_score_table(qz_session *session, int32_t sensor_type, int32_t sensor_size,
                                            const qz_far_table **table);
QZ_API qz_rc ehm_verifier_get_score_table(qz_session *session, int32_t sensor_type, int32_t sensor_size,
                                          const qz_far_table **table);
/* Any non-zero sensor size; no score model is needed. */
QZ_API qz_rc ehm_get_match_features(qz_session *session, qz_template *a, qz_template *b, uint16_t **features,
                                    uint8_t *count, qz_alignment **alignment);
QZ_API qz_rc ehm_verifier_quick_match(qz_session *session, qz_template *a, qz_template *b, uint16_t *score);
