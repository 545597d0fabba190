// The coherence check: how well the verified instances of one island agree about where the probe lies.
#include "qz/coherence.h"

#include <stdlib.h>

#include <algorithm>

#include "imaging/geometry.h"
#include "qz/fusion.h"
#include "qz/spectral.h"

namespace
{

// Judges whether a match fits in with the other matches of its island, by comparing outlines of
// the probe as seen through different instances. A caller creates a set with a fixed number of
// positions, fills them with qz_mtcoher_fill_data and then asks for a decision about the best one.
// Verification intersects the outlines, condenses the overlaps and scores into a row of features,
// weighs them with the linear model for the sensor size and holds the result against that sensor's
// threshold table. Features and model rows are paired by position, so their order must stay the
// same.
constexpr uint32_t kSpectralTemplateType = 66;
constexpr uint16_t kDefaultProbeSide = 192;
constexpr uint16_t kSupportingOverlap = 20; // percent of the probe; more is needed
// Stands for a triple overlap that was not measured. It is also the starting value of the search
// for the smallest triple, so an unmeasured one cannot win.
constexpr uint16_t kNoTriple = 333;
constexpr int32_t kSensorSizeRectangular = 8;
constexpr int32_t kSensorSizeSquare = 6;

// The probe's placement in the island's frame through one instance: the stored placement combined with
// the match, kept as numbers so that filling a record needs no memory.
struct Placement {
    int16_t dx, dy;
    int32_t rotation;
};

// One position of the set. It holds its own reference to the instance alignment, and a zeroed
// record counts as empty.
struct Record {
    Placement probe;
    qz_alignment *instance; // the instance's stored placement in the island's frame
    uint16_t score;
    uint8_t island;
    uint8_t filled;
};

// The rows that every coherence table shares: too few templates to weigh, level 0 aside.
#define UNSUPPORTED_ROW                                                                                      \
    {                                                                                                        \
        0, 65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535, \
            65535, 65535, 65535, 65535                                                                       \
    }

// Rows of {low, high, centre, scale, w1, w2}.
const qz_ml_model_row kModelRectangular[QZ_MTCOHER_FEATURE_COUNT] = {
    {0, 2716, 27485824, 22785901, -3847, -8479}, {0, 1, 59423, 57176, -795, 2646},
    {0, 35, 538757, 1302162, 431, -576},         {0, 94, 2058249, 2535846, -237, -2799},
    {0, 100, 2548229, 4508137, 10591, 7316},     {0, 1562, 17377782, 23186795, 2334, 11659},
    {0, 1471, 8218036, 20172029, -12131, -3324}, {0, 2128, 25510222, 20071670, -4085, -1903},
    {0, 2128, 23751488, 26542887, 2257, 322},    {0, 100, 1376394, 3824005, -2275, 757},
    {0, 100, 2078556, 7508796, -195, 288},       {0, 333, 10096054, 30505268, 1899, -32765},
    {0, 2128, 18495074, 26479317, 1127, -890},   {0, 100, 2692953, 3937632, 2120, 1472},
    {0, 100, 2847377, 6284671, -173, -2511},     {0, 333, 2073427, 12096978, -3860, 2129},
    {0, 1960, 19091932, 28839854, 872, -2631},   {0, 100, 2138188, 3234634, -3453, 3399},
    {0, 100, 4559140, 6169775, -845, -6184},     {0, 333, 1377383, 2628599, 2756, -399},
    {0, 1761, 16359309, 23695266, -703, -1029},  {0, 97, 1828893, 2361144, 2934, -1824},
    {0, 100, 1897045, 5528323, 414, -4692},      {0, 0, 0, 0, 0, 0},
};

// Only the clamps of the square sensor's features are known; its centres, scales and weights are taken
// from the rectangular sensor's model, as the verifiers do for the sizes they have no model of their own.
const qz_ml_model_row kModelSquare[QZ_MTCOHER_FEATURE_COUNT] = {
    {0, 4997, 27485824, 22785901, -3847, -8479}, {0, 1, 59423, 57176, -795, 2646},
    {0, 35, 538757, 1302162, 431, -576},         {0, 100, 2058249, 2535846, -237, -2799},
    {0, 101, 2548229, 4508137, 10591, 7316},     {0, 1434, 17377782, 23186795, 2334, 11659},
    {0, 1393, 8218036, 20172029, -12131, -3324}, {0, 4309, 25510222, 20071670, -4085, -1903},
    {0, 4309, 23751488, 26542887, 2257, 322},    {0, 100, 1376394, 3824005, -2275, 757},
    {0, 101, 2078556, 7508796, -195, 288},       {0, 333, 10096054, 30505268, 1899, -32765},
    {0, 4309, 18495074, 26479317, 1127, -890},   {0, 101, 2692953, 3937632, 2120, 1472},
    {0, 101, 2847377, 6284671, -173, -2511},     {0, 333, 2073427, 12096978, -3860, 2129},
    {0, 4309, 19091932, 28839854, 872, -2631},   {0, 100, 2138188, 3234634, -3453, 3399},
    {0, 101, 4559140, 6169775, -845, -6184},     {0, 333, 1377383, 2628599, 2756, -399},
    {0, 2983, 16359309, 23695266, -703, -1029},  {0, 100, 1828893, 2361144, 2934, -1824},
    {0, 101, 1897045, 5528323, 414, -4692},      {0, 0, 0, 0, 0, 0},
};

// Answers which threshold table belongs to the sensor. The table pointer may be null when just the
// support is in question; it is set to null first, so a refusal leaves no stale table behind.
qz_rc coherence_far_table(qz_session *, int32_t sensor_type, int32_t sensor_size, const qz_far_table **table)
{
    if (table)
        *table = nullptr;
    if (sensor_type != 1)
        return QZ_RC_NOT_SUPPORTED;
    const qz_far_table *chosen = sensor_size == kSensorSizeSquare ? &multitemplate_coherence_thresholds_square_xs
                                 : sensor_size == kSensorSizeRectangular
                                     ? &multitemplate_coherence_thresholds_rectangular_s
                                     : nullptr;
    if (table)
        *table = chosen;
    return chosen ? QZ_RC_OK : QZ_RC_NOT_SUPPORTED;
}

void clear_record(Record &record)
{
    // The reference is given back before the reset. Afterwards the pointer is null and filled is
    // 0, so clearing again cannot release the same alignment twice.
    qz_alignment_delete(record.instance);
    record = {};
}

// As qz_alignment_combine (stored, match).
Placement combined(const qz_alignment *stored, const qz_alignment *match)
{
    Placement out;
    // The stored offset is sent as a point through the match, while the rotations simply add up.
    // The sum is not brought back into one turn here.
    qz_alignment_transform_point(match, qz_alignment_get_dx(stored), qz_alignment_get_dy(stored), &out.dx, &out.dy);
    out.rotation = int32_t{qz_alignment_get_rotation(stored)} + qz_alignment_get_rotation(match);
    return out;
}

// The probe's sides in pixels. Without usable dimensions, or too small to give a percent unit, it is taken
// as the default square.
void probe_size(qz_template *probe, uint16_t *width, uint16_t *height)
{
    // Both sides start at 0, so a template that yields no dimensions ends up with the default
    // square.
    uint16_t w = 0, h = 0;
    const uint8_t *data = qz_template_get_data(probe);
    const uint32_t size = qz_template_get_data_size(probe);
    if (qz_template_get_type(probe) == kSpectralTemplateType) {
        qz_spectral_to_idim(data, size, &w, &h);
    } else {
        // Failure at any of these steps resets both sides, so a half-read pair cannot slip
        // through. The height is passed first here, the width first in the spectral call above.
        tlv_item dimensions = {};
        if (qz_fusion_to_parts(data, size, nullptr, nullptr, nullptr, &dimensions) != QZ_RC_OK ||
            !dimensions.value ||
            qz_fusion_idim_to_parts(dimensions.value, dimensions.length, &h, &w, nullptr) != QZ_RC_OK)
            w = h = 0;
    }
    // Corners are 16-bit signed points.
    if (uint32_t{w} * h < 100 || w > INT16_MAX || h > INT16_MAX)
        w = h = kDefaultProbeSide;
    *width = w;
    *height = h;
}

// Polygons of one feature computation, freed together.
struct Shapes {
    // Exactly what qz_mtcoher_get_feature_scores needs at once: three polygons for the best
    // record, plus up to five for the record being compared (two outlines and three
    // intersections). Another polygon there needs a larger limit, or keep reports failure.
    static constexpr int kMost = 8;
    bal_polygon *polygons[kMost] = {};
    int count = 0;
    bool failed = false;

