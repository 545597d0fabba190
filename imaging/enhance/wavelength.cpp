/*
 * Estimates the period and direction of the ridges in each block of an image from the power
 * spectrum of the 32 x 32 window centred on it. Tables of running sums first tell flat windows
 * from textured ones; a textured one is weighted, transformed and searched for local peaks, and
 * the best peak far enough from the centre decides the block. Wavelengths then pass through two
 * smoothings, the filling of zeros and a blur, in that order, while frequencies and directions are
 * written as estimated. Wavelengths are held in 1/256 pixel until the last step, and 0 means none
 * is known.
 */
#include <cstdlib>
#include <cstring>

#include "imaging/enhance.h"
#include "imaging/enhance/wavelength_spectrum.h"
#include "imaging/fft.h"
#include "imaging/filters.h"
#include "imaging/pixels.h"
#include "qz/math.h"

const wavelength::Kernels wavelength::portable_kernels = wavelength::make_kernels<fft::Lanes4>();

namespace
{

using wavelength::kSize;
using wavelength::kWidth;

// The power spectrum around the centre: |v| <= 8 and -2 <= u <= 8.
using wavelength::kLeft;
using wavelength::kPowerCols;
using wavelength::kPowerRows;
using wavelength::kReach;

// Peaks are sought within |v| <= 6 and 0 <= u <= 6; the map has a margin of zeros around that.
constexpr int kPeakReach = 6;
// 15 rows and 9 columns: one spare cell on each side lets the search compare a cell at the limit
// with its neighbours without a bounds check.
constexpr int kPeakRows = 2 * kPeakReach + 3, kPeakCols = kPeakReach + 3;
constexpr int kCandidates = 5;

// A refined peak this close to the centre stands for a wavelength of about 19 pixels or more.
constexpr uint32_t kLongestRadiusSquared = 47586034;
// Ten pixels in units of 1/256 pixel, used when no block of the image yields a wavelength.
constexpr uint16_t kDefaultWavelength = 10 * 256;

// Indexed by signed frequency: v from -8 to 8 and u from -2 to 8, with no range check. A peak at
// the search limit of 6 can thus still read two cells further out.
struct Power {
    uint32_t cells[kPowerRows][kPowerCols];

    uint32_t operator()(int v, int u) const { return cells[v + kReach][u + kLeft]; }
};

struct Peaks {
    int32_t cells[kPeakRows][kPeakCols] = {};

