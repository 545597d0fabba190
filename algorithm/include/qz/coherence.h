/* The coherence check of quick multitemplate verification. When no instance of a large multitemplate
 * accepted the probe on its own, it weighs together where the verified instances of the best instance's
 * island place the probe: their overlap with it and their agreement with the best placement become 24
 * features, which a per-sensor model scores and the coherence threshold tables decide. */
#pragma once

#include "qz/alignment.h"
#include "qz/api.h"
#include "qz/result.h"
#include "qz/score_model.h"
#include "qz/session.h"
#include "qz/template.h"
#include "qz/verifier.h"

#define QZ_MTCOHER_FEATURE_COUNT 24u
/* The island number of an instance that belongs to none. */
#define QZ_MTCOHER_NO_ISLAND 255u

/* One record per verified instance, at its place in the verification order. Not counted. */
typedef struct qz_mtcoher qz_mtcoher;

/* Thresholds by template count and FAR level for sensor sizes 8 and 6. */
QZ_API const qz_far_table multitemplate_coherence_thresholds_rectangular_s;
QZ_API const qz_far_table multitemplate_coherence_thresholds_square_xs;

/* A verifier that only gives the coherence threshold tables, for qz_verifier_decision_from_score. */
QZ_API const qz_verifier mtcoher_stub_verifier;

/* The 24-row model for the session's sensor size (8 or 6); NULL for any other size. */
QZ_API const qz_ml_model_row *qz_mt_coherence_get_feature_models(qz_session *session);
/* 1 when the island is a real one and the session's sensor size has a model, else 0. */
QZ_API int qz_mtcoher_supported(qz_session *session, uint8_t island);

/* count empty records, or NULL when memory runs out. */
QZ_API qz_mtcoher *qz_mtcoher_create(uint32_t count);
/* Fills the record at the position: the probe's placement in the island's frame (stored combined with
 * match), the stored alignment itself (retained), score / 10 and the island. It needs no memory. A position
 * beyond the count, or a missing alignment, leaves the record empty. */
QZ_API void qz_mtcoher_fill_data(qz_mtcoher *set, uint32_t position, qz_alignment *stored, qz_alignment *match,
                                 uint16_t score, uint8_t island);
/* Releases the records' alignments and the set; NULL is ignored. */
QZ_API void qz_mtcoher_delete(qz_mtcoher *set);

/* A new vector of QZ_MTCOHER_FEATURE_COUNT features (caller frees) about the filled record at best.
 * QZ_RC_INVALID_ARGUMENT for a missing argument or a best position that is empty or beyond the count;
 * QZ_RC_OUT_OF_MEMORY. */
QZ_API qz_rc qz_mtcoher_get_feature_scores(qz_session *session, const qz_mtcoher *set, qz_template *probe,
                                           uint16_t **features, uint32_t best);
/* The decision at the FAR level of the features' score against the set's number of records. The codes of
 * qz_mtcoher_get_feature_scores and of qz_verifier_decision_from_score; the decision is 0 after any. */
QZ_API qz_rc qz_mtcoher_verify_template(qz_session *session, const qz_mtcoher *set, qz_template *probe,
                                        uint32_t best, uint32_t far_level, uint32_t *decision);
