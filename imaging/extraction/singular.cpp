/*
 * Locates cores, whorls and deltas in an orientation field, converts lists of them into core and
 * delta blocks, and rates how irregular the field is at each pixel. Orientations are bytes in
 * which 128 steps make a half turn, so code that averages them doubles them first. Both finders
 * classify a candidate by the same walk around its eight neighbours; one picks candidates by
 * quality, the other by peaks in a strength map. Lists and blocks belong to the caller, while
 * scratch buffers are freed before return.
 */
#include <cstdlib>
#include <cstring>

#include "imaging/pixels.h"
#include "imaging/singular.h"
#include "qz/math.h"

// Unit vectors from the centre of a 9 by 9 window, times 256, row by row. Tables 0 and 2 hold the
// vertical part with opposite signs; 1 and 3 hold the same horizontal part. At dy = -4, dx = -3
// the distance is 5, so table 0 has 256 * 4 / 5 = 205 and table 1 has 154.
const int16_t singular_direction_templates[4][BAL_SINGULAR_TEMPLATE_SIZE] = {
    {
        181,  205,  229,  248,  256,  248,  229,  205,  181,  //
        154,  181,  213,  243,  256,  243,  213,  181,  154,  //
        114,  142,  181,  229,  256,  229,  181,  142,  114,  //
        62,   81,   114,  181,  256,  181,  114,  81,   62,   //
        0,    0,    0,    0,    0,    0,    0,    0,    0,    //
        -62,  -81,  -114, -181, -256, -181, -114, -81,  -62,  //
        -114, -142, -181, -229, -256, -229, -181, -142, -114, //
        -154, -181, -213, -243, -256, -243, -213, -181, -154, //
        -181, -205, -229, -248, -256, -248, -229, -205, -181, //
        0,
    },
    {
        181, 154, 114, 62,  0, -62,  -114, -154, -181, //
        205, 181, 142, 81,  0, -81,  -142, -181, -205, //
        229, 213, 181, 114, 0, -114, -181, -213, -229, //
        248, 243, 229, 181, 0, -181, -229, -243, -248, //
        256, 256, 256, 256, 0, -256, -256, -256, -256, //
        248, 243, 229, 181, 0, -181, -229, -243, -248, //
        229, 213, 181, 114, 0, -114, -181, -213, -229, //
        205, 181, 142, 81,  0, -81,  -142, -181, -205, //
        181, 154, 114, 62,  0, -62,  -114, -154, -181, //
        0,
    },
    {
        -181, -205, -229, -248, -256, -248, -229, -205, -181, //
        -154, -181, -213, -243, -256, -243, -213, -181, -154, //
        -114, -142, -181, -229, -256, -229, -181, -142, -114, //
        -62,  -81,  -114, -181, -256, -181, -114, -81,  -62,  //
        0,    0,    0,    0,    0,    0,    0,    0,    0,    //
        62,   81,   114,  181,  256,  181,  114,  81,   62,   //
        114,  142,  181,  229,  256,  229,  181,  142,  114,  //
        154,  181,  213,  243,  256,  243,  213,  181,  154,  //
        181,  205,  229,  248,  256,  248,  229,  205,  181,  //
        0,
    },
    {
        181, 154, 114, 62,  0, -62,  -114, -154, -181, //
        205, 181, 142, 81,  0, -81,  -142, -181, -205, //
        229, 213, 181, 114, 0, -114, -181, -213, -229, //
        248, 243, 229, 181, 0, -181, -229, -243, -248, //
        256, 256, 256, 256, 0, -256, -256, -256, -256, //
        248, 243, 229, 181, 0, -181, -229, -243, -248, //
        229, 213, 181, 114, 0, -114, -181, -213, -229, //
        205, 181, 142, 81,  0, -81,  -142, -181, -205, //
        181, 154, 114, 62,  0, -62,  -114, -154, -181, //
        0,
    },
};

