/*
 * Lightens faint grey marks, the ghost, that lie between the dark ridges and the white background
 * of an image. A smoothed histogram of the darker blocks is reduced to its main peaks and valleys,
 * and if exactly three peaks remain and the first two are distinct enough, a grey threshold is
 * taken from the valley between them. The filter then lifts pixels above that threshold towards
 * white. Without a threshold the output is a plain copy of the input.
 */
#include <cstdlib>
#include <cstring>

#include "imaging/pixels.h"
#include "imaging/statistics.h"
#include "imaging/thinning.h"

namespace
{

// Each bin covers four grey levels.
constexpr int kBins = 64, kMaxPeaks = 8;
constexpr uint8_t kValley = 1, kPeak = 255;

struct Histogram {
    int32_t h[kBins];
};

// The histogram of the blocks whose mean lies below the lightest pixels, per 1024 pixels and smoothed;
// false when no such block exists.
bool dark_histogram(const uint8_t *pixels, int rows, int cols, int block_size, const uint8_t *means,
                    Histogram &out)
{
    // Only whole blocks are counted; pixels left over at the right and bottom affect just the
    // lightest value.
    const int block_rows = rows / block_size, block_cols = cols / block_size;
    uint8_t lightest = 0;
    for (size_t i = 0; i < imaging::pixel_count(rows, cols); i++)
        lightest = imaging::greater(lightest, pixels[i]);
    // Blocks with a mean within 8 of the lightest pixel are taken as background: for 250 the mean
    // must be below 242. The lesser keeps the level from going below 0, where no block passes.
    const int level = lightest - imaging::lesser<int>(lightest, 8);

    uint32_t counts[kBins] = {}, total = 0;
    for (int by = 0; by < block_rows; by++) {
        for (int bx = 0; bx < block_cols; bx++) {
            if (means[by * block_cols + bx] >= level)
                continue;
            for (int y = by * block_size; y < (by + 1) * block_size; y++)
                for (int x = bx * block_size; x < (bx + 1) * block_size; x++)
                    counts[pixels[ptrdiff_t(y) * cols + x] >> 2]++;
            total += uint32_t(block_size * block_size);
        }
    }
    if (total == 0)
        return false;
    int32_t h[kBins];
    for (int i = 0; i < kBins; i++)
        h[i] = int32_t(uint64_t(counts[i]) * 1024 / total);
    out.h[0] = (h[0] + h[1]) >> 1;
    out.h[kBins - 1] = (h[kBins - 2] + h[kBins - 1]) >> 1;
    for (int i = 1; i < kBins - 1; i++)
        out.h[i] = (h[i - 1] + h[i] + h[i + 1]) / 3;
    return true;
}

// Marks the peaks and valleys of the histogram's slope.
void find_extrema(const Histogram &histogram, uint8_t *extrema)
{
    // A flat step keeps the state, so an extremum is marked at the last bin of a plateau and peaks
    // and valleys alternate. Heights 5, 9, 9, 4 give a valley at 0 and a peak at 2.
    enum { kFlat, kRising, kFalling } state = kFlat;
    for (int i = 0; i < kBins - 1; i++) {
        const int16_t d = int16_t(histogram.h[i + 1] - histogram.h[i]);
        extrema[i] = 0;
        if (d > 0 && state != kRising) {
            extrema[i] = kValley;
            state = kRising;
        } else if (d < 0 && state != kFalling) {
            extrema[i] = kPeak;
            state = kFalling;
        }
    }
    // Closes the last run, so a histogram still rising ends in a peak and a falling one in a
    // valley; one that is level throughout has no marks.
    extrema[kBins - 1] = state == kRising ? kPeak : state == kFalling ? kValley : 0;
}

// Drops each extremum that barely stands out from both its neighbours, with one of them.
void flatten(const Histogram &histogram, uint8_t *extrema)
{
    const auto h = [&](int i) { return int16_t(histogram.h[i]); };
    int before = -1, previous = -1;
    for (int current = 0; current < kBins; current++) {
        if (extrema[current] == 0)
            continue;
        // before and current are of the same kind, so removing previous with one of them keeps the
        // alternation. For a peak of 50, a valley of 45 and a peak of 48, the valley and the lower
        // peak go. Of two equal ones the later stays.
        if (before >= 0 && previous >= 0 && std::abs(h(previous) - h(before)) <= 7 &&
            std::abs(h(previous) - h(current)) <= 7) {
            extrema[previous] = 0;
            const bool valleys = extrema[current] == kValley;
            const bool keep_earlier = valleys ? h(before) < h(current) : h(before) > h(current);
            const int survivor = keep_earlier ? before : current;
            extrema[keep_earlier ? current : before] = 0;
            before = -1;
            previous = survivor;
        } else {
            before = previous;
            previous = current;
        }
    }
}

// valley[j] lies between peak[j] and peak[j + 1].
struct Peaks {
    int count;
    int peak[kMaxPeaks], valley[kMaxPeaks];
};

// The area of the hump around peak j above the higher of its two bounding valleys: heights 10, 40,
// 50, 20 give level 20 and area 50. If the first peak is bin 0 it is its own left end, so only the
// right valley sets the level; otherwise the area would be 0.
int32_t gap_area(const Histogram &histogram, const Peaks &p, int j)
{
    const int from = j == 0 ? 0 : p.valley[j - 1], to = p.valley[j];
    int32_t level = histogram.h[to];
    if (!(j == 0 && p.peak[0] == 0))
        level = imaging::greater(level, histogram.h[from]);
    int32_t area = 0;
    for (int i = from; i <= to; i++)
        if (histogram.h[i] > level)
            area += histogram.h[i] - level;
    return area;
}

// Removes peak j together with the valley behind it; a caller that wants to keep that valley must
// copy it first.
void drop(Peaks &p, int j)
{
    for (int i = j; i + 1 < p.count; i++) {
        p.peak[i] = p.peak[i + 1];
        p.valley[i] = p.valley[i + 1];
    }
    p.count--;
}

// Merges the first gaps until three peaks remain.
void merge(const Histogram &histogram, Peaks &p)
{
    const auto lower = [&](int a, int b) { return histogram.h[b] < histogram.h[a] ? b : a; };
    while (p.count >= 4) {
        const int32_t a0 = gap_area(histogram, p, 0), a1 = gap_area(histogram, p, 1),
                      a2 = gap_area(histogram, p, 2);
        // The smallest of the first three humps goes, and on a tie with the third, the third.
        // Dropping a later peak leaves the lower of the two valleys beside it as the new border.
        if (a0 <= a1 && a0 < a2) {
            drop(p, 0);
        } else if (a0 > a1 && a1 < a2) {
            p.valley[0] = lower(p.valley[0], p.valley[1]);
            drop(p, 1);
        } else {
            p.valley[1] = lower(p.valley[1], p.valley[2]);
            drop(p, 2);
        }
    }
}

// The grey level above which the ghost lies, or -1 when there is none.
int ghost_threshold(const Histogram &histogram)
{
    uint8_t extrema[kBins];
    find_extrema(histogram, extrema);
    flatten(histogram, extrema);

    Peaks p = {};
    int last_extremum = -1;
    for (int i = 0; i < kBins && p.count < kMaxPeaks; i++) {
        if (extrema[i] == kPeak) {
            // As marks alternate, the last one before a peak is the valley that divides it from
            // the peak before.
            if (p.count > 0)
                p.valley[p.count - 1] = last_extremum;
            p.peak[p.count++] = i;
        }
        if (extrema[i] != 0)
            last_extremum = i;
    }
    // A valley behind the last peak is not known yet; it is never read for fewer than four peaks.
    merge(histogram, p);
    if (p.count != 3)
        return -1;

    const int v0 = p.valley[0], v1 = p.valley[1], p0 = p.peak[0], p1 = p.peak[1];
    uint32_t s1 = 0, s2 = 0;
    for (int i = 0; i <= v0; i++)
        s1 += uint32_t(histogram.h[i]);
    for (int i = v0 + 1; i <= v1; i++)
        s2 += uint32_t(histogram.h[i]);
    if (s1 + s2 == 0)
        return -1;
    uint32_t hv = uint32_t(histogram.h[v0]);
    const uint32_t share = 100 * s1 / (s1 + s2);
    // Grows with the distance of the peaks and with the first one's share, and falls with the
    // height of the valley. For p0 = 5, p1 = 40, hv = 2 and a share of 60, it is 35 * 60 / 10 =
    // 210. The 1 avoids division by 0.
    const uint32_t rise = uint32_t(p1 - p0) * share / imaging::greater(uint32_t(p0) * hv, 1u);
    if (!(rise > 5 && share > 20 && p1 > 22))
        return -1;

    int b = v0;
    // Moves the limit down from the valley until the bins from b to v0 hold more than a twentieth
    // of the first hump, so its light flank is treated as ghost too.
    while (hv <= s1 / 20 && b > 1) {
        b--;
        hv += uint32_t(histogram.h[b]);
    }
    // For b from 1 this is 4 * b - 1, the level just below bin b: 20 gives 79, so the filter's
    // strict comparison takes in the whole bin.
    return v0 == 0 ? 0 : (b * 255) >> 6;
}

} // namespace

