// What finalizing an enrolment asks of the multitemplate manager.
#pragma once

#include "qz/match.h"
#include "qz/result.h"
#include "qz/template.h"

typedef struct enroll_selection {
    uint8_t max_templates;
    uint32_t max_template_size; // 0 = no limit
    uint32_t strict;
    uint32_t lock;
} enroll_selection;

// Chooses among `count` templates and encodes the chosen ones. Cell (a, b) of the matrix,
// matches[a * stride + b], holds the match of template a (template1) with template b; only the cells with
// a < b are read. Answers the selection's code, QZ_RC_INTERNAL when the result cannot be encoded, or
// QZ_RC_OUT_OF_MEMORY; *result is written only on success.
qz_rc enroll_select(qz_template *const *templates, qz_match **matches, uint32_t stride, uint32_t count,
                    const enroll_selection *selection, qz_template **result);

// Calls `visit` with each enrolled template of an encoded multitemplate, in order. QZ_RC_INVALID_DATA or
// QZ_RC_OUT_OF_MEMORY when it cannot be read.
qz_rc enroll_for_each_enrolled(qz_template *multitemplate, void (*visit)(qz_template *templ, void *context),
                               void *context);
