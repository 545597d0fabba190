/*
 * Checks row filters, contrast stretches, frame merging, sorting and background removal on small
 * frames whose results are worked out by hand or by a floating-point model. The filters work in
 * place, except FingerAlg_CleanBk_, which writes to a separate output, so a test keeps its own
 * copy where it needs the input again. For merging, the verdict on a single row is pinned first,
 * and then which frame each merged row comes from.
 */
#include "hal/tarq_image_process.h"

#include <cmath>
#include <numeric>
#include <random>

#include <gmock/gmock.h>

#include "hal/tarq_env_settings.h"

using testing::Each;
using testing::ElementsAre;
using Pixels = std::vector<uint16_t>;

namespace
{

// The same least-squares fit, in floating point.
std::vector<double> denoised(const Pixels &image)
{
    std::vector<double> sums(kRows), curvature(kRows), out(kPixels);
    for (int p = 0; p < kPixels; p++)
        sums[p / kCols] += image[p];
    // An edge row stands in for its missing neighbour: row sums of 6, 10, 10 give curvatures of
    // -4, 4, 0.
    for (int r = 0; r < kRows; r++)
        curvature[r] = 2 * sums[r] - sums[std::max(r - 1, 0)] - sums[std::min(r + 1, kRows - 1)];
    // Both products are taken against the curvature, so their quotient is the multiple of it whose
    // removal leaves the smallest squared row sums.
    const auto dot = [&](const auto &v) {
        return std::inner_product(v.begin(), v.end(), curvature.begin(), 0.0);
    };
    // Dividing by kCols turns the gain for row sums into one for single pixels. The floor keeps 16
    // fractional bits, so 0.30001 becomes 19661/65536.
    const double gain = std::floor(65536 * dot(sums) / dot(curvature) / kCols) / 65536;
    for (int p = 0; p < kPixels; p++)
        out[p] = std::clamp(image[p] - gain * curvature[p / kCols], 0.0, 16383.0);
    return out;
}

} // namespace

TEST(RowDenoiser, MatchesExactArithmeticUpToFullScaleRows)
{
    std::mt19937 random(3);
    // Odd rows are raised by the swing. At 16383 they saturate, which gives the largest row sums
    // that a frame with this cap can have.
    for (const int swing : {30, 900, 16383}) {
        Pixels image(kPixels);
        for (int p = 0; p < kPixels; p++)
            image[p] = uint16_t(std::min<int>(random() % 200 + p / kCols % 2 * swing, 16383));
        const std::vector<double> expected = denoised(image);
        EXPECT_EQ(bal_image_denoise_rows_tarq(image.data(), kRows, kCols), 0);
        for (int p = 0; p < kPixels; p++)
            ASSERT_NEAR(image[p], expected[p], 0.5) << "swing " << swing << ", pixel " << p;
    }
    // Each row sums to 6, so the curvature is zero throughout and the fit has no divisor; the
    // frame must come back unchanged.
    Pixels equal_rows = {1, 5, 5, 1, 3, 3};
    bal_image_denoise_rows_tarq(equal_rows.data(), 3, 2);
    EXPECT_THAT(equal_rows, ElementsAre(1, 5, 5, 1, 3, 3));
}

TEST(RowOffset, LevelsOnlyTheCoveredPixels)
{
    // The covered pixels of the first two rows average 600 and 1200, and 900 together, so those
    // rows move by +300 and -300. The 400 and the 0 count as uncovered and stay, as does the whole
    // last row.
    Pixels image = {500, 700, 400, 1000, 1400, 0, 100, 200, 300};
    SubstractRowOffset(image.data(), 3, 3);
    EXPECT_THAT(image, ElementsAre(800, 1000, 400, 700, 1100, 0, 100, 200, 300));
}

TEST(Stretch, MapsThePercentilesToOneAnd255)
{
    // The samples are 1000..1575, so rank 11 is 1564 and rank 564 is 1011.
    Pixels image(kPixels);
    for (int p = 0; p < kPixels; p++)
        image[p] = uint16_t(1000 + p / kCols / 4 * 16 + p % kCols / 4);
    // Between the percentiles the result is 1 + (v - 1011) * 254 / 553, cut to an integer: 1288
    // gives 128.2 and 1563 gives 254.5. The expected ranks hold only while these six pixels in row
    // 1 are not among the samples.
    const int probes[] = {1010, 1011, 1288, 1563, 1564, 1565};
    std::copy(std::begin(probes), std::end(probes), &image[kCols]);
    EXPECT_EQ(MaxMinNormalization(image.data(), kCols, kRows, kCols, kRows, 0.02, 0.98, 0), 0);
    EXPECT_THAT(Pixels(&image[kCols], &image[kCols + 6]), ElementsAre(0, 1, 128, 254, 255, 255));
}