namespace
{

constexpr int kTemplateReach = 4, kTemplateSide = 2 * kTemplateReach + 1;
constexpr int kMinimumQuality = 41;
constexpr uint32_t kStrongest = 128;

bool is_singular(uint8_t type)
{
    return type == BAL_SINGULAR_CORE || type == BAL_SINGULAR_WHORL || type == BAL_SINGULAR_DELTA;
}

// The direction of a singular point: how its surroundings turn against the ideal field of its class.
uint8_t singular_direction(const uint8_t *orientation, int rows, int cols, int row, int col, uint8_t type)
{
    const bool delta = type == BAL_SINGULAR_DELTA;
    // The opposite sign of the vertical part makes the ideal field of a delta turn the other way
    // from that of a core or whorl.
    const int16_t *first = singular_direction_templates[delta ? 0 : 2];
    const int16_t *second = singular_direction_templates[delta ? 1 : 3];
    int64_t sum_x = 0, sum_y = 0, n = 0;
    for (int dy = -kTemplateReach; dy <= kTemplateReach; dy++) {
        for (int dx = -kTemplateReach; dx <= kTemplateReach; dx++) {
            const int y = row + dy, x = col + dx;
            // The window is clipped at the image border, so n counts the cells really used; the
            // centre has no direction to compare.
            if ((dy == 0 && dx == 0) || y < 0 || y >= rows || x < 0 || x >= cols)
                continue;
            // Doubling turns the half-turn period of 128 into a full circle, so 0 and 128 agree.
            // The byte wraps: 100 gives 328 - 256 = 72.
            const uint8_t angle = uint8_t((orientation[ptrdiff_t(y) * cols + x] + 64) * 2);
            const int32_t c = cos_(angle) >> 6, s = sin_(angle) >> 6;
            const int at = (dy + kTemplateReach) * kTemplateSide + dx + kTemplateReach;
            const int32_t a = first[at], b = second[at];
            // This is the complex product (b + ia)(c + is), which adds the template's angle to the
            // doubled orientation. Where the field matches the template up to a rotation, the
            // products point one way and reinforce each other.
            sum_x += c * b - s * a;
            sum_y += s * b + c * a;
            n++;
        }
    }
    const uint8_t theta = n == 0 ? 0 : atan2_(int32_t(sum_x / n), int32_t(sum_y / n));
    // A delta looks the same after a third of a turn, so its result stays within 106..191: theta
    // 200 gives 66 + 106 = 172. Other types use the full circle, where 200 wraps to 8.
    return delta ? uint8_t(theta / 3 + 106) : uint8_t(theta + 64);
}

} // namespace

// The index must be an interior pixel, because the ring reads all eight neighbours without a
// bounds check.
uint8_t bal_poincare_index(const uint8_t *orientation, int cols, uint32_t index)
{
    const ptrdiff_t at = ptrdiff_t(index), stride = cols;
    // Around the pixel clockwise from up-left, back to where the walk began.
    const ptrdiff_t ring[9] = {at - stride - 1, at - stride,     at - stride + 1,
                               at + 1,          at + stride + 1, at + stride,
                               at + stride - 1, at - 1,          at - stride - 1};
    int sum = 0;
    for (int i = 0; i < 8; i++) {
        int d = orientation[ring[i + 1]] - orientation[ring[i]];
        // Takes the shorter way round the half-turn period: from 120 to 4 the step is -116, which
        // becomes 12.
        if (d < -64)
            d += 128;
        else if (d > 64)
            d -= 128;
        sum += d;
    }
    // The ring is closed, so the raw differences cancel and the sum is 128 times the net number of
    // wraps. Multiples that match no class, such as -256, end as BAL_SINGULAR_NONE.
    if (sum >= 255 && sum <= 257)
        return BAL_SINGULAR_WHORL;
    if (sum >= 127 && sum <= 129)
        return BAL_SINGULAR_CORE;
    if (sum >= -129 && sum <= -127)
        return BAL_SINGULAR_DELTA;
    if (sum >= -1 && sum <= 1)
        return BAL_SINGULAR_REGULAR;
    return BAL_SINGULAR_NONE;
}

