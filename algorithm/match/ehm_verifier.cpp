/*
 * Scores an enrolled template against a probe by matching their minutiae, then their ridge fields
 * from the placement that the minutiae gave, and gathering both results with the two qualities
 * into one vector of 32 features. Verification and feature extraction share that path: the first
 * has a score model turn the vector into a score and then a decision, the second hands the vector
 * out as it is. The quick match goes another way and compares coarse spectral data alone, without
 * minutiae or model. The only shared state is a constant table of quality divisors, built at
 * compile time.
 */
#include "algorithm/match/ehm_verifier.h"

#include <stdlib.h>

#include <algorithm>

#include "qz/math.h"

namespace
{

// Card units are 0.1 mm; pixels 500 dpi.
constexpr int32_t PIXELS_PER_CM = 197;
// 500 dpi is 500 / 2.54 = 196.85 pixels per centimetre, rounded to 197; a centimetre is 100 card
// units.
constexpr int32_t CARD_UNITS_PER_CM = 100;

// Below this quality the spectral score is not raised any further.
constexpr uint8_t LOWEST_NORMALISING_QUALITY = 60;
// Also the last index of the divisor table, so a quality must be checked against it before a
// lookup.
constexpr uint8_t HIGHEST_QUALITY = 100;
// The divisor of quality 86, whose scores the model takes as they are.
constexpr uint32_t NEUTRAL_QUALITY_DIVISOR = 232;

// The minutiae match's pairs above which its alignment is trusted: the spectral matcher then scores only
// that placement instead of searching.
constexpr uint16_t TRUSTED_PAIRS = 7;

// The integer square root keeps this usable at compile time. For q = 86 the square is 53750, root
// stops at 231 (53361) and the remainder 389 exceeds 231, so the answer is 232.
constexpr uint16_t quality_divisor(uint32_t q)
{
    // round(sqrt(625 q)): the root r rounds up when 625 q - r^2 > r.
    const uint32_t square = 625 * q;
    uint32_t root = 0;
    // Stops at the largest root whose square does not exceed the value, so the subtraction below
    // cannot go under zero.
    while ((root + 1) * (root + 1) <= square)
        root++;
    return uint16_t(square - root * root > root ? root + 1 : root);
}

struct quality_divisors {
    // Indexed by the quality itself, hence one entry more than the highest quality.
    uint16_t of[HIGHEST_QUALITY + 1];
};

constexpr quality_divisors make_quality_divisors()
{
    // Entry 0 keeps its zero because the loop starts at 1; nothing may divide by it.
    quality_divisors table = {};
    for (uint32_t q = 1; q <= HIGHEST_QUALITY; q++)
        table.of[q] = quality_divisor(q);
    return table;
}

constexpr quality_divisors QUALITY_DIVISORS = make_quality_divisors();
// Pins the rounding at both ends, at the lowest normalising quality and at the neutral one; a
// change to the formula that shifts any of these four fails to compile.
static_assert(QUALITY_DIVISORS.of[1] == 25 && QUALITY_DIVISORS.of[60] == 194 &&
              QUALITY_DIVISORS.of[86] == NEUTRAL_QUALITY_DIVISOR && QUALITY_DIVISORS.of[100] == 250);

// Both types carry the minutiae and spectral parts that split() takes out. A null template counts
// as a wrong type, so callers need no check of their own.
bool is_ehm(const qz_template *templ)
{
    if (!templ)
        return false;
    const uint32_t type = qz_template_get_type(templ);
    return type == QZ_TEMPLATE_TYPE_EHM || type == QZ_TEMPLATE_TYPE_FUSION;
}

// The items borrow their bytes, so the template's data must outlive them. The dimensions serve
// only to read the quality.
struct ehm_parts {
    tlv_item card;
    tlv_item spectral;
    tlv_item dimensions;
};

// An empty spectral part is refused, since there would be no ridge field to decode. Missing
// dimensions are not refused here; the quality then becomes 0.
bool split(const qz_template *templ, ehm_parts *parts)
{
    return qz_fusion_to_parts(qz_template_get_data(templ), qz_template_get_data_size(templ), &parts->card,
                              &parts->spectral, nullptr, &parts->dimensions) == QZ_RC_OK &&
           parts->spectral.value && parts->spectral.length != 0;
}

// A spectral template as the matcher reads it.
struct spectral_field {
    uint8_t *data = nullptr;
    uint16_t size = 0;
    int8_t y_origin = 0;
    int8_t x_origin = 0;

