// No sensor has a coherence model yet, so quick verification never builds a record set; the check itself
// replaces this file.
#include "algorithm/multitemplate/coherence.h"

int qz_mtcoher_supported(qz_session *, uint8_t)
{
    return 0;
}

qz_mtcoher *qz_mtcoher_create(uint32_t)
{
    return nullptr;
}

void qz_mtcoher_fill_data(qz_mtcoher *, uint32_t, qz_alignment *, qz_alignment *, uint16_t, uint8_t) {}

void qz_mtcoher_delete(qz_mtcoher *) {}

qz_rc qz_mtcoher_verify_template(qz_session *, qz_mtcoher *, qz_template *, uint32_t, uint32_t, uint32_t *decision)
{
    if (decision)
        *decision = 0;
    return QZ_RC_NOT_SUPPORTED;
}