// Points are taken in scan order and sorted only afterwards, so max_count keeps the first ones
// found, not the best. If the allocation fails, the count stays 0.
qzi_rc bal_find_singularities_poincare(const uint8_t *orientation, const uint8_t *quality, int rows, int cols,
                                       bal_singularity *list, int *count, int max_count)
{
    *count = 0;
    if (rows < 3 || cols < 3)
        return QZ_RC_OK;
    uint8_t *flags = imaging::allocate<uint8_t>(2, cols);
    if (flags == nullptr)
        return QZ_RC_OUT_OF_MEMORY;
    // Flags of the row above, and of this row: a point is taken once, not again beside or under itself.
    uint8_t *above = flags, *current = flags + cols;
    memset(above, 0, size_t(cols));
    for (int y = 1; y < rows - 1; y++) {
        memset(current, 0, size_t(cols));
        for (int x = 1; x < cols - 1; x++) {
            const uint32_t index = uint32_t(y) * uint32_t(cols) + uint32_t(x);
            // These cheap tests come before the walk around the ring.
            if (quality[index] < kMinimumQuality || above[x] || *count >= max_count)
                continue;
            const uint8_t type = bal_poincare_index(orientation, cols, index);
            if (!is_singular(type))
                continue;
            list[*count] = {index, type, singular_direction(orientation, rows, cols, y, x, type), {0, 0}};
            ++*count;
            // A point at x = 5 flags 4, 5 and 6, which blocks its three neighbours in the next
            // row.
            current[x - 1] = current[x] = current[x + 1] = 1;
            x++; // the loop moves on to x + 2
        }
        // Swapping avoids a copy; the old row is cleared before reuse, and flags still holds the
        // address to free.
        uint8_t *spent = above;
        above = current;
        current = spent;
    }
    free(flags);

    // By descending quality, keeping the scan order among equals.
    for (int i = 1; i < *count; i++) {
        const bal_singularity entry = list[i];
        int j = i;
        // The strict comparison keeps equals in order: qualities 50, 70, 50 become 70, 50, 50 with
        // the earlier 50 still ahead.
        for (; j > 0 && quality[list[j - 1].index] < quality[entry.index]; j--)
            list[j] = list[j - 1];
        list[j] = entry;
    }
    return QZ_RC_OK;
}

void bal_find_singularities(const uint8_t *strength, const uint8_t *orientation, int rows, int cols,
                            bal_singularity *list, int *count, int max_count)
{
    *count = 0;
    for (int y = 1; y < rows - 1; y++) {
        for (int x = 1; x < cols - 1; x++) {
            const ptrdiff_t at = ptrdiff_t(y) * cols + x;
            const uint8_t value = strength[at];
            // The lowest strength that passes is 129.
            if (value <= kStrongest || *count >= max_count)
                continue;
            bool highest = true;
            // Equal neighbours do not disqualify a pixel, so each pixel of a flat peak can pass.
            for (int dy = -1; dy <= 1 && highest; dy++)
                for (int dx = -1; dx <= 1 && highest; dx++)
                    highest = value >= strength[at + dy * cols + dx];
            if (!highest)
                continue;
            const uint8_t type = bal_poincare_index(orientation, cols, uint32_t(at));
            if (!is_singular(type))
                continue;
            list[*count].index = uint32_t(at);
            list[*count].type = type;
            ++*count;
        }
    }
}

// Either block may be null, which drops the points of that kind. When a block is full, later
// points are skipped, so list order decides which ones stay.
void bal_convert_singularities(const bal_singularity *list, int count, int cols, qz_core_block *cores,
                               qz_delta_block *deltas)
{
    // Clearing the counts first leaves valid empty blocks even when cols stops the conversion.
    if (cores != nullptr)
        cores->count = 0;
    if (deltas != nullptr)
        deltas->count = 0;
    if (cols <= 0)
        return;
    for (int i = 0; i < count; i++) {
        const bal_singularity &point = list[i];
        const uint16_t y = uint16_t(point.index / uint32_t(cols)), x = uint16_t(point.index % uint32_t(cols));
        const uint8_t d = point.direction;
        if (point.type == BAL_SINGULAR_DELTA) {
            if (deltas == nullptr || deltas->count >= QZ_MAX_REF_POINTS)
                continue;
            qz_delta &delta = deltas->deltas[deltas->count++];
            delta.y = y;
            delta.x = x;
            delta.angles[0] = d;
            // 256 does not divide by three, so the gaps are 85, 85 and 86: d = 106 gives 106, 191
            // and 20.
            delta.angles[1] = uint8_t(d + 85);
            delta.angles[2] = uint8_t(d - 86);
            delta.angles_present = 1;
        } else if (point.type == BAL_SINGULAR_CORE || point.type == BAL_SINGULAR_WHORL) {
            if (cores == nullptr || cores->count >= QZ_MAX_REF_POINTS)
                continue;
            qz_core &core = cores->cores[cores->count++];
            core.y = y;
            core.x = x;
            core.angle = d;
            core.angle_present = 1;
        }
    }
}

