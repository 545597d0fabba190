/*
 * Shifts and scales grey levels toward a wanted mean and spread, or stretches them to the full
 * range. The global functions measure one mean and variance, and bal_normalize_image_HWJ turns
 * them into a lookup table. The local ones measure a centre and a variance per block, smooth both,
 * interpolate the centres to one per pixel and finish in bal_normalize_locally_apply, which uses
 * one gain per block. Both ways share gain_of and map_pixel. The stretches build a table from a
 * histogram, taken over the whole image or over the masked blocks.
 */
#include "imaging/normalize.h"

#include "imaging/filters.h"
#include "imaging/median.h"
#include "imaging/pixels.h"
#include "imaging/resample.h"
#include "imaging/segment.h"
#include "imaging/statistics.h"
#include "qz/math.h"

using namespace imaging;

namespace
{

// Gains are fixed point with 32 standing for 1: equal variances give g = 256 and 2 x sqrt(256) =
// 32.
constexpr int kFractionBits = 5;
// The local variants square the spread into 16 bits.
constexpr uint16_t kLargestLocalSpread = 255;
// Keeps nearly flat blocks from being amplified without bound. With D = 50, a variance of 4 would
// give a gain of 25 times; raised to 100 it gives 5 times.
constexpr uint16_t kLeastLocalVariance = 100;

// About 2 x sqrt(g), to within the step of g's range. g = 256 x target / measured variance.
uint32_t gain_of_ratio(uint64_t g)
{
    // The ranges keep the argument of sqrt_32 within 32 bits at the price of coarser steps:
    // results move by 1 here, by 4 in the next range and by 16 in the last. The last also needs
    // the clamp, since a target of 65535 squared over a variance of 1 makes g / 64 exceed 32 bits.
    if (g < 65536)
        return sqrt_32(uint32_t(4 * g));
    if (g < 1048576)
        return 4 * sqrt_32(uint32_t(g / 4));
    return 16 * sqrt_32(uint32_t(lesser<uint64_t>(g / 64, UINT32_MAX)));
}

uint32_t gain_of(uint64_t target_var, uint32_t var)
{
    // A variance of 0 must not be divided by. Its gain of 0 makes map_pixel answer the target mean
    // for every level. A target of 6400 over a variance of 1600 gives g = 1024 and a gain of 64,
    // which doubles distances.
    return var ? gain_of_ratio(target_var * 256 / var) : 0;
}

uint8_t map_pixel(int p, int m, int target_mean, uint32_t gain)
{
    // The two directions are handled apart so that the shift works on a distance that is not
    // negative and rounds both sides alike toward the target mean. With p = 120, m = 100, target
    // 127 and gain 64, the result is 127 + (64 x 20 >> 5) = 167.
    if (p > m)
        return uint8_t(lesser<int64_t>(255, target_mean + ((int64_t(gain) * (p - m)) >> kFractionBits)));
    return uint8_t(greater<int64_t>(0, target_mean - ((int64_t(gain) * (m - p)) >> kFractionBits)));
}

bool valid_grid(int block_size, int block_rows, int block_cols)
{
    // An empty grid is accepted: no block is visited then, and the local variants copy the image
    // unchanged.
    return block_size >= 1 && block_rows >= 0 && block_cols >= 0;
}

// Calls visit(row, first col, end col) for the pixel runs of a block inside the image.
template <typename Visit>
void for_each_block_row(int rows, int cols, int block_size, int block_row, int block_col, Visit visit)
{
    // The products are formed in 64 bits, as a block's position may exceed an int even when the
    // image does not.
    const int64_t top = int64_t(block_row) * block_size, left = int64_t(block_col) * block_size;
    if (top >= rows || left >= cols)
        return;
    // A block that sticks out is clipped, not skipped: in 100 rows with blocks of 16, block row 6
    // covers rows 96 to 99.
    const int bottom = int(lesser<int64_t>(top + block_size, rows));
    const int right = int(lesser<int64_t>(left + block_size, cols));
    for (int row = int(top); row < bottom; ++row)
        visit(row, int(left), right);
}

// Copies the pixels that no block covers, unless the output is the input.
void copy_beyond_grid(const uint8_t *pixels, int rows, int cols, int block_size, int block_rows,
                      int block_cols, uint8_t *out)
{
    // In place the pixels are already where they belong, and memcpy must not be given overlapping
    // ranges.
    if (out == pixels || is_empty(rows, cols))
        return;
    const int covered_rows = int(lesser<int64_t>(int64_t(block_rows) * greater(block_size, 0), rows));
    const int covered_cols = int(lesser<int64_t>(int64_t(block_cols) * greater(block_size, 0), cols));
    for (int row = 0; row < rows; ++row) {
        // Rows that blocks reach need just the strip to the right of the grid; rows below it are
        // copied whole. A 100 x 100 image under 6 x 6 blocks of 16 gets columns 96 to 99 of rows 0
        // to 95, then rows 96 to 99 in full.
        const int from = row < covered_rows ? covered_cols : 0;
        memcpy(row_at(out, cols, row) + from, row_at(pixels, cols, row) + from, size_t(cols - from));
    }
}

// The buffers of the local variants.
struct LocalFields {
    uint8_t *centres;    // one per block
    uint16_t *variances; // one per block
    uint8_t *centre;     // one per pixel
    uint8_t *work;       // one per pixel, or none

