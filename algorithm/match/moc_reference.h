// The stored match-on-card reference: a moc_minutiae header, then one neighbourhood per minutia.
#pragma once

#include "algorithm/match/moc_geometry.h"

struct moc_neighbourhood {
    uint8_t count;
    // In increasing order of the neighbours' indices.
    uint8_t directions[MOC_MAX_NEIGHBOURS];
    // A moc_index_set, low byte first.
    uint8_t members[QZ_MOC_MAX_MINUTIAE / 8];
};

static_assert(sizeof(moc_minutiae) == 258 && alignof(moc_minutiae) == 1);
static_assert(sizeof(moc_neighbourhood) == 33 && alignof(moc_neighbourhood) == 1);
static_assert(sizeof(moc_minutiae) + QZ_MOC_MAX_MINUTIAE * sizeof(moc_neighbourhood) ==
              QZ_MOC_MAX_REFERENCE_SIZE);

// A view into the bytes of a checked reference.
struct moc_reference {
    const moc_minutiae *minutiae;
    const moc_neighbourhood *neighbourhoods;
};

// False when the bytes are too few or inconsistent. Bytes after the last neighbourhood are ignored.
bool moc_open_reference(const uint8_t *bytes, uint32_t size, moc_reference *reference);

inline moc_index_set moc_members(const moc_neighbourhood &neighbourhood)
{
    moc_index_set members = 0;
    for (size_t i = 0; i < sizeof neighbourhood.members; i++)
        members |= moc_index_set(neighbourhood.members[i]) << (8 * i);
    return members;
}