    ~Shapes()
    {
        // Runs on the early returns as well, so callers need not free polygons one by one.
        for (int i = 0; i < count; i++)
            bal_polygon_delete(polygons[i]);
    }
    // Keeps the polygon; null (and failed) when it is missing.
    bal_polygon *keep(bal_polygon *polygon)
    {
        // The polygon is taken over in either case: one that finds no room is deleted here, so the
        // caller must not delete it.
        if (!polygon || count == kMost) {
            bal_polygon_delete(polygon);
            failed = true;
            return nullptr;
        }
        return polygons[count++] = polygon;
    }
    void drop_last(int n)
    {
        // Removes the newest polygons first, so those kept earlier stay valid. Pointers to the
        // dropped ones must not be used afterwards.
        while (n-- > 0 && count > 0)
            bal_polygon_delete(polygons[--count]);
    }
};

// The probe's outline, width x height from the origin, seen through the placement.
bal_polygon *rectangle(Shapes &shapes, const qz_alignment *placement, uint16_t width, uint16_t height)
{
    // The casts keep the value because probe_size gives no side above INT16_MAX.
    const int16_t w = int16_t(width), h = int16_t(height);
    // The corners are not listed in the order of the outline; the convex hull built below puts
    // that right.
    const bal_point corners[4] = {{0, 0}, {0, h}, {w, 0}, {w, h}};
    bal_point mapped[4];
    for (int i = 0; i < 4; i++)
        qz_alignment_transform_point_inverse(placement, corners[i].x, corners[i].y, &mapped[i].x, &mapped[i].y);
    bal_polygon *hull = shapes.keep(bal_polygon_create());
    if (!hull)
        return nullptr;
    bal_convex_hull_from_points(hull, mapped, 4);
    // Four distinct corners never give an empty hull: it is the sign of a failed allocation.
    if (hull->count == 0)
        shapes.failed = true;
    return hull;
}

bal_polygon *rectangle(Shapes &shapes, const Placement &placement, uint16_t width, uint16_t height)
{
    // The alignment is needed just to map the corners, so it is deleted before returning, while
    // the hull stays with shapes. If it cannot be created there is nothing to keep, so failed is
    // set by hand.
    qz_alignment *alignment = qz_alignment_create(placement.dx, placement.dy, placement.rotation);
    if (!alignment) {
        shapes.failed = true;
        return nullptr;
    }
    bal_polygon *hull = rectangle(shapes, alignment, width, height);
    qz_alignment_delete(alignment);
    return hull;
}

// A null operand comes from an earlier step that has already set failed, so null is passed on
// without setting it again.
bal_polygon *intersection(Shapes &shapes, const bal_polygon *a, const bal_polygon *b)
{
    return a && b ? shapes.keep(bal_convex_hull_intersection(a, b)) : nullptr;
}

// The area in whole units of one percent, rounded down. A missing polygon gives 0, which does not
// reach the features because failed is checked first.
uint16_t percent(const bal_polygon *polygon, uint32_t unit)
{
    if (!polygon)
        return 0;
    const uint64_t share = uint64_t(bal_polygon_area(polygon)) / unit;
    return uint16_t(std::min<uint64_t>(share, UINT16_MAX));
}

// Rounds down, so 50 and 51 give 50. Without supporting records the result is 0 instead of a
// division by zero.
uint16_t mean(uint32_t sum, uint32_t count)
{
    return count ? uint16_t(std::min<uint32_t>(sum / count, UINT16_MAX)) : 0;
}

// Features 8 to 23: four same-island records that each won one measure.
struct Candidate {
    // The four values belong to one record and are copied together. If no record wins a measure,
    // the candidate stays zeroed, so its triple is then 0 and not kNoTriple.
    uint16_t score, overlap, agreement, triple;
};

} // namespace