    // Frees the decoded data on every early return of the callers. A copy of the struct would free
    // the same buffer twice, so pass it by pointer.
    ~spectral_field() { free(data); }
};

// The field owns whatever buffer it receives, even when this answers false. A non-zero coarse_only
// is for the quick match; the full match passes 0.
bool decode(const tlv_item &part, int coarse_only, spectral_field *field)
{
    return qz_fusion_spectral_to_matcher(part.value, part.length, &field->data, &field->size, &field->y_origin,
                                         &field->x_origin, nullptr, nullptr, coarse_only) == QZ_RC_OK &&
           field->data;
}

int32_t card_units_to_pixels(int32_t value)
{
    // Multiplies before dividing to keep precision, and truncates towards zero: 10 units (1 mm)
    // give 1970 / 100 = 19 pixels, and -10 give -19.
    return value * PIXELS_PER_CM / CARD_UNITS_PER_CM;
}

// What a match of two ehm templates yields besides the score.
struct ehm_match {
    // Index i belongs to row i of the score model, so an entry cannot move without the model
    // changing too.
    uint16_t features[QZ_VERIFIER_FEATURE_COUNT];
    uint8_t rotation;
    int16_t dx;
    int16_t dy;
};

// Matches the minutiae, then the ridge fields seeded with the minutiae alignment, and gathers the features.
qz_rc match_templates(qz_session *session, qz_template *enrolled, qz_template *probe, int32_t sensor_size,
                      int any_rotation, ehm_match *match)
{
    if (!is_ehm(enrolled) || !is_ehm(probe))
        return QZ_RC_NOT_SUPPORTED;
    ehm_parts enrolled_parts, probe_parts;
    if (!split(enrolled, &enrolled_parts) || !split(probe, &probe_parts))
        return QZ_RC_INVALID_DATA;

    // Zeroed, so that a word the matcher leaves alone enters the vector as 0 and not as stray
    // memory. The capacity has to be in place before the call.
    uint16_t minutiae_features[QZ_MOC_FEATURE_WORDS] = {};
    minutiae_features[QZ_MOC_FEATURE_CAPACITY] = QZ_MOC_FEATURE_WORDS - 1;
    qz_moc_alignment minutiae_alignment = {};
    const uint32_t moc_flags = QZ_MOC_FLAG_FEATURES | (any_rotation ? QZ_MOC_FLAG_ANY_ROTATION : 0);
    qzi_rc inner = linked_cluster_match_iso_compact_card(
        enrolled_parts.card.value, enrolled_parts.card.length, probe_parts.card.value, probe_parts.card.length,
        minutiae_features, 0, nullptr, &minutiae_alignment, moc_flags);
    if (inner != QZ_RC_OK)
        return qz_rc_convert_from_qzi(inner);
    // The minutiae matcher answers in card units, while the ridge fields and the resulting
    // alignment are in pixels.
    const int32_t dx = card_units_to_pixels(minutiae_alignment.dx);
    const int32_t dy = card_units_to_pixels(minutiae_alignment.dy);

    spectral_field enrolled_field, probe_field;
    if (!decode(enrolled_parts.spectral, 0, &enrolled_field) || !decode(probe_parts.spectral, 0, &probe_field))
        return QZ_RC_INVALID_DATA;

    // Depends on the number of minutiae pairs, so the minutiae match has to come first.
    const uint32_t flags = ehm_spectral_flags(session, sensor_size, minutiae_features[QZ_MOC_FEATURE_PAIRS],
                                              any_rotation);
    // The work size is asked for with the same fields and flags as the match below; keep the two
    // calls in step.
    const uint32_t work_size = qz_spectral_match_required_mem(enrolled_field.data, enrolled_field.size,
                                                              probe_field.data, probe_field.size, flags);
    if (work_size == 0)
        return QZ_RC_INTERNAL;
    void *work = malloc(work_size);
    if (!work)
        return QZ_RC_OUT_OF_MEMORY;
    // Goes in as the seed and comes back as the placement that the spectral matcher settled on.
    qz_spectral_alignment spectral_alignment =
        ehm_initial_alignment(minutiae_alignment.rotation, dx, dy, enrolled_field.y_origin,
                              enrolled_field.x_origin, probe_field.y_origin, probe_field.x_origin);
    uint16_t spectral_features[QZ_SPECTRAL_FEATURE_WORDS] = {};
    spectral_features[QZ_SPECTRAL_FEATURE_CAPACITY] = QZ_SPECTRAL_FEATURE_CAPACITY_WORDS;
    inner = qz_spectral_match(work, work_size, enrolled_field.data, enrolled_field.size, probe_field.data,
                              probe_field.size, 0, spectral_features, nullptr, &spectral_alignment, flags);
    // Freed before the result is looked at, so success and failure both release it.
    free(work);
    if (inner != QZ_RC_OK)
        return QZ_RC_INTERNAL;

    // The copies below rely on the layout of the words, so a kind that is not expected here ends
    // the match instead of filling the vector wrongly.
    const uint16_t minutiae_kind = minutiae_features[QZ_MOC_FEATURE_FILLED];
    const uint16_t spectral_kind = spectral_features[QZ_SPECTRAL_FEATURE_KIND];
    if ((minutiae_kind != 1 && minutiae_kind != 11) ||
        (spectral_kind != QZ_SPECTRAL_FEATURE_KIND_SCORE && spectral_kind != QZ_SPECTRAL_FEATURE_KIND_FULL))
        return QZ_RC_INTERNAL;

    const uint8_t enrolled_quality = ehm_template_quality(enrolled_parts.dimensions);
    const uint8_t probe_quality = ehm_template_quality(probe_parts.dimensions);
    uint16_t *features = match->features;
    features[0] = minutiae_features[QZ_MOC_FEATURE_SCORE];
    std::copy(minutiae_features + QZ_MOC_FEATURE_LINKS, minutiae_features + QZ_MOC_FEATURE_WORDS, features + 1);
    features[11] = ehm_normalise_spectral_score(spectral_features[QZ_SPECTRAL_FEATURE_SCORE], probe_quality,
                                                enrolled_quality);
    std::copy(spectral_features + QZ_SPECTRAL_FEATURE_PAIRS, spectral_features + QZ_SPECTRAL_FEATURE_WORDS,
              features + 12);
    // The last slots tell how far the two matchers disagree, in shift and in rotation, and how
    // good both templates are. The probe's quality comes before the enrolled one's.
    features[28] = ehm_alignment_distance(dx, dy, spectral_alignment.x, spectral_alignment.y);
    features[29] = ehm_rotation_difference(minutiae_alignment.rotation, spectral_alignment.rotation);
    features[30] = probe_quality;
    features[31] = enrolled_quality;

    // A placement that the minutiae found is the one scored; otherwise the spectral search's is better.
    const bool seeded = flags & QZ_SPECTRAL_FLAG_SEED_ONLY;
    match->rotation = seeded ? minutiae_alignment.rotation : spectral_alignment.rotation;
    match->dx = int16_t(seeded ? dx : spectral_alignment.x);
    match->dy = int16_t(seeded ? dy : spectral_alignment.y);
    return QZ_RC_OK;
}

} // namespace