    // Answers false with everything already freed, so the caller must not call release after a
    // failure. After success it must, exactly once, because release does not clear the pointers.
    bool take(int rows, int cols, int block_rows, int block_cols, bool with_work)
    {
        // At least one element is asked for, so that an empty grid or image is not mistaken for a
        // failed allocation.
        const int64_t blocks_rows = greater(block_rows, 1), blocks_cols = greater(block_cols, 1);
        centres = allocate<uint8_t>(blocks_rows, blocks_cols);
        variances = allocate<uint16_t>(blocks_rows, blocks_cols);
        centre = allocate<uint8_t>(greater(rows, 1), greater(cols, 1));
        work = with_work ? allocate<uint8_t>(greater(rows, 1), greater(cols, 1)) : nullptr;
        // All four pointers are set before this test, so release can free whichever allocations
        // succeeded; free ignores NULL.
        if (centres && variances && centre && (work || !with_work))
            return true;
        release();
        return false;
    }

    void release()
    {
        free(centres);
        free(variances);
        free(centre);
        free(work);
    }
};

// The mid-range of each block's pixels inside the image; 0 for a block wholly outside it.
void mid_ranges(const uint8_t *pixels, int rows, int cols, int block_size, int block_rows, int block_cols,
                uint8_t *out)
{
    for (int block_row = 0; block_row < block_rows; ++block_row) {
        for (int block_col = 0; block_col < block_cols; ++block_col) {
            // The starting values lie at the wrong ends, so the first pixel replaces both. If most
            // is still -1 afterwards, the block had no pixel.
            int least = 255, most = -1;
            for_each_block_row(rows, cols, block_size, block_row, block_col, [&](int row, int from, int to) {
                for (const uint8_t *at = row_at(pixels, cols, row) + from; at < row_at(pixels, cols, row) + to;
                     ++at) {
                    least = lesser<int>(least, *at);
                    most = greater<int>(most, *at);
                }
            });
            row_at(out, block_cols, block_row)[block_col] = uint8_t(most < 0 ? 0 : (least + most) / 2);
        }
    }
}

enum class Centres { kMean, kMidRange };

// Gathers the block fields in a fixed order and leaves the mapping to bal_normalize_locally_apply.
// Nothing is written to out before that last step, so the statistics come from unchanged pixels.
qzi_rc normalize_locally(const uint8_t *pixels, int rows, int cols, const uint8_t *mask, int block_size,
                         int block_rows, int block_cols, uint8_t M, uint16_t D, uint8_t *out, Centres kind)
{
    if (!valid_grid(block_size, block_rows, block_cols))
        return QZI_RC_INVALID_ARGUMENT;
    LocalFields fields;
    if (!fields.take(rows, cols, block_rows, block_cols, kind == Centres::kMidRange))
        return QZ_RC_OUT_OF_MEMORY;
    // Statistics may come from a filtered copy, but the mapping below still works on the original
    // pixels, so the filter does not blur the result.
    const uint8_t *measured = pixels;
    if (kind == Centres::kMidRange) {
        // One stray pixel would set a block's least or greatest value and so shift its mid-range;
        // the median passes remove such pixels first.
        bal_median_uint8(pixels, rows, cols, fields.work);
        bal_median_uint8(fields.work, rows, cols, fields.work);
        measured = fields.work;
        mid_ranges(measured, rows, cols, block_size, block_rows, block_cols, fields.centres);
    } else {
        bal_mean_blockwise_uint8(measured, rows, cols, block_size, block_rows, block_cols, fields.centres);
    }
    bal_blur_fingerprint_edge_uint8(fields.centres, mask, block_rows, block_cols, fields.centres);
    // Interpolated centres change gradually from pixel to pixel, where one centre per block would
    // leave steps at block borders.
    scale_up_bilinear_uint8(fields.centres, block_rows, block_cols, block_size, fields.centre, rows, cols);
    // The variances are taken around the centres after their blur, the values the mapping is based
    // on, so this has to follow the blur. A centre moved away from the block's own mean raises the
    // variance and lowers the gain.
    bal_var_blockwise_uint8(measured, rows, cols, fields.centres, block_size, block_rows, block_cols,
                            fields.variances);
    bal_blur_fingerprint_edge_uint16(fields.variances, mask, block_rows, block_cols, fields.variances);
    bal_blur_uint16(fields.variances, block_rows, block_cols, fields.variances);
    // The floor comes after both blurs, so it holds for the values that the gains are computed
    // from.
    const size_t blocks = pixel_count(block_rows, block_cols);
    for (size_t block = 0; block < blocks; ++block)
        fields.variances[block] = greater(fields.variances[block], kLeastLocalVariance);
    bal_normalize_locally_apply(pixels, rows, cols, mask, block_size, block_rows, block_cols, M, D,
                                fields.centre, fields.variances, out);
    fields.release();
    return QZ_RC_OK;
}

// The mean of the centres and variances of the edge-free blocks around a marked one that lie inside the
// grid's border; 255 for both when there are none.
void average_inner_neighbours(const uint8_t *marked, int block_rows, int block_cols, int row, int col,
                              uint8_t *centres, uint16_t *variances)
{
    uint32_t count = 0, centre_sum = 0, variance_sum = 0;
    // The bounds leave out the grid's border blocks. Marked blocks are skipped as well, among them
    // the one being filled, so values written earlier in the scan do not feed later ones. Unmasked
    // blocks inside the border do count, and hold the print's average by then.
    for (int y = greater(row - 1, 1); y <= lesser(row + 1, block_rows - 2); ++y) {
        for (int x = greater(col - 1, 1); x <= lesser(col + 1, block_cols - 2); ++x) {
            const size_t index = size_t(y) * size_t(block_cols) + size_t(x);
            if (marked[index])
                continue;
            ++count;
            centre_sum += centres[index];
            variance_sum += variances[index];
        }
    }
    const size_t at = size_t(row) * size_t(block_cols) + size_t(col);
    centres[at] = uint8_t(count ? centre_sum / count : 255);
    variances[at] = uint16_t(count ? variance_sum / count : 255);
}

// Gives the unmasked blocks the print's average and the blocks on the mask's edge that of their inner
// neighbours, and marks those in the caller's mask. Answers false when memory runs out.
bool repair_edge_fields(uint8_t *mask, int block_rows, int block_cols, uint8_t *centres, uint16_t *variances)
{
    const size_t blocks = pixel_count(block_rows, block_cols);
    uint32_t count = 0;
    uint64_t centre_sum = 0, variance_sum = 0;
    // The sums are complete before any field is overwritten below.
    for (size_t block = 0; block < blocks; ++block) {
        if (mask[block]) {
            ++count;
            centre_sum += centres[block];
            variance_sum += variances[block];
        }
    }
    // An empty mask has no average to hand out and would divide by 0; fields and mask stay as they
    // are.
    if (count == 0)
        return true;
    // The marks are found on a 0/1 copy, so that a caller's mask of other nonzero bytes does not mark
    // every block.
    uint8_t *marked = allocate<uint8_t>(block_rows, block_cols);
    // The caller's mask is still untouched at this point.
    if (!marked)
        return false;
    for (size_t block = 0; block < blocks; ++block) {
        marked[block] = mask[block] ? 1 : 0;
        if (!mask[block]) {
            centres[block] = uint8_t(centre_sum / count);
            variances[block] = uint16_t(variance_sum / count);
        }
    }
    bal_segmentation_flag_edge(marked, block_rows, block_cols);
    for (size_t block = 0; block < blocks; ++block) {
        // A flagged block holds 1 + 2 = 3, and the others 0 or 1, so this keeps the flag alone. In
        // the caller's mask the bit is added to a nonzero byte, which goes on counting as print.
        marked[block] &= 2;
        if (marked[block])
            mask[block] |= 2;
    }
    // Runs once the unmasked blocks have their averages, because those may be among the neighbours
    // read here.
    for (int row = 0; row < block_rows; ++row)
        for (int col = 0; col < block_cols; ++col)
            if (marked[size_t(row) * size_t(block_cols) + size_t(col)])
                average_inner_neighbours(marked, block_rows, block_cols, row, col, centres, variances);
    free(marked);
    return true;
}

// When valid, levels up to lo become 0 and levels from lo + range become 255, with range at least
// 1 as it is divided by. When not valid, the image is copied.
struct Range {
    bool valid;
    int lo, range;
};

// The stretch's lower point and range from counts of n pixels.
Range stretch_range(const uint32_t *counts, uint64_t n, int percent)
{
    if (percent >= 100 || n == 0)
        return {false, 0, 0};
    // A negative share is exceeded at once from both ends: the points are 0 and 255, and the stretch maps
    // every level to itself. Below -100 percent nothing changes that, so the product stays small.
    const int64_t k = int64_t(greater(percent, -100)) * int64_t(n) / 100;
    // The lower point is the first level at which more than k pixels have been counted: with 1000
    // pixels and 5 percent, k is 50 and the 51st darkest pixel decides.
    int lo = 0;
    int64_t running = 0;
    for (int level = 0; level < BAL_GREY_LEVELS; ++level) {
        running += counts[level];
        if (running > k) {
            lo = level;
            break;
        }
    }
    running = 0;
    // Counts down from the bright end in the same way, but stops at level 1; an upper point of 0
    // would leave no range and is dealt with after the loop.
    for (int hi = BAL_GREY_LEVELS - 1; hi >= 1; --hi) {
        running += counts[hi];
        if (running <= k)
            continue;
        // With more than half cut from both ends the points can cross, and no stretch makes sense.
        if (hi < lo)
            return {false, 0, 0};
        // Both points on one level leave a range of 0. Moving the lower point down by one turns
        // the stretch into a threshold: this level and brighter ones become 255, darker ones 0.
        // The level is at least 1 here, so lo - 1 is not negative.
        if (hi == lo)
            return {true, lo - 1, 1};
        return {true, lo, hi - lo};
    }
    // Over k pixels are black and at most k are not: the highest percent saturate.
    if (lo == 0)
        return {true, 0, 1};
    // Reached, for example, with 500 pixels at 0, 500 at 200 and 60 percent: k is 600, the lower
    // point is 200, and the bright end never exceeds k.
    return {false, 0, 0};
}

void apply_stretch(const uint8_t *pixels, int rows, int cols, Range range, uint8_t *out)
{
    if (!range.valid) {
        copy_image(pixels, rows, cols, out);
        return;
    }
    uint8_t table[BAL_GREY_LEVELS];
    // With lo = 50 and range = 100, level 100 becomes 50 x 255 / 100 = 127, and levels from 150 on
    // become 255.
    for (int p = 0; p < BAL_GREY_LEVELS; ++p)
        table[p] = uint8_t(p <= range.lo ? 0 : lesser(255, (p - range.lo) * 255 / range.range));
    const size_t count = pixel_count(rows, cols);
    for (size_t index = 0; index < count; ++index)
        out[index] = table[pixels[index]];
}

} // namespace