TEST(Stretch, FlatFrameIsRefusedAndEmpty)
{
    const Pixels base(kPixels, 8000);
    // The frame lies 50 and then 1000 above the base; in neither case is there a spread to
    // stretch.
    for (const int level : {8050, 9000}) {
        Pixels frame(kPixels, level);
        EXPECT_EQ(Image_Processing(frame.data(), base.data(), false), -1);
        EXPECT_THAT(frame, Each(0));
    }
}

TEST(AcMerge, RowIsCleanWhenMeanAndRangeAreBothPlausible)
{
    const uint16_t base[] = {1000, 1000};
    // Each case is the rise of two pixels over the base. Mean and range must both lie within 500
    // to 1000, ends included: 250 and 750 just pass, while 251 and 750 fail by a range of 499. The
    // last case has a fitting range but a mean of -600, so the sign counts.
    const std::tuple<int, int, int> cases[] = {{700, 700, 1},  {400, 1000, 0}, {250, 750, 0},
                                               {249, 749, 1},  {251, 750, 1},  {500, 1500, 0},
                                               {501, 1501, 1}, {499, 1500, 1}, {-900, -300, 1}};
    for (const auto &[a, b, disturbed] : cases) {
        const uint16_t row[] = {uint16_t(1000 + a), uint16_t(1000 + b)};
        EXPECT_EQ(check_ACNoise_row(row, base, 2), disturbed) << a << ", " << b;
    }
}

TEST(AcMerge, PrefersTheNewestCleanRowAndAveragesTheRest)
{
    const Pixels base(6, 0);
    // Row 0 is clean in both frames and comes from the newer one, row 1 is clean only in the older
    // one, and row 2 in neither, so it becomes (3000 + 101) / 2 = 1550.
    Pixels merged = {400, 1000, 401, 1001, 3000, 3000};
    const Pixels next = {402, 1002, 5000, 5000, 101, 100};
    EXPECT_EQ(ImageACProcessing_Single(merged.data(), next.data(), base.data(), 2, 3), 2);
    EXPECT_THAT(merged, ElementsAre(402, 1002, 401, 1001, 1550, 1550));

    // The order of age is both earlier frames and then both new ones. Row 1 therefore comes from
    // the second earlier frame, and row 2 weighs all four alike: 10 + 20 + 30 + 41 = 101 gives 25.
    // Averaging pair by pair would favour the later frames.
    const Pixels earlier = {410, 1010, 411, 1011, 10, 10, /**/ 420, 1020, 421, 1021, 20, 20};
    Pixels frames = {430, 1030, 0, 0, 30, 30, /**/ 440, 1040, 0, 0, 41, 44};
    EXPECT_EQ(ImageACProcessing(frames.data(), earlier.data(), base.data(), 2, 3), 2);
    EXPECT_THAT(Pixels(&frames[0], &frames[6]), ElementsAre(440, 1040, 421, 1021, 25, 26));
}

TEST(OtherFilters, DenoiseTakesTheFirstRowThatIsNotOverflowed)
{
    Pixels good(kCols);
    for (int c = 0; c < kCols; c++)
        good[c] = uint16_t(1000 + 50 * c);
    EXPECT_EQ(check_overflow_row(good.data(), kCols), 0);
    EXPECT_EQ(check_overflow_row(good.data(), 20), 1) << "too little contrast";
    // Three such pixels added to the ramp are tolerated, five are not.
    for (const uint16_t bad : {799, 4096, 4150}) {
        Pixels row = good;
        std::fill_n(row.begin(), 3, bad);
        EXPECT_EQ(check_overflow_row(row.data(), kCols), 0) << bad;
        std::fill_n(row.begin(), 5, bad);
        EXPECT_EQ(check_overflow_row(row.data(), kCols), 1) << bad;
    }

    // The first row is refused in frame 0 and usable in frames 1 and 2, where the reversed ramp
    // shows which one was taken. The other rows are usable nowhere and become (0 + 30 + 30) / 3 =
    // 20.
    Pixels frames(3 * kPixels, 30);
    std::fill_n(frames.begin(), kPixels, 0);
    std::copy(good.begin(), good.end(), &frames[kPixels]);
    std::copy(good.rbegin(), good.rend(), &frames[2 * kPixels]);
    Image_Denoise(frames.data());
    EXPECT_EQ(Pixels(&frames[0], &frames[kCols]), good);
    EXPECT_THAT(Pixels(&frames[kCols], &frames[kPixels]), Each(20));
}

