// The search for the rotation and shift that best superpose two orientation fields, and its decision.
#include <stdlib.h>

#include <algorithm>

#include "algorithm/match/spectral.h"
#include "qz/math.h"

// The alignment is six bytes with x at byte 2, so a change to the struct that moves x or alters
// the size stops the build.
static_assert(sizeof(qz_spectral_alignment) == 6 && offsetof(qz_spectral_alignment, x) == 2);

namespace
{

// The highest score that does not match, by FAR level; nothing exceeds level 0's.
constexpr uint16_t THRESHOLDS_A[QZ_SPECTRAL_MAX_FAR_LEVEL + 1] = {
    32768, 6078, 7050, 8630, 9147, 10137, 10507, 11253, 11523, 12119, 12316, 12669, 12776};
// Applies when the full-turn flag is set. From level 1 up each entry is above its counterpart in
// the other table, so the same score can match under one flag setting and not the other.
constexpr uint16_t THRESHOLDS_B[QZ_SPECTRAL_MAX_FAR_LEVEL + 1] = {
    32768, 6699, 7536, 8972, 9453, 10385, 10728, 11420, 11698, 12277, 12475, 12843, 12962};

// Rotations count 1/512 turn, the unit of the orientations.
constexpr int HALF_TURN = 256;
constexpr int FULL_TURN = 512;
// Order matters. The narrow search takes only the first three entries, and as a tie never replaces
// the best, the earlier, smaller turn wins it. A half turn appears once, as -256, because +256 is
// the same rotation.
constexpr int COARSE_ROTATIONS[] = {0,    21,  -21,  43,  -43,  64,  -64,  85,  -85,  107, -107, 128,
                                    -128, 149, -149, 171, -171, 192, -192, 213, -213, 235, -235, -256};
constexpr int NARROW_ROTATIONS = 3;
// The coarse rotations lie 21 or 22 apart, so 7 and 14 either way fill the gap to each neighbour.
constexpr int REFINEMENT_ROTATIONS[] = {0, -7, 7, -14, 14};
constexpr int REFINEMENT_RADIUS = 2;
constexpr int FINE_ROTATIONS[] = {0, -3, 3};
constexpr int SUB_CELL_OFFSETS[] = {0, -16, 16}; // 1/32 cell
constexpr int SUB_CELL = 32;

constexpr uint32_t DENSE_FIELD = 169; // cells; from here the grid step is 3 and subsampling pays
// Twelve bins of 21 nearly fill the half turn of 256. Adding the half bin before dividing rounds a
// rotation to its nearest bin.
constexpr int HISTOGRAM_BIN_WIDTH = 21, HISTOGRAM_HALF_BIN = 10;

constexpr int Q14_SHIFT = 14;
constexpr int ROTATION_TO_FINE_TURN = 128; // 1/512 turn to the 1/65536 of cos14_
constexpr int ALIGNMENT_TO_FINE_TURN = 256;
constexpr int ALIGNMENT_DPI = 500;

bool is_far_level(int level)
{
    return level >= 0 && level <= QZ_SPECTRAL_MAX_FAR_LEVEL;
}

// The level indexes the table unchecked, so callers validate it first.
uint16_t threshold_of(int level, uint32_t flags)
{
    return (flags & QZ_SPECTRAL_FLAG_FULL_TURN ? THRESHOLDS_B : THRESHOLDS_A)[level];
}

// Into -256..255, where the overlap that a rotation asks for is defined.
int wrap_rotation(int rotation)
{
    // The remainder keeps its sign, so it lies in -511..511 and one correction is enough: -263
    // becomes 249, and 256 becomes -256.
    rotation %= FULL_TURN;
    if (rotation < -HALF_TURN)
        rotation += FULL_TURN;
    else if (rotation >= HALF_TURN)
        rotation -= FULL_TURN;
    return rotation;
}

// A cell counts as valid when its wavelength byte is not 0.
uint32_t count_valid(const uint8_t *cells, uint32_t count)
{
    uint32_t valid = 0;
    for (uint32_t i = 0; i < count; i++)
        valid += cells[i * SPECTRAL_CELL_BYTES + SPECTRAL_WAVELENGTH] != 0;
    return valid;
}

// The weight of an overlap's size in the score.
uint32_t overlap_weight(uint32_t enrolled_resolution, uint32_t probe_cell_size)
{
    // This is 32000 * cell size / (13 * resolution), rounded to nearest by the half divisor added
    // first. A cell of 16 at resolution 500 gives 515250 / 13 / 500 = 79, where the exact value is
    // 78.77. The resolution must not be 0.
    return (13 * enrolled_resolution / 2 + 32000 * probe_cell_size) / 13 / enrolled_resolution;
}

// Works on the magnitude, since plain division truncates towards zero: -7 / 2 gives (14 + 2) / 4 =
// 4, hence -4. The denominator must be positive.
int64_t rounded_div(int64_t numerator, int64_t denominator) // halves away from zero
{
    const int64_t magnitude =
        (2 * (numerator < 0 ? -numerator : numerator) + denominator) / (2 * denominator);
    return numerator < 0 ? -magnitude : magnitude;
}

// Clamps, where a bare cast would wrap a large shift round to the opposite sign.
int16_t to_int16(int64_t value)
{
    return int16_t(std::min<int64_t>(std::max<int64_t>(value, INT16_MIN), INT16_MAX));
}

struct Best {
    uint16_t score;
    int rotation;
    // The probe cell on which cell (0, 0) of the work grid falls, negative when the grid starts
    // before the probe. It counts cells of the running stage, so it has to be converted when the
    // stage changes.
    int dx, dy;
    int sx, sy;
    uint32_t pairs;
};

// The fields of the stage running: the coarse grids, or the fine ones.
struct Stage {
    spectral_field enrolled;
    spectral_field probe;
    // In pixels. It turns cell shifts into pixel shifts, so it must always belong to the grids
    // held beside it.
    uint32_t probe_cell_size;
    int cols, rows; // of the work grid
};

// Left uninitialised but for its scalars: the extents and the weight's table are written before use.
struct Search {
    // Borrowed, like the probe and the work buffer: they must outlive the search.
    const spectral_template *enrolled = nullptr;
    const spectral_template *probe = nullptr;
    spectral_geometry geometry = {};
    uint32_t flags = 0;
    uint16_t threshold = 0;
    bool can_stop = false; // level 0 never stops early
    uint8_t *work = nullptr;
    Stage stage = {};
    spectral_extent probe_extent;
    spectral_extent work_extent;
    bool work_nonempty = false;
    // What the work grid holds now.
    bool resampled = false;
    // With `resampled`, the key to what the work grid holds. The key doesn't include the stage, so
    // whoever replaces the stage must clear `resampled`.
    int work_rotation = 0, work_sx = 0, work_sy = 0;
    // The fewest overlapping cells asked of a placement, at no turn and at a half turn.
    uint32_t m0 = 0, m1 = 0;
    spectral_weight weight;
    Best best = {};

