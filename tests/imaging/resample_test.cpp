/*
 * Checks the enlarging, reducing, resizing and padding functions, mostly by comparing them with
 * slow references written out here. For enlargements squares_extended builds the reference from a
 * formula for one square, given by bilinear or cyclic, and expect_scale_up runs scaler and
 * reference over the same noise. The resize tests apply reduced as often as the ratio asks and
 * then sampled. Outputs that the helpers hand to the code under test start as kUnwritten, so that
 * skipped pixels stand out.
 */
#include "imaging/resample.h"

#include <cmath>
#include <memory>

#include "tests/imaging/test_image.h"
#include "tests/support/failing_allocation.h"

namespace
{

template <typename Pixel>
using ScaleUp = void (*)(const Pixel *, int, int, int, Pixel *, int, int);

template <typename Pixel>
Image<Pixel> scaled_up(ScaleUp<Pixel> scale, const Image<Pixel> &blocks, int factor, Size size)
{
    Image<Pixel> out(size.rows, size.cols, kUnwritten);
    scale(blocks.data(), blocks.rows, blocks.cols, factor, out.data(), out.rows, out.cols);
    return out;
}

// Fills square after square with inside(the four corner values, y, x), then repeats that area's border.
template <typename Pixel, typename Inside>
Image<Pixel> squares_extended(const Image<Pixel> &blocks, int factor, Size size, Inside inside)
{
    // The clamp matters only for a grid of one row or one column, where the square still needs a
    // second corner and takes the same block again.
    const auto block = [&](int r, int k) {
        return blocks(std::min(r, blocks.rows - 1), std::min(k, blocks.cols - 1));
    };
    Image<Pixel> area(std::max(blocks.rows - 1, 1) * factor, std::max(blocks.cols - 1, 1) * factor);
    for (int r = 0; r * factor < area.rows; ++r)
        for (int k = 0; k * factor < area.cols; ++k)
            for (int y = 0; y < factor; ++y)
                for (int x = 0; x < factor; ++x)
                    area(r * factor + y, k * factor + x) = Pixel(
                        inside(block(r, k), block(r, k + 1), block(r + 1, k), block(r + 1, k + 1), y, x));
    // The first block's centre lies factor / 2 pixels in. Twelve rows of blocks at factor 12 make
    // an area of 132 rows; in an output of 144, rows 0 to 6 read area row 0 and rows 137 to 143
    // read row 131.
    return make_image<Pixel>(size.rows, size.cols, [&](int row, int col) {
        return area(std::clamp(row - factor / 2, 0, area.rows - 1),
                    std::clamp(col - factor / 2, 0, area.cols - 1));
    });
}

template <typename Pixel>
Image<Pixel> bilinear(const Image<Pixel> &blocks, int f, Size size)
{
    return squares_extended(blocks, f, size, [=](int a, int b, int c, int d, int y, int x) {
        // The weights add up to f * f and the division drops the fraction toward zero. With f = 4,
        // x = 1 and y = 0, going from 10 to 20 gives 200 / 16 = 12, and from -10 to -20 gives -12,
        // not -13.
        return ((f - y) * ((f - x) * a + x * b) + y * ((f - x) * c + x * d)) / (f * f);
    });
}

int along_arc(int from, int to, int part, int whole)
{
    // Both distances run round the circle of 256 values. From 250 to 6, up is 12 and down is 244,
    // so a quarter of the way is 253 and half way is 256, which wraps to 0.
    const int up = (to - from + 256) % 256, down = (from - to + 256) % 256;
    // On a tie of 128 the larger start goes up and the smaller goes down, so both pass through 0.
    // Equal ends have two distances of 0 and stay put.
    const bool upward = up == down ? from > to : up < down;
    return (upward ? from + part * up / whole : from - part * down / whole + 256) % 256;
}

Grey cyclic(const Grey &blocks, int f, Size size)
{
    return squares_extended(blocks, f, size, [=](int a, int b, int c, int d, int y, int x) {
        return along_arc(along_arc(a, b, x, f), along_arc(c, d, x, f), y, f);
    });
}

// Factors on both sides of the limits of division by reciprocal; outputs exact, larger and cut short.
template <typename Pixel, typename Reference>
void expect_scale_up(ScaleUp<Pixel> scale, Reference reference)
{
    const auto check = [&](Size grid, int factor) {
        const auto blocks = noise<Pixel>(grid.rows, grid.cols, unsigned(factor));
        // The negative value takes off just over half a block: at factor 12 it is -7, the six
        // repeated lines at the end and one interpolated line. At factor 1 it is -1, which makes
        // the output of a 1 x 1 grid empty.
        for (int extra : {0, 5, -factor / 2 - 1}) {
            const Size size = {grid.rows * factor + extra, grid.cols * factor + extra};
            EXPECT_TRUE(same(scaled_up(scale, blocks, factor, size), reference(blocks, factor, size)))
                << "factor " << factor;
        }
    };
    for (int factor = 1; factor <= 18; ++factor)
        for (Size grid : {Size{1, 1}, {1, 3}, {3, 1}, {2, 2}, {12, 5}, {3, 23}})
            check(grid, factor);
    for (int factor : {255, 257})
        check({2, 2}, factor);
}

TEST(ScaleUp, InterpolatesBetweenBlockCentres)
{
    expect_scale_up(scale_up_bilinear_uint8, bilinear<uint8_t>);
    expect_scale_up(scale_up_bilinear_int8, bilinear<int8_t>);
}

TEST(ScaleUp, KeepsEachBlockValueAtItsCentre)
{
    const Grey blocks = noise<uint8_t>(12, 5);
    for (auto scale : {scale_up_bilinear_uint8, scale_up_bilinear_cyclic}) {
        const Grey out = scaled_up(scale, blocks, 12, {144, 64});
        // The last row and column are left out, because the output ends by repeating a line that
        // is still one twelfth short of the last block's value.
        for (int row = 0; row + 1 < blocks.rows; ++row)
            for (int col = 0; col + 1 < blocks.cols; ++col)
                EXPECT_EQ(out(6 + 12 * row, 6 + 12 * col), blocks(row, col));
    }
}

TEST(ScaleUp, CyclicInterpolatesAcrossAndThenDown)
{
    expect_scale_up(scale_up_bilinear_cyclic, cyclic);
}

TEST(ScaleUp, CyclicTakesTheShorterArcAndTiesGoThroughZero)
{
    const struct {
        uint8_t from, to;
        std::vector<uint8_t> path;
    } cases[] = {
        {250, 6, {250, 253, 0, 3}},  {6, 250, {6, 3, 0, 253}},       {200, 72, {200, 232, 8, 40}},
        {72, 200, {72, 40, 8, 232}}, {72, 199, {72, 103, 135, 167}}, {199, 72, {199, 168, 136, 104}},
    };
    for (const auto &c : cases) {
        // Two equal rows leave only the horizontal arc to follow. At factor 4 the first centre is
        // pixel 2, so pixels 2 to 5 hold steps 0 to 3.
        const Grey across =
            scaled_up<uint8_t>(scale_up_bilinear_cyclic, {{c.from, c.to}, {c.from, c.to}}, 4, {8, 8});
        const Grey down =
            scaled_up<uint8_t>(scale_up_bilinear_cyclic, {{c.from, c.from}, {c.to, c.to}}, 4, {8, 8});
        for (int step = 0; step < 4; ++step) {
            EXPECT_EQ(across(3, 2 + step), c.path[size_t(step)]) << +c.from << " to " << +c.to;
            EXPECT_EQ(down(2 + step, 3), c.path[size_t(step)]) << +c.from << " to " << +c.to;
        }
    }
}

TEST(ScaleUp, PaddedFormIsTheMiddleOfAFramedField)
{
    constexpr uint8_t kFrame = 40;
    // This lambda must stay without captures to convert to the function pointer; it can still read
    // kFrame because that is constexpr.
    expect_scale_up<uint8_t>(
        [](const uint8_t *blocks, int rows, int cols, int factor, uint8_t *out, int out_rows, int out_cols) {
            EXPECT_EQ(
                scale_up_bilinear_pad_uint8(blocks, rows, cols, factor, kFrame, out, out_rows, out_cols),
                QZ_RC_OK);
        },
        [=](const Grey &blocks, int f, Size size) {
            const auto framed = make_image<uint8_t>(blocks.rows + 2, blocks.cols + 2, [&](int row, int col) {
                return blocks.at_or(row - 1, col - 1, kFrame);
            });
            // The margin of one block on each side is cut off again below. At factor 4, output row
            // 0 is row 4 here, half way from the frame to the first block.
            const Grey large = bilinear(framed, f, {size.rows + 2 * f, size.cols + 2 * f});
            return make_image<uint8_t>(size.rows, size.cols,
                                       [&](int row, int col) { return large(row + f, col + f); });
        });
}

template <typename Pixel>
Image<Pixel> halved(const Image<Pixel> &in)
{
    constexpr Shape kLowerRight = {{0, 0, 0}, {0, 1, 1}, {0, 1, 1}};
    return make_image<Pixel>(in.rows / 2, in.cols / 2, [&](int row, int col) {
        return mean_of(window(in, 2 * row, 2 * col, kLowerRight));
    });
}

template <typename Pixel>
Image<Pixel> reduced(const Image<Pixel> &in)
{
    return halved(make_image<Pixel>(
        in.rows, in.cols, [&](int row, int col) { return mean_of(window(in, row, col, kWeighted)); }));
}

template <typename Pixel>
void expect_reduces(PlainFilter<Pixel> reduce)
{
    for (const Size size : test_sizes()) {
        auto in = noise<Pixel>(size.rows, size.cols);
        const auto expected = reduced(in);
        Image<Pixel> out(expected.rows, expected.cols, kUnwritten);
        reduce(in.data(), in.rows, in.cols, out.data());
        ASSERT_TRUE(same(out, expected));
        // This overwrites the input, so it has to come after `expected` and `out` are made. The
        // smaller result fills only the front of the buffer, hence a comparison over the length of
        // `out`.
        reduce(in.data(), in.rows, in.cols, in.data());
        ASSERT_TRUE(std::equal(out.pixels.begin(), out.pixels.end(), in.pixels.begin())) << "in place";
    }
}

TEST(Reduce, SmoothsAndThenAveragesTwoByTwo)
{
    expect_reduces(bal_scale_down_bilinear_2_uint8);
    expect_reduces(bal_scale_down_bilinear_2_uint16);
    expect_reduces(bal_scale_down_bilinear_2_int8);
    expect_reduces(bal_scale_down_bilinear_2_int16);
    expect_reduces(scale_down_bilinear_2);
}

Grey resized(const Grey &in, Size size)
{
    Grey out(size.rows, size.cols, kUnwritten);
    bal_scale_bilinear(in.data(), in.rows, in.cols, out.data(), out.rows, out.cols);
    return out;
}

// In floating point, where all of these dyadic fractions are exact.
Grey sampled(const Grey &in, Size size)
{
    // Counts in 1/65536 of a pixel, starts half a step in and then drops to 1/256. From 4 pixels
    // to 2 the step is 98304, which gives positions 0.75 and 2.25.
    const auto position = [](int index, int from, int to) {
        const double step = std::floor((from - 1) * 65536.0 / to);
        return std::floor((std::floor(step / 2) + index * step) / 256) / 256;
    };
    return make_image<uint8_t>(size.rows, size.cols, [&](int row, int col) {
        const double y = position(row, in.rows, size.rows), x = position(col, in.cols, size.cols);
        double value = 0;
        // The second neighbour lies outside only when the source has a single row or column; its
        // weight is then 0, so the value from at_or adds nothing.
        for (int r : {int(y), int(y) + 1})
            for (int c : {int(x), int(x) + 1})
                value += in.at_or(r, c, 0) * (1 - std::abs(y - r)) * (1 - std::abs(x - c));
        return value;
    });
}

TEST(Resize, ChoosesItsMethodByTheRatio)
{
    const Grey in = noise<uint8_t>(144, 64);
    EXPECT_TRUE(same(resized(in, {144, 64}), in));
    EXPECT_TRUE(same(resized(in, {72, 32}), halved(in)));
    const struct {
        Size size;
        // Smoothed halvings go on while both target sides are below half of the current source.
        // For 35 x 15 the source goes from 144 x 64 to 72 x 32 and 36 x 16, then stops; 10 x 32
        // gets none, as 32 is exactly half of 64.
        int reductions;
    } cases[] = {{{216, 96}, 0}, {{100, 600}, 0}, {{144, 63}, 0}, {{72, 31}, 0}, {{10, 32}, 0}, {{71, 31}, 1},
                 {{36, 16}, 1},  {{35, 15}, 2},   {{1, 1}, 5},    {{0, 9}, 0},   {{9, 0}, 0}};
    for (const auto &c : cases) {
        Grey source = in;
        for (int k = 0; k < c.reductions; ++k)
            source = reduced(source);
        EXPECT_TRUE(same(resized(in, c.size), sampled(source, c.size)));
    }
}

TEST(Resize, StaysInsideTinyAndVeryLongImages)
{
    for (int rows = 1; rows <= 7; ++rows) {
        for (int cols = 1; cols <= 7; ++cols) {
            const Grey in = noise<uint8_t>(rows, cols);
            for (Size size : {Size{9, 17}, {1, 8}, {8, 1}})
                ASSERT_TRUE(same(resized(in, size), sampled(in, size))) << rows << " x " << cols;
        }
    }
    // Here (70000 - 1) * 65536 is 4587454464, which does not fit in 32 bits. The single row keeps
    // its height, so no halving comes first.
    const Grey line = noise<uint8_t>(1, 70000);
    EXPECT_TRUE(same(resized(line, {1, 300}), sampled(line, {1, 300})));
}

TEST(Resize, KeepsAConstantImageWhicheverAllocationFails)
{
    const Grey white(144, 64, 255);
    // Round 5 is the one in which nothing fails. Both limits must change with the number of
    // allocations that this resize makes.
    for (size_t allocation = 0; allocation < 6; ++allocation) {
        const FailingAllocation failing(allocation);
        EXPECT_TRUE(same(resized(white, {20, 9}), Grey(20, 9, 255))) << allocation;
        EXPECT_EQ(failing.happened(), allocation < 5);
    }
}

TEST(Magnify, RepeatsEveryPixel)
{
    const Grey in = noise<uint8_t>(3, 5);
    for (int factor : {1, 3}) {
        int rows = 0, cols = 0;
        uint8_t *large = bal_scale_up_blocks(in.data(), in.rows, in.cols, factor, &rows, &cols);
        ASSERT_NE(large, nullptr);
        EXPECT_TRUE(
            same(make_image<uint8_t>(rows, cols, [&](int row, int col) { return large[row * cols + col]; }),
                 make_image<uint8_t>(3 * factor, 5 * factor,
                                     [&](int row, int col) { return in(row / factor, col / factor); })));
        free(large);
    }
    // The last would wrap to a size of 0 in 32 bits.
    for (int factor : {0, -2, 1 << 30})
        EXPECT_EQ(bal_scale_up_blocks(in.data(), 2, 4, factor, nullptr, nullptr), nullptr) << factor;
}

TEST(Pad, PlacesTheImageOrWritesNothing)
{
    const Grey in = {{1, 2}, {3, 4}};
    Grey out(3, 4, kUnwritten);
    const auto pad = [&](int row, int col) {
        return bal_increase_image_size(in.data(), 2, 2, out.data(), 3, 4, row, col, 9);
    };
    // A 2 x 2 image fits into 3 x 4 at rows 0 to 1 and columns 0 to 2, so the first two offsets
    // are one too large. Adding 2 to INT32_MAX would overflow 32 bits.
    for (Size offset : {Size{2, 0}, {0, 3}, {-1, 0}, {0, -1}, {INT32_MAX, 0}})
        EXPECT_EQ(pad(offset.rows, offset.cols), QZI_RC_INVALID_ARGUMENT);
    EXPECT_TRUE(same(out, Grey(3, 4, kUnwritten)));
    EXPECT_EQ(pad(1, 2), QZ_RC_OK);
    EXPECT_TRUE(same(out, {{9, 9, 9, 9}, {9, 9, 1, 2}, {9, 9, 3, 4}}));
}

TEST(Resample, ReportsRunningOutOfMemory)
{
    const Grey in = noise<uint8_t>(2, 2);
    Grey out(8, 8);
    expect_survives_out_of_memory([&] {
        return scale_up_bilinear_pad_uint8(in.data(), 2, 2, 4, 0, out.data(), 8, 8) != QZ_RC_OUT_OF_MEMORY;
    });
    expect_survives_out_of_memory([&] {
        const std::unique_ptr<uint8_t, decltype(&free)> large(
            bal_scale_up_blocks(in.data(), 2, 2, 4, nullptr, nullptr), free);
        return large != nullptr;
    });
}

} // namespace