void bal_normalize_image_HWJ(const uint8_t *pixels, int rows, int cols, uint8_t mean, uint8_t target_mean,
                             uint32_t var, uint32_t target_var, uint8_t *out)
{
    // Mean and gain are the same for the whole image, so 256 table entries replace the arithmetic
    // per pixel. Each output depends on the input at the same index alone.
    const uint32_t gain = gain_of(target_var, var);
    uint8_t table[BAL_GREY_LEVELS];
    for (int p = 0; p < BAL_GREY_LEVELS; ++p)
        table[p] = map_pixel(p, mean, target_mean, gain);
    const size_t count = pixel_count(rows, cols);
    for (size_t index = 0; index < count; ++index)
        out[index] = table[pixels[index]];
}

void bal_normalize_image_simple(const uint8_t *pixels, int rows, int cols, uint8_t M, uint16_t D, uint8_t *out)
{
    uint32_t counts[BAL_GREY_LEVELS];
    bal_image_histogram(pixels, rows, cols, counts);
    const auto count = uint32_t(pixel_count(rows, cols));
    const uint8_t mean = bal_hist_mean(counts, count);
    const uint16_t var = bal_hist_var(counts, mean, count);
    // The target mean is halfway between the measured one and M: 180 with M = 127 gives 153. D is
    // a standard deviation and is squared as uint32_t, since 65535 squared does not fit an int.
    bal_normalize_image_HWJ(pixels, rows, cols, mean, uint8_t((mean + M) / 2), var, uint32_t(D) * D, out);
}

