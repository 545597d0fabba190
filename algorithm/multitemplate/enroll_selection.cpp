// Finalizing an enrolment through the multitemplate manager.
//
// The manager's selection is not in the library yet: until it is, nothing can be chosen and both
// answer QZ_RC_NOT_SUPPORTED.
#include "algorithm/multitemplate/enroll_selection.h"

qz_rc enroll_select(qz_template *const *, qz_match *const *, uint32_t, const enroll_selection *,
                    qz_template **)
{
    return QZ_RC_NOT_SUPPORTED;
}

qz_rc enroll_for_each_enrolled(qz_template *, void (*)(qz_template *, void *), void *)
{
    return QZ_RC_NOT_SUPPORTED;
}