// Serves verifiers that differ in their score model, which also settles which sensor sizes are
// supported. A single template teaches nothing, so the updated template is always null.
qz_rc ehm_verify_single_template(const qz_verifier *verifier, bool (*score_model)(int32_t, ehm_model *),
                                 qz_session *session, qz_template *enrolled, qz_template *probe,
                                 uint32_t far_level, uint16_t *score, uint32_t *decision,
                                 qz_alignment **alignment, qz_template **updated)
{
    // All outputs are cleared before anything can fail, so an early return leaves score 0, a
    // reject and no alignment.
    if (updated)
        *updated = nullptr;
    if (decision)
        *decision = 0;
    if (score)
        *score = 0;
    if (alignment)
        *alignment = nullptr;

    const int32_t sensor_size = qz_session_get_sensor_size(session);
    ehm_model model;
    if (!score_model(sensor_size, &model))
        return QZ_RC_SENSOR_NOT_SUPPORTED;
    ehm_match match;
    qz_rc rc = match_templates(session, enrolled, probe, sensor_size, qz_session_get_360_state(session), &match);
    if (rc != QZ_RC_OK)
        return rc;

    const uint16_t *features = match.features;
    // When neither matcher found anything the score is 0 outright; the model is not asked, since
    // it also weighs the remaining features, such as the qualities.
    const uint16_t result = features[0] == 0 && features[11] == 0
                                ? 0
                                : qz_ml_predict_linear_score(features, model.linear, model.quadratic,
                                                             QZ_VERIFIER_FEATURE_COUNT);
    if (decision) {
        // A count of 1 selects the threshold row for a single template.
        rc = qz_verifier_decision_from_score(verifier, session, result, 1, far_level, decision);
        if (rc != QZ_RC_OK)
            return rc;
    }
    if (alignment) {
        *alignment = qz_alignment_create(match.dx, match.dy, match.rotation);
        if (!*alignment) {
            // The decision may already be an accept, so it is taken back when the alignment cannot
            // be made.
            if (decision)
                *decision = 0;
            return QZ_RC_OUT_OF_MEMORY;
        }
    }
    // Written last, so that no failure above leaves a score behind.
    if (score)
        *score = result;
    return QZ_RC_OK;
}

