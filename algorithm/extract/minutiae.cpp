// Finding minutiae on ridge and valley skeletons, and the steps that clean them up.
#include <string.h>

#include "qz/extractor.h"
#include "qz/math.h"

namespace
{

constexpr uint8_t ON_SKELETON = 0;
constexpr uint8_t OFF_SKELETON = 1;

int clamp(int v, int lo, int hi)
{
    return v < lo ? lo : v > hi ? hi : v;
}

// Division toward zero of a Q14 product, well defined for negative values.
int q14(int value)
{
    return value / 16384;
}

struct step {
    int dr;
    int dc;
};

// Moves by direction code 1..8.
constexpr step MOVES[9] = {{0, 0}, {-1, 0}, {1, 0}, {0, -1}, {0, 1}, {-1, -1}, {-1, 1}, {1, -1}, {1, 1}};

// For the code of the last move, the codes of the pixels to try next, in order.
constexpr uint8_t NEXT[9][5] = {
    {0, 0, 0, 0, 0}, {1, 5, 6, 0, 0}, {2, 7, 8, 0, 0}, {3, 5, 7, 0, 0}, {4, 6, 8, 0, 0},
    {1, 3, 5, 6, 7}, {1, 4, 5, 6, 8}, {3, 2, 5, 7, 8}, {4, 2, 6, 7, 8},
};

// Walks a line one pixel at a time. code is the move that led to position; at the start it is the
// step from the junction to the first pixel of the branch.
struct tracer {
    const uint8_t *skeleton;
    int cols;
    int position;
    uint8_t code;
};

// One move along a skeleton line; stays where it is when no pixel continues the line.
void trace_step(tracer *t)
{
    // The reverse of the last move is not among the candidates, so a trace does not turn straight
    // back. After a diagonal move the straight neighbours come first: for code 5, up-left, the
    // order is up, left, up-left, up-right, down-left.
    for (uint8_t next : NEXT[t->code]) {
        if (next == 0)
            break;
        // There is no bounds check here, so the position must lie off the border; both tracing
        // loops test interior before they call.
        const int p = t->position + MOVES[next].dr * t->cols + MOVES[next].dc;
        if (t->skeleton[p] == ON_SKELETON) {
            t->position = p;
            t->code = next;
            return;
        }
    }
}

// A trace may reach the border, whose pixels have no full neighbourhood: it stops there.
bool interior(int position, int rows, int cols)
{
    const int r = position / cols;
    const int c = position % cols;
    return r > 0 && r < rows - 1 && c > 0 && c < cols - 1;
}

int squared_distance(int a, int b, int cols)
{
    const int dr = a / cols - b / cols;
    const int dc = a % cols - b % cols;
    return dr * dr + dc * dc;
}

void unlist(int32_t *listed, int *count, int position)
{
    // Searches from the end, where the junctions found last are. A position that is not listed
    // changes nothing.
    for (int i = *count - 1; i >= 0; i--) {
        if (listed[i] == position) {
            memmove(&listed[i], &listed[i + 1], sizeof(listed[0]) * static_cast<size_t>(*count - i - 1));
            (*count)--;
            return;
        }
    }
}

// Junctions found after the list is full are not listed. As the scan runs from top to bottom, the
// lower rows are the ones to lose out.
constexpr int MAX_CANDIDATES = 255;

int list_candidates(const uint8_t *skeleton, int rows, int cols, uint8_t *counts, int32_t *listed)
{
    int listed_count = 0;
    memset(counts, 0, static_cast<size_t>(rows) * static_cast<size_t>(cols));
    // Border pixels keep the 0 from the memset, so a trace that asks for a count of 2 ends there.
    for (int r = 1; r < rows - 1; r++) {
        for (int c = 1; c < cols - 1; c++) {
            const int p = r * cols + c;
            if (skeleton[p] != ON_SKELETON)
                continue;
            int32_t around[8];
            uint8_t codes[8];
            counts[p] = static_cast<uint8_t>(bal_skeleton_neighbours(skeleton, cols, p, around, codes));
            if (counts[p] != 3)
                continue;
            // These four neighbours come earlier in the scan, so their counts are already set when
            // p is examined.
            const int left = p - 1, up_left = p - cols - 1, up = p - cols, up_right = p - cols + 1;
            // Neighbouring junction pixels are one junction: only one of them is listed.
            if (counts[left] == 3 && counts[up_left] == 3) {
                // left stays as the one junction. The count of 2 lets traces run through the other
                // two like ordinary line pixels; if up_left is already listed, its lowered count
                // makes later loops skip it.
                counts[p] = counts[up_left] = 2;
            } else if (counts[up] == 3) {
                if (counts[up_right] == 3) {
                    counts[p] = counts[up_right] = 2;
                } else if (counts[up_left] == 3) {
                    counts[p] = counts[up_left] = 2;
                } else {
                    // Only the two neighbours that give way leave the list, not whatever came last.
                    if (counts[left] == 3)
                        unlist(listed, &listed_count, left);
                    // p takes the place of the pixel above it, so the old entry has to go before p
                    // is added.
                    unlist(listed, &listed_count, up);
                    counts[left] = counts[up] = 2;
                    if (listed_count < MAX_CANDIDATES)
                        listed[listed_count++] = p;
                }
            } else if (listed_count < MAX_CANDIDATES) {
                listed[listed_count++] = p;
            }
        }
    }
    return listed_count;
}

void remove_spurs(uint8_t *skeleton, int rows, int cols, uint8_t *counts, const int32_t *listed, int listed_count,
                  int scale)
{
    // A spur is a branch that ends within 3 full-resolution pixels, which is 3 steps at scale 1
    // and a single step at scale 2 or 3.
    const int span = 3 / scale;
    for (int i = 0; i < listed_count; i++) {
        const int p = listed[i];
        if (counts[p] < 3)
            continue;
        int32_t around[8];
        uint8_t codes[8];
        // An erased spur of a neighbouring junction can leave fewer than three branches.
        const int branches = bal_skeleton_neighbours(skeleton, cols, p, around, codes);
        for (int b = 0; b < 3 && b < branches; b++) {
            tracer t = {skeleton, cols, around[b], codes[b]};
            int path[8];
            int length = 0;
            bool spur = false;
            for (int seen = 0; seen < span && length < 8; seen++) {
                path[length++] = t.position;
                if (counts[t.position] == 1) {
                    spur = true;
                    break;
                }
                // Another junction or the border ends the walk without a line end having been
                // seen, so the branch stays.
                if (counts[t.position] != 2 || !interior(t.position, rows, cols))
                    break;
                trace_step(&t);
            }
            if (!spur)
                continue;
            // With the spur gone the junction is an ordinary line pixel. The break below limits
            // the loop to one spur per junction, and later junctions see the skeleton as changed
            // here.
            counts[p] = 2;
            for (int k = 0; k < length; k++) {
                skeleton[path[k]] = OFF_SKELETON;
                counts[path[k]] = 0;
            }
            break;
        }
    }
}

// The distance in full-resolution pixels that each branch must reach for a junction to count. Poor
// quality demands more: 10 pixels up to quality 15, but only 2 above 60.
int branch_length(uint8_t quality)
{
    return quality <= 15 ? 10 : quality <= 40 ? 9 : quality <= 60 ? 3 : 2;
}

// Picks the pair of branch directions that lie closest together.
uint8_t junction_direction(const uint8_t d[3])
{
    // With directions 0, 20 and 128 the differences are 20, 128 and 108, so the first two are
    // averaged to 10. On a tie the earlier pair wins.
    const uint8_t d01 = angle_difference(d[0], d[1]);
    const uint8_t d02 = angle_difference(d[0], d[2]);
    const uint8_t d12 = angle_difference(d[1], d[2]);
    if (d01 <= d02 && d01 <= d12)
        return angle_average(d[0], d[1]);
    if (d02 <= d12)
        return angle_average(d[0], d[2]);
    return angle_average(d[1], d[2]);
}

} // namespace

