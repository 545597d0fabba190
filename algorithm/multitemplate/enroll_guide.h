// The guide slots as the enrolment engine calls them. The engine reaches the caller's table only through
// these, so that the table's own declaration is used in one place.
#pragma once

#include "qz/multitemplate_enroll.h"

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
inline uint32_t guide_islands(const guide *callbacks, qz_session *session, island_outline *outlines,
                              uint32_t count)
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
