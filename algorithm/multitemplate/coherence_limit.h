// Quick verification tries at most the coherence limit of the session's algorithm object. The object sits a
// layer above and tells how to read it when one is made, so a session can hold one only once it can be read.
#pragma once

#include <stdint.h>

#include "qz/session.h"

// Writes the limit of the session's algorithm object and answers true; false when the session holds none.
typedef bool (*coherence_limit_reader)(const qz_session *session, uint32_t *limit);

void multitemplate_set_coherence_limit_reader(coherence_limit_reader reader);
