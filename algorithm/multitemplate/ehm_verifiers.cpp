// The EHM verifier records: an ehm or fusion template is matched by the verifier itself, a multitemplate
// goes to the multitemplate verification, which calls the record back for each instance.
#include "qz/verifier.h"

#include "algorithm/match/ehm_verifier.h"
#include "qz/multitemplate_manager.h"

namespace
{

bool is_multitemplate(const qz_template *templ)
{
    // A null template counts as a single one, so it takes the verifier's own path.
    return templ && qz_template_get_type(templ) == QZ_TEMPLATE_TYPE_MULTITEMPLATE;
}

// Only the enrolled template chooses the path. The score model serves the single path; the
// multitemplate path gets the verifier record instead, whose first entry leads back here with one
// instance as the enrolled template.
qz_rc verify_template(const qz_verifier *verifier, bool (*score_model)(int32_t, ehm_model *),
                      qz_session *session, qz_template *enrolled, qz_template *probe, uint32_t far_level,
                      uint16_t *score, uint32_t *decision, qz_alignment **alignment, qz_template **updated)
{
    if (!is_multitemplate(enrolled))
        return ehm_verify_single_template(verifier, score_model, session, enrolled, probe, far_level, score,
                                          decision, alignment, updated);
    // Optional outputs get defined values before the container's verification starts, so an early
    // failure there leaves no stale decision or template with the caller.
    if (updated)
        *updated = nullptr;
    if (decision)
        *decision = 0;
    return qz_multitemplate_verify_template(enrolled, verifier, session, probe, far_level, score, decision,
                                            alignment, nullptr, updated);
}

qz_rc decision_from_score(const qz_verifier *verifier, qz_session *session, qz_template *enrolled,
                          qz_template *probe, uint16_t score, uint32_t far_level, uint32_t *decision)
{
    if (decision)
        *decision = 0;
    // The score is judged by the same split as in verify_template, so a score that came from a
    // multitemplate is also decided by the multitemplate code.
    if (is_multitemplate(enrolled))
        return qz_multitemplate_decision_from_score(enrolled, verifier, session, probe, score, far_level,
                                                    decision);
    return qz_verifier_decision_from_score(verifier, session, score, 1, far_level, decision);
}

} // namespace

// The verify and decision entries are functions defined below that pass this same record on, which
// is how a multitemplate can call back into the verifier it was started with.
const qz_verifier ehmhr_verifier = {qz_ehmhr_verify_template,      ehm_verifier_always_one,
                                    ehmhr_verifier_decision_from_score, ehmhr_verifier_get_score_table,
                                    ehm_get_match_features,         ehm_verifier_quick_match};

// Differs from the record above in its verify, decision and score table entries; the other three
// are shared.
const qz_verifier ehm_verifier = {qz_ehm_verify_template,      ehm_verifier_always_one,
                                  ehm_verifier_decision_from_score, ehm_verifier_get_score_table,
                                  ehm_get_match_features,       ehm_verifier_quick_match};

qz_rc qz_ehmhr_verify_template(qz_session *session, qz_template *enrolled, qz_template *probe,
                               uint32_t far_level, uint16_t *score, uint32_t *decision, qz_alignment **alignment,
                               qz_template **updated)
{
    // The record and the score model must belong together, because single templates are scored
    // with the model and instances are reached through the record.
    return verify_template(&ehmhr_verifier, ehmhr_score_model, session, enrolled, probe, far_level, score,
                           decision, alignment, updated);
}

qz_rc qz_ehm_verify_template(qz_session *session, qz_template *enrolled, qz_template *probe, uint32_t far_level,
                             uint16_t *score, uint32_t *decision, qz_alignment **alignment,
                             qz_template **updated)
{
    return verify_template(&ehm_verifier, ehm_score_model, session, enrolled, probe, far_level, score,
                           decision, alignment, updated);
}

qz_rc ehmhr_verifier_decision_from_score(qz_session *session, qz_template *enrolled, qz_template *probe,
                                         uint16_t score, uint32_t far_level, uint32_t *decision)
{
    // Naming the matching record here keeps the score tied to the verifier that produced it.
    return decision_from_score(&ehmhr_verifier, session, enrolled, probe, score, far_level, decision);
}

qz_rc ehm_verifier_decision_from_score(qz_session *session, qz_template *enrolled, qz_template *probe,
                                       uint16_t score, uint32_t far_level, uint32_t *decision)
{
    return decision_from_score(&ehm_verifier, session, enrolled, probe, score, far_level, decision);
}