    bool spans() const { return flags & QZ_SPECTRAL_FLAG_ROW_SPANS; }

    uint32_t min_overlap(int rotation) const
    {
        // Linear between m0 and m1: with m0 = 52 and m1 = 32, a rotation of 64 asks for (192 * 52
        // + 64 * 32) / 256 = 47. The rotation must be within -256..255, or the unsigned
        // subtraction could wrap.
        const uint32_t turned = uint32_t(abs(rotation));
        return ((HALF_TURN - turned) * m0 + turned * m1) >> 8;
    }

    // Resamples the enrolled field, unless the work grid holds it already; answers whether it is not empty.
    bool resample(int rotation, int sx, int sy)
    {
        if (!resampled || rotation != work_rotation || sx != work_sx || sy != work_sy) {
            work_nonempty = spectral_resample_field(stage.enrolled, geometry.scale, rotation, sx, sy, work,
                                                    stage.cols, stage.rows, spans(), &work_extent) != 0;
            resampled = true;
            work_rotation = rotation;
            work_sx = sx;
            work_sy = sy;
        }
        return work_nonempty;
    }

    // Refers to the work buffer and to this object's extent, so it describes whatever was
    // resampled last.
    spectral_side work_side() const { return {{work, stage.cols, stage.rows}, &work_extent}; }
    spectral_side probe_side() const { return {stage.probe, &probe_extent}; }

