// Scores of one placement of the resampled enrolled field over the probe field.
#include <stdlib.h>

#include <algorithm>

#include "algorithm/match/spectral.h"
#include "algorithm/match/spectral_rows.h"
#include "qz/math.h"

namespace
{

constexpr int MAX_CELL_SIMILARITY = SPECTRAL_MAX_SIMILARITY * SPECTRAL_MAX_SIMILARITY; // 441
constexpr int SIMILARITY_SLOTS = SPECTRAL_MAX_SIMILARITY + 1;
constexpr int ANGLE_BINS = 32;
constexpr int ANGLE_BIN_SHIFT = 3;
constexpr int WIDE_ANGLE_BINS = 8;
constexpr int SCORE_SHIFT = 15;
constexpr uint32_t PAIR_SHIFT = 12;
constexpr uint64_t SATURATED_PRODUCT = 0x800000;
constexpr uint16_t MAX_SCORE = 32767;

// Subsampling visits the cells of a 2 x 2 pattern in turn: (x, y) parities.
constexpr int PASSES = 4;
constexpr int PASS_X[PASSES] = {0, 1, 1, 0};
constexpr int PASS_Y[PASSES] = {0, 1, 0, 1};
constexpr uint32_t MIN_SAMPLED_PAIRS = 31;

// Similarity of two angles by their difference as a byte, and of two wavelengths by theirs plus 255.
struct SimilarityTables {
    uint8_t angle[256];
    uint8_t wavelength[511];
    constexpr SimilarityTables() : angle(), wavelength()
    {
        for (int d = 0; d < 256; d++) {
            const int signed_difference = d < 128 ? d : d - 256;
            const int distance = signed_difference < 0 ? -signed_difference : signed_difference;
            angle[d] = uint8_t(distance < SPECTRAL_MAX_SIMILARITY ? SPECTRAL_MAX_SIMILARITY - distance : 0);
        }
        for (int d = -255; d <= 255; d++) {
            const int distance = d < 0 ? -d : d;
            wavelength[d + 255] =
                uint8_t(distance < SPECTRAL_MAX_SIMILARITY ? SPECTRAL_MAX_SIMILARITY - distance : 0);
        }
    }
};
constexpr SimilarityTables SIMILARITY;

int angle_similarity(uint8_t a, uint8_t b)
{
    return SIMILARITY.angle[uint8_t(a - b)];
}

int wavelength_similarity(uint8_t a, uint8_t b)
{
    return SIMILARITY.wavelength[a - b + 255];
}

// Where the work field, placed at (dx, dy), and the probe field overlap, in probe cells: a rectangle and,
// with row spans, the columns lo..hi of each of its rows. Cells outside the spans are not valid, so that
// the rows and the rectangle give the same sums.
struct Overlap {
    int x0, x1, y0, y1;
    bool by_rows;
    int16_t lo[SPECTRAL_MAX_SPAN_ROWS], hi[SPECTRAL_MAX_SPAN_ROWS];

