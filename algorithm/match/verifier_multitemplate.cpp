// The verifiers hand multitemplates on to these. Until the multitemplate verification is built they answer
// that multitemplates are not supported; its own definitions replace this file.
#include "qz/verifier.h"

qz_rc qz_multitemplate_verify_template(qz_template *, const qz_verifier *, qz_session *, qz_template *, uint32_t,
                                       uint16_t *score, uint32_t *decision, qz_alignment **alignment,
                                       int32_t *position, qz_template **updated)
{
    if (score)
        *score = 0;
    if (decision)
        *decision = 0;
    if (alignment)
        *alignment = nullptr;
    if (position)
        *position = -1;
    if (updated)
        *updated = nullptr;
    return QZ_RC_NOT_SUPPORTED;
}

qz_rc qz_multitemplate_decision_from_score(qz_template *, const qz_verifier *, qz_session *, qz_template *,
                                           uint16_t, uint32_t, uint32_t *decision)
{
    if (decision)
        *decision = 0;
    return QZ_RC_NOT_SUPPORTED;
}
