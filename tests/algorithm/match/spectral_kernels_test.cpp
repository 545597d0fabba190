// The spectral search's inner loops against plain loops: the placement sums of every vector width, the row
// span counts, and resampling with its extent taken on the way.
#include <gmock/gmock.h>

#include <stdlib.h>

#include <algorithm>
#include <random>

#include "algorithm/match/spectral_rows.h"
#include "qz/math.h"
#include "tests/support/exact_buffer.h"

namespace
{

using Cells = std::vector<uint8_t>;

// The portable loops come first and the AVX2 ones join them only where the processor reports the
// feature, since running them elsewhere would end the test with an illegal instruction.
std::vector<const spectral_kernels *> all_kernels()
{
    std::vector<const spectral_kernels *> kernels = {&spectral_portable_kernels};
#ifdef __x86_64__
    if (__builtin_cpu_supports("avx2"))
        kernels.push_back(&spectral_avx2_kernels);
#endif
    return kernels;
}

// Cells of every kind: equal and distant angles and wavelengths, extremes, and invalid ones.
Cells random_cells(std::mt19937 &random, int count)
{
    Cells cells(2 * size_t(count));
    for (int i = 0; i < count; i++) {
        const uint32_t kind = random() % 8;
        cells[2 * i] = uint8_t(random());
        // A cell is an angle byte and a wavelength byte, and wavelength 0 makes it invalid. Kinds
        // 0, 1 and 2 force 0, 255 and 1; the other five draw from 0 to 79, close enough together
        // for many pairs to score above zero.
        cells[2 * i + 1] = kind == 0 ? 0 : kind == 1 ? 255 : kind == 2 ? 1 : uint8_t(random() % 80);
    }
    return cells;
}

// The reference that the kernels must equal: a pair counts when both wavelengths are nonzero, and
// it adds the product of two closeness terms. Strides are given in cells here but in bytes in
// spectral_rows.
spectral_sums plain_sums(const uint8_t *work, int work_cols, const uint8_t *probe, int probe_cols, int cells,
                         int count)
{
    spectral_sums sums = {0, 0};
    for (int r = 0; r < count; r++) {
        for (int i = 0; i < cells; i++) {
            const uint8_t *w = work + 2 * (r * work_cols + i), *p = probe + 2 * (r * probe_cols + i);
            if (!w[1] || !p[1])
                continue;
            // The angle difference wraps through int8_t: 250 against 4 is 246, read as -10, so 10
            // apart and not 246. Equal cells add 21 * 21 = 441; from a distance of 21 in either
            // term the pair adds nothing but still counts in `pairs`.
            const int angle = abs(int8_t(uint8_t(w[0] - p[0]))), wavelength = abs(w[1] - p[1]);
            sums.pairs++;
            sums.similarity += uint32_t(std::max(21 - angle, 0) * std::max(21 - wavelength, 0));
        }
    }
    return sums;
}

TEST(SpectralKernels, SumEveryRectangleAsAPlainLoop)
{
    // A fixed seed, so that a failure comes back on the next run.
    std::mt19937 random(7);
    int cases = 0;
    // The widths lie on both sides of 8 and 16, so that whole vectors, leftovers and rows shorter
    // than a vector all occur.
    for (int cols : {1, 5, 7, 8, 9, 15, 16, 17, 21, 33, 48, 200}) {
        for (int rows : {1, 2, 3, 16, 48}) {
            // Each field in a buffer of its own size, so that AddressSanitizer sees a read past its end.
            const ExactBuffer work(random_cells(random, cols * rows)),
                probe(random_cells(random, (cols + 3) * rows));
            for (int trial = 0; trial < 6; trial++) {
                const int x = int(random() % uint32_t(cols)), y = int(random() % uint32_t(rows));
                // At least one cell and at most what is left right of x, so that the rectangle
                // stays inside both fields; the probe is three columns wider, which makes a mix-up
                // of the two strides show.
                const int cells = 1 + int(random() % uint32_t(cols - x));
                const int count = 1 + int(random() % uint32_t(rows - y));
                const uint8_t *w = work.data() + 2 * (y * cols + x), *p = probe.data() + 2 * (y * (cols + 3) + x);
                const spectral_sums expected = plain_sums(w, cols, p, cols + 3, cells, count);
                // The ends are those of the whole buffers, not of the rectangle: they tell a
                // kernel how far it may read, and the strides are in bytes, two to a cell.
                const spectral_rows rectangle = {w,         work.data() + work.size(), p, probe.data() + probe.size(),
                                                 2 * cols,  2 * (cols + 3),            cells, count};
                for (const spectral_kernels *kernels : all_kernels()) {
                    // The sums start at 3 and 5 because a kernel adds to what it is given; one
                    // that overwrote them would fail below.
                    spectral_sums sums = {3, 5};
                    kernels->sum(rectangle, &sums);
                    ASSERT_EQ(sums.pairs, expected.pairs + 3) << cols << " x " << rows << " at " << x << ", " << y;
                    ASSERT_EQ(sums.similarity, expected.similarity + 5) << cols << " x " << rows;
                }
                cases++;
            }
        }
    }
    EXPECT_EQ(cases, 12 * 5 * 6);
}

TEST(SpectralKernels, SumTheLargestOverlapWithoutOverflow)
{
    // 80 rows of 765 perfect pairs: beyond what 16-bit lanes hold.
    const Cells cells(2 * 765 * 80, 40);
    // The same buffer serves as both fields, so each pair is identical and adds the full 441.
    const spectral_rows rectangle = {cells.data(), cells.data() + cells.size(), cells.data(),
                                     cells.data() + cells.size(), 2 * 765, 2 * 765, 765, 80};
    for (const spectral_kernels *kernels : all_kernels()) {
        spectral_sums sums = {0, 0};
        kernels->sum(rectangle, &sums);
        EXPECT_EQ(sums.pairs, 765u * 80);
        // The total is 441 * 61200 = 26989200. An unsigned 16-bit lane would overflow after 148
        // such pairs, so a kernel has to widen its partial sums in time.
        EXPECT_EQ(sums.similarity, 441u * 765 * 80);
    }
}

TEST(SpectralKernels, CountTheCellsThatRowSpansShare)
{
    std::mt19937 random(11);
    for (int count = 1; count <= SPECTRAL_MAX_SPAN_ROWS; count += 3) {
        // In order: first and last columns of one field, then of the other. Entries past `count`
        // stay 0 to 0, a span of one cell, so at dx 0 a kernel that counted them would give too
        // much.
        int16_t spans[4][SPECTRAL_MAX_SPAN_ROWS + SPECTRAL_SPAN_PADDING] = {};
        for (int r = 0; r < count; r++) {
            for (int side = 0; side < 2; side++) {
                // Some rows empty: first = cols, last = cols - 1.
                const int cols = 40;
                const int first = random() % 5 == 0 ? cols : int(random() % cols);
                spans[2 * side][r] = int16_t(first);
                spans[2 * side + 1][r] =
                    int16_t(first == cols ? cols - 1 : first + int(random() % uint32_t(cols - first)));
            }
        }
        // Shifts of -45 and 60 part spans of 40 columns altogether, and 39 leaves them one column
        // at most to share.
        for (int dx : {-45, -20, -1, 0, 3, 39, 60}) {
            uint32_t expected = 0;
            for (int r = 0; r < count; r++) {
                // Spans 5 to 20 and 10 to 30 at dx 3 share 10 to 23, which is 14 cells. An empty
                // row, 40 to 39, gives hi - lo + 1 of 0 or less at every shift, and the clamp
                // keeps such rows from reducing the sum.
                const int lo = std::max(spans[0][r] + dx, int{spans[2][r]});
                const int hi = std::min(spans[1][r] + dx, int{spans[3][r]});
                expected += uint32_t(std::max(hi - lo + 1, 0));
            }
            for (const spectral_kernels *kernels : all_kernels())
                ASSERT_EQ(kernels->span_cells({spans[0], spans[1], spans[2], spans[3], dx, count}), expected)
                    << count << " rows at " << dx;
        }
    }
}

TEST(SpectralKernels, SampleRowsAsAPlainLoop)
{
    // 9 x 6 cells, all different; a field as long as its cells, so that a read past its last one shows.
    Cells cells;
    // Angles wrap after 255, but 52 and 53 give 4 and 9, which no earlier cell has, so a sample
    // taken from the wrong cell shows.
    for (int i = 0; i < 54; i++)
        cells.insert(cells.end(), {uint8_t(5 * i), uint8_t(i % 7 == 3 ? 0 : i + 1)});
    const ExactBuffer field(cells);
    const int shift = 19; // a scale of 32
    int runs = 0;
    for (int cols : {1, 7, 8, 13, 16, 30}) {
        for (int rotation = -256; rotation < 256; rotation += 9) {
            const int32_t c = cos14_(rotation * 128), s = sin14_(rotation * 128);
            for (int start : {-7, 0, 3}) {
                // From a point left of the field, then from within it, towards every side.
                const int32_t column = start * (1 << shift) + (1 << (shift - 1)), row = 3 * (1 << shift) + 12345;
                const spectral_sampler sampler = {field.data(), 9, 6, shift, 32 * c, -32 * s, uint8_t(rotation), cols};
                Cells expected(2 * size_t(cols));
                // `first` equal to cols means that no sample has hit the field yet; a row that
                // misses it altogether keeps both values at cols.
                int first = cols, end = cols;
                for (int i = 0; i < cols; i++) {
                    // The shift rounds down, so that half a cell left of the field becomes column
                    // -1 and is skipped; a division would round it to column 0.
                    const int32_t x = (column + i * 32 * c) >> shift, y = (row - i * 32 * s) >> shift;
                    if (x < 0 || x >= 9 || y < 0 || y >= 6)
                        continue;
                    if (first == cols)
                        first = i;
                    end = i + 1;
                    // The angle turns with the field, modulo 256. Invalid cells are copied like
                    // the others and belong to the run, which tells where the samples lie inside
                    // the field and not which are valid.
                    expected[2 * i] = uint8_t(cells[2 * (y * 9 + x)] + rotation);
                    expected[2 * i + 1] = cells[2 * (y * 9 + x) + 1];
                }
                if (first == cols)
                    end = cols;
                runs += first < end;
                for (const spectral_kernels *kernels : all_kernels()) {
                    // Filled with 0xEE while the expected row starts at zero: a kernel must itself
                    // clear the samples that fall outside the field.
                    const ExactBuffer out(Cells(2 * size_t(cols), 0xEE));
                    int run_start = -1, run_end = -1;
                    kernels->sample_row(sampler, column, row, out.data(), &run_start, &run_end);
                    ASSERT_EQ(out.bytes(), expected) << cols << " " << rotation << " " << start;
                    ASSERT_EQ(run_start, first) << cols << " " << rotation << " " << start;
                    ASSERT_EQ(run_end, end) << cols << " " << rotation << " " << start;
                }
            }
        }
    }
    // Of the 6 * 57 * 3 = 1026 rows more than 300 must meet the field, or the comparisons would
    // prove little.
    EXPECT_GT(runs, 300);
}

TEST(SpectralKernels, ResampleAndTakeTheExtentAsTheStepsDoApart)
{
    // 7 x 5 cells with holes, a row without valid cells and a lone cell: ragged spans.
    Cells field;
    for (int i = 0; i < 35; i++)
        field.insert(field.end(), {uint8_t(7 * i), uint8_t(i % 6 == 4 || (i >= 14 && i < 21) ? 0 : i + 1)});
    int checked = 0;
    for (uint32_t k : {16u, 24u, 32u, 45u, 64u, 128u}) {
        // The scale is k / 32: 32 keeps the size, and 16 halves it to 3 x 2 cells. The few cells
        // added leave a margin round the unturned field.
        const int cols = 7 * int(k) / 32 + 3, rows = 5 * int(k) / 32 + 2;
        for (int rotation = -256; rotation < 256; rotation += 11) {
            for (int offset : {0, -16, 16}) {
                for (bool spans : {false, true}) {
                    // 0xEE would be a valid wavelength, so a cell that the resampling left
                    // unwritten would count in the extent taken afterwards and break the match.
                    Cells resampled(2 * size_t(cols) * size_t(rows), 0xEE);
                    spectral_extent extent, expected;
                    const uint32_t area = spectral_resample_field({field.data(), 7, 5}, k, rotation, offset, -offset,
                                                                  resampled.data(), cols, rows, spans, &extent);
                    // The extent gathered while resampling against one taken from the finished
                    // cells in a second pass.
                    ASSERT_EQ(area, spectral_field_extent({resampled.data(), cols, rows}, spans, &expected));
                    ASSERT_EQ(extent.area, expected.area);
                    // With no valid cell only the area is compared; the bounds of an empty extent
                    // are not.
                    if (!area)
                        continue;
                    ASSERT_EQ(extent.has_spans, spans);
                    ASSERT_EQ(std::vector<int>({extent.top, extent.bottom, extent.left, extent.right}),
                              std::vector<int>({expected.top, expected.bottom, expected.left, expected.right}))
                        << k << " " << rotation << " " << offset;
                    if (spans) {
                        ASSERT_THAT(extent.first, testing::ElementsAreArray(expected.first)) << k << " " << rotation;
                        ASSERT_THAT(extent.last, testing::ElementsAreArray(expected.last)) << k << " " << rotation;
                    }
                    checked++;
                }
            }
        }
    }
    // At least 1001 of the 6 * 47 * 3 * 2 = 1692 cases must leave valid cells, so that the checks
    // after the `continue` really run.
    EXPECT_GT(checked, 1000);
}

} // namespace
