/*
 * Checks the image filters against slow models that work out each pixel from its definition,
 * mostly as mean_of over a list of window values. The expect_ helpers take a filter and a model,
 * and with() first binds any settings so that all filters share one signature. Where a filter may
 * leave pixels alone, the model returns the output's earlier value. Some tests also run in place
 * or while allocation fails.
 */
#include "imaging/filters.h"

#include "tests/imaging/test_image.h"
#include "tests/support/failing_allocation.h"

namespace
{

// Binds the arguments that a filter takes between the size and the output.
template <typename Filter, typename... Settings>
auto with(Filter filter, Settings... settings)
{
    // Captures by value, so the returned function keeps its own copy of the settings after with()
    // has returned.
    return [=](const uint8_t *pixels, int rows, int cols, uint8_t *out) {
        filter(pixels, rows, cols, settings..., out);
    };
}

TEST(Blur, BoxMeanIsTheMeanOfTheCutWindow)
{
    expect_window_filter(bal_blur_uint8, kSquare, mean_of);
    expect_window_filter(bal_blur_uint16, kSquare, mean_of);
    expect_window_filter(bal_blur_int8, kSquare, mean_of);
    expect_window_filter(bal_blur_int16, kSquare, mean_of);
    expect_window_filter(bal_blur_int32, kSquare, mean_of);
}

TEST(Blur, WeightedMeanIsTheMeanOfTheCutWindow)
{
    expect_window_filter(bal_blur_weighted_uint8, kWeighted, mean_of);
    expect_window_filter(bal_blur_weighted_uint16, kWeighted, mean_of);
    expect_window_filter(bal_blur_weighted_int8, kWeighted, mean_of);
}

// Noise never fills a window with one extreme, which gives the largest sums.
template <typename Pixel>
void expect_keeps_constant_images(PlainFilter<Pixel> filter)
{
    // For unsigned pixels -1 is the maximum again. For signed ones it catches rounding that would
    // pull a small negative mean to 0.
    for (Pixel level : {std::numeric_limits<Pixel>::min(), Pixel(-1), std::numeric_limits<Pixel>::max()}) {
        const Image<Pixel> flat(4, 20, level);
        EXPECT_TRUE(same(filtered(flat, filter), flat));
    }
}

TEST(Blur, KeepsConstantImages)
{
    expect_keeps_constant_images(bal_blur_uint8);
    expect_keeps_constant_images(bal_blur_int32);
    expect_keeps_constant_images(bal_blur_weighted_uint8);
    expect_keeps_constant_images(bal_blur_weighted_uint16);
    expect_keeps_constant_images(bal_blur_weighted_int8);
}

TEST(Blur, UpsamplingGivesTheMeanOfTheNearestSamples)
{
    for (const auto &size : test_sizes()) {
        const int rows = size.rows, cols = size.cols;
        // Rounds up, so an odd size has a sample on its last row: 5 rows hold samples at 0, 2 and
        // 4.
        const auto samples = noise<int8_t>((rows + 1) / 2, (cols + 1) / 2);
        auto sparse = make_image<int8_t>(
            rows, cols, [&](int row, int col) { return row % 2 || col % 2 ? 0 : samples(row / 2, col / 2); });
        const auto expected = make_image<int8_t>(rows, cols, [&](int row, int col) {
            // An even coordinate yields the same sample twice, which leaves the mean alone, and an
            // odd one yields both neighbours. Row 3, column 4 takes samples (1, 2) and (2, 2),
            // twice each. Past the last sample only the existing ones count.
            Values nearest;
            for (int y : {row / 2, (row + 1) / 2})
                for (int x : {col / 2, (col + 1) / 2})
                    if (samples.contains(y, x))
                        nearest.push_back(samples(y, x));
            return mean_of(nearest);
        });
        ASSERT_TRUE(same(filtered(sparse, bal_blur_weighted_int8_upsample), expected));
        // The output may be the input itself. This call comes last because it overwrites the
        // sparse image.
        bal_blur_weighted_int8_upsample(sparse.data(), rows, cols, sparse.data());
        ASSERT_TRUE(same(sparse, expected));
    }
}

TEST(Sobel, MatchesItsKernelsAndClearsTheBorder)
{
    constexpr Shape kRight = {{0, 0, 1}, {0, 0, 2}, {0, 0, 1}}, kLeft = {{1, 0, 0}, {2, 0, 0}, {1, 0, 0}};
    constexpr Shape kBelow = {{0, 0, 0}, {0, 0, 0}, {1, 2, 1}}, kAbove = {{1, 2, 1}, {0, 0, 0}, {0, 0, 0}};
    for (const Size size : test_sizes()) {
        const Grey in = noise<uint8_t>(size.rows, size.cols);
        const auto gradient = [&](const Shape &plus, const Shape &minus) {
            return make_image<int8_t>(in.rows, in.cols, [&](int row, int col) {
                // Each side weighs 4 in total, so the difference reaches at most 4 * 255 = 1020,
                // and 1020 / 8 truncates to 127, which just fits int8_t.
                const int64_t rise = sum_of(window(in, row, col, plus)) - sum_of(window(in, row, col, minus));
                return in.inset(row, col) == 0 ? 0 : rise / 8;
            });
        };
        Image<int8_t> gx(in.rows, in.cols, kUnwritten), gy = gx;
        sobel_2(in.data(), in.rows, in.cols, gx.data(), gy.data());
        ASSERT_TRUE(same(gx, gradient(kRight, kLeft)));
        ASSERT_TRUE(same(gy, gradient(kBelow, kAbove)));
    }
}

// Squares of 4 x 4 with a few holes: windows wholly inside, wholly outside and mixed.
uint8_t mask_at(int row, int col)
{
    // Inside values run from 1 to 200, so a filter has to accept every nonzero value and not just
    // 255. Row 0, column 17 is a hole: its square is inside, but 51 % 23 is 5.
    return (row / 4 + col / 4) % 2 == 0 && (row * 7 + col * 3) % 23 != 5 ? uint8_t(1 + col % 200) : 0;
}

template <typename Pixel>
void expect_repairs_mask_edge(void (*repair)(const Pixel *, const uint8_t *, int, int, Pixel *))
{
    expect_filter<Pixel>(
        [=](const Pixel *field, int rows, int cols, Pixel *out) {
            // The temporary mask lives until the end of the full expression, and so through the
            // call.
            repair(field, make_image<uint8_t>(rows, cols, mask_at).data(), rows, cols, out);
        },
        [](const Image<Pixel> &in, int row, int col, Pixel) -> int64_t {
            Values inside;
            // A border pixel never counts as surrounded, as part of its window lies beyond the
            // image.
            bool surrounded = in.inset(row, col) > 0;
            for (int y = row - 1; y <= row + 1; ++y) {
                for (int x = col - 1; x <= col + 1; ++x) {
                    if (in.contains(y, x) && mask_at(y, x))
                        inside.push_back(in(y, x));
                    else
                        surrounded = false;
                }
            }
            // Pixels deep inside or far outside the mask stay as they are. Any other pixel takes
            // the mean, even one that is outside the mask itself.
            return surrounded || inside.empty() ? in(row, col) : mean_of(inside);
        });
}

TEST(MaskEdge, BecomesTheMeanOfTheInsideValues)
{
    expect_repairs_mask_edge(bal_blur_fingerprint_edge_uint8);
    expect_repairs_mask_edge(bal_blur_fingerprint_edge_uint16);
    expect_repairs_mask_edge(bal_blur_fingerprint_edge_int8);
    expect_repairs_mask_edge(bal_blur_fingerprint_edge_int16);
}

TEST(Frame, BlurWritesOnlyTheFrameAndCountsTheOutsideValue)
{
    constexpr uint8_t kOutside = 200;
    for (int width : {0, 1, 3, 1000}) {
        SCOPED_TRACE(width);
        expect_filter<uint8_t>(with(bal_blur_edge_uint8, width, kOutside),
                               [=](const Grey &in, int row, int col, uint8_t before) {
                                   Values values = window(in, row, col, kSquare);
                                   // Fills the cut window up to nine values: a corner of a larger
                                   // image has four of its own and gets 200 five times.
                                   values.resize(9, kOutside);
                                   return in.inset(row, col) < width ? mean_of(values) : before;
                               });
    }
}

// The mean of the neighbours one ring further in, which may be rebuilt themselves.
int64_t rebuilt(const Grey &in, int row, int col, int width)
{
    if (in.inset(row, col) >= width)
        return in(row, col);
    // Each step goes to a greater inset, so the recursion ends at the first ring that is kept.
    // With width 2 a corner has one deeper neighbour, (1, 1), which is itself rebuilt first. Every
    // ring's mean is rounded before the next ring uses it.
    Values inner;
    for (int y = row - 1; y <= row + 1; ++y)
        for (int x = col - 1; x <= col + 1; ++x)
            if (in.inset(y, x) > in.inset(row, col))
                inner.push_back(rebuilt(in, y, x, width));
    return mean_of(inner);
}

TEST(Frame, ReplaceRebuildsFromTheInsideOutOrWritesNothing)
{
    for (int width : {-1, 0, 1, 2, 3}) {
        SCOPED_TRACE(width);
        expect_filter<uint8_t>(
            with(bal_replace_edge_uint8, width), [=](const Grey &in, int row, int col, uint8_t before) {
                // The frame must leave a core of at least 2 x 2, so width 2 needs 6 rows and 6
                // columns. Width 0 copies the image, but a single row or column is too small even
                // for that and nothing is written.
                const bool fits = width >= 0 && 2 * width + 2 <= std::min(in.rows, in.cols);
                return fits ? rebuilt(in, row, col, width) : before;
            });
    }
}

TEST(VerticalBlur, SmoothsTheSelectedRows)
{
    for (int flags = 0; flags < 4; ++flags) {
        SCOPED_TRACE(flags);
        expect_filter<uint8_t>(
            with(bal_blur_vertically_uint8, flags),
            [=](const Grey &in, int row, int col, uint8_t) -> int64_t {
                constexpr Shape kEven = {{0, 1, 0}, {0, 1, 0}, {0, 1, 0}};
                constexpr Shape kPeaked = {{0, 1, 0}, {0, 2, 0}, {0, 1, 0}};
                // Bit 0 selects the even rows and bit 1 the odd ones, so flags = 2 smooths rows 1,
                // 3, 5 and leaves the others as copies.
                if (!(flags >> (row % 2) & 1))
                    return in(row, col);
                // The first and last rows lack a neighbour and weigh the rows they have equally;
                // the rows between use 1, 2, 1.
                return mean_of(window(in, row, col, row == 0 || row == in.rows - 1 ? kEven : kPeaked));
            });
    }
}

// The first two cases share an image and differ in the threshold: the least rise from 10 is to 40,
// so the pit fills at 29 and stays at 30. The fill truncates the mean: (90 + 80 + 40 + 41) / 4
// gives 62, and (90 + 71) / 2 gives 80.
TEST(Despeckle, FillsPitsDeeperThanTheThreshold)
{
    const struct {
        const char *what;
        int threshold;
        Grey in, expected;
    } cases[] = {
        {"depth is the least of four rises",
         29,
         {{39, 90, 39}, {40, 10, 41}, {39, 80, 39}},
         {{39, 90, 39}, {40, 62, 41}, {39, 80, 39}}},
        {"at the threshold it stays",
         30,
         {{39, 90, 39}, {40, 10, 41}, {39, 80, 39}},
         {{39, 90, 39}, {40, 10, 41}, {39, 80, 39}}},
        {"a dark row fills from above and below",
         50,
         {{90, 90, 90}, {10, 10, 10}, {71, 71, 71}},
         {{90, 90, 90}, {80, 80, 80}, {71, 71, 71}}},
        {"a dark column is no pit", 0, {{90, 10, 90}, {90, 10, 90}}, {{90, 10, 90}, {90, 10, 90}}},
        {"beyond the border is bright", 50, {{10, 100}, {81, 100}}, {{90, 100}, {81, 100}}},
        {"pits among pits stay", 50, {{7, 7, 7}}, {{7, 7, 7}}},
        {"a single row", 50, {{200, 10, 20}}, {{10, 10, 10}}},
        {"a single column", 50, {{200}, {10}, {100}}, {{200}, {150}, {100}}},
    };
    for (const auto &c : cases) {
        const auto despeckle = with(bal_despeckle_dark_uint8, c.threshold);
        EXPECT_TRUE(same(filtered(c.in, despeckle), c.expected)) << c.what;
        // In place, a filter that read neighbours it had already filled would give a different
        // result.
        Grey in_place = c.in;
        despeckle(in_place.data(), in_place.rows, in_place.cols, in_place.data());
        EXPECT_TRUE(same(in_place, c.expected)) << c.what;
    }
}

TEST(SelectiveBlur, AveragesTheSimilarPixelsOfAWhitePaddedWindow)
{
    const struct {
        int16_t radius;
        // A threshold of 0 admits only equal values, while 255 admits the whole window, white
        // padding included.
        uint8_t threshold;
    } cases[] = {{-3, 50}, {0, 50}, {1, 0}, {1, 255}, {3, 60}};
    for (const auto c : cases) {
        SCOPED_TRACE(c.radius);
        expect_filter<uint8_t>(with(bal_blur_selective_uint8, c.radius, c.threshold),
                               [=](const Grey &in, int row, int col, uint8_t) {
                                   // The pixel always matches itself, so the list is empty only
                                   // for a negative radius, where the input is expected back. With
                                   // radius 0 it holds just that pixel.
                                   Values similar;
                                   for (int y = row - c.radius; y <= row + c.radius; ++y)
                                       for (int x = col - c.radius; x <= col + c.radius; ++x)
                                           if (abs(in.at_or(y, x, 255) - in(row, col)) <= c.threshold)
                                               similar.push_back(in.at_or(y, x, 255));
                                   return c.radius < 0 ? in(row, col) : mean_of(similar);
                               });
    }
}

TEST(Filters, HandThePixelsOnWhenMemoryRunsOut)
{
    const Grey in = noise<uint8_t>(9, 20);
    // std::function lets plain functions and the closures from with() share one array.
    const std::function<void(const uint8_t *, int, int, uint8_t *)> filters[] = {
        bal_blur_uint8, with(bal_despeckle_dark_uint8, 10),
        with(bal_blur_selective_uint8, int16_t(1), uint8_t(99))};
    for (const auto &filter : filters) {
        const FailingAllocation failing;
        EXPECT_TRUE(same(filtered(in, filter), in));
    }
    // The copy is taken before the object that makes allocation fail is created. The input and
    // output are the same buffer here, so the filter must leave it untouched.
    Grey in_place = in;
    const FailingAllocation failing;
    bal_blur_vertically_uint8(in_place.data(), in.rows, in.cols, BAL_BLUR_ODD_ROWS, in_place.data());
    EXPECT_TRUE(same(in_place, in));
}

} // namespace