    uint16_t correlate(int dx, int dy, uint32_t minimum, bool subsample, uint32_t *pairs)
    {
        // A placement that cannot beat the best changes nothing.
        return spectral_correlate(work_side(), probe_side(), dx, dy, minimum, &weight, subsample, best.score,
                                  pairs);
    }

    // Takes a strictly better score; answers true once the best exceeds the threshold.
    bool offer(uint16_t score, int rotation, int dx, int dy, int sx, int sy, uint32_t pairs)
    {
        if (score > best.score)
            best = {score, rotation, dx, dy, sx, sy, pairs};
        // Tests the best, not the score just offered. If the coarse search has already passed the
        // threshold, the first offer of the next stage therefore ends the search, even with a poor
        // score of its own.
        return can_stop && best.score > threshold;
    }
};

// 12-bin histograms; answers which rotations the coarse stage may skip.
void prune_rotations(const Search &search, int count, bool *skip)
{
    // Compares the fields' orientations without regard to position. It needs the coarse probe in
    // the stage, to set against the enrolled coarse cells, so it runs before the fine stage is
    // entered.
    uint32_t enrolled[SPECTRAL_HISTOGRAM_BINS], probe[SPECTRAL_HISTOGRAM_BINS];
    spectral_orientation_histogram({search.enrolled->cells, search.enrolled->cols, search.enrolled->rows},
                                   enrolled);
    spectral_orientation_histogram(search.stage.probe, probe);
    uint32_t intersections[SPECTRAL_HISTOGRAM_BINS], best = 0;
    for (int shift = 0; shift < SPECTRAL_HISTOGRAM_BINS; shift++) {
        intersections[shift] = spectral_histogram_intersection(enrolled, probe, shift);
        best = std::max(best, intersections[shift]);
    }
    for (int i = 0; i < count; i++) {
        const int rotation = COARSE_ROTATIONS[i];
        // Orientations repeat after a half turn, so rotations a half turn apart share a shift: -21
        // becomes 235, and (235 + 10) / 21 = 11, the same as for 235 itself.
        const int shift =
            ((rotation < 0 ? rotation + HALF_TURN : rotation) + HISTOGRAM_HALF_BIN) / HISTOGRAM_BIN_WIDTH;
        // If no shift intersects at all, 0 < 0 is false and nothing is skipped. The best is taken
        // over all shifts, also those that the narrow search doesn't try, so there all three
        // rotations can be skipped.
        skip[i] = intersections[shift % SPECTRAL_HISTOGRAM_BINS] < best / 2;
    }
}

uint32_t ceil_div(uint32_t numerator, uint32_t denominator)
{
    // The denominator must not be 0; a numerator of 0 gives 0.
    return (numerator + denominator - 1) / denominator;
}

void coarse_search(Search &search, uint32_t enrolled_cells, bool subsample)
{
    const int step = enrolled_cells < DENSE_FIELD ? 2 : 3;
    const int A = search.stage.cols, B = search.stage.rows;
    const int W2 = search.stage.probe.cols, H2 = search.stage.probe.rows;
    // The fewest rows that can hold m0 cells at the widest possible overlap. The caller ensures
    // that m0 is not 0, so this is at least 1, which keeps `rows` below positive and the division
    // by it valid. It uses the unturned minimum, so every rotation tries the same rows.
    const int rows_need = int(ceil_div(search.m0, uint32_t(std::min(A, W2))));
    const int overlap_rows = std::min(B, H2);
    const int count = search.flags & QZ_SPECTRAL_FLAG_FULL_TURN ? int(sizeof COARSE_ROTATIONS / sizeof(int))
                                                                : NARROW_ROTATIONS;
    bool skip[sizeof COARSE_ROTATIONS / sizeof(int)];
    prune_rotations(search, count, skip);
    for (int r = 0; r < count; r++) {
        const int rotation = COARSE_ROTATIONS[r];
        if (skip[r] || !search.resample(rotation, 0, 0))
            continue;
        const uint32_t minimum = search.min_overlap(rotation);
        // Each row of placements starts one further along, so that the rows interleave.
        int stagger = 1;
        for (int dy = rows_need - B + 1; dy <= H2 - rows_need; dy += step) {
            const int rows = std::min({H2 - dy, dy + B, overlap_rows});
            // With this many rows overlapping, fewer columns could not reach the minimum, so the
            // loop below leaves out shifts that overlap less.
            const int cols_need = int(ceil_div(minimum, uint32_t(rows)));
            for (int dx = cols_need - A + stagger; dx <= W2 - cols_need; dx += step) {
                uint32_t pairs;
                const uint16_t score = search.correlate(dx, dy, minimum, subsample, &pairs);
                // The answer is ignored: the coarse search goes through all its placements even
                // once the threshold is exceeded.
                search.offer(score, rotation, dx, dy, 0, 0, pairs);
            }
            // With a step of 3 the starts run 1, 2, 0, 1 and so on; with a step of 2 they
            // alternate 1, 0.
            stagger = (stagger + 1) % step;
        }
    }
}

// Tries the rotations around the best at every shift within `radius` of it; answers true once the best
// exceeds the threshold. The window stays centred on the best that the stage starts from.
bool local_search(Search &search, const int *rotations, int count, int radius, uint32_t minimum,
                  bool subsample)
{
    // A copy, because offer overwrites search.best while the loops still need the starting point.
    const Best start = search.best;
    for (int r = 0; r < count; r++) {
        const int rotation = wrap_rotation(start.rotation + rotations[r]);
        if (!search.resample(rotation, 0, 0))
            continue;
        for (int dy = start.dy - radius; dy <= start.dy + radius; dy++) {
            for (int dx = start.dx - radius; dx <= start.dx + radius; dx++) {
                uint32_t pairs;
                const uint16_t score = search.correlate(dx, dy, minimum, subsample, &pairs);
                if (search.offer(score, rotation, dx, dy, 0, 0, pairs))
                    return true;
            }
        }
    }
    return false;
}

bool sub_cell_search(Search &search, uint32_t minimum)
{
    // Rotation and whole-cell shift stay as they were on entry; only the sub-cell shift varies.
    // Each of the nine shifts needs the enrolled field resampled, as it moves the field within the
    // grid.
    const Best start = search.best;
    for (int sy : SUB_CELL_OFFSETS) {
        for (int sx : SUB_CELL_OFFSETS) {
            if (!search.resample(start.rotation, sx, sy))
                continue;
            uint32_t pairs;
            const uint16_t score = search.correlate(start.dx, start.dy, minimum, false, &pairs);
            if (search.offer(score, start.rotation, start.dx, start.dy, sx, sy, pairs))
                return true;
        }
    }
    return false;
}

// Moves the search to the fine grids: three cells for one each way, with the same scale.
void enter_fine_stage(Search &search)
{
    // Both templates must have fine cells; refine checks this. The best score is carried over, so
    // a fine placement replaces the coarse one only by beating its score.
    const spectral_template &enrolled = *search.enrolled, &probe = *search.probe;
    search.stage = {{enrolled.fine, SPECTRAL_FINE * enrolled.cols, SPECTRAL_FINE * enrolled.rows},
                    {probe.fine, SPECTRAL_FINE * probe.cols, SPECTRAL_FINE * probe.rows},
                    uint32_t(probe.cell_size / SPECTRAL_FINE),
                    SPECTRAL_FINE * int(search.geometry.cols),
                    SPECTRAL_FINE * int(search.geometry.rows)};
    // The work grid still holds coarse cells. Without this, a request for the same rotation would
    // be answered with them.
    search.resampled = false;
    spectral_field_extent(search.stage.probe, search.spans(), &search.probe_extent);
    spectral_weight_init(&search.weight,
                         overlap_weight(enrolled.resolution, search.stage.probe_cell_size) + 1);
    // The middle of the three fine cells that a coarse cell covers: 4 covers 12 to 14 and becomes
    // 13. A radius of 1 then tries just those three, and 2 goes one beyond on each side.
    search.best.dx = SPECTRAL_FINE * search.best.dx + 1;
    search.best.dy = SPECTRAL_FINE * search.best.dy + 1;
}

// The centre of the enrolled field less that of the work grid, in probe pixels, turned by the rotation:
// both Q14 terms of the alignment, times 2.
struct Offsets {
    int64_t x, y;
};

Offsets centre_offsets(const Stage &stage, uint32_t enrolled_cols, uint32_t enrolled_rows, int64_t c,
                       int64_t s)
{
    const int64_t cell = stage.probe_cell_size;
    // The centre of n pixels lies at (n - 1) / 2, so n - 1 is twice the centre and nothing is
    // halved early.
    const int64_t width = cell * enrolled_cols - 1, height = cell * enrolled_rows - 1;
    // Callers divide by 32768, which removes both the Q14 scale and the factor of 2. Unturned,
    // with cells of 24 pixels, 10 enrolled columns and 12 in the work grid, x is (239 - 287) *
    // 16384, which comes to -24 pixels: the enrolled field starts one cell inside the grid.
    return {width * c - height * s + (1 - stage.cols * cell) * (int64_t{1} << Q14_SHIFT),
            height * c + width * s + (1 - stage.rows * cell) * (int64_t{1} << Q14_SHIFT)};
}

// Sets the best from a seed alignment {rotation in 1/256 turn, x, y in pixels}.
void place_seed(Search &search, const qz_spectral_alignment &seed)
{
    const Stage &stage = search.stage;
    // The seed's rotation counts 1/256 turn: 256 to the 1/65536 of cos14_.
    const int64_t c = cos14_(seed.rotation * ALIGNMENT_TO_FINE_TURN);
    const int64_t s = sin14_(seed.rotation * ALIGNMENT_TO_FINE_TURN);
    const Offsets offsets =
        centre_offsets(stage, uint32_t(stage.enrolled.cols), uint32_t(stage.enrolled.rows), c, s);
    const int64_t cell = stage.probe_cell_size;
    const int64_t x = seed.x + offsets.x / 32768, y = seed.y + offsets.y / 32768;
    // Rounding to the nearest cell leaves at most half a cell for sx and sy, within -16..16. With
    // cells of 24, x = -31 gives dx = -1 and a rest of -7, so sx = -7 * 32 / 24 = -9.
    const int64_t dx = rounded_div(x, cell), dy = rounded_div(y, cell);
    // Doubled to 1/512 turn, then wrapped: 200 becomes 400, then -112. The conversion in
    // alignment_of turns that back into 200.
    search.best.rotation = wrap_rotation(2 * seed.rotation);
    search.best.dx = int(dx);
    search.best.dy = int(dy);
    search.best.sx = int((x - dx * cell) * SUB_CELL / cell);
    search.best.sy = int((y - dy * cell) * SUB_CELL / cell);
}

qz_spectral_alignment alignment_of(const Search &search)
{
    const Stage &stage = search.stage;
    const Best &best = search.best;
    // The best rotation counts 1/512 turn: 128 to the 1/65536 of cos14_.
    const int64_t c = cos14_(best.rotation * ROTATION_TO_FINE_TURN);
    const int64_t s = sin14_(best.rotation * ROTATION_TO_FINE_TURN);
    const Offsets offsets =
        centre_offsets(stage, uint32_t(stage.enrolled.cols), uint32_t(stage.enrolled.rows), c, s);
    const int64_t cell = stage.probe_cell_size;
    // The inverse of place_seed: whole and sub-cell shifts are joined in 1/32 cell and scaled to
    // pixels before the division, so that little is lost, and the centre offset is taken off
    // again.
    const int64_t x = (best.sx + SUB_CELL * int64_t{best.dx}) * cell / SUB_CELL - offsets.x / 32768;
    const int64_t y = (best.sy + SUB_CELL * int64_t{best.dy}) * cell / SUB_CELL - offsets.y / 32768;
    // 500 times first: a resolution above 500 dpi would make 500 / resolution 0.
    const int64_t resolution = search.probe->resolution;
    // The cast wraps negative rotations into 0..255: -112 / 2 = -56 becomes 200. An odd rotation
    // loses its half unit.
    return {uint8_t(best.rotation / 2), to_int16(ALIGNMENT_DPI * x / resolution),
            to_int16(ALIGNMENT_DPI * y / resolution)};
}

uint16_t reported_score(const Search &search)
{
    if (search.flags & QZ_SPECTRAL_FLAG_RAW_SCORE)
        return search.best.score;
    // The score is multiplied by the root of 55 / quality, as 56320 is 55 << 10. A larger trailing
    // value of 90 gives quality 55 and leaves the score alone, 255 gives 220 and halves it, and 75
    // or less gives the floor of 40 and raises it by about 17%. The raised score can pass 16 bits,
    // hence the clamp.
    constexpr int QUALITY_OFFSET = 35, MIN_QUALITY = 40;
    const int trailing = std::max(search.enrolled->trailing, search.probe->trailing);
    const uint32_t quality = uint32_t(std::max(trailing - QUALITY_OFFSET, MIN_QUALITY));
    const uint64_t scaled = uint64_t{search.best.score} * sqrt_32(56320) / sqrt_32(quality << 10);
    return uint16_t(std::min<uint64_t>(scaled, UINT16_MAX));
}

// Runs the stages after the first placement; the best holds the result.
void refine(Search &search, bool subsample, uint16_t *features)
{
    // Set by the rotation that the coarse search found, and kept for the later stages although
    // they may change the rotation slightly.
    const uint32_t minimum = search.min_overlap(search.best.rotation);
    if (local_search(search, REFINEMENT_ROTATIONS, sizeof REFINEMENT_ROTATIONS / sizeof(int),
                     REFINEMENT_RADIUS, minimum, subsample))
        return;
    int radius = 1;
    uint32_t fine_minimum = minimum;
    if (search.enrolled->fine && search.probe->fine) {
        enter_fine_stage(search);
        // Nine fine cells cover one coarse cell, so the same area asks for nine times the count.
        fine_minimum = SPECTRAL_FINE * SPECTRAL_FINE * minimum;
        if (search.flags & QZ_SPECTRAL_FLAG_WIDE_FINE)
            radius = 2;
    }
    if (local_search(search, FINE_ROTATIONS, sizeof FINE_ROTATIONS / sizeof(int), radius, fine_minimum,
                     false))
        return;
    if (sub_cell_search(search, fine_minimum))
        return;
    if (features) {
        // The work grid holds the last sub-cell shift tried, not necessarily the best one, so it
        // is brought back before the features are taken. The early returns above skip this step.
        search.resample(search.best.rotation, search.best.sx, search.best.sy);
        spectral_correlate_full(search.work_side(), search.probe_side(), search.best.dx, search.best.dy,
                                fine_minimum, &search.weight, features);
    }
}

} // namespace

