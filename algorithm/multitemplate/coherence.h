// The coherence check that quick verification asks when no instance alone accepted the probe: it weighs
// where all the verified instances of one island place the probe.
#pragma once

#include "qz/alignment.h"
#include "qz/result.h"
#include "qz/session.h"
#include "qz/template.h"

typedef struct qz_mtcoher qz_mtcoher;

// 1 when the session's sensor has a coherence model and the island is a real one, else 0.
int qz_mtcoher_supported(qz_session *session, uint8_t island);
// count zeroed records, or null when memory runs out.
qz_mtcoher *qz_mtcoher_create(uint32_t count);
// Records one verified instance at its place in the verification order.
void qz_mtcoher_fill_data(qz_mtcoher *set, uint32_t position, qz_alignment *stored, qz_alignment *match,
                          uint16_t score, uint8_t island);
void qz_mtcoher_delete(qz_mtcoher *set);
// The decision of the records around the best one.
qz_rc qz_mtcoher_verify_template(qz_session *session, qz_mtcoher *set, qz_template *probe, uint32_t best,
                                 uint32_t far_level, uint32_t *decision);
