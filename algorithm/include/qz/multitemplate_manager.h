/* The multitemplate manager: one multitemplate container with the policy of the finger that it stores (how
 * many templates it keeps, how large its encoding may grow, whether it may still learn). Enrolment matches
 * new templates against each other and the instances held, groups them into islands and keeps the ones
 * that cover each island best within a quota; verification matches a probe against the enrolled
 * instances and may enrol an accepted probe. The manager is counted as qz/finger.h describes.
 *
 * Metadata in the container: the global entry of type 1 is the header {max templates, header value,
 * flags (bit 1 updates allowed, bit 0 header flag), max template size big-endian}; each instance has an
 * entry of type 1 {dx, dy big-endian signed 16, rotation, flags (bit 0 unenrolled)} holding its alignment
 * into its island's frame, and an entry of type 2 {island}. Enrolled instances are the finger's templates;
 * unenrolled ones are kept only so that a later enrolment may still choose them. */
#pragma once

#include "qz/alignment.h"
#include "qz/api.h"
#include "qz/match.h"
#include "qz/multitemplate.h"
#include "qz/result.h"
#include "qz/session.h"
#include "qz/template.h"
#include "qz/verifier.h"

typedef struct qz_multitemplate_manager qz_multitemplate_manager;

#define QZ_MTM_HEADER_TYPE 1u
#define QZ_MTM_HEADER_SIZE 7u
#define QZ_MTM_ALIGNMENT_TYPE 1u
#define QZ_MTM_ALIGNMENT_SIZE 6u
#define QZ_MTM_ISLAND_TYPE 2u
/* An instance without an island. */
#define QZ_MTM_NO_ISLAND 255u

/* What an enrolment did. */
#define QZ_MTM_RESULT_UNCHANGED 0u
#define QZ_MTM_RESULT_ENROLLED 1u          /* a new template was enrolled (or appended) */
#define QZ_MTM_RESULT_KEPT_UNENROLLED 2u   /* a new template was kept, unenrolled */
#define QZ_MTM_RESULT_REARRANGED 3u        /* an instance was removed, or the size limit forced a new pass */

/* A new manager keeping up to max_templates, with an empty container; NULL when memory runs out. */
QZ_API qz_multitemplate_manager *qz_multitemplate_manager_create(uint8_t max_templates);
/* A manager around the decoded multitemplate (type 80). Without a header it keeps nothing (max templates
 * 0) and allows no updates. Incremental mode is on when instances exist but none has an island entry.
 * NULL for a missing template or one that does not decode. */
QZ_API qz_multitemplate_manager *qz_multitemplate_manager_create_with_template(qz_template *multitemplate);
QZ_API qz_multitemplate_manager *qz_multitemplate_manager_retain(qz_multitemplate_manager *manager);
QZ_API void qz_multitemplate_manager_delete(qz_multitemplate_manager *manager);

/* A new type-80 template (caller deletes) with the header rewritten; with lock set the header says that
 * no updates are allowed, while the manager itself is unchanged. NULL when memory runs out. */
QZ_API qz_template *qz_multitemplate_manager_encode(qz_multitemplate_manager *manager, int lock);
/* A new manager decoded from the unlocked encoding, or NULL. */
QZ_API qz_multitemplate_manager *qz_multitemplate_manager_copy(qz_multitemplate_manager *manager);
/* 1 when the unlocked encodings are equal, else 0. */
QZ_API int qz_multitemplate_manager_is_copy(qz_multitemplate_manager *a, qz_multitemplate_manager *b);

