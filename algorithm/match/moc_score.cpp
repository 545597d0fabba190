// Turns a cluster into an alignment and a score: many pairs and links raise the score; distortion and
// reliable minutiae left unpaired lower it.
#include "algorithm/match/moc_work.h"

namespace
{

constexpr int MIN_RELIABLE_QUALITY = 0x60;
constexpr int MIN_SPREAD = 3;
constexpr int MAX_SPREAD = 64;
constexpr uint32_t SCORE_GAIN = 64;

// Empty until it is given a minutia.
struct box {
    // With left beyond right, an empty box contains nothing, and the first minutia sets all four
    // sides.
    int left = UINT8_MAX;
    int top = UINT8_MAX;
    int right = 0;
    int bottom = 0;
};

void extend_box(box *bounds, const lc_minutia &minutia)
{
    bounds->left = std::min<int>(bounds->left, minutia.x);
    bounds->top = std::min<int>(bounds->top, minutia.y);
    bounds->right = std::max<int>(bounds->right, minutia.x);
    bounds->bottom = std::max<int>(bounds->bottom, minutia.y);
}

bool box_contains(const box &bounds, const lc_minutia &minutia)
{
    return minutia.x >= bounds.left && minutia.x <= bounds.right && minutia.y >= bounds.top &&
           minutia.y <= bounds.bottom;
}

struct overlap {
    int area;       // of the box around all minutiae
    int inside;     // paired or reliable, and within the box around the paired ones
    int discounted; // unpaired and too doubtful to count against the match
};

overlap moc_count_overlap_minutiae(const moc_minutiae &minutiae, const moc_cluster &cluster,
                                   uint8_t moc_pair::*side, moc_overlap_scratch *scratch)
{
    moc_index_set paired = 0;
    box paired_bounds;
    for (int i = 0; i < cluster.pair_count; i++) {
        paired |= moc_bit(cluster.pairs[i].*side);
        extend_box(&paired_bounds, minutiae.at[cluster.pairs[i].*side]);
    }

    // The paired minutiae count as inside from the start, whatever their quality; the loops below
    // add only unpaired ones.
    overlap result = {0, cluster.pair_count, 0};
    box bounds = paired_bounds;
    uint8_t unpaired = 0;
    for (int i = 0; i < minutiae.count; i++) {
        const lc_minutia &minutia = minutiae.at[i];
        if (paired & moc_bit(i))
            continue;
        extend_box(&bounds, minutia);
        // Within the paired box a minutia should have found a partner, so its verdict waits for
        // the artefact test below. Outside it, only low quality discounts a minutia.
        if (box_contains(paired_bounds, minutia))
            scratch->unpaired[unpaired++] = minutia;
        else if (minutia.quality < MIN_RELIABLE_QUALITY)
            result.discounted++;
    }
    result.area = (bounds.right - bounds.left) * (bounds.bottom - bounds.top);

    // Only unpaired minutiae are compared here, so one that lies close to a paired minutia is not
    // discounted for that.
    lc_find_minutiae_pairs(scratch->unpaired, unpaired, scratch->pair_values);
    for (int i = 0; i < unpaired; i++) {
        if (scratch->pair_values[i] != LC_NO_PAIR || scratch->unpaired[i].quality < MIN_RELIABLE_QUALITY)
            result.discounted++;
        else
            result.inside++;
    }
    return result;
}

uint8_t moc_mean_rotation(const moc_cluster &cluster, const moc_minutiae &probe,
                          const moc_minutiae &reference)
{
    int32_t sine_sum = 0;
    int32_t cosine_sum = 0;
    for (int i = 0; i < cluster.pair_count; i++) {
        const moc_pair pair = cluster.pairs[i];
        // The cast wraps the difference into one turn: 10 - 250 becomes 16.
        const uint8_t rotation = uint8_t(reference.at[pair.reference].angle - probe.at[pair.probe].angle);
        sine_sum += sin_(rotation);
        cosine_sum += cos_(rotation);
    }
    // Unit vectors are summed instead of angles because angles wrap: 250 and 6 average to 0 this
    // way, not to 128.
    return moc_angle_of_sums(sine_sum, cosine_sum);
}

// How far the cluster is from rigid, from the RMS errors of its minutia angles and of the lengths and
// directions of the lines between its pairs.
int measure_spread(const moc_cluster &cluster, const moc_minutiae &probe, const moc_minutiae &reference)
{
    const uint8_t rotation = moc_mean_rotation(cluster, probe, reference);
    const int pairs = cluster.pair_count;
    int angle_errors = 0;
    int length_errors = 0;
    int bearing_errors = 0;
    for (int k = 0; k < pairs; k++) {
        const lc_minutia &probe_from = probe.at[cluster.pairs[k].probe];
        const lc_minutia &reference_from = reference.at[cluster.pairs[k].reference];
        angle_errors +=
            moc_square(angle_difference(uint8_t(probe_from.angle + rotation), reference_from.angle));
        for (int m = k + 1; m < pairs; m++) {
            const lc_minutia &probe_to = probe.at[cluster.pairs[m].probe];
            const lc_minutia &reference_to = reference.at[cluster.pairs[m].reference];
            length_errors +=
                moc_square(moc_distance(probe_from, probe_to) - moc_distance(reference_from, reference_to));
            bearing_errors +=
                moc_square(angle_difference(uint8_t(moc_bearing(probe_from, probe_to) + rotation),
                                            moc_bearing(reference_from, reference_to)));
        }
    }
    // Five pairs span 10 lines. Fewer than two pairs would make this 0 and the divisions below
    // fail; moc_grow_clusters returns before scoring such a cluster.
    const int lines = pairs * (pairs - 1) / 2;
    // Adding 1 to each error keeps a perfect term from cancelling the other two. Errors of 3, 2
    // and 1 give 4 * 3 * 2 = 24 and a spread of 5; no errors at all give 1, which is raised to
    // MIN_SPREAD.
    const int product = (moc_limited_sqrt(length_errors / lines) + 1) *
                        (moc_limited_sqrt(bearing_errors / lines) + 1) *
                        (moc_limited_sqrt(angle_errors / pairs) + 1);
    return std::clamp(moc_limited_sqrt(product), MIN_SPREAD, MAX_SPREAD);
}

// The root in sixteenths: 9 gives 48, which is 3.0. The limit inside moc_limited_sqrt stops the
// growth for values from 256 on.
int sqrt_q4(int value)
{
    return moc_limited_sqrt(value * 256);
}

} // namespace