// The count is the number of positions given at creation, empty ones included. The set owns the
// array.
struct qz_mtcoher {
    uint32_t count;
    Record *records;
};

const qz_far_table multitemplate_coherence_thresholds_rectangular_s = {{
    UNSUPPORTED_ROW,
    UNSUPPORTED_ROW,
    UNSUPPORTED_ROW,
    UNSUPPORTED_ROW,
    {0, 4540, 4607, 4741, 4798, 4948, 5021, 5199, 5259, 5487, 5585, 5827, 5939, 6214, 6340, 6647, 6787, 7126, 7280},
    {0, 4540, 4607, 4753, 4816, 4972, 5047, 5231, 5321, 5543, 5645, 5899, 6015, 6301, 6431, 6750, 6895, 7246, 7404},
    {0, 4540, 4618, 4778, 4848, 5020, 5103, 5296, 5393, 5630, 5739, 6008, 6131, 6433, 6570, 6906, 7057, 7425, 7591},
}};

const qz_far_table multitemplate_coherence_thresholds_square_xs = {{
    UNSUPPORTED_ROW,
    UNSUPPORTED_ROW,
    UNSUPPORTED_ROW,
    UNSUPPORTED_ROW,
    {0, 4359, 4457, 4694, 4816, 5157, 5299, 5443, 5564, 5978, 6130, 6501, 6669, 7077, 7261, 7707, 7907, 8389, 8605},
    {0, 4359, 4457, 4694, 4816, 5157, 5299, 5522, 5698, 6210, 6439, 7021, 7294, 7980, 8298, 9086, 9448, 10341,
     10747},
    {0, 4359, 4457, 4694, 4816, 5157, 5299, 5666, 5871, 6451, 6719, 7403, 7723, 8528, 8900, 9826, 10251, 11299,
     11776},
}};

