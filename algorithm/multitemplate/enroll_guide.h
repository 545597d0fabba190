// The guide slots as the enrolment engine calls them. The engine reaches the caller's table only through
// these, so that the table's own declaration is used in one place.
#pragma once

#include "qz/multitemplate_enroll.h"

// Provisional layout of the caller's table until the capture helpers declare it.
typedef struct guide {
    uint32_t (*event)(qz_session *session, uint32_t code, void *argument);
    union {
        uint32_t (*islands)(qz_session *session, struct island_outline *outlines, uint32_t count);
        uint32_t (*query)(qz_session *session, uint32_t question, uint32_t *answer);
    };
    uint32_t (*image)(qz_session *session, qz_image *image);
    uint32_t (*quality)(qz_session *session, qz_quality_value *quality, uint32_t min_quality,
                        uint32_t min_area);
    uint32_t (*progress)(qz_session *session, uint32_t done, uint32_t required);
    uint32_t (*final_image)(qz_session *session, qz_image *image);
    void (*unused[2])(void);
} guide;

inline bool guide_usable(const guide *callbacks)
{
    return callbacks && callbacks->event && callbacks->progress;
}

inline void guide_event(const guide *callbacks, qz_session *session, uint32_t code, void *argument)
{
    callbacks->event(session, code, argument);
}

inline bool guide_has_islands(const guide *callbacks)
{
    return callbacks->islands != nullptr;
}

// Answers 1 when the engine is to free the outlines.
inline uint32_t guide_islands(const guide *callbacks, qz_session *session, island_outline *outlines, uint32_t count)
{
    return callbacks->islands(session, outlines, count);
}

inline void guide_image(const guide *callbacks, qz_session *session, qz_image *image)
{
    if (callbacks->image)
        callbacks->image(session, image);
}

inline void guide_progress(const guide *callbacks, qz_session *session, uint32_t done, uint32_t required)
{
    callbacks->progress(session, done, required);
}
