#include "imaging/binarize.h"

#include "tests/imaging/test_image.h"
#include "tests/support/failing_allocation.h"

namespace
{

using Binary = Image<uint8_t>;
using Signed = Image<int8_t>;

Binary random_binary(int rows, int cols, unsigned seed, int ones_in_ten = 5)
{
    std::mt19937 random(seed + unsigned(rows * 100 + cols));
    return make_image<uint8_t>(rows, cols, [&](int, int) { return int(random() % 10) < ones_in_ten; });
}

struct Outputs {
    Binary low, high;
};

// Holds the two outputs complementary where binarised and 1 in both elsewhere.
void expect_complementary(const Outputs &out, const std::function<bool(int, int)> &binarised)
{
    for (int row = 0; row < out.low.rows; ++row) {
        for (int col = 0; col < out.low.cols; ++col) {
            const int low = out.low(row, col), high = out.high(row, col);
            if (binarised(row, col))
                ASSERT_TRUE((low == 0 && high == 1) || (low == 1 && high == 0)) << row << ", " << col;
            else
                ASSERT_TRUE(low == 1 && high == 1) << row << ", " << col;
        }
    }
}

Signed ridges(int rows, int cols, unsigned seed)
{
    std::mt19937 random(seed);
    return make_image<int8_t>(rows, cols, [&](int row, int col) {
        return int(std::lround(90 * std::sin((row * 0.7 + col * 0.4))) + int(random() % 21) - 10);
    });
}

TEST(Binarisers, WriteComplementaryImagesWhereTheyBinarise)
{
    const int rows = 50, cols = 38; // partial blocks at the right and bottom
    const Signed in = ridges(rows, cols, 3);
    const Binary weight = make_image<uint8_t>(rows, cols, [](int row, int col) { return (row * 7 + col) % 40; });
    const Binary mask = make_image<uint8_t>(rows / 12, cols / 12, [](int row, int col) { return (row + col) % 3; });
    const auto weighted = [&](int row, int col) { return weight(row, col) > 15; };
    {
        Outputs out{Binary(rows, cols, kUnwritten), Binary(rows, cols, kUnwritten)};
        ASSERT_EQ(bal_binarize_local_threshold(in.data(), weight.data(), rows, cols, 8, out.low.data(),
                                               out.high.data()),
                  QZ_RC_OK);
        expect_complementary(out, weighted);
    }
    {
        Outputs out{Binary(rows, cols, kUnwritten), Binary(rows, cols, kUnwritten)};
        bal_binarize_global_threshold(in.data(), weight.data(), rows, cols, out.low.data(), out.high.data());
        expect_complementary(out, weighted);
    }
    {
        Outputs out{Binary(rows, cols, kUnwritten), Binary(rows, cols, kUnwritten)};
        ASSERT_EQ(bal_binarize_local_histogram_threshold(in.data(), nullptr, rows, cols, mask.data(), 12, 47,
                                                         out.low.data(), out.high.data()),
                  QZ_RC_OK);
        expect_complementary(out, [&](int row, int col) {
            return row < 48 && col < 36 && mask(row / 12, col / 12) != 0;
        });
    }
    // Without weight nothing is binarised.
    const Binary no_weight(rows, cols, 15);
    Outputs out{Binary(rows, cols, kUnwritten), Binary(rows, cols, kUnwritten)};
    ASSERT_EQ(bal_binarize_local_threshold(in.data(), no_weight.data(), rows, cols, 8, out.low.data(),
                                           out.high.data()),
              QZ_RC_OK);
    expect_complementary(out, [](int, int) { return false; });
    bal_binarize_global_threshold(in.data(), no_weight.data(), rows, cols, out.low.data(), out.high.data());
    expect_complementary(out, [](int, int) { return false; });
}

TEST(Binarisers, GlobalThresholdIsTheMeanOfTheWeightedPixels)
{
    const Signed in = {{-50, 10, 20, 100}, {-3, -4, 7, 127}};
    const Binary weight = {{16, 16, 16, 0}, {16, 16, 16, 255}};
    // (-50 + 10 + 20 - 3 - 4 + 7 + 127) / 6 = 17.
    Outputs out{Binary(2, 4), Binary(2, 4)};
    bal_binarize_global_threshold(in.data(), weight.data(), 2, 4, out.low.data(), out.high.data());
    EXPECT_TRUE(same(out.low, Binary{{0, 0, 1, 1}, {0, 0, 0, 1}}));
    EXPECT_TRUE(same(out.high, Binary{{1, 1, 0, 1}, {1, 1, 1, 0}}));
}

TEST(Binarisers, LocalThresholdFollowsTheBlockMeans)
{
    // Left half centred on -40, right half on +40, each with a swing of 20.
    const Signed in = make_image<int8_t>(32, 32, [](int row, int col) {
        return (col < 16 ? -40 : 40) + ((row + col) % 2 ? 20 : -20);
    });
    const Binary weight(32, 32, 200);
    Outputs out{Binary(32, 32), Binary(32, 32)};
    ASSERT_EQ(bal_binarize_local_threshold(in.data(), weight.data(), 32, 32, 8, out.low.data(), out.high.data()),
              QZ_RC_OK);
    // Far from the step between the halves, each pixel is compared with its own half's mean.
    for (int row = 0; row < 32; ++row)
        for (int col : {0, 1, 2, 29, 30, 31})
            EXPECT_EQ(out.high(row, col), (row + col) % 2 ? 0 : 1) << row << ", " << col;
    // A block without weighted pixels takes its neighbours' mean; one block of 16 x 16 pixels of 127 does not
    // overflow.
    const Signed top = Signed(16, 16, 127);
    Outputs single{Binary(16, 16), Binary(16, 16)};
    ASSERT_EQ(bal_binarize_local_threshold(top.data(), weight.data(), 16, 16, 16, single.low.data(),
                                           single.high.data()),
              QZ_RC_OK);
    // The mean 127 reads as unmeasured and, with no neighbour, becomes 0: every pixel is above it.
    EXPECT_TRUE(same(single.high, Binary(16, 16, 0)));
    EXPECT_EQ(bal_binarize_local_threshold(top.data(), weight.data(), 16, 16, 17, single.low.data(),
                                           single.high.data()),
              QZI_RC_INVALID_ARGUMENT);
    EXPECT_EQ(bal_binarize_local_threshold(top.data(), weight.data(), 16, 16, 0, single.low.data(),
                                           single.high.data()),
              QZI_RC_INVALID_ARGUMENT);
}

TEST(Binarisers, HistogramThresholdIsTheSmallestValueAboveThePercentage)
{
    // Per block of 12: 69 pixels of -10, one of 0, 74 of 20. 100 x 69 / 144 = 47 is not above 47 percent,
    // 100 x 70 / 144 = 48 is, so the threshold is 0 in every block and survives the smoothing.
    const Signed in = make_image<int8_t>(24, 36, [](int row, int col) {
        const int index = (row % 12) * 12 + col % 12;
        return index < 69 ? -10 : index == 69 ? 0 : 20;
    });
    const Binary mask(2, 3, 1);
    Outputs out{Binary(24, 36), Binary(24, 36)};
    ASSERT_EQ(bal_binarize_local_histogram_threshold(in.data(), nullptr, 24, 36, mask.data(), 12, 47,
                                                     out.low.data(), out.high.data()),
              QZ_RC_OK);
    EXPECT_TRUE(same(out.low, make_image<uint8_t>(24, 36, [&](int row, int col) { return in(row, col) >= 0; })));

    // A block of one value has that value as its threshold: every pixel is at or above it.
    const Signed flat(24, 36, -77);
    ASSERT_EQ(bal_binarize_local_histogram_threshold(flat.data(), nullptr, 24, 36, mask.data(), 12, 47,
                                                     out.low.data(), out.high.data()),
              QZ_RC_OK);
    EXPECT_TRUE(same(out.high, Binary(24, 36, 0)));
    EXPECT_EQ(bal_binarize_local_histogram_threshold(flat.data(), nullptr, 24, 36, mask.data(), 0, 47,
                                                     out.low.data(), out.high.data()),
              QZI_RC_INVALID_ARGUMENT);
}

TEST(Binarisers, FailWithoutMemoryAndLeaveTheirOutputs)
{
    const Signed in = ridges(24, 24, 1);
    const Binary weight(24, 24, 100), mask(2, 2, 1);
    for (bool histogram : {false, true}) {
        for (size_t index = 0;; ++index) {
            Outputs out{Binary(24, 24, kUnwritten), Binary(24, 24, kUnwritten)};
            const FailingAllocation failure(index);
            const qzi_rc rc = histogram ? bal_binarize_local_histogram_threshold(in.data(), nullptr, 24, 24,
                                                                                 mask.data(), 12, 47, out.low.data(),
                                                                                 out.high.data())
                                        : bal_binarize_local_threshold(in.data(), weight.data(), 24, 24, 12,
                                                                       out.low.data(), out.high.data());
            if (!failure.happened()) {
                EXPECT_EQ(rc, QZ_RC_OK);
                break;
            }
            // Their own buffers fail loudly; the smoothing does without its own.
            if (index == 0 || rc != QZ_RC_OK) {
                EXPECT_EQ(rc, QZ_RC_OUT_OF_MEMORY) << index;
                EXPECT_TRUE(same(out.low, Binary(24, 24, kUnwritten)));
                EXPECT_TRUE(same(out.high, Binary(24, 24, kUnwritten)));
            }
        }
    }
}

TEST(BinaryCleanUp, RemovingEdgesSetsBothImagesToOneInTheFrame)
{
    const struct {
        int left, right, top, bottom;
    } cases[] = {{0, 0, 0, 0}, {1, 2, 3, 1}, {5, 0, 0, 0}, {0, 0, 0, 7}, {20, 20, 20, 20}, {-1, 2, -3, 1}};
    for (const auto &c : cases) {
        Binary low(7, 9, 0), high(7, 9, 0);
        bal_binarize_remove_edges(low.data(), high.data(), 7, 9, c.left, c.right, c.top, c.bottom);
        const Binary expected = make_image<uint8_t>(7, 9, [&](int row, int col) {
            return row < c.top || row >= 7 - c.bottom || col < c.left || col >= 9 - c.right;
        });
        EXPECT_TRUE(same(low, expected)) << c.left << " " << c.right << " " << c.top << " " << c.bottom;
        EXPECT_TRUE(same(high, expected));
    }
}

TEST(BinaryCleanUp, DotsFlipWhenTheirNeighboursDiffer)
{
    Binary low = {
        {1, 1, 1, 1, 1, 1},
        {1, 0, 1, 1, 0, 1},
        {1, 1, 1, 0, 0, 0},
        {1, 1, 1, 1, 1, 1},
    };
    Binary high = low;
    for (auto &p : high.pixels)
        p ^= 1;
    Binary weight(4, 6, 16);
    weight(1, 4) = 15; // not weighted: stays
    bal_binarize_remove_dots(low.data(), high.data(), weight.data(), 4, 6);
    // (1, 1) is a lone dot; (2, 3) has three differing neighbours, (2, 4) then only one.
    const Binary expected = {
        {1, 1, 1, 1, 1, 1},
        {1, 1, 1, 1, 0, 1},
        {1, 1, 1, 1, 0, 0},
        {1, 1, 1, 1, 1, 1},
    };
    EXPECT_TRUE(same(low, expected));
    for (size_t k = 0; k < low.pixels.size(); ++k)
        EXPECT_EQ(high.pixels[k], low.pixels[k] ^ 1);
}

// The 3x3 window of a binary image cut to it: sum and number of cells.
std::pair<int, int> window_of(const Binary &in, int row, int col)
{
    const Values values = window(in, row, col, kSquare);
    return {int(sum_of(values)), int(values.size())};
}

TEST(BinaryCleanUp, MajorityErosionAndDilationMatchTheirWindows)
{
    using Filter = void (*)(const uint8_t *, int, int, uint8_t *);
    const auto erode = [](const uint8_t *in, int rows, int cols, uint8_t *out) {
        EXPECT_EQ(bal_erode(in, rows, cols, out), QZ_RC_OK);
    };
    const struct {
        const char *name;
        Filter filter;
        std::function<int(const Binary &, int, int)> reference;
    } filters[] = {
        {"majority", bal_binarize_blur,
         [](const Binary &in, int row, int col) {
             if (in.rows < 2 || in.cols < 2)
                 return int(in(row, col));
             const auto [sum, cells] = window_of(in, row, col);
             return int(cells == 4 ? sum == 4 : sum >= 5);
         }},
        {"erosion", erode,
         [](const Binary &in, int row, int col) {
             const auto [sum, cells] = window_of(in, row, col);
             return sum == cells ? int(in(row, col)) : 0;
         }},
        {"dilation", bal_dilate,
         [](const Binary &in, int row, int col) {
             return in(row, col) ? 1 : window_of(in, row, col).first > 0;
         }},
    };
    for (const auto &f : filters) {
        SCOPED_TRACE(f.name);
        for (const Size size : test_sizes()) {
            for (int ones : {2, 5, 8}) {
                const Binary in = random_binary(size.rows, size.cols, unsigned(ones), ones);
                const Binary expected = make_image<uint8_t>(in.rows, in.cols,
                                                            [&](int row, int col) { return f.reference(in, row, col); });
                Binary out(in.rows, in.cols, kUnwritten);
                f.filter(in.data(), in.rows, in.cols, out.data());
                ASSERT_TRUE(same(out, expected)) << size.rows << " x " << size.cols;
                Binary in_place = in;
                f.filter(in_place.data(), in.rows, in.cols, in_place.data());
                ASSERT_TRUE(same(in_place, expected)) << size.rows << " x " << size.cols << " in place";
            }
        }
    }
}

TEST(BinaryCleanUp, OpeningAndClosingComposeTheirSteps)
{
    for (const Size size : test_sizes()) {
        const Binary in = random_binary(size.rows, size.cols, 9, 7);
        for (bool opening : {true, false}) {
            Binary expected(in.rows, in.cols);
            if (opening) {
                bal_erode(in.data(), in.rows, in.cols, expected.data());
                bal_dilate(expected.data(), in.rows, in.cols, expected.data());
            } else {
                bal_dilate(in.data(), in.rows, in.cols, expected.data());
                bal_erode(expected.data(), in.rows, in.cols, expected.data());
            }
            const auto compose = opening ? bal_open : bal_close;
            Binary out(in.rows, in.cols, kUnwritten), in_place = in;
            EXPECT_EQ(compose(in.data(), in.rows, in.cols, out.data()), QZ_RC_OK);
            EXPECT_EQ(compose(in_place.data(), in.rows, in.cols, in_place.data()), QZ_RC_OK);
            ASSERT_TRUE(same(out, expected));
            ASSERT_TRUE(same(in_place, expected));
        }
    }
    // Without memory they answer so and leave the image as it was, in place too.
    const Binary in = random_binary(8, 8, 1);
    for (const auto compose : {bal_open, bal_close}) {
        Binary in_place = in;
        const FailingAllocation failure(0);
        EXPECT_EQ(compose(in_place.data(), 8, 8, in_place.data()), QZ_RC_OUT_OF_MEMORY);
        EXPECT_TRUE(same(in_place, in));
    }
    Binary in_place = in;
    const FailingAllocation failure(0);
    EXPECT_EQ(bal_erode(in_place.data(), 8, 8, in_place.data()), QZ_RC_OUT_OF_MEMORY);
    EXPECT_TRUE(same(in_place, in));
}

TEST(BinaryCleanUp, HolesAndSpecksAreRemoved)
{
    Binary image = {
        {0, 0, 0, 0, 1, 1, 1},
        {0, 1, 0, 0, 1, 0, 1},
        {0, 0, 0, 0, 1, 1, 1},
        {1, 1, 1, 0, 0, 0, 0},
        {1, 0, 1, 0, 0, 0, 0},
        {1, 1, 1, 0, 0, 0, 0},
    };
    const Binary expected = {
        {0, 0, 0, 0, 1, 1, 1},
        {0, 0, 0, 0, 1, 1, 1},
        {0, 0, 0, 0, 1, 1, 1},
        {1, 1, 1, 0, 0, 0, 0},
        {1, 1, 1, 0, 0, 0, 0},
        {1, 1, 1, 0, 0, 0, 0},
    };
    Binary out(6, 7, kUnwritten);
    bal_binarize_remove_holes(image.data(), 6, 7, out.data());
    EXPECT_TRUE(same(out, expected));
    bal_binarize_remove_holes(image.data(), 6, 7, image.data());
    EXPECT_TRUE(same(image, expected));

    // Too small to have inner pixels: copied.
    const Binary thin = {{1, 0, 1}, {0, 1, 0}};
    Binary thin_out(2, 3, kUnwritten);
    bal_binarize_remove_holes(thin.data(), 2, 3, thin_out.data());
    EXPECT_TRUE(same(thin_out, thin));
}

} // namespace