// If either buffer cannot be allocated, out is left unwritten; freeing a null pointer does
// nothing.
void bal_irregularity(const uint8_t *orientation, int rows, int cols, uint8_t *out)
{
    int16_t *cosines = imaging::allocate<int16_t>(rows, cols);
    int16_t *sines = imaging::allocate<int16_t>(rows, cols);
    if (cosines != nullptr && sines != nullptr) {
        for (size_t i = 0; i < imaging::pixel_count(rows, cols); i++) {
            const uint8_t doubled = uint8_t((2 * orientation[i]) & 254);
            cosines[i] = cos_(doubled);
            sines[i] = sin_(doubled);
        }
        bal_irregularity_dx_dy(cosines, sines, rows, cols, out);
    }
    free(cosines);
    free(sines);
}

// Compares the length of the summed vectors in each 3 by 3 window with the length they would have
// if aligned: 0 means fully aligned, 255 means they cancel.
void bal_irregularity_dx_dy(const int16_t *cos_image, const int16_t *sin_image, int rows, int cols,
                            uint8_t *out)
{
    if (imaging::is_empty(rows, cols))
        return;
    // Corners take the mean of their two edge neighbours where the image has both.
    const bool mean_corners = rows >= 3 && cols >= 3;
    for (int y = 0; y < rows; y++) {
        for (int x = 0; x < cols; x++) {
            const bool corner = (y == 0 || y == rows - 1) && (x == 0 || x == cols - 1);
            if (corner && mean_corners)
                continue;
            int32_t cs = 0, ss = 0, cells = 0;
            for (int yy = imaging::greater(y - 1, 0); yy <= imaging::lesser(y + 1, rows - 1); yy++) {
                for (int xx = imaging::greater(x - 1, 0); xx <= imaging::lesser(x + 1, cols - 1); xx++) {
                    cs += cos_image[ptrdiff_t(yy) * cols + xx];
                    ss += sin_image[ptrdiff_t(yy) * cols + xx];
                    cells++;
                }
            }
            // Quartering the sums makes their squares sixteen times smaller for the 32-bit sum
            // below.
            cs >>= 2;
            ss >>= 2;
            const uint32_t m = sqrt_24_5(uint32_t(cs) * uint32_t(cs) + uint32_t(ss) * uint32_t(ss));
            // Aligned cells give m = 32 per cell: 288 inside, 192 on an edge.
            const uint32_t full = 32 * uint32_t(cells);
            // Adding half of full rounds to nearest. Inside the image, m = 288 gives q = 256 and
            // output 0, while m = 144 gives 128 and output 128.
            const uint32_t q = (m * 256 + full / 2) / full;
            // Cancelling vectors (q = 0) are the most irregular, not aligned.
            out[ptrdiff_t(y) * cols + x] = uint8_t(imaging::lesser(255u, 256u - imaging::lesser(q, 256u)));
        }
    }
    // Runs after the main loop because it reads finished edge pixels. With only two rows or
    // columns, a corner's neighbour would itself be a corner. The mean rounds down: 10 and 13 give
    // 11.
    if (mean_corners) {
        const auto at = [&](int y, int x) -> uint8_t & { return out[ptrdiff_t(y) * cols + x]; };
        const int bottom = rows - 1, right = cols - 1;
        at(0, 0) = uint8_t((at(0, 1) + at(1, 0)) >> 1);
        at(0, right) = uint8_t((at(0, right - 1) + at(1, right)) >> 1);
        at(bottom, 0) = uint8_t((at(bottom, 1) + at(bottom - 1, 0)) >> 1);
        at(bottom, right) = uint8_t((at(bottom, right - 1) + at(bottom - 1, right)) >> 1);
    }
}
