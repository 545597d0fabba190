/*
 * Checks block means and variances, grey-level histograms and whole-image spread against plain
 * 64-bit arithmetic or values worked out by hand. For random images, the block tests gather a
 * block's pixels into a list and reduce it with mean_of or variance_around, whose integer
 * divisions set the expected rounding. Outputs are mostly filled with kUnwritten first, so a
 * skipped element shows up as a mismatch.
 */
#include "imaging/statistics.h"

#include <cmath>

#include "tests/imaging/test_image.h"

namespace
{

// Blocks of 300 pixels overflow 32-bit sums.
constexpr int kBlockSizes[] = {1, 2, 5, 12, 16, 300};

// Steps count from the block's own corner: size 5 with step 2 takes offsets 0, 2 and 4, so 9
// samples. There is no bounds check, so the block must lie wholly inside the image.
template <typename Pixel>
Values block_samples(const Image<Pixel> &in, int size, int block_row, int block_col, int step)
{
    Values values;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            if (y % step == 0 && x % step == 0)
                values.push_back(in(block_row * size + y, block_col * size + x));
    return values;
}

// The mean is passed in and need not be that of the values. They are taken by copy because the
// squares overwrite them.
int64_t variance_around(Values values, int64_t mean)
{
    for (int64_t &value : values)
        value = (value - mean) * (value - mean);
    return mean_of(values);
}

template <typename Pixel>
void expect_block_means(void (*measure)(const Pixel *, int, int, int, int, int, Pixel *))
{
    for (int size : kBlockSizes) {
        // Leaves one row and three columns beyond the 2 x 3 blocks, which must not leak into any
        // mean.
        const int rows = 2 * size + 1, cols = 3 * size + 3;
        // The image of maxima forces the largest sums: 300 * 300 * 32767 is 2,949,030,000, above
        // the signed 32-bit limit.
        for (const auto &in :
             {noise<Pixel>(rows, cols), Image<Pixel>(rows, cols, std::numeric_limits<Pixel>::max())}) {
            Image<Pixel> means(2, 3, kUnwritten);
            measure(in.data(), rows, cols, size, 2, 3, means.data());
            EXPECT_TRUE(same(
                means,
                make_image<Pixel>(
                    2, 3, [&](int row, int col) { return mean_of(block_samples(in, size, row, col, 1)); })))
                << "block size " << size;
        }
    }
}

TEST(Blocks, MeansAreExactAndRoundTowardZero)
{
    expect_block_means(bal_mean_blockwise_uint8);
    expect_block_means(bal_mean_blockwise_int8);
    expect_block_means(bal_mean_blockwise_int16);
}

TEST(Blocks, VarianceSamplesEverySecondRowAndColumnAroundTheGivenMeans)
{
    // Fixed means unrelated to the noise, so a variance taken around the block's own mean would
    // not match.
    const Grey means = {{0, 255, 127}, {3, 200, 90}};
    for (int size : kBlockSizes) {
        const Grey in = noise<uint8_t>(2 * size, 3 * size + 1);
        Image<uint16_t> variances(2, 3, kUnwritten);
        bal_var_blockwise_uint8(in.data(), in.rows, in.cols, means.data(), size, 2, 3, variances.data());
        EXPECT_TRUE(same(variances, make_image<uint16_t>(2, 3,
                                                         [&](int row, int col) {
                                                             return variance_around(
                                                                 block_samples(in, size, row, col, 2),
                                                                 means(row, col));
                                                         })))
            << "block size " << size;
    }
}

TEST(Blocks, BeyondTheImageOrWithoutASizeAreZero)
{
    const Grey in(7, 9, 50);
    Grey means(2, 3, kUnwritten);
    bal_mean_blockwise_uint8(in.data(), 7, 9, 4, 2, 3, means.data());
    // With size 4 the second block row would need row 7 and the third block column would need
    // column 11. Blocks that fit only partly give 0, not the mean of the pixels they do have.
    EXPECT_TRUE(same(means, {{50, 50, 0}, {0, 0, 0}}));
    bal_mean_blockwise_uint8(in.data(), 7, 9, 0, 2, 3, means.data());
    EXPECT_TRUE(same(means, Grey(2, 3)));
}

TEST(Histogram, CountsEveryPixelByItsTopBits)
{
    const Grey in = noise<uint8_t>(37, 21);
    for (int bits = 0; bits <= 8; ++bits) {
        const int bins = 1 << bits;
        const auto expected = make_image<uint32_t>(1, bins, [&](int, int bin) {
            return std::count_if(in.pixels.begin(), in.pixels.end(),
                                 [=](int level) { return level * bins / 256 == bin; });
        });
        Image<uint32_t> counts(1, bins, kUnwritten);
        bal_image_histogram_n(in.data(), in.rows, in.cols, bits, counts.data());
        EXPECT_TRUE(same(counts, expected));
        if (bits == 8) {
            // The buffer still holds the previous counts, so adding to them without clearing would
            // double every bin.
            bal_image_histogram(in.data(), in.rows, in.cols, counts.data());
            EXPECT_TRUE(same(counts, expected));
        }
    }
    // Bit counts outside 0 to 8 must write nothing, which is why a single element is enough here.
    for (int bits : {-1, 9}) {
        uint32_t count = kUnwritten;
        bal_image_histogram_n(in.data(), in.rows, in.cols, bits, &count);
        EXPECT_EQ(count, kUnwritten);
    }
}

TEST(Histogram, MomentsOfVeryManyPixelsDoNotWrap)
{
    uint32_t counts[BAL_GREY_LEVELS] = {};
    counts[0] = counts[255] = 2'000'000'000;
    // The mean 127.5 is cut to 127; around it the variance is (127 * 127 + 128 * 128) / 2 =
    // 16256.5, cut to 16256.
    EXPECT_EQ(bal_hist_mean(counts, 4'000'000'000), 127);
    EXPECT_EQ(bal_hist_var(counts, 127, 4'000'000'000), 16256);
}

// Above 16256 only around a mean that is not the histogram's own.
TEST(Histogram, DeviationIsTheRootOfEveryPossibleVariance)
{
    constexpr uint32_t kLargest = 255 * 255;
    uint32_t counts[BAL_GREY_LEVELS] = {};
    for (uint32_t variance = 0; variance <= kLargest; ++variance) {
        // Around mean 0, `variance` pixels of level 255 among 65025 give variance * 65025 / 65025,
        // so each integer is hit exactly. For 10 the root must be 3, as 9 <= 10 < 16.
        counts[255] = variance;
        counts[0] = kLargest - variance;
        const uint32_t root = bal_hist_std(counts, 0, kLargest);
        ASSERT_TRUE(root * root <= variance && variance < (root + 1) * (root + 1)) << variance;
    }
}

TEST(ImageSpread, MatchesExactSums)
{
    // The squares here add up to about 180000 * 65025, well past 32 bits.
    const Grey halves = make_image<uint8_t>(600, 600, [](int row, int) { return row < 300 ? 0 : 255; });
    for (const Grey &in : {Grey(1, 1, 77), noise<uint8_t>(144, 64), halves}) {
        const Values values(in.pixels.begin(), in.pixels.end());
        const int64_t variance = variance_around(values, mean_of(values));
        uint8_t mean = 0, mean_again = 0;
        EXPECT_EQ(bal_image_var(in.data(), in.rows, in.cols, &mean), variance);
        EXPECT_EQ(bal_image_std(in.data(), in.rows, in.cols, &mean_again), int(std::sqrt(variance)));
        EXPECT_EQ(mean, mean_of(values));
        EXPECT_EQ(mean_again, mean);
    }
    EXPECT_EQ(bal_image_std(nullptr, 0, 0, nullptr), 0);
}

} // namespace