    int32_t &operator()(int v, int u) { return cells[v + kPeakReach + 1][u + 1]; }
};

struct Candidate {
    int32_t value;
    int v, u;
};

// The wavelength is in 1/256 pixel, 0 if unknown. has_direction is false just for a flat window,
// whose entry in the direction map is then left as the caller had it.
struct Estimate {
    uint16_t wavelength;
    uint8_t frequency, direction;
    bool has_direction;
};

int floor_log2(uint32_t x)
{
    return int(log2_32(x));
}

// (d << k) / (divisor << (k - shift)) with k = 30 - floor(log2 divisor): d * 2^shift / divisor, kept
// within 32 bits.
int32_t scaled_quotient(int32_t d, uint32_t divisor, int shift)
{
    // Shifts the divisor's top bit to bit 30. For d = 250, divisor = 1000 and shift = 12, k is 21
    // and the result is (250 << 21) / (1000 << 9) = 1024, a quarter of 4096. When k is below
    // shift, the divisor loses its low bits instead, so the quotient is slightly coarse for large
    // divisors.
    int k = 30 - floor_log2(divisor);
    if (k < 0)
        k = 0; // Only for a divisor of 2^31 or more, which a window's power never reaches.
    const int64_t numerator = int64_t(d) * (int64_t(1) << k);
    const int64_t denominator =
        k >= shift ? int64_t(divisor) << (k - shift) : int64_t(divisor >> (shift - k));
    return denominator == 0 ? 0 : int32_t(numerator / denominator);
}

// Wrapping 32-bit sum of Q's neighbours, as the estimate has always formed it.
int32_t peak_value(const Power &p, int v, int u)
{
    // The weights 16, four times -2 and eight times -1 add up to 0, so an even plateau gives 0 and
    // only a cell that rises above its surroundings gives a positive value.
    const uint32_t edge = p(v - 1, u) + p(v + 1, u) + p(v, u - 1) + p(v, u + 1);
    const uint32_t outer = p(v - 1, u - 1) + p(v - 1, u + 1) + p(v + 1, u - 1) + p(v + 1, u + 1) +
                           p(v - 2, u) + p(v + 2, u) + p(v, u - 2) + p(v, u + 2);
    return int32_t(16u * p(v, u) - 2u * edge - outer);
}

// The five largest local maxima of Q, best first; among equals the first found leads.
int find_candidates(const Power &power, uint32_t total, Candidate *held)
{
    // Cells holding no more than 1/128 of the total power are entered as 0 and so cannot become
    // candidates.
    const uint32_t threshold = total >> 7;
    Peaks q;
    for (int v = -kPeakReach; v <= kPeakReach; v++)
        for (int u = 0; u <= kPeakReach; u++)
            q(v, u) = power(v, u) > threshold ? peak_value(power, v, u) : 0;

    int count = 0;
    for (int v = kPeakReach; v >= -kPeakReach; v--) {
        // Opposite cells of the spectrum are equal, so column 0 is searched for v >= 1 only; this
        // also leaves out the centre.
        for (int u = kPeakReach; u >= (v >= 1 ? 0 : 1); u--) {
            const int32_t value = q(v, u);
            // Equal neighbours do not rule a cell out, so two adjoining cells of the same height
            // may both be held.
            if (value <= 0 || value < q(v - 1, u) || value < q(v + 1, u) || value < q(v, u - 1) ||
                value < q(v, u + 1))
                continue;
            int at = 0;
            while (at < count && held[at].value >= value)
                at++;
            if (at == kCandidates)
                continue;
            if (count < kCandidates)
                count++;
            // The count has already grown, so with a full list the last entry falls out: for at =
            // 1 and count = 5, three entries move from 1..3 to 2..4.
            memmove(held + at + 1, held + at, size_t(count - 1 - at) * sizeof *held);
            held[at] = {value, v, u};
        }
    }
    return count;
}

// Goes through the candidates from the best down and lets the first one beyond the longest-wave
// radius decide. If that one is too weak or out of range, the block gets no wavelength, and the
// later candidates are not tried.
Estimate estimate_block(const Power &power, int longest, int shortest)
{
    // Takes one of each pair of mirrored cells and leaves out the centre.
    uint32_t total = 0;
    for (int v = -kReach; v <= kReach; v++)
        for (int u = v >= 1 ? 0 : 1; u <= kReach; u++)
            total += power(v, u);

    Candidate candidates[kCandidates];
    const int count = find_candidates(power, total, candidates);
    for (int i = 0; i < count; i++) {
        const int v = candidates[i].v, u = candidates[i].u;
        uint32_t sum = 0, left = 0, right = 0, below = 0, above = 0;
        for (int dv = -1; dv <= 1; dv++) {
            for (int du = -1; du <= 1; du++)
                sum += power(v + dv, u + du);
            left += power(v + dv, u - 1);
            right += power(v + dv, u + 1);
            below += power(v - 1, u + dv);
            above += power(v + 1, u + dv);
        }
        // The centre of gravity of the 3 x 3 cells refines the peak to 1/4096 of a bin. With u = 4
        // and right - left a quarter of sum, fu is 16384 + 1024 = 17408, or 4.25 bins.
        const int32_t fu = u * 4096 + scaled_quotient(int32_t(right - left), sum, 12);
        const int32_t fv = v * 4096 + scaled_quotient(int32_t(above - below), sum, 12);
        // With offsets of at most one bin, both coordinates stay within 7 * 4096 = 28672, so this
        // sum is at most 1644167168 and the signed products below fit 32 bits as well.
        const uint32_t radius_squared = uint32_t(fu) * uint32_t(fu) + uint32_t(fv) * uint32_t(fv);
        if (radius_squared <= kLongestRadiusSquared)
            continue;
        // A peak whose surroundings hold less than an eighth of the total power is not believed;
        // the block's direction is set to 0.
        if ((total >> 3) > sum)
            return {0, 0, 0, true};

        // The window's 32 pixels over radius / 4096 bins, times 256, is 2^25 / radius. A radius of
        // 17408 gives 1927, about 7.5 pixels.
        const uint16_t wavelength = uint16_t((1u << 25) / sqrt_32(radius_squared));
        // Sine and cosine of twice the peak's angle, scaled by 2^15. Doubling makes a peak and its
        // mirror image give the same direction; for fu = fv the pair is 32768 and 0.
        const int32_t sine = scaled_quotient(2 * fu * fv, radius_squared, 15);
        const int32_t cosine = scaled_quotient(fu * fu - fv * fv, radius_squared, 15);
        const uint8_t direction = atan2_(sine, cosine);
        // The limits are whole pixels, hence the factor 256. Outside them the wavelength is
        // dropped but the direction is kept.
        if (wavelength > 256 * longest || wavelength < 256 * shortest)
            return {0, 0, direction, true};
        // 1024 divided by the wavelength in pixels, rounded: 2048, which is 8 pixels, gives 128.
        // The cap keeps wavelengths of about 4 pixels or less from wrapping in a byte.
        const uint32_t frequency = ((1u << 18) + (wavelength >> 1)) / wavelength;
        return {wavelength, uint8_t(imaging::lesser(frequency, 255u)), direction, true};
    }
    return {0, 0, 0, true};
}

// The AVX2 table may be used only after this check, as its instructions fault on a processor
// without them.
const wavelength::Kernels &kernels()
{
#ifdef __x86_64__
    if (__builtin_cpu_supports("avx2"))
        return wavelength::avx2_kernels;
#endif
    return wavelength::portable_kernels;
}

// Sums of the pixels and of their squares over every rectangle from the image's top left corner, so
// that each window's sums take four look-ups. They wrap at 32 bits, which the differences undo: a
// window's own sums fit.
struct Sums {
    // Both tables have one row and one column more than the image, the first of each being 0, so a
    // rectangle touching the top or left edge needs no special case. bottom and right are
    // exclusive.
    uint32_t *sum, *squares;
    int stride;