    int row_lo(int y) const { return by_rows ? lo[y - y0] : x0; }
    int row_hi(int y) const { return by_rows ? hi[y - y0] : x1; }
};

// The rectangle; false when it is empty.
inline bool overlap_rectangle(const spectral_side &work, const spectral_side &probe, int dx, int dy,
                       Overlap *overlap)
{
    const spectral_extent &w = *work.extent, &p = *probe.extent;
    overlap->by_rows = false;
    if (!w.area || !p.area) {
        overlap->x0 = overlap->y0 = 0;
        overlap->x1 = overlap->y1 = -1;
        return false;
    }
    overlap->x0 = std::max(w.left + dx, p.left);
    overlap->x1 = std::min(w.right + dx, p.right);
    overlap->y0 = std::max(w.top + dy, p.top);
    overlap->y1 = std::min(w.bottom + dy, p.bottom);
    return overlap->x0 <= overlap->x1 && overlap->y0 <= overlap->y1;
}

inline uint32_t rectangle_area(const Overlap &overlap)
{
    return uint32_t(overlap.x1 - overlap.x0 + 1) * uint32_t(overlap.y1 - overlap.y0 + 1);
}

const spectral_kernels &kernels()
{
    return spectral_chosen_kernels();
}

// The cells of a rectangle that is not empty that lie in the row spans of both sides, if they have them.
inline uint32_t overlap_cells(const spectral_side &work, const spectral_side &probe, int dx, int dy,
                       const Overlap &overlap)
{
    const spectral_extent &w = *work.extent, &p = *probe.extent;
    if (!w.has_spans || !p.has_spans)
        return rectangle_area(overlap);
    const int work_row = overlap.y0 - dy - w.top, probe_row = overlap.y0 - p.top;
    return kernels().span_cells({w.first + work_row, w.last + work_row, p.first + probe_row, p.last + probe_row,
                                 dx, overlap.y1 - overlap.y0 + 1});
}

// Takes the rows of a rectangle that is not empty, with spans: the columns of each.
void overlap_rows(const spectral_side &work, const spectral_side &probe, int dx, int dy, Overlap *overlap)
{
    const spectral_extent &w = *work.extent, &p = *probe.extent;
    if (!w.has_spans || !p.has_spans)
        return;
    overlap->by_rows = true;
    const int16_t *work_first = w.first + (overlap->y0 - dy - w.top),
                  *work_last = w.last + (overlap->y0 - dy - w.top);
    const int16_t *probe_first = p.first + (overlap->y0 - p.top),
                  *probe_last = p.last + (overlap->y0 - p.top);
    for (int row = 0; row <= overlap->y1 - overlap->y0; row++) {
        overlap->lo[row] = int16_t(std::max(work_first[row] + dx, int{probe_first[row]}));
        overlap->hi[row] = int16_t(std::min(work_last[row] + dx, int{probe_last[row]}));
    }
}

// The overlap, and whether it holds at least min_overlap cells (`cells` receives their number).
inline bool find_overlap(const spectral_side &work, const spectral_side &probe, int dx, int dy, uint32_t min_overlap,
                  Overlap *overlap, uint32_t *cells)
{
    *cells = 0;
    if (!overlap_rectangle(work, probe, dx, dy, overlap) || rectangle_area(*overlap) < min_overlap)
        return false;
    *cells = overlap_cells(work, probe, dx, dy, *overlap);
    return *cells >= min_overlap;
}

struct Sums {
    uint32_t pairs;
    uint32_t similarity;
};

// Sums over the cells of one row from lo to hi in steps of `step`.
void sum_row(const uint8_t *work, const uint8_t *probe, int count, int step, Sums *sums)
{
    const int stride = step * SPECTRAL_CELL_BYTES;
    uint32_t pairs = 0, similarity = 0;
    for (int i = 0; i < count; i++, work += stride, probe += stride) {
        const uint8_t w = work[SPECTRAL_WAVELENGTH], p = probe[SPECTRAL_WAVELENGTH];
        if (w && p) {
            pairs++;
            similarity +=
                angle_similarity(work[SPECTRAL_ANGLE], probe[SPECTRAL_ANGLE]) * wavelength_similarity(w, p);
        }
    }
    sums->pairs += pairs;
    sums->similarity += similarity;
}

const uint8_t *cell_at(const spectral_field &field, int x, int y)
{
    return field.cells + (y * field.cols + x) * SPECTRAL_CELL_BYTES;
}

// Sums over the whole rectangle of the overlap: cells outside the row spans are not valid.
inline void sum_rectangle(const spectral_side &work, const spectral_side &probe, int dx, int dy, const Overlap &overlap,
                   Sums *sums)
{
    const spectral_field &w = work.field, &p = probe.field;
    const spectral_rows rows = {cell_at(w, overlap.x0 - dx, overlap.y0 - dy),
                                w.cells + w.cols * w.rows * SPECTRAL_CELL_BYTES,
                                cell_at(p, overlap.x0, overlap.y0),
                                p.cells + p.cols * p.rows * SPECTRAL_CELL_BYTES,
                                w.cols * SPECTRAL_CELL_BYTES,
                                p.cols * SPECTRAL_CELL_BYTES,
                                overlap.x1 - overlap.x0 + 1,
                                overlap.y1 - overlap.y0 + 1};
    spectral_sums found = {0, 0};
    kernels().sum(rows, &found);
    sums->pairs += found.pairs;
    sums->similarity += found.similarity;
}

// Sums over the overlap's cells whose probe coordinates have the given parities (step 2), or all (step 1).
void sum_cells(const spectral_side &work, const spectral_side &probe, int dx, int dy, const Overlap &overlap,
               int x_parity, int y_parity, int step, Sums *sums)
{
    int y = overlap.y0;
    if (step == 2 && (y & 1) != y_parity)
        y++;
    for (; y <= overlap.y1; y += step) {
        int lo = overlap.row_lo(y);
        const int hi = overlap.row_hi(y);
        if (step == 2 && (lo & 1) != x_parity)
            lo++;
        if (hi < lo)
            continue;
        const int count = (hi - lo) / step + 1;
        sum_row(cell_at(work.field, lo - dx, y - dy), cell_at(probe.field, lo, y), count, step, sums);
    }
}

uint32_t size_weight(spectral_weight *weight, uint32_t pairs)
{
    const auto work_out = [&] {
        return spectral_sqrt64(uint64_t{weight->weight} * spectral_sqrt64(uint64_t{pairs} << PAIR_SHIFT));
    };
    // Below 1024 pairs a weight of at most 2^20 gives at most sqrt(2^20 x 2047) < 2^16 - 1.
    if (pairs >= SPECTRAL_CACHED_PAIRS || weight->weight > (1u << 20))
        return work_out();
    uint16_t &known = weight->by_pairs[pairs];
    if (known == UINT16_MAX)
        known = uint16_t(work_out());
    return known;
}

// The score from the sums: the mean similarity, weighed by the overlap's size.
uint16_t score_of(uint64_t similarity, uint32_t visited, uint32_t pairs, uint32_t min_overlap,
                  spectral_weight *weight)
{
    if (pairs < min_overlap || visited == 0)
        return 0;
    // In 64 bits: the fine stage reaches about a thousand pairs.
    const uint64_t mean = (similarity << SCORE_SHIFT) / (uint64_t{MAX_CELL_SIMILARITY} * visited);
    const uint64_t product = mean * size_weight(weight, pairs);
    return product >= SATURATED_PRODUCT ? MAX_SCORE : uint16_t(product >> 8);
}

// score_of a perfect pair in each of `pairs` cells, with no division: their mean is 1 << SCORE_SHIFT exactly.
uint16_t perfect_score(uint32_t pairs, spectral_weight *weight)
{
    static_assert(SATURATED_PRODUCT >> SCORE_SHIFT == 256, "a weight of 256 saturates");
    const uint32_t size = size_weight(weight, pairs);
    return size >= 256 ? MAX_SCORE : uint16_t(size << (SCORE_SHIFT - 8));
}

// Entropy in hundredths of a bit.
uint16_t entropy(const uint32_t *histogram, int slots)
{
    constexpr int PER_MILLE = 1000, SCALE = 10000;
    uint32_t total = 0;
    for (int i = 0; i < slots; i++)
        total += histogram[i];
    total = std::max(total, 1u);
    uint32_t sum = 0;
    for (int i = 0; i < slots; i++) {
        const int share = int(uint64_t{histogram[i]} * PER_MILLE / total);
        sum += uint32_t(-share * log2lut0to1(share) / SCALE);
    }
    return uint16_t(std::min<uint32_t>(sum, UINT16_MAX));
}

// The first slot with the largest count.
uint16_t mode(const uint32_t *histogram, int slots)
{
    return uint16_t(std::max_element(histogram, histogram + slots) - histogram);
}

uint16_t mean(uint64_t sum, uint32_t count)
{
    return count ? uint16_t(std::min<uint64_t>(sum / count, UINT16_MAX)) : 0;
}

struct Statistics {
    uint64_t similarity = 0, partial = 0, product = 0, angle = 0, wavelength = 0;
    uint32_t pairs = 0;
    uint32_t probe_angles[ANGLE_BINS] = {}, work_angles[ANGLE_BINS] = {};
    uint32_t by_wavelength[SIMILARITY_SLOTS] = {}, by_angle[SIMILARITY_SLOTS] = {};
    uint32_t by_similarity[SIMILARITY_SLOTS] = {};