/* The container, borrowed. */
QZ_API qz_multitemplate *qz_multitemplate_manager_get_multitemplate(const qz_multitemplate_manager *manager);
QZ_API uint8_t qz_multitemplate_manager_get_max_nbr_of_templates(const qz_multitemplate_manager *manager);
/* Bytes of the encoding that enrolment keeps to; 0 for no limit. */
QZ_API void qz_multitemplate_manager_set_max_template_size(qz_multitemplate_manager *manager, uint32_t size);
/* Templates are then appended without matching. Refused (nothing changes) once an instance has an island. */
QZ_API void qz_multitemplate_manager_set_incremental_mode(qz_multitemplate_manager *manager);
QZ_API uint8_t qz_multitemplate_manager_get_nbr_of_templates(const qz_multitemplate_manager *manager);
QZ_API uint8_t qz_multitemplate_manager_get_nbr_of_unenrolled_templates(const qz_multitemplate_manager *manager);
/* Templates in percent of max templates, at most 255; 0 when max templates is 0. */
QZ_API uint8_t qz_multitemplate_manager_get_fill_grade(const qz_multitemplate_manager *manager);
QZ_API uint8_t qz_multitemplate_manager_allows_further_updates(const qz_multitemplate_manager *manager);

/* The position-th enrolled template, retained for the caller, or NULL past the end. Its alignment into its
 * island (a new one, caller deletes; NULL past the end) and its island (QZ_MTM_NO_ISLAND when it has none)
 * go to the outputs that are not NULL. */
QZ_API qz_template *qz_multitemplate_manager_get_template(const qz_multitemplate_manager *manager, uint32_t position,
                                                          qz_alignment **alignment, uint8_t *island);
/* The same over the unenrolled instances. */
QZ_API qz_template *qz_multitemplate_manager_get_unenrolled_template(const qz_multitemplate_manager *manager,
                                                                     uint32_t position, qz_alignment **alignment,
                                                                     uint8_t *island);
/* The alignment (new, caller deletes) and island of the instance that holds this very template object, as
 * the getters above hand it out; NULL, with the island untouched, when no instance holds it. */
QZ_API qz_alignment *qz_multitemplate_manager_get_subtemplate_alignment(const qz_multitemplate_manager *manager,
                                                                        const qz_template *templ,
                                                                        uint8_t *island);

/* Chooses among the enrolled and unenrolled instances and the count new templates, matching every pair
 * with slot 0 of the verifier at FAR level 8 when strict, else 6, and stores the choice. With strict set
 * only the first island is enrolled; the others are kept unenrolled. *result (may be NULL) receives a
 * QZ_MTM_RESULT_ code. Nothing changes without updates allowed. On any failure the container and the
 * manager stay as they were: the verifier's code, QZ_RC_OUT_OF_MEMORY, or QZ_RC_CAPACITY when max
 * templates is or would have to become 0 (or, in incremental mode, when the container stays empty or
 * too large). */
QZ_API qz_rc qz_multitemplate_manager_enroll_templates(qz_multitemplate_manager *manager, qz_template **templates,
                                                       uint32_t count, qz_session *session,
                                                       const qz_verifier *verifier, int strict,
                                                       uint32_t *result);

/* Converts every enrolled instance of a type-80 template into a new multitemplate (caller deletes) of
 * type-67 instances, with the header and each instance's alignment and island. QZ_RC_NOT_SUPPORTED for
 * any other target (type 76 included: hmoc templates are only read) and for an instance that is neither
 * of type 67 nor 72; QZ_RC_INVALID_DATA when the template does not decode or an instance does not convert. */
QZ_API qz_rc qz_multitemplate_manager_convert(qz_template *multitemplate, uint32_t type, qz_template **converted);

/* The image inside a fusion (72) or encoded-image (71) template, borrowed from its bytes. Outputs may be NULL
 * and are cleared first. 0, the reader's code, or the type number of any other template. */
QZ_API uint32_t qz_mtm_get_image_data_from_template(const qz_template *templ, const uint8_t **pixels,
                                                    uint16_t *width, uint16_t *height);

/* Enrolment candidates, for the selection below. */
typedef struct qz_mtm_template qz_mtm_template;

#define QZ_MTM_STATE_NEW 0u        /* not in the container */
#define QZ_MTM_STATE_ENROLLED 1u   /* an enrolled instance */
#define QZ_MTM_STATE_UNENROLLED 2u /* an unenrolled instance */
/* The tag of a candidate that is not in the container. */
#define QZ_MTM_NO_TAG 0x80000000u