// Lists the neighbours in reading order, from the upper left to the lower right, and returns how
// many there are. Both arrays need room for 8 entries, and the position must lie off the border,
// as no bounds are checked.
extern "C" int32_t bal_skeleton_neighbours(const uint8_t *skeleton, int32_t cols, int32_t position,
                                           int32_t *positions, uint8_t *codes)
{
    static constexpr uint8_t ORDER[8] = {5, 1, 6, 3, 4, 7, 2, 8};
    int32_t n = 0;
    for (uint8_t code : ORDER) {
        const int32_t p = position + MOVES[code].dr * cols + MOVES[code].dc;
        if (skeleton[p] == ON_SKELETON) {
            positions[n] = p;
            codes[n] = code;
            n++;
        }
    }
    return n;
}

// Lists the junctions, erases short spurs and then measures the three branches of each remaining
// junction. Results are appended behind the *count entries already present, so several skeletons
// can feed one list. Both skeleton and counts are changed.
extern "C" void bal_extract_bifurcations(uint8_t *skeleton, int32_t rows, int32_t cols, int32_t type_flag,
                                         const uint8_t *quality, qz_minutia *minutiae, int32_t *count,
                                         uint8_t *counts, int32_t scale)
{
    if (rows < 3 || cols < 3 || scale < 1 || scale > 3)
        return;
    int32_t listed[MAX_CANDIDATES];
    const int listed_count = list_candidates(skeleton, rows, cols, counts, listed);
    remove_spurs(skeleton, rows, cols, counts, listed, listed_count, scale);

    const int s2 = scale * scale;
    for (int i = 0; i < listed_count; i++) {
        const int p = listed[i];
        if (counts[p] < 3)
            continue;
        const uint8_t q = quality[p];
        const int length = branch_length(q);
        int32_t around[8];
        uint8_t codes[8];
        if (bal_skeleton_neighbours(skeleton, cols, p, around, codes) < 3)
            continue; // no longer a junction once a spur beside it was erased
        uint8_t directions[3];
        int nearest = INT32_MAX;
        bool accepted = true;
        for (int b = 0; b < 3 && accepted; b++) {
            tracer t = {skeleton, cols, around[b], codes[b]};
            int d2 = squared_distance(t.position, p, cols);
            // The counter is in full-resolution pixels, so coarser scales take fewer steps. Past
            // 20 the walk also stops once it is more than 30 pixels away, as 900 is 30 squared.
            for (int counter = scale; counter <= 39 && counts[t.position] == 2; counter += scale) {
                if (counter > 20 && d2 * s2 > 900)
                    break;
                if (!interior(t.position, rows, cols))
                    break;
                trace_step(&t);
                d2 = squared_distance(t.position, p, cols);
            }
            // This is the straight distance from the junction, so a branch that curls back can
            // fail however long its path is.
            if (d2 * s2 < length * length) {
                accepted = false;
                break;
            }
            // Rows grow downward, so the vertical part is junction minus end point, which makes
            // upward positive.
            directions[b] = atan2_(p / cols - t.position / cols, t.position % cols - p % cols);
            if (d2 < nearest)
                nearest = d2;
        }
        if (!accepted || *count >= QZ_MAX_MINUTIAE)
            continue;

        int minutia_quality = q;
        const int reach = nearest * s2;
        // Lowers the quality when the nearest branch end is less than length + 6 away. With
        // quality 80, length 2 and a reach of 25, the divisor is 9 - 5 = 4 and the result 80 * 25
        // / 100 = 20. The condition keeps the divisor at 2 or more.
        if (reach < (length + 6) * (length + 6))
            minutia_quality = q * (100 / (length + 7 - static_cast<int>(sqrt_(static_cast<uint32_t>(reach))))) / 100;
        if (minutia_quality <= 9)
            continue;
        qz_minutia *m = &minutiae[(*count)++];
        m->y = static_cast<uint16_t>(p / cols);
        m->x = static_cast<uint16_t>(p % cols);
        m->angle = junction_direction(directions);
        // The flag marks the skeleton whose junctions stand for ridge endings: where two valleys
        // join, the ridge between them ends.
        m->type = type_flag ? QZ_MINUTIA_ENDING : QZ_MINUTIA_BIFURCATION;
        m->quality = static_cast<uint8_t>(minutia_quality);
        m->wavelength_code = 0;
    }
}