// Supplies the threshold lookup so that qz_verifier_decision_from_score can be used for the
// coherence score; the other entries stay null.
const qz_verifier mtcoher_stub_verifier = {nullptr, nullptr, nullptr, coherence_far_table, nullptr, nullptr};

// A null answer means that the sensor size has no model. qz_mtcoher_supported builds on this, so a
// new size needs a model here and a table in coherence_far_table.
const qz_ml_model_row *qz_mt_coherence_get_feature_models(qz_session *session)
{
    switch (qz_session_get_sensor_size(session)) {
    case kSensorSizeRectangular:
        return kModelRectangular;
    case kSensorSizeSquare:
        return kModelSquare;
    default:
        return nullptr;
    }
}

int qz_mtcoher_supported(qz_session *session, uint8_t island)
{
    return island != QZ_MTCOHER_NO_ISLAND && qz_mt_coherence_get_feature_models(session) != nullptr;
}

qz_mtcoher *qz_mtcoher_create(uint32_t count)
{
    qz_mtcoher *set = static_cast<qz_mtcoher *>(calloc(1, sizeof(qz_mtcoher)));
    // At least one record is requested because calloc may answer null for zero elements, which
    // would look like a lack of memory. Zeroed records start out empty.
    Record *records = static_cast<Record *>(calloc(count ? count : 1, sizeof(Record)));
    if (!set || !records) {
        // Either allocation may have succeeded alone; free accepts null, so both are released
        // without asking which.
        free(set);
        free(records);
        return nullptr;
    }
    set->count = count;
    set->records = records;
    return set;
}