    void add(const uint8_t *w, const uint8_t *p)
    {
        const int sa = angle_similarity(w[SPECTRAL_ANGLE], p[SPECTRAL_ANGLE]);
        const int sw = wavelength_similarity(w[SPECTRAL_WAVELENGTH], p[SPECTRAL_WAVELENGTH]);
        const int s = sa * sw;
        const int angle_distance = abs(int8_t(uint8_t(w[SPECTRAL_ANGLE] - p[SPECTRAL_ANGLE])));
        const int wavelength_distance = abs(w[SPECTRAL_WAVELENGTH] - p[SPECTRAL_WAVELENGTH]);
        pairs++;
        similarity += s;
        partial += sa + sw;
        product += angle_distance * wavelength_distance;
        angle += angle_distance;
        wavelength += wavelength_distance;
        probe_angles[p[SPECTRAL_ANGLE] >> ANGLE_BIN_SHIFT]++;
        work_angles[w[SPECTRAL_ANGLE] >> ANGLE_BIN_SHIFT]++;
        by_wavelength[sw]++;
        by_angle[sa]++;
        by_similarity[s / SPECTRAL_MAX_SIMILARITY]++;
    }
};

uint16_t wide_entropy(const uint32_t *angles)
{
    constexpr int MERGED = ANGLE_BINS / WIDE_ANGLE_BINS;
    uint32_t wide[WIDE_ANGLE_BINS] = {};
    for (int i = 0; i < ANGLE_BINS; i++)
        wide[i / MERGED] += angles[i];
    return entropy(wide, WIDE_ANGLE_BINS);
}

void fill_features(const Statistics &stats, uint16_t *features)
{
    // The perfect slot 21 takes no part in the three similarity histograms' figures.
    constexpr int SLOTS = SIMILARITY_SLOTS - 1;
    features[QZ_SPECTRAL_FEATURE_KIND] = QZ_SPECTRAL_FEATURE_KIND_FULL;
    features[QZ_SPECTRAL_FEATURE_PAIRS] = uint16_t(std::min<uint32_t>(stats.pairs, UINT16_MAX));
    features[QZ_SPECTRAL_FEATURE_SIMILARITY] = mean(stats.similarity, stats.pairs);
    features[QZ_SPECTRAL_FEATURE_PARTIAL_SIMILARITY] = mean(stats.partial, stats.pairs);
    features[QZ_SPECTRAL_FEATURE_PRODUCT] = mean(stats.product, stats.pairs);
    features[QZ_SPECTRAL_FEATURE_ANGLE_DIFFERENCE] = mean(stats.angle, stats.pairs);
    features[QZ_SPECTRAL_FEATURE_WAVELENGTH_DIFFERENCE] = mean(stats.wavelength, stats.pairs);
    features[QZ_SPECTRAL_FEATURE_PROBE_ENTROPY_32] = entropy(stats.probe_angles, ANGLE_BINS);
    features[QZ_SPECTRAL_FEATURE_ENROLLED_ENTROPY_32] = entropy(stats.work_angles, ANGLE_BINS);
    features[QZ_SPECTRAL_FEATURE_PROBE_ENTROPY_8] = wide_entropy(stats.probe_angles);
    features[QZ_SPECTRAL_FEATURE_ENROLLED_ENTROPY_8] = wide_entropy(stats.work_angles);
    features[QZ_SPECTRAL_FEATURE_WAVELENGTH_ENTROPY] = entropy(stats.by_wavelength, SLOTS);
    features[QZ_SPECTRAL_FEATURE_ANGLE_ENTROPY] = entropy(stats.by_angle, SLOTS);
    features[QZ_SPECTRAL_FEATURE_SIMILARITY_ENTROPY] = entropy(stats.by_similarity, SLOTS);
    features[QZ_SPECTRAL_FEATURE_WAVELENGTH_MODE] = mode(stats.by_wavelength, SLOTS);
    features[QZ_SPECTRAL_FEATURE_ANGLE_MODE] = mode(stats.by_angle, SLOTS);
    features[QZ_SPECTRAL_FEATURE_SIMILARITY_MODE] = mode(stats.by_similarity, SLOTS);
}

} // namespace