    uint32_t at(const uint32_t *table, int top, int left, int bottom, int right) const
    {
        return table[bottom * stride + right] - table[top * stride + right] - table[bottom * stride + left] +
               table[top * stride + left];
    }
};

void take_sums(const uint8_t *pixels, int rows, int cols, Sums &sums)
{
    const int stride = sums.stride;
    for (int x = 0; x <= cols; x++)
        sums.sum[x] = sums.squares[x] = 0;
    for (int y = 0; y < rows; y++) {
        uint32_t *sum = sums.sum + (y + 1) * stride, *squares = sums.squares + (y + 1) * stride;
        const uint32_t *sum_above = sum - stride, *squares_above = squares - stride;
        const uint8_t *line = pixels + ptrdiff_t(y) * cols;
        uint32_t row_sum = 0, row_squares = 0;
        sum[0] = squares[0] = 0;
        for (int x = 0; x < cols; x++) {
            const uint32_t pixel = line[x];
            row_sum += pixel;
            row_squares += pixel * pixel;
            sum[x + 1] = sum_above[x + 1] + row_sum;
            squares[x + 1] = squares_above[x + 1] + row_squares;
        }
    }
}

// The spectrum of the block's window with its mean taken out; false for a flat window.
bool transform_window(const wavelength::Cut &cut, const Sums &sums, int32_t *window, int32_t *re, int32_t *im)
{
    // Only the part of the window inside the image counts towards its sums, so a block at the
    // border is judged by its real pixels.
    const int top = imaging::greater(cut.top, 0), bottom = imaging::lesser(cut.top + kSize, cut.rows);
    const int left = imaging::greater(cut.left, 0), right = imaging::lesser(cut.left + kSize, cut.cols);
    // A window wholly outside the image counts as flat.
    if (top >= bottom || left >= right)
        return false;
    const uint32_t n = uint32_t(bottom - top) * uint32_t(right - left);
    const uint32_t s = sums.at(sums.sum, top, left, bottom, right);
    const uint32_t q = sums.at(sums.squares, top, left, bottom, right);
    // The variance, worked out with four extra bits; 15 or less is flat. Over 1024 pixels, half
    // 100 and half 110, it is 25 and the window is kept, while half 102 and half 108 gives 9 and
    // is rejected.
    if (((((16 * q - s * (16 * s / n)) / n) >> 4) & 0xFFFF) <= 15)
        return false;

    wavelength::Cut with_mean = cut;
    with_mean.mean = int32_t((s + n / 2) / n);
    const wavelength::Kernels &k = kernels();
    k.fill(with_mean, ridge_window, window);
    k.spectrum(window, re, im);
    return true;
}

// Each entry that is 0 takes the mean of the non-zero entries around it, until none is left that can.
qzi_rc fill_holes(uint16_t *map, int rows, int cols)
{
    const size_t count = imaging::pixel_count(rows, cols);
    uint16_t *before = imaging::allocate<uint16_t>(rows, cols);
    if (before == nullptr)
        return QZ_RC_OUT_OF_MEMORY;
    // Each pass reads the copy, so the result does not depend on scan order and values spread by
    // one block per pass. A mean of non-zero entries is at least 1, so filled entries stay filled
    // and the loop ends; an all-zero map is left unchanged after one pass.
    for (bool changed = true; changed;) {
        changed = false;
        memcpy(before, map, count * sizeof *map);
        for (int y = 0; y < rows; y++) {
            for (int x = 0; x < cols; x++) {
                if (before[y * cols + x] != 0)
                    continue;
                uint32_t sum = 0, found = 0;
                for (int yy = imaging::greater(y - 1, 0); yy <= imaging::lesser(y + 1, rows - 1); yy++) {
                    for (int xx = imaging::greater(x - 1, 0); xx <= imaging::lesser(x + 1, cols - 1); xx++) {
                        const uint16_t value = before[yy * cols + xx];
                        sum += value;
                        found += value != 0;
                    }
                }
                if (found != 0) {
                    map[y * cols + x] = uint16_t(sum / found);
                    changed = true;
                }
            }
        }
    }
    free(before);
    return QZ_RC_OK;
}

} // namespace