// Answers 0 if either template or their geometry is rejected. The flags affect the geometry, so
// they should be the ones later given to the match.
uint32_t qz_spectral_match_required_mem(const uint8_t *enrolled, uint32_t enrolled_size, const uint8_t *probe,
                                        uint32_t probe_size, uint32_t flags)
{
    spectral_template e, p;
    spectral_geometry geometry;
    if (!spectral_template_parse(enrolled, enrolled_size, &e) ||
        !spectral_template_parse(probe, probe_size, &p) || !spectral_work_geometry(e, p, flags, &geometry))
        return 0;
    return geometry.work_size;
}

qzi_rc qz_spectral_match(void *work, uint32_t work_size, const uint8_t *enrolled, uint32_t enrolled_size,
                         const uint8_t *probe, uint32_t probe_size, int far_level, uint16_t *features,
                         int *decision, qz_spectral_alignment *alignment, uint32_t flags)
{
    // Cleared before any check, so a rejected call leaves 0 here.
    if (decision)
        *decision = 0;
    if (!is_far_level(far_level))
        return QZI_RC_INVALID_INPUT;
    spectral_template e, p;
    Search search;
    if (!work || !spectral_template_parse(enrolled, enrolled_size, &e) ||
        !spectral_template_parse(probe, probe_size, &p) ||
        !spectral_work_geometry(e, p, flags, &search.geometry) || work_size < search.geometry.work_size)
        return QZI_RC_INVALID_INPUT;

    search.enrolled = &e;
    search.probe = &p;
    search.flags = flags;
    search.threshold = threshold_of(far_level, flags);
    search.can_stop = far_level != 0;
    search.work = static_cast<uint8_t *>(work);
    search.stage = {{e.cells, e.cols, e.rows},
                    {p.cells, p.cols, p.rows},
                    p.cell_size,
                    int(search.geometry.cols),
                    int(search.geometry.rows)};

    // The caller marks the record as usable by filling in its capacity and a kind of 0. A record
    // without these marks is ignored, without an error.
    const bool use_features = (flags & QZ_SPECTRAL_FLAG_FEATURES) && features &&
                              features[QZ_SPECTRAL_FEATURE_CAPACITY] == QZ_SPECTRAL_FEATURE_CAPACITY_WORDS &&
                              features[QZ_SPECTRAL_FEATURE_KIND] == 0;
    uint16_t *record = use_features ? features : nullptr;
    if (record)
        record[QZ_SPECTRAL_FEATURE_KIND] = QZ_SPECTRAL_FEATURE_KIND_SCORE;

    // The enrolled cells counted in probe cells.
    const uint32_t scale = search.geometry.scale;
    // The scale counts 1/32, so its square over 1024 is the ratio of areas: 400 cells at scale 16
    // count as 100. The product is formed in 64 bits and capped at 65535.
    const uint64_t enrolled_cells = std::min<uint64_t>(
        uint64_t{scale} * (uint64_t{scale} * count_valid(e.cells, e.cols * e.rows)) / 1024, UINT16_MAX);
    const uint32_t probe_cells = count_valid(p.cells, p.cols * p.rows);
    const bool seeded = (flags & QZ_SPECTRAL_FLAG_SEED_ONLY) && alignment;
    // If either field is empty the search is skipped and the best stays 0. The call still
    // succeeds, and any level but 0 decides 2.
    if (enrolled_cells && probe_cells &&
        spectral_field_extent(search.stage.probe, search.spans(), &search.probe_extent)) {
        const uint32_t total = uint32_t(enrolled_cells) + probe_cells;
        // Less overlap is asked of placements turned further, the less so the more the probe is square.
        uint32_t q = uint32_t(std::min(p.cols, p.rows)) * 54 / std::max(p.cols, p.rows) - 3;
        // Holds q within 12..21. A square probe gives 54 - 3 = 51, cut to 21, which makes m1 equal
        // to m0; 20 by 60 gives 15, and 10 by 40 gives 10, raised to 12.
        q = q <= 11 ? 12 : std::min(q, 21u);
        // An overlap of total * 21 / 121 is 21% of the cells that the two fields cover together: a
        // total of 300 gives 52, against 248 covered.
        search.m0 = total * 21 / 121;
        search.m1 = total * q / (q + 100);
        spectral_weight_init(&search.weight, overlap_weight(e.resolution, p.cell_size));
        const uint32_t overlap_cells = uint32_t(std::min<int>(search.stage.cols, p.cols)) *
                                       uint32_t(std::min<int>(search.stage.rows, p.rows));
        // The coarse search divides by values that are positive only if m0 is, and no placement
        // can overlap by more than overlap_cells.
        if (search.m0 && search.m1 && search.m0 <= overlap_cells) {
            if (seeded) {
                place_seed(search, *alignment);
                search.resample(search.best.rotation, search.best.sx, search.best.sy);
                // The seed is scored as it stands, with no refinement, and against m0 whatever its
                // rotation.
                search.best.score =
                    spectral_correlate_full(search.work_side(), search.probe_side(), search.best.dx,
                                            search.best.dy, search.m0, &search.weight, record);
            } else {
                const bool subsample = !(flags & QZ_SPECTRAL_FLAG_NO_SUBSAMPLING) &&
                                       enrolled_cells >= DENSE_FIELD && probe_cells >= DENSE_FIELD;
                coarse_search(search, uint32_t(enrolled_cells), subsample);
                refine(search, subsample, record);
            }
        }
    }

    // 0 means no decision, 1 a match and 2 no match. The unscaled score is compared, not the one
    // written to the record.
    if (decision)
        *decision = far_level == 0 ? 0 : search.best.score > search.threshold ? 1 : 2;
    if (record)
        record[QZ_SPECTRAL_FEATURE_SCORE] = reported_score(search);
    // Overwrites the seed, if there was one. It is written even when no placement scored.
    if (alignment)
        *alignment = alignment_of(search);
    return QZ_RC_OK;
}

// Level 0 is refused here, as it has no decision to give, and a refused call leaves the output
// untouched. The full-turn flag picks the table, so it must be the same as in the match that gave
// the score.
qzi_rc qz_spectral_decision(uint16_t score, int far_level, int *decision, uint32_t flags)
{
    if (!decision || far_level < 1 || far_level > QZ_SPECTRAL_MAX_FAR_LEVEL)
        return QZI_RC_INVALID_INPUT;
    *decision = score > threshold_of(far_level, flags) ? 1 : 2;
    return QZ_RC_OK;
}
