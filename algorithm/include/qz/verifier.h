/* Verifiers: records of operations that compare an enrolled template with a probe and answer a score, a
 * decision at a false-accept-rate (FAR) level and the alignment between the two. The EHM verifiers match
 * ehm and fusion templates (types 67 and 72) by their minutiae and by their ridge fields, and hand a
 * multitemplate (type 80) to the multitemplate verification, which calls them back for each instance.
 * Nothing here keeps state: any number of threads may verify at once. */
#pragma once

#include "qz/verifier_record.h"

/* For sensor type 1, sizes 4 to 8 (this phone's sensor is size 8). */
QZ_API const qz_verifier ehmhr_verifier;
/* For sensor type 1, sizes 1, 2, 3, 5 and 7, and sensor type 2. */
QZ_API const qz_verifier ehm_verifier;

QZ_API qz_rc qz_ehmhr_verify_template(qz_session *session, qz_template *enrolled, qz_template *probe,
                                      uint32_t far_level, uint16_t *score, uint32_t *decision,
                                      qz_alignment **alignment, qz_template **updated);
QZ_API qz_rc qz_ehm_verify_template(qz_session *session, qz_template *enrolled, qz_template *probe,
                                    uint32_t far_level, uint16_t *score, uint32_t *decision,
                                    qz_alignment **alignment, qz_template **updated);
QZ_API qz_rc ehmhr_verifier_decision_from_score(qz_session *session, qz_template *enrolled, qz_template *probe,
                                                uint16_t score, uint32_t far_level, uint32_t *decision);
QZ_API qz_rc ehm_verifier_decision_from_score(qz_session *session, qz_template *enrolled, qz_template *probe,
                                              uint16_t score, uint32_t far_level, uint32_t *decision);