// Replaces each non-zero entry by a mean of itself and its non-zero direct neighbours, without the
// smallest and the largest once there are three or more. 2000 beside 2100, 2050 and 4000 becomes
// (10150 - 2000 - 4000) / 2 = 2075. An entry with no such neighbour becomes 0, and zeros stay 0.
qzi_rc ridge_wavelengths_smooth(uint16_t *map, int rows, int cols)
{
    const size_t count = imaging::pixel_count(rows, cols);
    if (count == 0)
        return QZ_RC_OK;
    uint16_t *copy = imaging::allocate<uint16_t>(rows, cols);
    if (copy == nullptr)
        return QZ_RC_OUT_OF_MEMORY;
    memcpy(copy, map, count * sizeof *map);

    for (int y = 0; y < rows; y++) {
        for (int x = 0; x < cols; x++) {
            const uint16_t own = copy[y * cols + x];
            if (own == 0)
                continue;
            uint32_t sum = own, smallest = own, largest = own, found = 1;
            const int neighbours[4][2] = {{y - 1, x}, {y, x - 1}, {y, x + 1}, {y + 1, x}};
            for (const auto &at : neighbours) {
                if (at[0] < 0 || at[0] >= rows || at[1] < 0 || at[1] >= cols)
                    continue;
                const uint32_t value = copy[at[0] * cols + at[1]];
                if (value == 0)
                    continue;
                sum += value;
                smallest = imaging::lesser(smallest, value);
                largest = imaging::greater(largest, value);
                found++;
            }
            uint32_t result = 0;
            if (found == 2)
                result = sum >> 1;
            else if (found > 2)
                result = (sum - smallest - largest) / (found - 2);
            map[y * cols + x] = uint16_t(result);
        }
    }
    free(copy);
    return QZ_RC_OK;
}

