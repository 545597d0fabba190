#include "qz/result.h"

#include <stdlib.h>

#include <algorithm>
#include <iterator>

qz_rc qz_rc_convert_from_qzi(qzi_rc inner)
{
    // The bare numbers are codes that hosts know but that have no name in this library.
    switch (inner) {
    case QZ_RC_OK:
    case QZ_RC_OUT_OF_MEMORY:
        return inner;
    case QZI_RC_INVALID_INPUT:
    case QZI_RC_WORK_MEMORY:
    case QZI_RC_BUFFER_TOO_SMALL:
        return QZ_RC_INVALID_INPUT;
    case QZI_RC_INVALID_RECORD:
    case QZI_RC_INVALID_PARAMETER:
        return QZ_RC_INVALID_DATA;
    case QZI_RC_UNSUPPORTED:
        return QZ_RC_NOT_SUPPORTED;
    case QZI_RC_INVALID_ARGUMENT:
        return QZ_RC_INVALID_ARGUMENT;
    case QZI_RC_DATA_OVERRUN:
        return 13;
    case 2:
        return QZ_RC_CANCELLED;
    case 12:
        return 5;
    case 15:
        return 14;
    case 16:
        return QZ_RC_STOPPED;
    default:
        return QZ_RC_INTERNAL;
    }
}

qzi_rc lib_memory_check(void *p0, void *p1, void *p2, void *p3, void *p4, void *p5, void *p6, uint8_t count)
{
    void *const group[] = {p0, p1, p2, p3, p4, p5, p6};
    void *const *const checked_end = group + std::min<size_t>(count, std::size(group));
    if (std::find(group, checked_end, nullptr) == checked_end)
        return QZ_RC_OK;
    for (void *block : group)
        free(block);
    return QZ_RC_OUT_OF_MEMORY;
}