void bal_normalize_non_burn(const uint8_t *pixels, int rows, int cols, uint8_t, uint16_t, uint8_t *out)
{
    // The caller's mean and spread are ignored in favour of 127 and 80.
    bal_normalize_image_simple(pixels, rows, cols, 127, 80, out);
    const size_t count = pixel_count(rows, cols);
    // Moves 255 down to 254, so that the value 255 does not occur in the output.
    for (size_t index = 0; index < count; ++index)
        if (out[index] == 255)
            out[index] = 254;
}

qzi_rc bal_normalize_globally(const uint8_t *pixels, int rows, int cols, const uint8_t *mask, int block_size,
                              int block_rows, int block_cols, uint8_t M, uint16_t D, uint8_t *out)
{
    if (!valid_grid(block_size, block_rows, block_cols))
        return QZI_RC_INVALID_ARGUMENT;
    uint8_t *means = allocate<uint8_t>(greater(block_rows, 1), greater(block_cols, 1));
    uint16_t *variances = allocate<uint16_t>(greater(block_rows, 1), greater(block_cols, 1));
    if (!means || !variances) {
        free(means);
        free(variances);
        return QZ_RC_OUT_OF_MEMORY;
    }
    bal_mean_blockwise_uint8(pixels, rows, cols, block_size, block_rows, block_cols, means);
    bal_var_blockwise_uint8(pixels, rows, cols, means, block_size, block_rows, block_cols, variances);
    const size_t blocks = pixel_count(block_rows, block_cols);
    uint64_t count = 0, mean_sum = 0, variance_sum = 0;
    // Only masked blocks enter the averages, yet the mapping is applied to the entire image. Each
    // variance is taken around its own block's mean, so slow brightness changes across the image
    // add little.
    for (size_t block = 0; block < blocks; ++block) {
        if (mask[block]) {
            ++count;
            mean_sum += means[block];
            variance_sum += variances[block];
        }
    }
    // With no masked block both averages are 0; the gain is then 0 and every pixel becomes M / 2.
    const auto mean = uint8_t(count ? mean_sum / count : 0);
    const auto variance = uint32_t(count ? variance_sum / count : 0);
    free(means);
    free(variances);
    bal_normalize_image_HWJ(pixels, rows, cols, mean, uint8_t((mean + M) / 2), variance, uint32_t(D) * D, out);
    return QZ_RC_OK;
}

