// Finalizing an enrolment through the multitemplate manager.
#include "algorithm/multitemplate/enroll_selection.h"

#include <stdlib.h>

#include "qz/multitemplate_manager.h"

// Offers an empty manager the whole batch as new candidates. Index k names the same template in
// `templates`, in `candidates` and in the matrix's rows and columns, so none of them may be
// reordered alone.
qz_rc enroll_select(qz_template *const *templates, qz_match **matches, uint32_t stride, uint32_t count,
                    const enroll_selection *selection, qz_template **result)
{
    qz_multitemplate_manager *manager = qz_multitemplate_manager_create(selection->max_templates);
    // One cell is asked for even when count is 0, since calloc may answer null for zero bytes and
    // the next line would take that for memory running out.
    auto *candidates = static_cast<qz_mtm_template **>(calloc(count ? count : 1, sizeof(qz_mtm_template *)));
    qz_rc rc = manager && candidates ? QZ_RC_OK : QZ_RC_OUT_OF_MEMORY;
    for (uint32_t k = 0; rc == QZ_RC_OK && k < count; ++k) {
        candidates[k] = qz_mtm_template_create(templates[k], QZ_MTM_STATE_NEW, QZ_MTM_NO_TAG);
        rc = candidates[k] ? QZ_RC_OK : QZ_RC_OUT_OF_MEMORY;
    }
    if (rc == QZ_RC_OK) {
        // Must precede the selection, which lowers the number of templates until the encoding fits
        // this limit.
        qz_multitemplate_manager_set_max_template_size(manager, selection->max_template_size);
        rc = qz_mtm_enroll_templates_from_match_matrix(manager, matches, stride, candidates, count,
                                                       int(selection->strict), nullptr);
    }
    if (rc == QZ_RC_OK) {
        *result = qz_multitemplate_manager_encode(manager, int(selection->lock));
        rc = *result ? QZ_RC_OK : QZ_RC_INTERNAL;
    }
    // Success and failure both pass here; slots that were not filled are null from calloc, which
    // the delete accepts.
    for (uint32_t k = 0; candidates && k < count; ++k)
        qz_mtm_template_delete(candidates[k]);
    free(candidates);
    qz_multitemplate_manager_delete(manager);
    return rc;
}

qz_rc enroll_for_each_enrolled(qz_template *multitemplate, void (*visit)(qz_template *templ, void *context),
                               void *context)
{
    qz_multitemplate_manager *manager = qz_multitemplate_manager_create_with_template(multitemplate);
    if (!manager)
        return QZ_RC_INVALID_DATA;
    for (uint32_t position = 0;; ++position) {
        qz_template *templ = qz_multitemplate_manager_get_template(manager, position, nullptr, nullptr);
        if (!templ)
            break;
        // The visitor borrows the template and must retain it to keep it past this call.
        visit(templ, context);
        qz_template_delete(templ);
    }
    qz_multitemplate_manager_delete(manager);
    return QZ_RC_OK;
}
