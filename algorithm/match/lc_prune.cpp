// Reads the minutiae of a compact card and thins them out to what the matcher can hold.
#include <string.h>

#include "algorithm/core/bytes.h"
#include "algorithm/extract/dummy_origin.h"
#include "algorithm/match/moc_geometry.h"
#include "qz/compact_card.h"

namespace
{

// Above the scorer's MIN_RELIABLE_QUALITY of 0x60, so minutiae of a card without qualities count
// as reliable there.
constexpr uint8_t UNKNOWN_QUALITY = 0xF0;

// An oversized print is cut to a window of 15 x 18 mm at its top.
constexpr int WINDOW_HALF_WIDTH = 75;
constexpr int WINDOW_HEIGHT = 180;

// Byte-sized members keep the alignment at 1, so this can lie at any address in the caller's
// memory. The coordinates are used twice: horizontal_centre sorts x values in them, then top_edge
// overwrites those with y values.
struct prune_scratch {
    lc_minutia minutiae[QZ_CC_MAX_MINUTIAE];
    uint8_t coordinates[QZ_CC_MAX_MINUTIAE];
    uint8_t pair_values[QZ_CC_MAX_MINUTIAE];
};

static_assert(sizeof(prune_scratch) == LC_PRUNE_SCRATCH_SIZE && alignof(prune_scratch) == 1);

struct card_minutiae {
    const uint8_t *minutiae;
    const uint8_t *qualities; // null when the card has none of ours
    uint32_t count;
};

// A missing proprietary object, or one with another marker, is no error and leaves the qualities
// null. Once the marker matches, exactly one quality byte per minutia must follow it, or the whole
// card is refused.
bool find_card_minutiae(const uint8_t *card, uint32_t size, card_minutiae *found)
{
    tlv_item item;
    if (qz_cc_read_minutiae_data_sized(card, size, &item) != QZ_RC_OK ||
        item.length % QZ_CC_MINUTIA_SIZE != 0 || item.length / QZ_CC_MINUTIA_SIZE > UINT8_MAX)
        return false;
    *found = {item.value, nullptr, item.length / QZ_CC_MINUTIA_SIZE};

    if (qz_cc_read_extended_data_sized(card, size, 0, QZ_CC_TAG_PROPRIETARY, &item) != QZ_RC_OK ||
        item.length < QZ_CC_PROPRIETARY_MARKER_SIZE || load_be32(item.value) != QZ_CC_PROPRIETARY_MARKER)
        return true;
    found->qualities = item.value + QZ_CC_PROPRIETARY_MARKER_SIZE;
    return item.length == QZ_CC_PROPRIETARY_MARKER_SIZE + found->count;
}

int unpack(const card_minutiae &card, lc_minutia *minutiae)
{
    const int count = int(std::min<uint32_t>(card.count, QZ_CC_MAX_MINUTIAE));
    for (int i = 0; i < count; i++) {
        // The angle is the low six bits of the third byte, scaled to 256 steps a turn: 0x4A << 2
        // is 0x128, which the cast cuts to 0x28, or 40.
        const uint8_t *packed = card.minutiae + i * QZ_CC_MINUTIA_SIZE;
        // The shift also drops the type bits.
        minutiae[i] = {packed[0], packed[1], uint8_t(packed[2] << 2),
                       card.qualities ? card.qualities[i] : UNKNOWN_QUALITY};
    }
    return count;
}

// Each minutia removes the next one at its position.
int remove_duplicates(lc_minutia *minutiae, int count)
{
    lc_minutia *end = minutiae + count;
    // Angle and quality are not compared. One twin goes per kept minutia, so of three at one
    // position the first removes the second and the third stays.
    for (lc_minutia *kept = minutiae; kept < end; kept++) {
        lc_minutia *twin = std::find_if(
            kept + 1, end, [&](const lc_minutia &other) { return other.x == kept->x && other.y == kept->y; });
        if (twin != end)
            end = std::copy(twin + 1, end, twin);
    }
    return int(end - minutiae);
}

// The middle of the x range without its outliers.
int horizontal_centre(prune_scratch *scratch, int count)
{
    uint8_t *xs = scratch->coordinates;
    for (int i = 0; i < count; i++)
        xs[i] = scratch->minutiae[i].x;
    std::sort(xs, xs + count);
    // A sixteenth is skipped at each end: of 40 sorted values, xs[2] and xs[37] are averaged. The
    // count must be at least 1, which holds because lc_prune gets here only with more than
    // max_minutiae.
    const int outliers = count / 16;
    return (xs[outliers] + xs[count - 1 - outliers]) / 2;
}

// The smallest of the y values within low..high without its outliers; `high` when there is none.
int top_edge(prune_scratch *scratch, int count, int low, int high)
{
    uint8_t *ys = scratch->coordinates;
    int collected = 0;
    for (int i = 0; i < count; i++) {
        const uint8_t y = scratch->minutiae[i].y;
        if (y >= low && y <= high)
            ys[collected++] = y;
    }
    if (collected == 0)
        return high;
    std::sort(ys, ys + collected);
    // The number to skip comes from all minutiae, not just the collected ones, hence the cap: with
    // a count of 64 and one value collected, min(2, 0) picks index 0.
    return ys[std::min(count / 32, collected - 1)];
}

int keep_window(prune_scratch *scratch, int count)
{
    const int centre = horizontal_centre(scratch, count);
    const int low = centre - WINDOW_HALF_WIDTH;
    const int high = centre + WINDOW_HALF_WIDTH;
    const int bottom = top_edge(scratch, count, low, high) + WINDOW_HEIGHT;
    const lc_minutia *end =
        std::remove_if(scratch->minutiae, scratch->minutiae + count,
                       [&](const lc_minutia &m) { return m.x < low || m.x > high || m.y > bottom; });
    return int(end - scratch->minutiae);
}

// Largest pair value first, so the unpaired minutiae lead; equal ones keep their order.
void move_artefacts_last(prune_scratch *scratch, int count)
{
    lc_minutia *minutiae = scratch->minutiae;
    uint8_t *values = scratch->pair_values;
    lc_find_minutiae_pairs(minutiae, uint8_t(count), values);
    // An insertion sort that moves both arrays in step. Since lc_prune cuts the tail, the closest
    // facing pairs are dropped first, near-duplicates after the facing pairs, and unpaired
    // minutiae last.
    for (int i = 1; i < count; i++) {
        for (int j = i; j > 0 && values[j - 1] < values[j]; j--) {
            std::swap(values[j - 1], values[j]);
            std::swap(minutiae[j - 1], minutiae[j]);
        }
    }
}

// True when a step of `distance` from a, along the direction that the two share, ends near b.
bool faces(const lc_minutia &a, const lc_minutia &b, int distance)
{
    constexpr int MAX_MISS = 5;
    // Turning b by half a turn makes two facing angles nearly equal before they are averaged. If a
    // points right and b, to its right, points left, the step from a goes right and ends near b.
    // If both point away from each other, the step goes left and misses.
    const uint8_t direction = angle_average(a.angle, b.angle ^ MOC_HALF_TURN);
    return moc_squared_distance(b, a.x + moc_times_cos(distance, direction),
                                a.y - moc_times_sin(distance, direction)) < moc_square(MAX_MISS);
}

uint8_t pair_value(const lc_minutia &a, const lc_minutia &b)
{
    constexpr int MAX_GAP = 20;
    constexpr int MAX_DUPLICATE_DISTANCE = 8;
    constexpr int ANGLE_TOLERANCE = 13;

    const int squared = moc_squared_distance(a, b.x, b.y);
    if (squared >= moc_square(MAX_GAP))
        return LC_NO_PAIR;
    const int distance = moc_distance(a, b);
    const int turn = angle_difference(a.angle, b.angle);
    // Facing means turned 115 to 128 apart. The distance itself is the value, at most 20.
    if (turn >= MOC_HALF_TURN - ANGLE_TOLERANCE && faces(a, b, distance))
        return uint8_t(distance);
    // The added 20 ranks near-duplicates above facing pairs: at distance 5 they get 25, a facing
    // pair 5.
    if (turn <= ANGLE_TOLERANCE && squared < moc_square(MAX_DUPLICATE_DISTANCE))
        return uint8_t(MAX_GAP + distance);
    return LC_NO_PAIR;
}

} // namespace