namespace
{

// Reads the field as signed, so a stored 65535 counts as -1 and the bounds tests and clamps below
// treat it as outside.
int16_t row_of(const qz_minutia &m)
{
    return static_cast<int16_t>(m.y);
}

int16_t col_of(const qz_minutia &m)
{
    return static_cast<int16_t>(m.x);
}

void remove_at(qz_minutia *minutiae, int32_t *count, int32_t index)
{
    memmove(&minutiae[index], &minutiae[index + 1], sizeof(qz_minutia) * static_cast<size_t>(*count - index - 1));
    (*count)--;
}

bool inside(int r, int c, int rows, int cols)
{
    return r >= 0 && r < rows && c >= 0 && c < cols;
}

// The nearest skeleton end point on square rings around (row, col), or false.
bool find_end_point(const uint8_t *counts, int rows, int cols, int row, int col, int *end_row, int *end_col)
{
    if (counts[row * cols + col] == 1) {
        *end_row = row;
        *end_col = col;
        return true;
    }
    // Ring r holds the pixels whose larger offset is r. Each ring is searched from the middle of
    // its sides toward the corners, and the search gives up after 51 rings.
    for (int r = 1; r <= 51; r++) {
        for (int t = 0; t <= r; t++) {
            const int candidates[8][2] = {
                {row - r, col + t}, {row + r, col + t}, {row + t, col + r}, {row + t, col - r},
                {row - r, col - t}, {row + r, col - t}, {row - t, col + r}, {row - t, col - r},
            };
            // At t = 0 the last four candidates repeat the first four.
            const int n = t > 0 ? 8 : 4;
            for (int k = 0; k < n; k++) {
                const int y = candidates[k][0], x = candidates[k][1];
                if (inside(y, x, rows, cols) && counts[y * cols + x] == 1) {
                    *end_row = y;
                    *end_col = x;
                    return true;
                }
            }
        }
    }
    return false;
}

bool ridge_near(const uint8_t *skeleton, int rows, int cols, int y, int x)
{
    if (!inside(y, x, rows, cols))
        return false;
    // Looking at two pixels side by side keeps a probe from slipping through a thin diagonal line.
    // In column 0 the pixel to the right is taken instead.
    const int beside = x > 0 ? x - 1 : x + 1;
    return skeleton[y * cols + x] == ON_SKELETON || (beside < cols && skeleton[y * cols + beside] == ON_SKELETON);
}

// Whether ridges run on both sides of the ending at a probe point, within three wavelengths.
bool ridges_on_both_sides(const uint8_t *skeleton, int rows, int cols, int y, int x, uint8_t angle, int wavelength,
                          int scale)
{
    // The side angles are 8-bit: the 14-bit functions take 1/65536 of a turn.
    const int32_t left = static_cast<uint8_t>(angle - 64) * 256;
    // 64 is a quarter of the 256-step turn, and the cast wraps the sum: an angle of 200 gives 264,
    // which becomes 8.
    const int32_t right = static_cast<uint8_t>(angle + 64) * 256;
    const int cl = cos14_(left), sl = sin14_(left), cr = cos14_(right), sr = sin14_(right);
    bool found_left = false, found_right = false;
    // At scale 1 a wavelength of 9 tries distances 3 to 27, while a wavelength of 0 tries none,
    // and the answer is false.
    for (int d = 3 / scale; d <= 3 * wavelength / scale; d++) {
        if (!found_left)
            found_left = ridge_near(skeleton, rows, cols, y - q14(d * sl), x + q14(d * cl));
        if (!found_right)
            found_right = ridge_near(skeleton, rows, cols, y - q14(d * sr), x + q14(d * cr));
    }
    return found_left && found_right;
}

} // namespace