uint16_t moc_score_cluster(moc_work *work, const moc_minutiae &reference, uint16_t *features)
{
    const moc_cluster &cluster = work->cluster;
    const moc_minutiae &probe = work->probe;
    // Both calls fill the same scratch, so nothing may be read from it after the second one; the
    // counts are returned by value.
    const overlap ours = moc_count_overlap_minutiae(probe, cluster, &moc_pair::probe, &work->overlap_scratch);
    const overlap theirs =
        moc_count_overlap_minutiae(reference, cluster, &moc_pair::reference, &work->overlap_scratch);
    const int spread = measure_spread(cluster, probe, reference);
    // Two roots in a row damp the area: a mean of 2500 gives 50, then 113. If the minutiae of each
    // side lie on one horizontal or vertical line, the area and the score are 0.
    const int area_term = sqrt_q4(moc_limited_sqrt((ours.area + theirs.area) / 2));

    if (features) {
        features[QZ_MOC_FEATURE_FILLED] = 1 + QZ_MOC_FEATURE_WORDS - QZ_MOC_FEATURE_LINKS;
        features[QZ_MOC_FEATURE_LINKS] = cluster.link_count;
        features[QZ_MOC_FEATURE_PAIRS] = cluster.pair_count;
        features[QZ_MOC_FEATURE_SPREAD] = uint16_t(spread);
        features[QZ_MOC_FEATURE_AREA] = uint16_t(area_term);
        features[QZ_MOC_FEATURE_PROBE_MINUTIAE] = probe.count;
        features[QZ_MOC_FEATURE_PROBE_DISCOUNTED] = uint16_t(ours.discounted);
        features[QZ_MOC_FEATURE_PROBE_INSIDE] = uint16_t(ours.inside);
        features[QZ_MOC_FEATURE_REFERENCE_MINUTIAE] = reference.count;
        features[QZ_MOC_FEATURE_REFERENCE_DISCOUNTED] = uint16_t(theirs.discounted);
        features[QZ_MOC_FEATURE_REFERENCE_INSIDE] = uint16_t(theirs.inside);
    }

    // Neither count can be 0: both include the paired minutiae.
    const int usable = probe.count - ours.discounted + reference.count - theirs.discounted;
    const int inside = ours.inside + theirs.inside;
    // With 10 pairs, 30 links and an area term of 113 this is 64 * 10 * 30 * 113 = 2169600.
    const uint32_t evidence = SCORE_GAIN * cluster.pair_count * cluster.link_count * area_term;
    // Continuing with a spread of 9, 24 inside and 50 usable, this is 48 * 24 * 50 / 4 = 14400,
    // and the score 150. It cannot be 0, because the spread is at least 3 and two pairs make both
    // counts at least 4.
    const uint32_t doubt = uint32_t(sqrt_q4(spread) * inside * usable) / 4;
    return uint16_t(std::min<uint32_t>(evidence / doubt, UINT16_MAX));
}

qz_moc_alignment moc_align_cluster(const moc_cluster &cluster, const moc_minutiae &probe,
                                   const moc_minutiae &reference)
{
    // Unlike scoring, this accepts an empty cluster and answers a zero alignment, which also
    // avoids dividing by 0 below.
    if (cluster.pair_count == 0)
        return {};
    const uint8_t rotation = moc_mean_rotation(cluster, probe, reference);
    int dx = 0;
    int dy = 0;
    for (int i = 0; i < cluster.pair_count; i++) {
        const lc_minutia &to = probe.at[cluster.pairs[i].probe];
        const lc_minutia &from = reference.at[cluster.pairs[i].reference];
        // The rotation is reference minus probe. As y runs downwards, this matrix turns a
        // reference point the other way, into the probe's frame, and what remains is the shift.
        // The shifts are averaged over the pairs at the end.
        dx += to.x - (moc_times_cos(from.x, rotation) - moc_times_sin(from.y, rotation));
        dy += to.y - (moc_times_cos(from.y, rotation) + moc_times_sin(from.x, rotation));
    }
    return {rotation, int16_t(dx / cluster.pair_count), int16_t(dy / cluster.pair_count)};
}