// Both partners get the value and each keeps its smallest: a minutia with a facing partner at 6
// and a near-duplicate at 3, worth 23, ends with 6.
void lc_find_minutiae_pairs(const lc_minutia *minutiae, uint8_t count, uint8_t *values)
{
    std::fill_n(values, count, LC_NO_PAIR);
    for (int i = 0; i < count; i++) {
        for (int j = i + 1; j < count; j++) {
            const uint8_t value = pair_value(minutiae[i], minutiae[j]);
            values[i] = std::min(values[i], value);
            values[j] = std::min(values[j], value);
        }
    }
}

qzi_rc lc_prune(const uint8_t *card, uint32_t card_size, uint8_t max_minutiae, void *scratch,
                lc_minutia *minutiae, uint8_t *count, uint8_t *has_proprietary)
{
    card_minutiae found;
    if (!find_card_minutiae(card, card_size, &found))
        return QZI_RC_INVALID_RECORD;

    auto *work = static_cast<prune_scratch *>(scratch);
    int kept = unpack(found, work->minutiae);
    // Each stage runs only while there are too many minutiae, so a card that fits keeps them all
    // in their order, duplicates included.
    if (kept > max_minutiae)
        kept = remove_duplicates(work->minutiae, kept);
    if (kept > max_minutiae) {
        kept = keep_window(work, kept);
        move_artefacts_last(work, kept);
    }
    *count = uint8_t(std::min<int>(kept, max_minutiae));
    *has_proprietary = found.qualities != nullptr;
    std::copy_n(work->minutiae, *count, minutiae);
    return QZ_RC_OK;
}

int lc_origin_is_dummy(const uint8_t *card, uint32_t card_size)
{
    constexpr uint16_t V2_PATH[] = {QZ_CC_TAG_STANDARD_DATA, QZ_CC_TAG_MINUTIAE_V2};
    constexpr uint16_t V3_PATH[] = {QZ_CC_TAG_MINUTIAE_V3};
    tlv_item item;
    if (qz_cc_read_tag_sized(card, card_size, V2_PATH, 2, &item) != QZ_RC_OK &&
        qz_cc_read_tag_sized(card, card_size, V3_PATH, 1, &item) != QZ_RC_OK)
        return 0;
    return item.length == sizeof DUMMY_ORIGIN_MINUTIAE &&
           memcmp(item.value, DUMMY_ORIGIN_MINUTIAE, item.length) == 0;
}