qzi_rc bal_normalize_locally(const uint8_t *pixels, int rows, int cols, const uint8_t *mask, int block_size,
                             int block_rows, int block_cols, uint8_t M, uint16_t D, uint8_t *out)
{
    return normalize_locally(pixels, rows, cols, mask, block_size, block_rows, block_cols, M, D, out,
                             Centres::kMean);
}

qzi_rc bal_normalize_locally_minmax(const uint8_t *pixels, int rows, int cols, const uint8_t *mask,
                                    int block_size, int block_rows, int block_cols, uint8_t M, uint16_t D,
                                    uint8_t *out)
{
    return normalize_locally(pixels, rows, cols, mask, block_size, block_rows, block_cols, M, D, out,
                             Centres::kMidRange);
}

// Writes to the caller's mask: print blocks on its edge get bit 2. Unlike normalize_locally it
// sets no floor for the variances, so a block whose smoothed variance is 0 comes out uniformly at
// M.
qzi_rc bal_normalize_locally_edgefix(const uint8_t *pixels, int rows, int cols, uint8_t *mask, int block_size,
                                     int block_rows, int block_cols, uint8_t M, uint16_t D, uint8_t *out)
{
    if (!valid_grid(block_size, block_rows, block_cols))
        return QZI_RC_INVALID_ARGUMENT;
    LocalFields fields;
    if (!fields.take(rows, cols, block_rows, block_cols, false))
        return QZ_RC_OUT_OF_MEMORY;
    bal_mean_blockwise_uint8(pixels, rows, cols, block_size, block_rows, block_cols, fields.centres);
    bal_var_blockwise_uint8(pixels, rows, cols, fields.centres, block_size, block_rows, block_cols,
                            fields.variances);
    // Must come before the blurs, which would otherwise mix background statistics into the print's
    // outer blocks.
    if (!repair_edge_fields(mask, block_rows, block_cols, fields.centres, fields.variances)) {
        fields.release();
        return QZ_RC_OUT_OF_MEMORY;
    }
    bal_blur_weighted_uint16(fields.variances, block_rows, block_cols, fields.variances);
    bal_blur_weighted_uint8(fields.centres, block_rows, block_cols, fields.centres);
    scale_up_bilinear_uint8(fields.centres, block_rows, block_cols, block_size, fields.centre, rows, cols);
    bal_normalize_locally_apply(pixels, rows, cols, mask, block_size, block_rows, block_cols, M, D,
                                fields.centre, fields.variances, out);
    fields.release();
    return QZ_RC_OK;
}