// Lifts each pixel above the threshold by n eighths of its distance to white, n being how many of
// its eight neighbours are above it too. 150 with n = 6 becomes 150 + 78 = 228, and with n = 8 it
// becomes 255. Such pixels on the image border turn white at once, and all others stay as they
// are.
void bal_filter_ghost(uint8_t *pixels, int rows, int cols, int threshold)
{
    if (imaging::is_empty(rows, cols))
        return;
    uint8_t *lines = imaging::allocate<uint8_t>(2, cols);
    if (lines == nullptr)
        return;
    // The row above and the row itself as they were before the pass.
    uint8_t *above = lines, *current = lines + cols;
    const auto over = [&](uint8_t value) { return int(value) > threshold; };
    for (int y = 0; y < rows; y++) {
        uint8_t *row = pixels + ptrdiff_t(y) * cols;
        // Null only in the last row, where the border case ends before reading it; the same case
        // covers the unset row above the first.
        const uint8_t *below = y + 1 < rows ? row + cols : nullptr;
        memcpy(current, row, size_t(cols));
        const bool edge_row = y == 0 || y == rows - 1;
        for (int x = 0; x < cols; x++) {
            const uint8_t v = current[x];
            if (!over(v))
                continue;
            if (edge_row || x == 0 || x == cols - 1) {
                row[x] = 255;
                continue;
            }
            const int n = over(above[x - 1]) + over(above[x]) + over(above[x + 1]) + over(current[x - 1]) +
                          over(current[x + 1]) + over(below[x - 1]) + over(below[x]) + over(below[x + 1]);
            row[x] = uint8_t(v + (((255 - v) * n) >> 3));
        }
        // Swaps the two buffers, so the unchanged copy of this row serves as the row above for the
        // next.
        uint8_t *spent = above;
        above = current;
        current = spent;
    }
    free(lines);
}