qzi_rc ridge_wavelengths_fft(const uint8_t *pixels, int rows, int cols, int block_size, int longest,
                             int shortest, const uint8_t *, int block_rows, int block_cols, const uint8_t *,
                             uint8_t *wavelengths, uint8_t *frequencies, uint8_t *directions)
{
    if (imaging::is_empty(block_rows, block_cols))
        return QZ_RC_OK;
    int32_t *window = imaging::allocate<int32_t>(kSize, kSize);
    int32_t *re = imaging::allocate<int32_t>(kSize, kWidth);
    int32_t *im = imaging::allocate<int32_t>(kSize, kWidth);
    uint16_t *map = imaging::allocate<uint16_t>(block_rows, block_cols);
    // Without an image every window is flat and no sums are needed.
    const bool has_pixels = !imaging::is_empty(rows, cols);
    Sums sums = {nullptr, nullptr, has_pixels ? cols + 1 : 0};
    if (has_pixels) {
        sums.sum = imaging::allocate<uint32_t>(int64_t(rows) + 1, int64_t(cols) + 1);
        sums.squares = imaging::allocate<uint32_t>(int64_t(rows) + 1, int64_t(cols) + 1);
    }
    qzi_rc rc = QZ_RC_OUT_OF_MEMORY;
    if (window == nullptr || re == nullptr || im == nullptr || map == nullptr ||
        (has_pixels && (sums.sum == nullptr || sums.squares == nullptr)))
        goto done;
    if (has_pixels)
        take_sums(pixels, rows, cols, sums);

    {
        // Centres the window on the block: blocks of 16 give 8, so the first window starts at -8.
        // The braces around this part keep its variables out of scope at the label, which the
        // gotos above need.
        const int offset = (kSize - block_size) / 2;
        Power power;
        for (int by = 0; by < block_rows; by++) {
            for (int bx = 0; bx < block_cols; bx++) {
                const int block = by * block_cols + bx;
                Estimate estimate = {0, 0, 0, false};
                const wavelength::Cut cut = {pixels, rows, cols, by * block_size - offset,
                                             bx * block_size - offset, 0};
                if (has_pixels && transform_window(cut, sums, window, re, im)) {
                    kernels().power(re, im, &power.cells[0][0]);
                    estimate = estimate_block(power, longest, shortest);
                }
                map[block] = estimate.wavelength;
                if (frequencies != nullptr)
                    frequencies[block] = estimate.frequency;
                if (directions != nullptr && estimate.has_direction)
                    directions[block] = estimate.direction;
            }
        }
    }

    rc = ridge_wavelengths_smooth(map, block_rows, block_cols);
    if (rc != QZ_RC_OK || wavelengths == nullptr)
        goto done;
    rc = ridge_wavelengths_smooth(map, block_rows, block_cols);
    if (rc != QZ_RC_OK)
        goto done;
    {
        const size_t count = imaging::pixel_count(block_rows, block_cols);
        bool empty = true;
        for (size_t i = 0; i < count && empty; i++)
            empty = map[i] == 0;
        // One seed is enough, as fill_holes carries it to every block. It must come first, because
        // an all-zero map would stay empty.
        if (empty)
            map[0] = kDefaultWavelength;
        rc = fill_holes(map, block_rows, block_cols);
        if (rc != QZ_RC_OK)
            goto done;
        bal_blur_weighted_uint16(map, block_rows, block_cols, map);
        // Rounds to whole pixels: 2000 becomes 8.
        for (size_t i = 0; i < count; i++)
            wavelengths[i] = uint8_t((map[i] + 128) >> 8);
    }

// Success and failure both end here; pointers that were never allocated are null, which free
// accepts.
done:
    free(window);
    free(re);
    free(im);
    free(map);
    free(sums.sum);
    free(sums.squares);
    return rc;
}
