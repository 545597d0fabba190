#include "imaging/normalize.h"

#include <climits>
#include <cmath>

#include "imaging/segment.h"
#include "tests/imaging/test_image.h"
#include "tests/support/failing_allocation.h"

namespace
{

using Mask = Image<uint8_t>;

uint64_t floor_root(uint64_t x)
{
    auto root = uint64_t(std::sqrt(double(x)));
    while (root * root > x)
        --root;
    while ((root + 1) * (root + 1) <= x)
        ++root;
    return root;
}

// The gain from exact integer arithmetic: 2 sqrt(g) to within the step of g's range.
int64_t exact_gain(uint64_t target, uint64_t var)
{
    if (var == 0)
        return 0;
    const uint64_t g = target * 256 / var;
    if (g < 65536)
        return int64_t(floor_root(4 * g));
    if (g < 1048576)
        return int64_t(4 * floor_root(g / 4));
    return int64_t(16 * floor_root(g / 64));
}

int mapped(int p, int m, int target_mean, int64_t gain)
{
    if (p > m)
        return int(std::min<int64_t>(255, target_mean + gain * (p - m) / 32));
    return int(std::max<int64_t>(0, target_mean - gain * (m - p) / 32));
}

// Every grey level once.
const Grey kLevels = make_image<uint8_t>(1, 256, [](int, int col) { return col; });

TEST(Normalisation, GainsAndMappingMatchExactArithmetic)
{
    const struct {
        uint32_t target, var;
    } cases[] = {
        {14400, 100},   // g = 36864: gain 384
        {6400, 1},      // g in the top range
        {90000, 1},     // g beyond 2^24
        {1, 65535},     // g = 0
        {10000, 2559},  // just below the second range
        {10000, 2560},  // the second range
        {10000, 39},    // the third range
        {400, 400},     // gain 32 (1.0)
        {0, 50},        // no spread: everything at the target mean
        {12345, 0},     // no variance: gain 0
    };
    for (const auto &c : cases) {
        const int64_t gain = exact_gain(c.target, c.var);
        if (c.var && c.target) {
            const double ideal = 32 * std::sqrt(double(c.target) / c.var);
            EXPECT_NEAR(double(gain), ideal, 16 + ideal / 64) << c.target << " / " << c.var;
        }
        for (const auto &[mean, target_mean] : {std::pair<int, int>{128, 128}, {0, 200}, {255, 10}, {77, 150}}) {
            Grey out(1, 256, kUnwritten);
            bal_normalize_image_HWJ(kLevels.data(), 1, 256, uint8_t(mean), uint8_t(target_mean), c.var, c.target,
                                    out.data());
            EXPECT_TRUE(same(out, make_image<uint8_t>(1, 256, [&](int, int p) {
                                 return mapped(p, mean, target_mean, gain);
                             })))
                << c.target << " / " << c.var << " around " << mean;
        }
    }
    // The worked case: gain 384 takes 5 above the centre to +60 and 13 above it past 255.
    Grey out(1, 256);
    bal_normalize_image_HWJ(kLevels.data(), 1, 256, 100, 150, 100, 120 * 120, out.data());
    EXPECT_EQ(out(0, 105), 210);
    EXPECT_EQ(out(0, 113), 255);
    EXPECT_EQ(out(0, 95), 90);
}

TEST(Normalisation, SimpleAndGlobalFrontEnds)
{
    // Uniform grey 100 towards 150: no variance, and half-way to the mean.
    Grey uniform(9, 7, 100);
    bal_normalize_image_simple(uniform.data(), 9, 7, 150, 80, uniform.data());
    EXPECT_TRUE(same(uniform, Grey(9, 7, 125)));

    // Without a masked block the whole image becomes M / 2.
    const Grey image = noise<uint8_t>(24, 16);
    const Mask none(3, 2, 0);
    Grey out(24, 16, kUnwritten);
    EXPECT_EQ(bal_normalize_globally(image.data(), 24, 16, none.data(), 8, 3, 2, 150, 300, out.data()), QZ_RC_OK);
    EXPECT_TRUE(same(out, Grey(24, 16, 75)));

    // Otherwise the masked blocks' mean of means and mean of variances.
    const Grey halves = make_image<uint8_t>(16, 16, [](int row, int col) {
        return row < 8 ? (col % 2 ? 90 : 110) : 250; // a block variance of 100 at every second pixel
    });
    const Mask top = {{1, 1}, {0, 0}};
    Grey global(16, 16, kUnwritten);
    EXPECT_EQ(bal_normalize_globally(halves.data(), 16, 16, top.data(), 8, 2, 2, 200, 120, global.data()),
              QZ_RC_OK);
    Grey expected(16, 16);
    bal_normalize_image_HWJ(halves.data(), 16, 16, 100, 150, 100, 14400, expected.data());
    EXPECT_TRUE(same(global, expected));

    // Non-burning: nothing reaches 255.
    // Little spread and a few bright outliers, which the gain takes past 255.
    const Grey bright = make_image<uint8_t>(8, 8, [](int row, int col) { return row * 8 + col < 4 ? 140 : 100; });
    Grey burned(8, 8);
    bal_normalize_non_burn(bright.data(), 8, 8, 1, 1, burned.data());
    EXPECT_EQ(*std::max_element(burned.pixels.begin(), burned.pixels.end()), 254);
    Grey plain(8, 8);
    bal_normalize_image_simple(bright.data(), 8, 8, 127, 80, plain.data());
    for (auto &p : plain.pixels)
        p = p == 255 ? 254 : p;
    EXPECT_TRUE(same(burned, plain));
}

TEST(Normalisation, GainStageMapsEachBlockAroundTheCentreImage)
{
    // Two blocks of 4 side by side, the image one row and two columns larger than the grid.
    const Grey in = make_image<uint8_t>(5, 10, [](int row, int col) { return 95 + (row * 10 + col) % 19; });
    const Grey centre(5, 10, 100);
    const uint16_t variances[] = {100, 0};
    const struct {
        uint8_t mask[2];
        uint16_t spread;
    } cases[] = {{{1, 1}, 120}, {{1, 0}, 120}, {{0, 1}, 7}, {{1, 1}, 0}, {{1, 1}, 300}};
    for (const auto &c : cases) {
        const int64_t gain = exact_gain(uint64_t(std::min<int>(c.spread, 255)) * std::min<int>(c.spread, 255), 100);
        const Grey expected = make_image<uint8_t>(5, 10, [&](int row, int col) {
            if (row >= 4 || col >= 8)
                return int(in(row, col));
            if (!c.mask[col / 4])
                return 255;
            return col < 4 ? mapped(in(row, col), 100, 150, gain) : 150;
        });
        Grey out(5, 10, kUnwritten);
        bal_normalize_locally_apply(in.data(), 5, 10, c.mask, 4, 1, 2, 150, c.spread, centre.data(), variances,
                                    out.data());
        EXPECT_TRUE(same(out, expected)) << "spread " << c.spread;
        Grey in_place = in;
        bal_normalize_locally_apply(in_place.data(), 5, 10, c.mask, 4, 1, 2, 150, c.spread, centre.data(),
                                    variances, in_place.data());
        EXPECT_TRUE(same(in_place, expected)) << "spread " << c.spread << " in place";
    }
    // A grid larger than the image is cut to it.
    Grey small(3, 3, kUnwritten);
    const uint8_t all[4] = {1, 1, 1, 1};
    const uint16_t four[4] = {100, 100, 100, 100};
    bal_normalize_locally_apply(in.data(), 3, 3, all, 4, 2, 2, 150, 120, centre.data(), four, small.data());
    EXPECT_TRUE(same(small, make_image<uint8_t>(3, 3, [&](int row, int col) {
                         return mapped(in.pixels[size_t(row * 3 + col)], 100, 150, 384);
                     })));
}

using Local = qzi_rc (*)(const uint8_t *, int, int, const uint8_t *, int, int, int, uint8_t, uint16_t, uint8_t *);

qzi_rc edgefix_on_copy(const uint8_t *pixels, int rows, int cols, const uint8_t *mask, int block_size,
                       int block_rows, int block_cols, uint8_t M, uint16_t D, uint8_t *out)
{
    std::vector<uint8_t> copy(mask, mask + block_rows * block_cols);
    return bal_normalize_locally_edgefix(pixels, rows, cols, copy.data(), block_size, block_rows, block_cols, M, D,
                                         out);
}

const struct {
    const char *name;
    Local normalize;
} kLocalVariants[] = {
    {"mean", bal_normalize_locally},
    {"min-max", bal_normalize_locally_minmax},
    {"edge fix", edgefix_on_copy},
};

// Ridges of period 8 with a contrast that grows across the image, on a mask with a background margin.
Grey ridges(int rows, int cols)
{
    return make_image<uint8_t>(rows, cols, [&](int row, int col) {
        const double contrast = 20 + 80.0 * col / cols;
        return int(std::lround(128 + contrast * std::sin(2 * 3.14159265 * (row + col) / 8.0)));
    });
}

Mask margin_mask(int block_rows, int block_cols)
{
    return make_image<uint8_t>(block_rows, block_cols, [&](int row, int col) {
        return row > 0 && col > 0 && row < block_rows - 1 && col < block_cols - 1;
    });
}

TEST(LocalNormalisation, EvensOutTheContrastOfThePrint)
{
    const Grey in = ridges(96, 96);
    const Mask mask = margin_mask(8, 8);
    for (const auto &variant : kLocalVariants) {
        SCOPED_TRACE(variant.name);
        Grey out(96, 96, kUnwritten);
        ASSERT_EQ(variant.normalize(in.data(), 96, 96, mask.data(), 12, 8, 8, 150, 60, out.data()), QZ_RC_OK);
        Grey in_place = in;
        ASSERT_EQ(variant.normalize(in_place.data(), 96, 96, mask.data(), 12, 8, 8, 150, 60, in_place.data()),
                  QZ_RC_OK);
        EXPECT_TRUE(same(in_place, out));
        // Inner print blocks get about mean 150 and one spread, whatever their contrast was (from 1 to 4):
        // about 60, or more for the min-max variant, which measures the variance on a smoothed image.
        double least = 1e9, most = 0;
        for (int block_row = 2; block_row < 6; ++block_row) {
            for (int block_col = 2; block_col < 6; ++block_col) {
                double sum = 0, squares = 0;
                for (int y = 0; y < 12; ++y) {
                    for (int x = 0; x < 12; ++x) {
                        const double p = out(block_row * 12 + y, block_col * 12 + x);
                        sum += p;
                        squares += p * p;
                    }
                }
                const double mean = sum / 144, spread = std::sqrt(squares / 144 - mean * mean);
                EXPECT_NEAR(mean, 150, 15) << block_row << ", " << block_col;
                least = std::min(least, spread);
                most = std::max(most, spread);
            }
        }
        EXPECT_LT(most / least, 1.25);
        EXPECT_GT(least, 45);
        EXPECT_LT(most, variant.normalize == bal_normalize_locally_minmax ? 100 : 75);
        for (int col = 0; col < 96; ++col)
            EXPECT_EQ(out(0, col), 255) << "background becomes white";
    }
}

TEST(LocalNormalisation, NoSpreadMakesThePrintTheTargetMean)
{
    const Grey in = ridges(48, 48);
    const Mask mask = margin_mask(4, 4);
    for (const auto &variant : kLocalVariants) {
        Grey out(48, 48);
        ASSERT_EQ(variant.normalize(in.data(), 48, 48, mask.data(), 12, 4, 4, 140, 0, out.data()), QZ_RC_OK);
        for (int row = 12; row < 36; ++row)
            for (int col = 12; col < 36; ++col)
                ASSERT_EQ(out(row, col), 140) << variant.name;
    }
}

TEST(LocalNormalisation, SpreadsBeyond255AreCutTo255)
{
    const Grey in = ridges(48, 60);
    const Mask mask = margin_mask(4, 5);
    for (const auto &variant : kLocalVariants) {
        Grey cut(48, 60), wide(48, 60);
        variant.normalize(in.data(), 48, 60, mask.data(), 12, 4, 5, 100, 255, cut.data());
        variant.normalize(in.data(), 48, 60, mask.data(), 12, 4, 5, 100, 4000, wide.data());
        EXPECT_TRUE(same(wide, cut)) << variant.name;
    }
}

TEST(LocalNormalisation, EdgeFixMarksTheMaskEdgeAndReadsAnyNonzeroMaskAlike)
{
    const Grey in = ridges(72, 72);
    Mask mask = margin_mask(6, 6);
    Grey out(72, 72);
    ASSERT_EQ(bal_normalize_locally_edgefix(in.data(), 72, 72, mask.data(), 12, 6, 6, 96, 96, out.data()), QZ_RC_OK);
    Mask expected = margin_mask(6, 6);
    bal_segmentation_flag_edge(expected.data(), 6, 6);
    EXPECT_TRUE(same(mask, expected));
    EXPECT_EQ(mask(1, 1), 3);
    EXPECT_EQ(mask(2, 2), 1);

    Mask bytes = margin_mask(6, 6);
    for (auto &b : bytes.pixels)
        b = b ? 255 : 0;
    Grey from_bytes(72, 72);
    ASSERT_EQ(bal_normalize_locally_edgefix(in.data(), 72, 72, bytes.data(), 12, 6, 6, 96, 96, from_bytes.data()),
              QZ_RC_OK);
    EXPECT_TRUE(same(from_bytes, out));

    // With no masked block the mask is left alone.
    Mask none(6, 6, 0);
    ASSERT_EQ(bal_normalize_locally_edgefix(in.data(), 72, 72, none.data(), 12, 6, 6, 96, 96, out.data()), QZ_RC_OK);
    EXPECT_TRUE(same(none, Mask(6, 6, 0)));
}

TEST(LocalNormalisation, GridsLargerOrSmallerThanTheImage)
{
    const Grey in = ridges(50, 44);
    const Mask mask(6, 6, 1);
    for (const auto &variant : kLocalVariants) {
        SCOPED_TRACE(variant.name);
        // Larger: only the image is read and written.
        Grey out(50, 44, kUnwritten);
        EXPECT_EQ(variant.normalize(in.data(), 50, 44, mask.data(), 12, 6, 6, 150, 100, out.data()), QZ_RC_OK);
        // Smaller: the pixels beyond it are copied.
        EXPECT_EQ(variant.normalize(in.data(), 50, 44, mask.data(), 12, 2, 2, 150, 100, out.data()), QZ_RC_OK);
        for (int row = 0; row < 50; ++row)
            for (int col = 0; col < 44; ++col)
                if (row >= 24 || col >= 24) {
                    ASSERT_EQ(out(row, col), in(row, col)) << row << ", " << col;
                }
        // No block size.
        EXPECT_EQ(variant.normalize(in.data(), 50, 44, mask.data(), 0, 2, 2, 150, 100, out.data()),
                  QZI_RC_INVALID_ARGUMENT);
    }
    Grey out(50, 44);
    EXPECT_EQ(bal_normalize_globally(in.data(), 50, 44, mask.data(), 0, 2, 2, 150, 100, out.data()),
              QZI_RC_INVALID_ARGUMENT);
}

TEST(LocalNormalisation, SurvivesMemoryRunningOut)
{
    const Grey in = ridges(48, 48);
    const Mask mask = margin_mask(4, 4);
    Local variants[] = {bal_normalize_locally, bal_normalize_locally_minmax, edgefix_on_copy, bal_normalize_globally};
    for (Local normalize : variants) {
        Grey expected(48, 48);
        ASSERT_EQ(normalize(in.data(), 48, 48, mask.data(), 12, 4, 4, 150, 100, expected.data()), QZ_RC_OK);
        for (size_t index = 0;; ++index) {
            Grey out(48, 48, kUnwritten);
            qzi_rc rc;
            bool happened;
            {
                const FailingAllocation failure(index);
                rc = normalize(in.data(), 48, 48, mask.data(), 12, 4, 4, 150, 100, out.data());
                happened = failure.happened();
            }
            if (!happened) {
                EXPECT_EQ(rc, QZ_RC_OK);
                EXPECT_TRUE(same(out, expected));
                break;
            }
            // The function's own buffers fail loudly, leaving the output alone; its helpers do without.
            if (rc == QZ_RC_OUT_OF_MEMORY) {
                EXPECT_TRUE(same(out, Grey(48, 48, kUnwritten)));
            } else {
                EXPECT_EQ(rc, QZ_RC_OK);
            }
            if (index == 0) {
                EXPECT_EQ(rc, QZ_RC_OUT_OF_MEMORY);
            }
        }
    }
}

// How many pixels of each grey level an output holds.
std::vector<int> levels_of(const Grey &image)
{
    std::vector<int> counts(256);
    for (uint8_t p : image.pixels)
        ++counts[p];
    return counts;
}

TEST(Stretch, SaturatesThePercentilesAndKeepsTheOrder)
{
    const Grey even = make_image<uint8_t>(16, 16, [](int row, int col) { return row * 16 + col; });
    Grey out(16, 16);
    bal_stretch(even.data(), 16, 16, 5, out.data());
    // k = 12: lo = 12, hi = 243, so 0..12 go to 0 and 243..255 to 255.
    EXPECT_EQ(levels_of(out)[0], 13);
    EXPECT_EQ(levels_of(out)[255], 13);

    for (int percent : {0, 1, 5, 20, 45}) {
        const Grey random = noise<uint8_t>(20, 30, unsigned(percent));
        const Grey smooth = make_image<uint8_t>(20, 30, [](int row, int col) { return 60 + row * 3 + col; });
        for (const Grey *in : {&random, &smooth}) {
            Grey stretched(20, 30, kUnwritten);
            bal_stretch(in->data(), 20, 30, percent, stretched.data());
            // Order is kept, and about percent of the pixels reach each end.
            for (size_t a = 0; a < in->pixels.size(); ++a)
                for (size_t b = 0; b < in->pixels.size(); b += 7)
                    if (in->pixels[a] < in->pixels[b]) {
                        ASSERT_LE(stretched.pixels[a], stretched.pixels[b]);
                    }
            const auto counts = levels_of(stretched);
            const int k = percent * 600 / 100;
            EXPECT_GT(counts[0], k);
            EXPECT_GT(counts[255], k);
            if (in == &smooth) {
                EXPECT_LE(counts[0], k + 30);
                EXPECT_LE(counts[255], k + 30);
            }
        }
    }
    // Both points on one grey level: the range is 1 from just below it.
    const Grey uniform(4, 4, 90);
    Grey white(4, 4, kUnwritten);
    bal_stretch(uniform.data(), 4, 4, 10, white.data());
    EXPECT_TRUE(same(white, Grey(4, 4, 255)));
}

TEST(Stretch, WithoutAValidRangeTheImageIsCopied)
{
    const Grey in = noise<uint8_t>(12, 12);
    // Half at 50 and half at 200: at 60 percent the lower point is 200 and the upper one 50.
    const Grey halves = make_image<uint8_t>(12, 12, [](int row, int) { return row < 6 ? 50 : 200; });
    const Mask all(3, 3, 1), none(3, 3, 0);
    const struct {
        const char *what;
        const Grey *image;
        int percent;
        const Mask *mask;
    } cases[] = {
        {"100 percent", &in, 100, nullptr},
        {"over 100 percent", &in, 250, nullptr},
        {"segmented at 100 percent", &in, 100, &all},
        {"an empty mask", &in, 10, &none},
        {"crossed points", &halves, 60, nullptr},
        {"crossed points in the mask", &halves, 60, &all},
    };
    for (const auto &c : cases) {
        Grey out(12, 12, kUnwritten);
        if (c.mask)
            bal_stretch_segmented(c.image->data(), 12, 12, c.percent, c.mask->data(), 3, 3, 4, out.data());
        else
            bal_stretch(c.image->data(), 12, 12, c.percent, out.data());
        EXPECT_TRUE(same(out, *c.image)) << c.what;
    }
}

// A negative percent makes k negative: both points are found at once, at 0 and at 255, and every level maps to
// itself. Only when percent x n stays above -100 is k 0, as for 0 percent.
TEST(Stretch, ANegativePercentMapsEveryLevelToItself)
{
    const Grey smooth = make_image<uint8_t>(20, 30, [](int row, int col) { return 60 + row * 3 + col; });
    const Grey random = noise<uint8_t>(20, 30);
    const Mask all(5, 5, 1);
    for (int percent : {-1, -5, -99, -100, -101, INT_MIN}) {
        for (const Grey *in : {&smooth, &random}) {
            SCOPED_TRACE(percent);
            Grey out(20, 30, kUnwritten);
            bal_stretch(in->data(), 20, 30, percent, out.data());
            EXPECT_TRUE(same(out, *in));
            Grey segmented(20, 30, kUnwritten);
            bal_stretch_segmented(in->data(), 20, 30, percent, all.data(), 5, 5, 6, segmented.data());
            EXPECT_TRUE(same(segmented, *in));
        }
    }
    // -1 percent of 48 pixels truncates to k = 0.
    const Grey small = make_image<uint8_t>(6, 8, [](int row, int col) { return 70 + row * 8 + col; });
    Grey at_zero(6, 8, kUnwritten), negative(6, 8, kUnwritten);
    bal_stretch(small.data(), 6, 8, 0, at_zero.data());
    bal_stretch(small.data(), 6, 8, -1, negative.data());
    EXPECT_FALSE(same(at_zero, small));
    EXPECT_TRUE(same(negative, at_zero));
}

TEST(Stretch, SegmentedTakesThePointsFromTheMaskedBlocksOnly)
{
    // The masked block holds 100..163, the rest is black and white.
    const Grey in = make_image<uint8_t>(16, 24, [](int row, int col) {
        if (row < 8 && col >= 8 && col < 16)
            return 100 + row * 8 + (col - 8);
        return (row + col) % 2 ? 0 : 255;
    });
    const uint8_t mask[] = {0, 1, 0, 0, 0, 0};
    Grey out(16, 24, kUnwritten);
    bal_stretch_segmented(in.data(), 16, 24, 0, mask, 2, 3, 8, out.data());
    // k = 0: lo = 100 and hi = 163, applied to every pixel.
    const Grey expected = make_image<uint8_t>(16, 24, [&](int row, int col) {
        const int p = in(row, col);
        return p <= 100 ? 0 : std::min(255, (p - 100) * 255 / 63);
    });
    EXPECT_TRUE(same(out, expected));
    // A grid larger than the image reads only the image.
    const uint8_t large[] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
    Grey in_place = in;
    bal_stretch_segmented(in_place.data(), 16, 24, 0, large, 3, 3, 12, in_place.data());
    Grey whole(16, 24);
    bal_stretch(in.data(), 16, 24, 0, whole.data());
    EXPECT_TRUE(same(in_place, whole));
}

} // namespace