// Expects the minutiae in two runs, one type after the other, and compares the second run with the
// first only. Pairs within one run are not merged. Returns the new count.
extern "C" int32_t bal_remove_duplicate_minutiae(qz_minutia *minutiae, int32_t count, int32_t scale)
{
    if (count < 2)
        return count;
    int32_t group = 1;
    while (group < count && minutiae[group].type == minutiae[0].type)
        group++;
    const int s2 = scale * scale;
    for (int32_t j = group; j < count;) {
        bool merged = false;
        for (int32_t k = 0; k < group; k++) {
            qz_minutia &a = minutiae[k];
            const qz_minutia &b = minutiae[j];
            const int dy = row_of(b) - row_of(a), dx = col_of(b) - col_of(a);
            // Near means less than 8 full-resolution pixels, as 64 is 8 squared. At scale 2 an
            // offset of 3 and 2 gives 4 * 13 = 52 and still counts.
            if (angle_difference(b.angle, a.angle) < 14 && s2 * (dy * dy + dx * dx) < 64) {
                a.y = static_cast<uint16_t>((row_of(a) + row_of(b)) / 2);
                a.x = static_cast<uint16_t>((col_of(a) + col_of(b)) / 2);
                a.angle = angle_average(a.angle, b.angle);
                a.type = QZ_MINUTIA_BIFURCATION;
                merged = true;
                break;
            }
        }
        // Removal moves the next entry to j, so j advances only when an entry stays. The filters
        // below use the same pattern.
        if (merged)
            remove_at(minutiae, &count, j);
        else
            j++;
    }
    return count;
}