// Expects centre with one value per pixel but variances with one per block. Pixels of unmasked
// blocks become white, and pixels beyond the grid are copied.
void bal_normalize_locally_apply(const uint8_t *pixels, int rows, int cols, const uint8_t *mask, int block_size,
                                 int block_rows, int block_cols, uint8_t M, uint16_t D, const uint8_t *centre,
                                 const uint16_t *variances, uint8_t *out)
{
    if (is_empty(rows, cols))
        return;
    // A D of 300 acts like 255, which limits the target variance to 65025.
    const uint16_t spread = lesser(D, kLargestLocalSpread);
    const uint32_t target = uint32_t(spread) * spread;
    copy_beyond_grid(pixels, rows, cols, block_size, block_rows, block_cols, out);
    // With such a block size the grid covers nothing, so the call above has already copied the
    // whole image.
    if (block_size < 1)
        return;
    for (int block_row = 0; block_row < block_rows; ++block_row) {
        for (int block_col = 0; block_col < block_cols; ++block_col) {
            const size_t block = size_t(block_row) * size_t(block_cols) + size_t(block_col);
            const uint32_t gain = gain_of(target, variances[block]);
            for_each_block_row(rows, cols, block_size, block_row, block_col, [&](int row, int from, int to) {
                const uint8_t *in = row_at(pixels, cols, row), *middle = row_at(centre, cols, row);
                uint8_t *line = row_at(out, cols, row);
                for (int col = from; col < to; ++col)
                    line[col] = mask[block] ? map_pixel(in[col], middle[col], M, gain) : kWhite;
            });
        }
    }
}

void bal_stretch(const uint8_t *pixels, int rows, int cols, int percent, uint8_t *out)
{
    uint32_t counts[BAL_GREY_LEVELS];
    bal_image_histogram(pixels, rows, cols, counts);
    apply_stretch(pixels, rows, cols, stretch_range(counts, pixel_count(rows, cols), percent), out);
}

void bal_stretch_segmented(const uint8_t *pixels, int rows, int cols, int percent, const uint8_t *mask,
                           uint16_t block_rows, uint16_t block_cols, uint16_t block_size, uint8_t *out)
{
    // The counts start at zero here because the loop adds to them block by block.
    uint32_t counts[BAL_GREY_LEVELS] = {};
    uint64_t n = 0;
    for (int block_row = 0; block_row < block_rows && block_size > 0; ++block_row) {
        for (int block_col = 0; block_col < block_cols; ++block_col) {
            if (!mask[size_t(block_row) * block_cols + size_t(block_col)])
                continue;
            for_each_block_row(rows, cols, block_size, block_row, block_col, [&](int row, int from, int to) {
                const uint8_t *line = row_at(pixels, cols, row);
                for (int col = from; col < to; ++col)
                    ++counts[line[col]];
                // Counts the pixels actually visited, as clipped blocks hold fewer than block_size
                // squared; the percentage refers to this number.
                n += uint64_t(to - from);
            });
        }
    }
    // The table from the masked pixels is applied to the unmasked ones too. If no pixel was
    // counted, n is 0 and the image is copied.
    apply_stretch(pixels, rows, cols, stretch_range(counts, n, percent), out);
}
