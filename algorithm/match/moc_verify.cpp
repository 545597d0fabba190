/*
 * Scores a probe card against an enrolled reference and turns the score into an accept or reject
 * for a FAR level. A verification checks its arguments, opens the reference, builds its state in
 * the caller's work memory, loads the probe there and runs the matcher once or twice. The steps
 * share that state, whose unions reuse the same bytes, so their order matters. The card-to-card
 * entry points allocate the memory, enroll the reference card and then take the same path.
 */
#include <stdlib.h>

#include <memory>
#include <new>

#include "algorithm/match/moc_work.h"

static_assert(sizeof(lc_minutia) == 4);
static_assert(sizeof(qz_moc_alignment) == 6 && offsetof(qz_moc_alignment, dx) == 2);

namespace
{

// The lowest accepted score of each FAR level.
constexpr uint16_t THRESHOLDS[QZ_MOC_MAX_FAR_LEVEL] = {3,   31,  96,  124, 189, 217,
                                                       282, 310, 375, 403, 468, 496};
// A first pass that reaches this level needs no second one.
constexpr int CONVINCING_LEVEL = 10;

constexpr uint8_t DEFAULT_SEARCH_RANGE = 32;
// Serves enrollment and then verification; below QZ_MOC_VERIFY_WORK_SIZE the latter would answer
// QZI_RC_WORK_MEMORY.
constexpr uint32_t IN_MEMORY_WORK_SIZE = 2064;

bool is_far_level(int level)
{
    return level >= QZ_MOC_MIN_FAR_LEVEL && level <= QZ_MOC_MAX_FAR_LEVEL;
}

// The level indexes the table unchecked, so callers pass it through is_far_level first or use a
// constant. A score equal to the threshold is accepted: 31 passes the second level, 30 only the
// first.
bool is_accepted(uint16_t score, int level)
{
    return score >= THRESHOLDS[level - QZ_MOC_MIN_FAR_LEVEL];
}

bool is_fresh_feature_record(const uint16_t *words)
{
    return words[QZ_MOC_FEATURE_CAPACITY] == QZ_MOC_FEATURE_WORDS - 1 && words[QZ_MOC_FEATURE_FILLED] == 0;
}

moc_work *place_work(void *memory, size_t size)
{
    // std::align moves only the local copy of the pointer. It answers null when the object does
    // not fit, which the caller's size check rules out for any misalignment.
    return new (std::align(alignof(moc_work), sizeof(moc_work), memory, size)) moc_work;
}

// The ridge orientation (0..127) a step ahead of a minutia (sign 1) or behind it (-1), from the minutiae
// there.
uint8_t estimate_orientation(const moc_minutiae &minutiae, const lc_minutia &minutia, int step_sign)
{
    constexpr int STEP = 6;
    constexpr int RADIUS = 25;
    const int near_x = minutia.x + step_sign * moc_times_cos(STEP, minutia.angle);
    const int near_y = minutia.y - step_sign * moc_times_sin(STEP, minutia.angle);
    const int far_x = minutia.x + step_sign * moc_times_cos(2 * STEP, minutia.angle);
    const int far_y = minutia.y - step_sign * moc_times_sin(2 * STEP, minutia.angle);

    int32_t sine_sum = 0;
    int32_t cosine_sum = 0;
    for (int i = 0; i < minutiae.count; i++) {
        const lc_minutia &other = minutiae.at[i];
        // The minutia itself lies about 12 from the far point, so it passes this test and
        // contributes to its own estimate.
        if (moc_squared_distance(other, far_x, far_y) >= moc_square(RADIUS))
            continue;
        // Nearer minutiae weigh more; the floor of 1 prevents a division by zero.
        const int distance = std::max(1, moc_limited_sqrt(moc_squared_distance(other, near_x, near_y)));
        // Doubled, opposite directions add up instead of cancelling.
        const uint8_t doubled = uint8_t(2 * other.angle);
        // Angles 10 and 138 are the same ridge orientation: doubled they are 20 and 276, which
        // wraps to 20. Halving the resulting angle gives 10 again.
        sine_sum += sin_(doubled) / distance;
        cosine_sum += cos_(doubled) / distance;
    }
    return moc_angle_of_sums(sine_sum, cosine_sum) / 2;
}

// Our extractor and others measure a minutia's angle at different places along the ridge, which matters
// where ridges bend. This moves the probe's angles towards the other convention.
void reestimate_probe_angles(moc_work *work)
{
    constexpr int QUARTER_TURN = MOC_HALF_TURN / 2;
    moc_minutiae &probe = work->probe;
    for (int i = 0; i < probe.count; i++)
        work->orientations[i] = estimate_orientation(probe, probe.at[i], probe.has_proprietary ? -1 : 1);
    // A second loop, because every estimate must read the original angles; updating in place would
    // feed changed ones into later estimates.
    for (int i = 0; i < probe.count; i++) {
        const uint8_t orientation = work->orientations[i];
        const bool opposite = angle_difference(probe.at[i].angle, orientation) >= QUARTER_TURN;
        // Keeps the minutia's direction: with orientation 20, an angle of 150 becomes 148, not 20.
        probe.at[i].angle = opposite ? orientation ^ MOC_HALF_TURN : orientation;
    }
}

qzi_rc load_probe(moc_work *work, const uint8_t *card, uint32_t size)
{
    moc_minutiae &probe = work->probe;
    // Without minutiae the dummy matches nothing, and every output still gets its value.
    if (lc_origin_is_dummy(card, size)) {
        probe = {};
        return QZ_RC_OK;
    }
    return lc_prune(card, size, QZ_MOC_MAX_MINUTIAE, work->prune_scratch, probe.at, &probe.count,
                    &probe.has_proprietary);
}

// Features and alignment are those of the first pass, whichever pass gives the score.
uint16_t match_probe(moc_work *work, const moc_reference &reference, uint8_t search_range, uint16_t *features,
                     qz_moc_alignment *alignment)
{
    // Set before matching, so the record counts as used even if no cluster can be scored, and a
    // later call will not refill it unless the caller resets it.
    if (features)
        features[QZ_MOC_FEATURE_FILLED] = 1;
    const uint16_t score = moc_grow_clusters(work, reference, search_range, features);
    // Must precede the second pass, which changes the probe's angles and overwrites the cluster.
    if (alignment)
        *alignment = moc_align_cluster(work->cluster, work->probe, *reference.minutiae);
    if (work->probe.has_proprietary == reference.minutiae->has_proprietary ||
        is_accepted(score, CONVINCING_LEVEL))
        return score;
    reestimate_probe_angles(work);
    // Taking the maximum means the second pass can raise the score but never lower it.
    return std::max(score, moc_grow_clusters(work, reference, search_range, nullptr));
}

} // namespace