void spectral_weight_init(spectral_weight *weight, uint32_t value)
{
    weight->weight = value;
    std::fill_n(weight->by_pairs, SPECTRAL_CACHED_PAIRS, UINT16_MAX);
}

uint16_t spectral_correlate(const spectral_side &work, const spectral_side &probe, int dx, int dy,
                            uint32_t min_overlap, spectral_weight *weight, bool subsample, uint16_t to_beat,
                            uint32_t *pairs)
{
    *pairs = 0;
    Overlap overlap;
    uint32_t cells;
    if (!find_overlap(work, probe, dx, dy, min_overlap, &overlap, &cells))
        return 0;
    Sums sums = {0, 0};
    if (!subsample) {
        // Were every cell of the overlap a perfect pair, would the score still not be above to_beat?
        if (to_beat && perfect_score(cells, weight) <= to_beat)
            return 0;
        sum_rectangle(work, probe, dx, dy, overlap, &sums);
        *pairs = sums.pairs;
        return score_of(sums.similarity, sums.pairs, sums.pairs, min_overlap, weight);
    }
    // Stop once the pairs seen promise enough overlap. The mean similarity is that of the pairs seen; their
    // number is scaled up to the whole overlap.
    overlap_rows(work, probe, dx, dy, &overlap);
    int passes = 0;
    while (passes < PASSES) {
        sum_cells(work, probe, dx, dy, overlap, PASS_X[passes], PASS_Y[passes], 2, &sums);
        passes++;
        if (sums.pairs > MIN_SAMPLED_PAIRS && uint64_t{4} * sums.pairs >= uint64_t{min_overlap} * passes)
            break;
    }
    *pairs = (PASSES * sums.pairs + passes - 1) / passes;
    return score_of(sums.similarity, sums.pairs, *pairs, min_overlap, weight);
}