uint8_t ehm_template_quality(const tlv_item &dimensions)
{
    // Stays 0 when there are no dimensions or no quality is read from them.
    uint8_t quality = 0;
    if (dimensions.value)
        qz_fusion_idim_to_parts(dimensions.value, dimensions.length, nullptr, nullptr, &quality);
    return quality;
}

// Answers 0 for qualities above 100 and also for quality 0, so a caller must not divide by the
// result unchecked.
uint16_t ehm_quality_divisor(uint8_t q)
{
    return q <= HIGHEST_QUALITY ? QUALITY_DIVISORS.of[q] : 0;
}

uint16_t ehm_normalise_spectral_score(uint16_t score, uint8_t probe_quality, uint8_t enrolled_quality)
{
    // The better of the two qualities counts, but at least 60. A score of 1000 becomes 232000 /
    // 194 = 1195 at quality 60 or below, stays 1000 at 86 and drops to 928 at 100.
    const uint8_t q = std::max({probe_quality, enrolled_quality, LOWEST_NORMALISING_QUALITY});
    // Beyond the table there is no divisor, so the score passes unchanged.
    if (q > HIGHEST_QUALITY)
        return score;
    return uint16_t(std::min<uint32_t>(score * NEUTRAL_QUALITY_DIVISOR / QUALITY_DIVISORS.of[q], UINT16_MAX));
}

// Moves the placement from the templates' common coordinates to those of the decoded fields: the
// enrolled origin is rotated and added, the probe's subtracted. With c = 16384 and s = 0, dx = 10
// and x origins 3 and 5 give 10 + 3 - 5 = 8.
qz_spectral_alignment ehm_initial_alignment(uint8_t rotation, int32_t dx, int32_t dy, int8_t enrolled_y_origin,
                                            int8_t enrolled_x_origin, int8_t probe_y_origin,
                                            int8_t probe_x_origin)
{
    const int32_t c = cos_(rotation);
    const int32_t s = sin_(rotation);
    // The shift by 14 takes out the fixed-point scale of the sine and cosine, and must follow the
    // sum of both products to round once.
    const int32_t x = dx + ((enrolled_x_origin * c - enrolled_y_origin * s) >> 14) - probe_x_origin;
    const int32_t y = dy + ((enrolled_x_origin * s + enrolled_y_origin * c) >> 14) - probe_y_origin;
    return {rotation, int16_t(x), int16_t(y)};
}

uint16_t ehm_alignment_distance(int32_t dx, int32_t dy, int32_t sx, int32_t sy)
{
    // Saturated: alignments far apart must not look close by wrapping.
    const int64_t x = dx - sx;
    const int64_t y = dy - sy;
    // The cap applies to the square, so distances of 256 pixels and more all give the same value.
    return uint16_t(sqrt_16(uint32_t(std::min<int64_t>(x * x + y * y, UINT16_MAX))));
}

uint16_t ehm_rotation_difference(uint8_t r, uint8_t s)
{
    // Not a distance on the circle (127 and 128 are 253 apart, 0 and 254 none), but the model was fitted on
    // exactly this mapping, so it must stay.
    const auto moved = [](int a) { return a <= 127 ? a + 127 : a - 127; };
    // Lies in 0..253, as moved() yields 1..254. Rotations 10 and 250 become 137 and 123, which
    // gives 14.
    return uint16_t(abs(moved(r) - moved(s)));
}