TEST(OtherFilters, LevellingAndLowPass)
{
    Pixels frame(kPixels, 5000);
    // This one pixel lifts the mean of its 64-pixel row by 100. Each row is moved to a mean of
    // 1024, so its neighbours end at 924, and the pixel itself would reach 7324 but is capped at
    // 2047.
    frame[0] = 5000 + 6400;
    Image_PreProcessing(frame.data(), nullptr);
    EXPECT_EQ(std::tuple(frame[0], frame[1], frame[kCols]), std::tuple(2047, 924, 1024));

    // Inner pixels become half of themselves plus an eighth of each of their four direct
    // neighbours: 40 + (8 + 16 + 24 + 0) / 8 = 46. The 10 beside it is 80 / 8, taken from the
    // unfiltered value, and border pixels stay.
    Pixels image = {0, 8, 0, 0, 16, 80, 0, 0, 0, 24, 0, 0};
    EXPECT_EQ(LowPassFilter(image.data(), 4, 3), 0);
    EXPECT_THAT(image, ElementsAre(0, 8, 0, 0, 16, 46, 10, 0, 0, 24, 0, 0));
}

TEST(OtherFilters, QuicksortKeepsCompanionsWithTheirValues)
{
    std::mt19937 random(5);
    // A count of 0 passes the range 0 to -1, which must be left alone. At 1000, only 50 distinct
    // values are drawn, so there are many ties.
    for (const int count : {0, 1, 2, 7, 1000}) {
        Pixels values(count), places(count);
        std::generate(values.begin(), values.end(), [&] { return random() % 50; });
        std::iota(places.begin(), places.end(), 0);
        Pixels sorted = values, twins = values;
        // The order is descending. The twins start as a copy of the values and the places as their
        // indices, so a swap that misses either companion shows up below.
        quicksort(sorted.data(), places.data(), twins.data(), 0, count - 1);
        EXPECT_TRUE(std::is_sorted(sorted.rbegin(), sorted.rend()));
        EXPECT_EQ(twins, sorted);
        for (int i = 0; i < count; i++)
            ASSERT_EQ(values[places[i]], sorted[i]);
    }
}

TEST(OtherFilters, HyperbolaMapsByRankWithinEachBlock)
{
    // A whole block of four and a cut one of two, of which one is empty.
    Pixels image = {10, 40, 0, 30, 20, 7};
    // Ranks count within a block, so the lone 7 gets the full 200 while the larger 20 gets 51.
    EXPECT_EQ(HyperbolaNormalization(image.data(), 3, 2, 2, 200, 1.0, 0.0, 0.125, 0.625), 0);
    // Ranks 1 and 2 of 4 have x = 0 and -0.5.
    EXPECT_THAT(image, ElementsAre(0, 200, 0, 100, 51, 200));
}

TEST(OtherFilters, CleanBackgroundWhitensFromBothEndsUpToTheFinger)
{
    constexpr int kWide = 8, kHigh = 40;
    std::vector<uint8_t> in(kWide * kHigh, 240), out(in.size());
    // Two dark bands; the light gap between them belongs to the finger.
    std::fill_n(&in[10 * kWide], 4 * kWide, 40);
    std::fill_n(&in[26 * kWide], 4 * kWide, 40);
    const int kept = FingerAlg_CleanBk_(in.data(), out.data(), kWide, kHigh, 10);
    // The input holds no 255, so the pixels that are not white are exactly those that were kept.
    EXPECT_EQ(kept, int(out.size() - std::count(out.begin(), out.end(), 255)));
    const auto at_row = [&](int row) { return out[row * kWide + 3]; };
    EXPECT_EQ(std::tuple(at_row(5), at_row(10), at_row(20), at_row(29), at_row(34)),
              std::tuple(255, 40, 240, 40, 255));
}