extern "C" int32_t bal_remove_edge_endpoints(qz_minutia *minutiae, int32_t count, const uint8_t *skeleton,
                                             const uint8_t *counts, const uint8_t *wavelength, int32_t rows,
                                             int32_t cols, int32_t scale)
{
    for (int32_t i = 0; i < count;) {
        const qz_minutia &m = minutiae[i];
        if (m.type != QZ_MINUTIA_ENDING) {
            i++;
            continue;
        }
        const int c = cos_(m.angle), s = sin_(m.angle);
        // Starts the search about 5 full-resolution pixels ahead in the minutia's direction,
        // clamped to the image.
        const int px = clamp(col_of(m) + ((5 * c / scale) >> 14), 0, cols - 1);
        const int py = clamp(row_of(m) - ((5 * s / scale) >> 14), 0, rows - 1);
        int ey, ex;
        // Without an end point nearby there is nothing to probe from, and the ending is kept.
        if (!find_end_point(counts, rows, cols, py, px, &ey, &ex)) {
            i++;
            continue;
        }
        const int w = wavelength[ey * cols + ex];
        // The probe points lie 0, 10 and 30 pixels back from the end point, against the direction.
        static constexpr int BACK[3] = {0, 10, 30};
        bool keep = false, outside = false;
        for (int back : BACK) {
            const int y = ey + q14(back * s), x = ex - q14(back * c);
            // The probes run outward, and the first that settles the matter ends the loop: ridges
            // on both sides keep the ending before a farther probe can leave the image, while a
            // probe outside rejects it.
            if (!inside(y, x, rows, cols)) {
                outside = true;
                break;
            }
            if (ridges_on_both_sides(skeleton, rows, cols, y, x, m.angle, w, scale)) {
                keep = true;
                break;
            }
        }
        if (keep && !outside)
            i++;
        else
            remove_at(minutiae, &count, i);
    }
    return count;
}