uint32_t ehm_spectral_flags(qz_session *session, int32_t sensor_size, uint16_t minutiae_pairs, int any_rotation)
{
    // Eight pairs or more; seven are not enough.
    const bool trusted = minutiae_pairs > TRUSTED_PAIRS;
    uint32_t flags = QZ_SPECTRAL_FLAG_FEATURES | QZ_SPECTRAL_FLAG_RAW_SCORE;
    if (sensor_size >= 4 && sensor_size <= 8) {
        // These sizes search whenever the minutiae are not trusted, whatever the full-search
        // properties say.
        flags |= trusted ? QZ_SPECTRAL_FLAG_SEED_ONLY : 0;
    } else {
        const bool full_search =
            qz_session_get_int(session, QZ_PROPERTY_EHM_FSEARCH, QZ_DEFAULT_EHM_FSEARCH) != 0 ||
            qz_session_get_int(session, QZ_PROPERTY_SPECTRAL_FULLSEARCH, QZ_DEFAULT_SPECTRAL_FULLSEARCH) != 0;
        // Other sizes search only if a property asks for it and the minutiae are not trusted. The
        // condition groups as (not full search, or trusted).
        flags |= !full_search || trusted ? QZ_SPECTRAL_FLAG_SEED_ONLY : 0;
    }
    if (sensor_size != 1 && sensor_size != 2)
        flags |= QZ_SPECTRAL_FLAG_NO_SUBSAMPLING;
    if (qz_session_get_int(session, QZ_PROPERTY_SPECTRAL_INCREASE_HR_SEARCH_RANGE,
                           QZ_DEFAULT_SPECTRAL_INCREASE_HR_SEARCH_RANGE) != 0)
        flags |= QZ_SPECTRAL_FLAG_WIDE_FINE;
    if (any_rotation) {
        // Tests the seed-only flag, so it must stay below the branches that set it.
        if ((sensor_size == 7 || sensor_size == 8) && !(flags & QZ_SPECTRAL_FLAG_SEED_ONLY))
            flags |= QZ_SPECTRAL_FLAG_ROW_SPANS;
        flags |= QZ_SPECTRAL_FLAG_FULL_TURN;
    }
    return flags;
}

uint32_t ehm_verifier_always_one(void)
{
    return 1;
}

// Needs a place for the features and a session with a sensor size, but no score model, so it also
// works for sizes that verification refuses.
qz_rc ehm_get_match_features(qz_session *session, qz_template *a, qz_template *b, uint16_t **features,
                             uint8_t *count, qz_alignment **alignment)
{
    if (features)
        *features = nullptr;
    if (count)
        *count = 0;
    if (alignment)
        *alignment = nullptr;
    const int32_t sensor_size = qz_session_get_sensor_size(session);
    if (sensor_size == 0 || !features)
        return QZ_RC_INVALID_ARGUMENT;
    ehm_match match;
    const qz_rc rc = match_templates(session, a, b, sensor_size, qz_session_get_360_state(session), &match);
    if (rc != QZ_RC_OK)
        return rc;
    auto *vector = static_cast<uint16_t *>(malloc(sizeof match.features));
    qz_alignment *made = alignment ? qz_alignment_create(match.dx, match.dy, match.rotation) : nullptr;
    // Both allocations are checked together and released together, so the caller gets either
    // everything asked for or nothing.
    if (!vector || (alignment && !made)) {
        free(vector);
        qz_alignment_delete(made);
        return QZ_RC_OUT_OF_MEMORY;
    }
    std::copy(match.features, match.features + QZ_VERIFIER_FEATURE_COUNT, vector);
    *features = vector;
    if (count)
        *count = QZ_VERIFIER_FEATURE_COUNT;
    if (alignment)
        *alignment = made;
    return QZ_RC_OK;
}

// Of the session only the presence of a sensor size matters here; its properties and rotation
// state are not consulted.
qz_rc ehm_verifier_quick_match(qz_session *session, qz_template *a, qz_template *b, uint16_t *score)
{
    if (score)
        *score = 0;
    if (!is_ehm(a) || !is_ehm(b))
        return QZ_RC_NOT_SUPPORTED;
    if (qz_session_get_sensor_size(session) == 0)
        return QZ_RC_INVALID_ARGUMENT;
    ehm_parts a_parts, b_parts;
    spectral_field a_field, b_field;
    if (!split(a, &a_parts) || !split(b, &b_parts) || !decode(a_parts.spectral, 1, &a_field) ||
        !decode(b_parts.spectral, 1, &b_field))
        return QZ_RC_INVALID_DATA;
    return qz_rc_convert_from_qzi(qz_spectral_quick_match(a_field.data, a_field.size, b_field.data, b_field.size,
                                                          score));
}
