// The work area of a verification and the steps that share it.
#pragma once

#include "algorithm/match/moc_reference.h"

constexpr int MOC_LINK_TABLE_SIZE = 615;
constexpr int MOC_DIRECTION_SECTOR = 8;

// A probe minutia and the reference minutia taken to be the same point of the finger.
struct moc_pair {
    uint8_t probe;
    uint8_t reference;
};

// The reference minutia whose neighbourhood agrees best with a probe minutia's. The links are the pairs of
// neighbours that agree; without any there is no match.
struct moc_match {
    uint16_t first_link;
    uint8_t link_count;
    uint8_t reference;
};

// Narrows the search to the rotation that the strong matches so far agree on.
struct moc_rotation_estimate {
    uint8_t rotation;
    uint8_t tolerance;
    uint8_t search_range;
    uint8_t samples;
    int16_t cosine_sum;
    int16_t sine_sum;
};

// A link while two neighbourhoods are being compared.
struct moc_candidate {
    moc_pair link;
    uint16_t error;
};

struct moc_search {
    moc_rotation_estimate estimate;
    // Per probe minutia the reference minutia to try first.
    uint8_t hints[QZ_MOC_MAX_MINUTIAE];
    // Of the probe minutia being searched, by direction, and for each sector the first one in or after it.
    moc_neighbours neighbours;
    uint8_t sector_start[256 / MOC_DIRECTION_SECTOR];
    moc_candidate candidates[MOC_MAX_NEIGHBOURS];
};

struct moc_cluster {
    moc_pair pairs[QZ_MOC_MAX_MINUTIAE];
    uint8_t pair_count;
    uint16_t link_count;
};

struct moc_overlap_scratch {
    lc_minutia unpaired[QZ_MOC_MAX_MINUTIAE];
    uint8_t pair_values[QZ_MOC_MAX_MINUTIAE];
};

// Each union lists its members in the order in which a verification uses them.
struct moc_work {
    moc_minutiae probe;
    moc_match matches[QZ_MOC_MAX_MINUTIAE];
    uint16_t link_fill;
    union {
        uint8_t prune_scratch[LC_PRUNE_SCRATCH_SIZE];
        moc_pair links[MOC_LINK_TABLE_SIZE];
        moc_overlap_scratch overlap_scratch;
        uint8_t orientations[QZ_MOC_MAX_MINUTIAE];
    };
    union {
        moc_search search;
        moc_cluster cluster;
    };
};

static_assert(sizeof(moc_work) + alignof(moc_work) - 1 <= QZ_MOC_VERIFY_WORK_SIZE);

// Fills work->matches and work->links for work->probe.
void moc_search_matches(moc_work *work, const moc_reference &reference, uint8_t search_range);

// One pass of the matcher: leaves the cluster in work->cluster and answers its score. When the cluster can
// be scored and `features` is given, the record is filled but for its score.
uint16_t moc_grow_clusters(moc_work *work, const moc_reference &reference, uint8_t search_range,
                           uint16_t *features);

// Scores work->cluster, which holds at least two pairs.
uint16_t moc_score_cluster(moc_work *work, const moc_minutiae &reference, uint16_t *features);

qz_moc_alignment moc_align_cluster(const moc_cluster &cluster, const moc_minutiae &probe,
                                   const moc_minutiae &reference);