// Returns 1 when a threshold was found and the filter called, otherwise 0. out may be the input
// itself or overlap it, and for a non-empty image it holds the copy even when 0 is returned.
int bal_ghost_remove_bs(const uint8_t *pixels, int rows, int cols, uint8_t *out, int block_size)
{
    const size_t count = imaging::pixel_count(rows, cols);
    if (count == 0)
        return 0;
    if (out != pixels)
        memmove(out, pixels, count);
    // Without a block the image counts as flat.
    if (block_size <= 0 || rows / block_size == 0 || cols / block_size == 0)
        return 0;
    const int block_rows = rows / block_size, block_cols = cols / block_size;
    uint8_t *means = imaging::allocate<uint8_t>(block_rows, block_cols);
    if (means == nullptr)
        return 0;
    bal_mean_blockwise_uint8(out, rows, cols, block_size, block_rows, block_cols, means);
    Histogram histogram;
    const bool found = dark_histogram(out, rows, cols, block_size, means, histogram);
    free(means);
    const int threshold = found ? ghost_threshold(histogram) : -1;
    if (threshold < 0)
        return 0;
    bal_filter_ghost(out, rows, cols, threshold);
    return 1;
}

int bal_ghost_remove(const uint8_t *pixels, int rows, int cols, uint8_t *out)
{
    return bal_ghost_remove_bs(pixels, rows, cols, out, BAL_GHOST_BLOCK_SIZE);
}