extern "C" int32_t bal_orientation_difference(qz_minutia *minutiae, int32_t count, const uint8_t *orientation,
                                              int32_t rows, int32_t cols, int32_t scale)
{
    for (int32_t i = 0; i < count;) {
        const qz_minutia &m = minutiae[i];
        const int y = clamp(row_of(m), 0, rows - 1), x = clamp(col_of(m), 0, cols - 1);
        const uint8_t a = m.angle;
        const uint8_t o1 = orientation[y * cols + x];
        // An orientation has no sign, so 64 - o1 and 192 - o1 are the two opposite directions of
        // one line, 128 apart. The one on the minutia's side is taken.
        uint8_t d1 = static_cast<uint8_t>(64 - o1);
        if (angle_difference(d1, a) >= 65)
            d1 = static_cast<uint8_t>(192 - o1);
        // Goes 15 full-resolution pixels along that direction and reads the orientation again, to
        // see how the ridge bends.
        const int reach = 15 / scale;
        const int x2 = clamp(x + reach * cos_(d1) / 16384, 0, cols - 1);
        const int y2 = clamp(y - reach * sin_(d1) / 16384, 0, rows - 1);
        const uint8_t o2 = orientation[y2 * cols + x2];
        uint8_t d2 = static_cast<uint8_t>(192 - o2);
        if (angle_difference(d2, a) >= 65)
            d2 = static_cast<uint8_t>(64 - o2);
        const uint8_t e1 = angle_difference(d1, a), e2 = angle_difference(d2, a);
        const int e = e1 < e2 ? e1 : e2;
        // Folds the difference to at most 64, since opposite directions describe the same line:
        // 100 becomes 28.
        int bend = angle_difference(d1, d2);
        if (bend > 64)
            bend = 128 - bend;
        // The tolerance grows with the bend. On a straight ridge it is 12, and a bend of 32 adds
        // 96 >> 3 = 12, so an error of 24 passes and 25 removes the minutia.
        if (e > ((3 * bend) >> 3) + 12)
            remove_at(minutiae, &count, i);
        else
            i++;
    }
    return count;
}

extern "C" int32_t bal_remove_low_variance_minutiae(qz_minutia *minutiae, int32_t count, const uint8_t *mask,
                                                    int32_t rows, int32_t cols)
{
    for (int32_t i = 0; i < count;) {
        const int y = row_of(minutiae[i]), x = col_of(minutiae[i]);
        // Only a zero in the mask removes a minutia; one whose coordinates lie outside the image
        // is kept.
        if (inside(y, x, rows, cols) && mask[y * cols + x] == 0)
            remove_at(minutiae, &count, i);
        else
            i++;
    }
    return count;
}

namespace
{

// The sort key of a minutia; the first part decides, the second breaks ties.
int64_t sort_key(const qz_minutia &m, int key, int32_t centre_row, int32_t centre_col)
{
    switch (key) {
    case BAL_ORDER_X_Y:
        // The second coordinate stays within -32768 to 32767, less than one step of 65536 can
        // hold, so it decides only between equal first coordinates.
        return static_cast<int64_t>(col_of(m)) * 65536 + row_of(m);
    case BAL_ORDER_Y_X:
        return static_cast<int64_t>(row_of(m)) * 65536 + col_of(m);
    case BAL_ORDER_ANGLE:
        return m.angle;
    case BAL_ORDER_DISTANCE: {
        const int64_t dy = row_of(m) - centre_row, dx = col_of(m) - centre_col;
        // The squared distance sorts like the distance itself and needs no root.
        return dy * dy + dx * dx;
    }
    default:
        return m.quality;
    }
}

} // namespace

extern "C" void bal_sort_minutiae(minutiastruct *record, uint8_t order, int32_t centre_row, int32_t centre_col)
{
    const int key = order & 0x0F;
    const int direction = order >> 4;
    // An invalid order, or fewer than two minutiae, leaves the record as it is.
    if (key < 1 || key > 5 || direction > 1 || record->count < 2)
        return;
    const bool descending = direction == 1;
    qz_minutia *m = record->minutiae;
    // Keys are computed once and moved along with their minutiae. The array has room for
    // QZ_MAX_MINUTIAE, which count must not exceed.
    int64_t keys[QZ_MAX_MINUTIAE];
    for (int i = 0; i < record->count; i++)
        keys[i] = sort_key(m[i], key, centre_row, centre_col);
    for (int i = 1; i < record->count; i++) {
        const qz_minutia moving = m[i];
        const int64_t k = keys[i];
        int j = i - 1;
        // The strict comparison leaves minutiae with equal keys in their previous order, in both
        // directions.
        while (j >= 0 && (descending ? keys[j] < k : keys[j] > k)) {
            m[j + 1] = m[j];
            keys[j + 1] = keys[j];
            j--;
        }
        m[j + 1] = moving;
        keys[j + 1] = k;
    }
}