qzi_rc qz_moc_verify(void *work, uint32_t work_size, const uint8_t *reference, uint32_t reference_size,
                     const uint8_t *probe, uint32_t probe_size, uint16_t *score, int far_level, int *decision,
                     qz_moc_alignment *alignment, uint32_t flags)
{
    // Without a decision pointer the level is ignored, whatever its value. The early returns here
    // leave all outputs untouched.
    if (decision && !is_far_level(far_level))
        return QZI_RC_INVALID_ARGUMENT;
    if (work_size < QZ_MOC_VERIFY_WORK_SIZE)
        return QZI_RC_WORK_MEMORY;
    moc_reference checked;
    if (!moc_open_reference(reference, reference_size, &checked))
        return QZI_RC_CORRUPT_REFERENCE;
    moc_work *state = place_work(work, work_size);
    const qzi_rc rc = load_probe(state, probe, probe_size);
    if (rc != QZ_RC_OK)
        return rc;

    // With 256 angle units to a turn, the default range of 32 is 45 degrees.
    const uint8_t search_range = (flags & QZ_MOC_FLAG_ANY_ROTATION) ? MOC_HALF_TURN : DEFAULT_SEARCH_RANGE;
    // The flag is tested first because the check reads words beyond the score: without it, `score`
    // may point to a single word. A record that is not fresh is no error; only the score is
    // written.
    const bool with_features = (flags & QZ_MOC_FLAG_FEATURES) && is_fresh_feature_record(score);
    *score = match_probe(state, checked, search_range, with_features ? score : nullptr, alignment);
    if (decision)
        *decision = is_accepted(*score, far_level);
    return QZ_RC_OK;
}

// Applies the same thresholds to a score kept from earlier, but here a null `decision` is an
// error.
qzi_rc qz_moc_decision_from_score(uint16_t score, int far_level, int *decision)
{
    if (!decision || !is_far_level(far_level))
        return QZI_RC_INVALID_ARGUMENT;
    *decision = is_accepted(score, far_level);
    return QZ_RC_OK;
}

qzi_rc linked_cluster_match_iso_compact_card(const uint8_t *reference_card, uint32_t reference_size,
                                             const uint8_t *probe_card, uint32_t probe_size, uint16_t *score,
                                             int far_level, int *decision, qz_moc_alignment *alignment,
                                             uint32_t flags)
{
    void *work = malloc(IN_MEMORY_WORK_SIZE);
    // Kept apart from the work memory, which verification overwrites while it still reads the
    // reference.
    auto *stored = static_cast<uint8_t *>(malloc(QZ_MOC_MAX_REFERENCE_SIZE));
    qzi_rc rc = lib_memory_check(work, stored, nullptr, nullptr, nullptr, nullptr, nullptr, 2);
    if (rc != QZ_RC_OK)
        return rc;

    uint16_t stored_size = 0;
    rc = qz_moc_enroll(work, IN_MEMORY_WORK_SIZE, reference_card, reference_size, stored,
                       QZ_MOC_MAX_REFERENCE_SIZE, &stored_size, moc_store_bytes);
    // Skipped when enrollment fails; its code is then returned after both buffers are freed.
    if (rc == QZ_RC_OK)
        rc = qz_moc_verify(work, IN_MEMORY_WORK_SIZE, stored, stored_size, probe_card, probe_size, score,
                           far_level, decision, alignment, flags);
    free(stored);
    free(work);
    return rc;
}

qzi_rc linked_cluster_match_iso_compact_card_score(const uint8_t *reference_card, uint32_t reference_size,
                                                   const uint8_t *probe_card, uint32_t probe_size,
                                                   uint16_t *score)
{
    // Level 0 is not looked at, as `decision` is null. Zero flags mean the default rotation range
    // and no feature record, so one word is enough for `score`.
    return linked_cluster_match_iso_compact_card(reference_card, reference_size, probe_card, probe_size,
                                                 score, 0, nullptr, nullptr, 0);
}

qzi_rc linked_cluster_decision_from_score(uint16_t score, int far_level, int *decision)
{
    return qz_moc_decision_from_score(score, far_level, decision);
}