uint16_t spectral_correlate_full(const spectral_side &work, const spectral_side &probe, int dx, int dy,
                                 uint32_t min_overlap, spectral_weight *weight, uint16_t *features)
{
    Overlap overlap;
    if (!features) {
        uint32_t cells;
        if (!find_overlap(work, probe, dx, dy, min_overlap, &overlap, &cells))
            return 0;
        Sums sums = {0, 0};
        sum_rectangle(work, probe, dx, dy, overlap, &sums);
        return score_of(sums.similarity, sums.pairs, sums.pairs, min_overlap, weight);
    }
    // The record describes the overlap even where it is too small to score.
    Statistics stats;
    bool enough = false;
    if (overlap_rectangle(work, probe, dx, dy, &overlap)) {
        enough = overlap_cells(work, probe, dx, dy, overlap) >= min_overlap;
        overlap_rows(work, probe, dx, dy, &overlap);
        for (int y = overlap.y0; y <= overlap.y1; y++) {
            for (int x = overlap.row_lo(y); x <= overlap.row_hi(y); x++) {
                const uint8_t *w = cell_at(work.field, x - dx, y - dy), *p = cell_at(probe.field, x, y);
                if (w[SPECTRAL_WAVELENGTH] && p[SPECTRAL_WAVELENGTH])
                    stats.add(w, p);
            }
        }
    }
    fill_features(stats, features);
    return enough ? score_of(stats.similarity, stats.pairs, stats.pairs, min_overlap, weight) : 0;
}