// Puts one match into its position, replacing what was there. A position outside the set is
// ignored, and a missing alignment leaves the position empty, so the caller can go through its
// instances without special cases.
void qz_mtcoher_fill_data(qz_mtcoher *set, uint32_t position, qz_alignment *stored, qz_alignment *match,
                          uint16_t score, uint8_t island)
{
    if (!set || position >= set->count)
        return;
    Record &record = set->records[position];
    clear_record(record);
    if (!stored || !match)
        return;
    // The match is folded into plain numbers here, so no reference to it is kept; the stored
    // alignment is retained until the record is cleared.
    record.probe = combined(stored, match);
    record.instance = qz_alignment_retain(stored);
    // Scores are kept in tenths, rounded down: 457 becomes 45. The features and the clamps of the
    // models work on this scale.
    record.score = score / 10;
    record.island = island;
    record.filled = 1;
}

void qz_mtcoher_delete(qz_mtcoher *set)
{
    if (!set)
        return;
    // The records hold references to alignments, so they are cleared before their array goes.
    for (uint32_t i = 0; i < set->count; i++)
        clear_record(set->records[i]);
    free(set->records);
    free(set);
}

// Measures how the other records support the best one and answers a new array of
// QZ_MTCOHER_FEATURE_COUNT values, which the caller releases with free. The best position must be
// filled. On failure the features pointer, if given, is null.
qz_rc qz_mtcoher_get_feature_scores(qz_session *, const qz_mtcoher *set, qz_template *probe, uint16_t **features,
                                    uint32_t best)
{
    if (features)
        *features = nullptr;
    if (!set || !probe || !features || best >= set->count || !set->records[best].filled)
        return QZ_RC_INVALID_ARGUMENT;
    uint16_t width = 0, height = 0;
    probe_size(probe, &width, &height);
    // One percent of the probe's area; probe_size guarantees at least 100 pixels, so this is not
    // 0. Rounding down can lift a share above 100: a 12 x 12 probe has unit 1, and a full overlap
    // of 144 pixels counts as 144.
    const uint32_t unit = uint32_t{width} * height / 100;

    const Record &k = set->records[best];
    Shapes shapes;
    const bal_polygon *inst_k = rectangle(shapes, k.instance, width, height);
    const bal_polygon *probe_k = rectangle(shapes, k.probe, width, height);
    // The part of the island's frame that the best record's instance and the probe share. With
    // fewer than three corners it is a point or a line without area, and the triples stay at
    // kNoTriple.
    const bal_polygon *common = intersection(shapes, inst_k, probe_k);
    const bool common_is_area = common && common->count > 2;

    // Sums in 32 bits: sixteen would wrap over a few thousand supporting instances.
    uint32_t count = 0, overlap_sum = 0, score_sum = 0, agreement_sum = 0, weighted_sum = 0;
    uint16_t highest_other = 0;
    Candidate by_score = {}, by_overlap = {}, by_agreement = {}, by_triple = {};
    uint16_t best_score = 0, best_overlap = 0, best_agreement = 0, best_triple = kNoTriple;
    for (uint32_t j = 0; j < set->count && !shapes.failed; j++) {
        const Record &r = set->records[j];
        if (j == best || !r.filled)
            continue;
        // Taken before the island test, so this maximum covers the filled records of other islands
        // too.
        highest_other = std::max(highest_other, r.score);
        if (r.island != k.island)
            continue;
        // Marks the polygons of the best record, which must outlast the loop; those added after
        // this point are dropped at the end of the round.
        const int kept = shapes.count;
        const bal_polygon *inst_j = rectangle(shapes, r.instance, width, height);
        const bal_polygon *overlap_area = intersection(shapes, inst_j, probe_k);
        const uint16_t overlap = percent(overlap_area, unit);
        uint16_t agreement = 0, triple = kNoTriple;
        // An overlap of exactly 20 does not count as support. Such a record keeps agreement 0 and
        // kNoTriple, yet it can still win by score or by overlap below.
        if (overlap > kSupportingOverlap) {
            const bal_polygon *probe_j = rectangle(shapes, r.probe, width, height);
            agreement = percent(intersection(shapes, probe_j, probe_k), unit);
            // The area that this instance, the best instance and the probe have in common.
            if (common_is_area)
                triple = percent(intersection(shapes, overlap_area, common), unit);
            count++;
            overlap_sum += overlap;
            score_sum += r.score;
            agreement_sum += agreement;
            // The score counts in proportion to the agreement: 45 with an agreement of 80 adds 36.
            weighted_sum += uint32_t{r.score} * agreement / 100;
        }
        // Must come before the comparisons, since after a failed allocation the zeros from percent
        // do not stand for real overlaps.
        if (shapes.failed)
            break;
        // Makes room for the next record. The measures are plain numbers by now, so nothing below
        // needs the polygons.
        shapes.drop_last(shapes.count - kept);
        const Candidate candidate = {r.score, overlap, agreement, triple};
        // The comparisons are strict, so the earlier record wins a tie and a score of 0 never
        // wins.
        if (r.score > best_score) {
            best_score = r.score;
            by_score = candidate;
        }
        if (overlap > best_overlap) {
            best_overlap = overlap;
            by_overlap = candidate;
        }
        if (agreement > best_agreement) {
            best_agreement = agreement;
            by_agreement = candidate;
        }
        // Here the smallest value wins, unlike the three measures above: the record that shares
        // least with the common area.
        if (triple < best_triple) {
            best_triple = triple;
            by_triple = candidate;
        }
    }
    if (shapes.failed)
        return QZ_RC_OUT_OF_MEMORY;

    uint16_t *out = static_cast<uint16_t *>(malloc(QZ_MTCOHER_FEATURE_COUNT * sizeof(uint16_t)));
    if (!out)
        return QZ_RC_OUT_OF_MEMORY;
    out[0] = k.score;
    // Tells no support apart from support whose averages happen to be 0.
    out[1] = count ? 1 : 0;
    out[2] = uint16_t(std::min<uint32_t>(count, UINT16_MAX));
    out[3] = mean(overlap_sum, count);
    out[4] = mean(agreement_sum, count);
    out[5] = mean(score_sum, count);
    out[6] = mean(weighted_sum, count);
    out[7] = highest_other;
    // The order of the groups fixes the feature numbers: by_agreement is group 2 and fills 16 to
    // 19. Reordering them would pair values with the wrong model rows.
    const Candidate *groups[4] = {&by_score, &by_overlap, &by_agreement, &by_triple};
    for (int g = 0; g < 4; g++) {
        out[8 + 4 * g] = groups[g]->score;
        out[9 + 4 * g] = groups[g]->overlap;
        out[10 + 4 * g] = groups[g]->agreement;
        out[11 + 4 * g] = groups[g]->triple;
    }
    *features = out;
    return QZ_RC_OK;
}

qz_rc qz_mtcoher_verify_template(qz_session *session, const qz_mtcoher *set, qz_template *probe, uint32_t best,
                                 uint32_t far_level, uint32_t *decision)
{
    // Cleared before anything can fail, so an error never leaves an old decision standing.
    if (decision)
        *decision = 0;
    uint16_t *features = nullptr;
    const qz_rc rc = qz_mtcoher_get_feature_scores(session, set, probe, &features, best);
    if (rc != QZ_RC_OK)
        return rc;
    // Expects a sensor size that has a model, the condition that qz_mtcoher_supported tests.
    const uint16_t score = qz_ml_predict_linear_score(features, nullptr, qz_mt_coherence_get_feature_models(session),
                                                      QZ_MTCOHER_FEATURE_COUNT);
    free(features);
    // Hands on the number of positions in the set, with the best and any empty ones included, not
    // the number of supporting records.
    return qz_verifier_decision_from_score(&mtcoher_stub_verifier, session, score, set->count, far_level, decision);
}