/* Retains the template; NULL when memory runs out. */
QZ_API qz_mtm_template *qz_mtm_template_create(qz_template *templ, uint32_t state, uint32_t tag);
/* Accepts NULL. */
QZ_API void qz_mtm_template_delete(qz_mtm_template *candidate);

/* The selection of one enrolment, from the matches of its count candidates: cell (a, b) of the matrix,
 * matrix[a * stride + b], holds the match of candidate a with candidate b (NULL for none); only the cells
 * with a < b are read, so that a matrix holding both directions lists no pair twice. The candidates'
 * states must describe the container, and are updated to the stored choice. Otherwise as
 * qz_multitemplate_manager_enroll_templates, which runs it (updates allowed is not consulted here). */
QZ_API qz_rc qz_mtm_enroll_templates_from_match_matrix(qz_multitemplate_manager *manager, qz_match **matrix,
                                                       uint32_t stride, qz_mtm_template **candidates,
                                                       uint32_t count, int strict, uint32_t *result);

/* Verification against the enrolled instances. */

/* The verifier's decision for a score reached against the manager's number of templates. The probe is
 * not used. */
QZ_API qz_rc qz_multitemplate_manager_decision_from_score(qz_multitemplate_manager *manager,
                                                          const qz_verifier *verifier, qz_session *session,
                                                          qz_template *probe, uint16_t score,
                                                          uint32_t far_level, uint32_t *decision);

/* Verifies the probe against every enrolled instance, combining the best two scores of a large
 * multitemplate on the small sensors. The first acceptance decides; the score is the highest reached over
 * all instances. With an updated out, an accepted probe is enrolled and *updated says whether the
 * container changed. When only a decision is asked for, the quick verification runs instead: the instances
 * in order of the verifier's quick match, stopping at the first acceptance, at most as many as the
 * coherence limit of the session's algorithm object (whose limit 0 rejects every probe); when none accepts
 * and more than 15 instances exist, the coherence check of the tried ones decides. Every decision is taken
 * at far_level. Outputs may be NULL. `position` is the deciding instance's place among the enrolled ones (-1 after an error). */
QZ_API qz_rc qz_multitemplate_manager_verify_template(qz_multitemplate_manager *manager, const qz_verifier *verifier,
                                                      qz_session *session, qz_template *probe,
                                                      uint32_t far_level, uint16_t *score, uint32_t *decision,
                                                      qz_alignment **alignment, int32_t *position,
                                                      uint32_t *updated);

/* The multitemplate verification: each instance of a multitemplate through `verifier`. `position`
 * receives the best instance's place among the enrolled ones. */
QZ_API qz_rc qz_multitemplate_verify_template(qz_template *multitemplate, const qz_verifier *verifier,
                                              qz_session *session, qz_template *probe, uint32_t far_level,
                                              uint16_t *score, uint32_t *decision, qz_alignment **alignment,
                                              int32_t *position, qz_template **updated);
/* The decision for a score against a multitemplate's number of templates. */
QZ_API qz_rc qz_multitemplate_decision_from_score(qz_template *multitemplate, const qz_verifier *verifier,
                                                  qz_session *session, qz_template *probe, uint16_t score,
                                                  uint32_t far_level, uint32_t *decision);

/* Quick verification over count multitemplates (type 80): their instances best quick match first, one of
 * each multitemplate per pass, until one accepts. The decision is required. The accepted multitemplate's
 * input index and its instance's place go to `index` and `position` (-1 when none). QZ_RC_INVALID_ARGUMENT
 * for a count of 0 or no decision; QZ_RC_INVALID_DATA when a multitemplate does not decode. */
QZ_API qz_rc qz_multitemplate_verify_template_quickly(qz_template **multitemplates, uint16_t count,
                                                      const qz_verifier *verifier, qz_session *session,
                                                      qz_template *probe, uint32_t far_level,
                                                      uint32_t *decision, qz_alignment **alignment,
                                                      int32_t *index, int32_t *position);
