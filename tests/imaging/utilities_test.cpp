/*
 * Tests the helpers for byte images: rotation, brightness, drawing and pasting, masks and single
 * pixels. Expected results are small pictures written out in full or a formula applied to each
 * pixel, so rounding, clipping and fill values are all pinned. Rotations return a buffer they
 * allocate, which Rotated takes over and frees. Buffers that a function has to fill start as
 * kUnwritten, so skipped pixels can show up. Failed allocations are provoked with
 * FailingAllocation, whose lifetime limits the effect.
 */
#include "imaging/utilities.h"

#include <cmath>
#include <string>

#include "tests/imaging/test_image.h"
#include "tests/support/failing_allocation.h"

namespace
{

// Owns the buffer that a rotation returns and releases it with free(), which accepts the null left
// when there is none. Sizes and offsets start at -1, so a value the function never wrote cannot
// pass for a real 0. Use a new object for each rotation: a second result would replace the pointer
// and leak the first buffer.
template <typename Pixel>
struct Rotated {
    Pixel *pixels = nullptr;
    int rows = -1, cols = -1, row_offset = -1, col_offset = -1;
    ~Rotated() { free(pixels); }
    Pixel operator()(int row, int col) const { return pixels[row * cols + col]; }
};

using RotateUint8 = void (*)(const uint8_t *, int, int, uint8_t, uint8_t **, int *, int *, int *, int *);
using RotateInt8 = void (*)(const int8_t *, int, int, uint8_t, int8_t **, int *, int *, int *, int *);

// Spreads an image and a result over the long parameter list. The function type is a template
// parameter of its own because the signed and unsigned rotations have different signatures.
template <typename Pixel, typename Rotate>
void rotate(Rotate function, const Image<Pixel> &in, uint8_t angle, Rotated<Pixel> &out)
{
    function(in.data(), in.rows, in.cols, angle, &out.pixels, &out.rows, &out.cols, &out.row_offset,
             &out.col_offset);
}

TEST(Rotation, ByNothingCopiesAllButTheLastTwoRowsAndColumns)
{
    const Grey in = noise<uint8_t>(7, 9);
    Rotated<uint8_t> out;
    rotate(bal_image_rotate, in, 0, out);
    ASSERT_EQ(out.rows, 8);
    ASSERT_EQ(out.cols, 10);
    EXPECT_EQ(out.row_offset, 0);
    EXPECT_EQ(out.col_offset, 0);
    // The output is one row and one column larger than the 7 x 9 input, yet input row 6 and column
    // 8 are not copied. Output rows 6 and 7 and columns 8 and 9 therefore hold the fill value 255.
    for (int r = 0; r < out.rows; ++r)
        for (int k = 0; k < out.cols; ++k)
            EXPECT_EQ(out(r, k), r <= 5 && k <= 7 ? in(r, k) : 255) << r << ", " << k;
}

TEST(Rotation, QuarterAndHalfTurnsMoveEveryPixelExactly)
{
    const auto in = noise<int8_t>(6, 11);
    // A full turn is 256 steps, so 64 is a quarter. Each output side is one longer than the input
    // side it comes from: 6 x 11 becomes 12 x 7 or 7 x 12. The offsets tell where input pixel (0,
    // 0) lands, for example row 0, column 6 after a quarter turn.
    const struct {
        uint8_t angle;
        int rows, cols, row_offset, col_offset;
    } turns[] = {{64, 12, 7, 0, 6}, {128, 7, 12, 6, 11}, {192, 12, 7, 11, 0}};
    for (const auto &t : turns) {
        SCOPED_TRACE(testing::Message() << "angle " << +t.angle);
        Rotated<int8_t> nn, bilinear;
        rotate(bal_image_rotate_int8_nn, in, t.angle, nn);
        rotate(bal_image_rotate_int8, in, t.angle, bilinear);
        for (const auto *out : {&nn, &bilinear}) {
            ASSERT_EQ(out->rows, t.rows);
            ASSERT_EQ(out->cols, t.cols);
            EXPECT_EQ(out->row_offset, t.row_offset);
            EXPECT_EQ(out->col_offset, t.col_offset);
        }
        // Where each output pixel comes from: the transposition and flips of a quarter or half turn.
        const auto source = [&](int r, int k) -> std::pair<int, int> {
            // Coordinates relative to the place where input pixel (0, 0) lands. For angle 64,
            // output (4, 4) gives x = -2 and y = 4, hence input (2, 4).
            const int x = k - t.col_offset, y = r - t.row_offset;
            switch (t.angle) {
            case 64: return {-x, y};
            case 128: return {-y, -x};
            default: return {x, -y};
            }
        };
        // Counts output pixels that have a source. The mapping is one to one, so reaching 6 * 11 =
        // 66 proves that no input pixel is lost.
        int nn_sampled = 0;
        for (int r = 0; r < t.rows; ++r) {
            for (int k = 0; k < t.cols; ++k) {
                const auto [row, col] = source(r, k);
                if (!in.contains(row, col)) {
                    // The two functions mark the outside differently: nearest neighbour with -128,
                    // bilinear with 0.
                    EXPECT_EQ(nn(r, k), -128);
                    EXPECT_EQ(bilinear(r, k), 0);
                    continue;
                }
                ++nn_sampled;
                // As -128 means outside in the nearest neighbour result, a real input value of
                // -128 is expected to come out as -127.
                const int8_t expected = in(row, col) == -128 ? -127 : in(row, col);
                EXPECT_EQ(nn(r, k), expected) << r << ", " << k;
                // Bilinear sampling needs the whole 2 x 2 square below and right of the source.
                EXPECT_EQ(bilinear(r, k), in.contains(row + 1, col + 1) ? in(row, col) : 0) << r << ", " << k;
            }
        }
        EXPECT_EQ(nn_sampled, in.rows * in.cols);
    }
}

TEST(Rotation, KeepsAFlatImageFlatAtAnyAngle)
{
    // Steps of 13 give 20 angles. Apart from 0 none is a multiple of a quarter turn, so nearly all
    // of them need interpolation.
    for (int angle = 0; angle < 256; angle += 13) {
        Rotated<uint8_t> grey;
        // Any weighted mean of equal pixels is that same value, so each output pixel must be
        // exactly the flat value or the fill. Something in between would mean that the fill was
        // blended in.
        rotate(bal_image_rotate, Grey(30, 20, 77), uint8_t(angle), grey);
        Rotated<int8_t> signed_grey;
        rotate(bal_image_rotate_int8, Image<int8_t>(30, 20, -50), uint8_t(angle), signed_grey);
        int inside = 0;
        for (int i = 0; i < grey.rows * grey.cols; ++i) {
            ASSERT_TRUE(grey.pixels[i] == 77 || grey.pixels[i] == 255);
            inside += grey.pixels[i] == 77;
        }
        for (int i = 0; i < signed_grey.rows * signed_grey.cols; ++i)
            ASSERT_TRUE(signed_grey.pixels[i] == -50 || signed_grey.pixels[i] == 0);
        // All but a seam of about one pixel along the border.
        EXPECT_GT(inside, 28 * 18 - 30) << angle;
        // At angle 0, 29 * 19 = 551 pixels remain, which lies between the limits of 474 and 600.
        // No angle may yield more pixels than the input has.
        EXPECT_LE(inside, 30 * 20);
    }
}

TEST(Rotation, SignedBilinearRoundsTowardZero)
{
    // Half-way between -3 and -4 at a rotation whose samples fall between pixels.
    const Image<int8_t> in = make_image<int8_t>(20, 20, [](int, int col) { return col % 2 ? -3 : -4; });
    Rotated<int8_t> out;
    // 32 steps are an eighth of a turn. A blend such as -3.5 has to become -3, whereas rounding
    // down would give -4.
    rotate(bal_image_rotate_int8, in, 32, out);
    // The 0 is the fill outside the rotated image.
    for (int i = 0; i < out.rows * out.cols; ++i)
        ASSERT_TRUE(out.pixels[i] == 0 || out.pixels[i] == -3 || out.pixels[i] == -4);
    bool any_between = false;
    for (int i = 0; i < out.rows * out.cols; ++i)
        any_between |= out.pixels[i] == -3;
    EXPECT_TRUE(any_between);
}

TEST(Rotation, WithoutMemoryGivesNothing)
{
    const Grey in(5, 5, 9);
    Rotated<uint8_t> out;
    {
        // The inner block ends the simulated failure before the results are checked.
        const FailingAllocation failing;
        rotate(bal_image_rotate, in, 10, out);
    }
    EXPECT_EQ(out.pixels, nullptr);
    // The fields start at -1, so these zeros show that the function sets the size even when it
    // fails.
    EXPECT_EQ(out.rows, 0);
    EXPECT_EQ(out.cols, 0);
    Rotated<uint8_t> empty;
    // An image without rows has nothing to rotate and must give no buffer either.
    rotate(bal_image_rotate, Grey(0, 4), 10, empty);
    EXPECT_EQ(empty.pixels, nullptr);
}

// The distance to white or black is scaled by the percentage and its fraction dropped. Brightening
// 100 by 50 % adds 77 of 77.5 and gives 177; darkening 101 takes off 50 of 50.5 and leaves 51.
// Above 100 % the result stays at the limit instead of wrapping.
TEST(Brightness, MovesEachPixelThePercentageOfItsWay)
{
    const Grey in = {{0, 100, 101, 255}};
    const struct {
        uint32_t percent;
        Grey brighter, darker;
    } cases[] = {
        {0, in, in},
        {50, {{127, 177, 178, 255}}, {{0, 50, 51, 128}}},
        {100, {{255, 255, 255, 255}}, {{0, 0, 0, 0}}},
        {150, {{255, 255, 255, 255}}, {{0, 0, 0, 0}}},
    };
    for (const auto &c : cases) {
        // The buffer serves both calls, so darkening starts from the brightened pixels and has to
        // overwrite every one of them.
        Grey out(1, 4, kUnwritten);
        bal_image_brighten(in.data(), 1, 4, c.percent, out.data());
        EXPECT_TRUE(same(out, c.brighter)) << c.percent;
        bal_image_darken(in.data(), 1, 4, c.percent, out.data());
        EXPECT_TRUE(same(out, c.darker)) << c.percent;
    }
}

// Draws on a blank image and shows it as text, '#' for the drawn pixels.
template <typename Draw>
std::string drawn(int rows, int cols, Draw draw)
{
    // The helpers below draw with the value 9. Any other nonzero byte appears as '?', so a wrong
    // colour fails as well as a wrong position.
    Grey image(rows, cols, 0);
    draw(image);
    std::string text;
    for (int r = 0; r < rows; ++r) {
        for (int k = 0; k < cols; ++k)
            text += image(r, k) == 0 ? '.' : image(r, k) == 9 ? '#' : '?';
        text += '\n';
    }
    return text;
}

// x is the column and y the row, the reverse of the order of rows and cols before them.
std::string line(int rows, int cols, int x1, int y1, int x2, int y2)
{
    return drawn(rows, cols, [&](Grey &image) { bal_image_draw_line(image.data(), rows, cols, x1, y1, x2, y2, 9); });
}

TEST(Drawing, Lines)
{
    // The fraction along the short axis is dropped: at x = 2 the ideal row is 2/3, and the pixel
    // goes to row 0. Exchanging the ends must give the same pixels.
    EXPECT_EQ(line(2, 4, 0, 0, 3, 1), "###.\n...#\n");
    EXPECT_EQ(line(2, 4, 3, 1, 0, 0), "###.\n...#\n");
    EXPECT_EQ(line(4, 2, 0, 0, 1, 3), "#.\n#.\n#.\n.#\n");
    EXPECT_EQ(line(2, 4, 3, 0, 0, 1), ".###\n#...\n");
    // Two equal ends still draw one pixel.
    EXPECT_EQ(line(3, 3, 2, 2, 2, 2), "...\n...\n..#\n");
    // Both ends outside: only the inside pixels.
    EXPECT_EQ(line(3, 5, -4, 1, 9, 1), ".....\n#####\n.....\n");
    EXPECT_EQ(line(3, 3, -3, -3, 5, 5), "#..\n.#.\n..#\n");
    // Both ends lie far to the right of the image, so nothing may be drawn.
    EXPECT_EQ(line(2, 2, 100000, 0, 200000, 1), "..\n..\n");
}

std::string circle(int diameter, int size, int centre)
{
    return drawn(size, size, [&](Grey &image) {
        bal_image_draw_circle(image.data(), size, size, diameter, centre, centre, 9);
    });
}

// A circle spans centre - (diameter - 1) / 2 to centre + diameter / 2 in integer division. Even
// diameters therefore reach one pixel further right and down: diameter 4 at centre 1 covers 0 to
// 3. Diameter 0 draws nothing.
TEST(Drawing, Circles)
{
    EXPECT_EQ(circle(0, 3, 1), "...\n...\n...\n");
    EXPECT_EQ(circle(1, 3, 1), "...\n.#.\n...\n");
    EXPECT_EQ(circle(2, 3, 1), "...\n.##\n.##\n");
    EXPECT_EQ(circle(3, 3, 1), ".#.\n#.#\n.#.\n");
    EXPECT_EQ(circle(4, 4, 1), ".##.\n#..#\n#..#\n.##.\n");
    EXPECT_EQ(circle(5, 5, 2), ".###.\n#...#\n#...#\n#...#\n.###.\n");
    EXPECT_EQ(circle(9, 9, 4),
              "..#####..\n"
              ".#.....#.\n"
              "#.......#\n"
              "#.......#\n"
              "#.......#\n"
              "#.......#\n"
              "#.......#\n"
              ".#.....#.\n"
              "..#####..\n");
    // Cut by the image's edge.
    EXPECT_EQ(circle(5, 3, 0), "..#\n..#\n##.\n");
}

TEST(Drawing, PastesAndBlendsImages)
{
    const Grey source = {{255, 10}, {20, 255}};
    // x and y place the source's top left corner in the 2 x 3 target and may be negative: at (-1,
    // -1) only source pixel (1, 1) lands, on target (0, 0). Source pixels equal to transparent are
    // skipped; 256 is more than a byte can hold, so it makes all of them opaque. Blending takes
    // the mean and drops the fraction: (100 + 255) / 2 = 177.
    const struct {
        int x, y;
        uint16_t transparent;
        Grey pasted, blended;
    } cases[] = {
        {0, 0, 255, {{100, 10, 100}, {20, 100, 100}}, {{100, 55, 100}, {60, 100, 100}}},
        {1, 0, 256, {{100, 255, 10}, {100, 20, 255}}, {{100, 177, 55}, {100, 60, 177}}},
        {-1, -1, 256, {{255, 100, 100}, {100, 100, 100}}, {{177, 100, 100}, {100, 100, 100}}},
        {2, 1, 10, {{100, 100, 100}, {100, 100, 255}}, {{100, 100, 100}, {100, 100, 177}}},
        {3, 0, 256, {{100, 100, 100}, {100, 100, 100}}, {{100, 100, 100}, {100, 100, 100}}},
        {0, -2, 256, {{100, 100, 100}, {100, 100, 100}}, {{100, 100, 100}, {100, 100, 100}}},
    };
    for (const auto &c : cases) {
        Grey target(2, 3, 100);
        bal_image_draw_image(target.data(), 2, 3, source.data(), 2, 2, c.x, c.y, c.transparent);
        EXPECT_TRUE(same(target, c.pasted)) << c.x << ", " << c.y;
        Grey blended(2, 3, 100);
        bal_image_blend_image(blended.data(), 2, 3, source.data(), 2, 2, c.x, c.y, c.transparent);
        EXPECT_TRUE(same(blended, c.blended)) << c.x << ", " << c.y;
    }
}

TEST(Pixels, RowTablesMasksAndSinglePixels)
{
    uint8_t buffer[40];
    uint8_t *table[4];
    bal_images_1D_to_2D(buffer, 4, 10, table);
    // Only addresses are compared, so the buffer needs no contents.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(table[i], buffer + 10 * i);

    const Grey image = {{255, 0, 7}, {255, 255, 254}};
    Grey mask(2, 3, kUnwritten);
    // Pixels equal to the given value become 0 and all others 1, even the close 254.
    bal_get_mask(image.data(), 2, 3, 255, mask.data());
    EXPECT_TRUE(same(mask, Grey{{0, 1, 1}, {0, 0, 1}}));

    // A guard on either side shows writes beyond the image.
    std::vector<uint8_t> guarded(3 + 6 + 3, 0);
    uint8_t *pixels = guarded.data() + 3;
    // Row and column must be checked separately. Position (0, 3) is outside, but its plain index 3
    // is that of pixel (1, 0).
    const struct {
        int16_t row, col;
        bool written;
    } positions[] = {{0, 0, true}, {1, 2, true}, {-1, 0, false}, {0, -1, false}, {-1, -1, false},
                     {2, 0, false}, {0, 3, false}, {INT16_MIN, 2, false}, {1, INT16_MAX, false}};
    for (const auto &p : positions) {
        std::fill(guarded.begin(), guarded.end(), 0);
        bal_set_pixel(pixels, 2, 3, p.row, p.col, 9);
        // Counts over the guards and the image together, so a write that wraps into a neighbouring
        // row is caught too.
        const auto written = std::count(guarded.begin(), guarded.end(), 9);
        EXPECT_EQ(written, p.written ? 1 : 0) << p.row << ", " << p.col;
        if (p.written) {
            EXPECT_EQ(pixels[p.row * 3 + p.col], 9);
        }
    }
}

// Runs the mask into a separate buffer and then onto its own input, and requires equal results.
// The function must therefore not read pixels it has already replaced.
Grey masked(const Grey &image, const Grey &mask)
{
    Grey out(image.rows, image.cols, kUnwritten);
    bal_mask_image(image.data(), image.rows, image.cols, mask.data(), out.data());
    Grey in_place = image;
    bal_mask_image(in_place.data(), image.rows, image.cols, mask.data(), in_place.data());
    EXPECT_TRUE(same(in_place, out)) << "in place";
    return out;
}

TEST(MaskImage, FillsTheOutsideFromTheEdgeOfTheMask)
{
    for (const Size size : {Size{144, 64}, Size{37, 29}, Size{8, 8}}) {
        SCOPED_TRACE(testing::Message() << size.rows << " x " << size.cols);
        const int rows = size.rows, cols = size.cols;
        // An ellipse around the centre whose half axes are 35 % of the height and width, so
        // outside pixels remain on all sides.
        const auto inside = [&](int r, int k) {
            const double dy = (r - rows / 2.0) / (rows * 0.35), dx = (k - cols / 2.0) / (cols * 0.35);
            return dx * dx + dy * dy < 1;
        };
        // The mask uses 3 instead of 1 to show that any nonzero value means inside.
        const Grey mask = make_image<uint8_t>(rows, cols, [&](int r, int k) { return inside(r, k) ? 3 : 0; });
        const Grey noise_image = noise<uint8_t>(rows, cols);
        // Inside values lie between 100 and 159, while the outside is noise over other values too.
        // A filled pixel within that range fits a fill taken from the inside; noise left in place
        // would soon fall out of it.
        const Grey image = make_image<uint8_t>(rows, cols, [&](int r, int k) {
            return inside(r, k) ? 100 + (r * 7 + k * 3) % 60 : noise_image(r, k);
        });
        const Grey out = masked(image, mask);
        for (int r = 0; r < rows; ++r) {
            for (int k = 0; k < cols; ++k) {
                if (inside(r, k))
                    ASSERT_EQ(out(r, k), image(r, k)) << r << ", " << k;
                else
                    ASSERT_TRUE(out(r, k) >= 100 && out(r, k) < 160) << r << ", " << k << ": " << +out(r, k);
            }
        }
    }
}

TEST(MaskImage, AnEmptyOrFullMaskChangesNothing)
{
    const Grey image = noise<uint8_t>(40, 24);
    // With 0 there is no inside to fill from, and with 1 there is no outside to fill.
    for (uint8_t fill : {0, 1}) {
        const Grey out = masked(image, Grey(40, 24, fill));
        EXPECT_TRUE(same(out, image)) << "mask of " << +fill;
    }
    // Inside only along the image's border, which has no neighbours all round: no edge to grow from.
    const Grey frame = make_image<uint8_t>(40, 24, [](int r, int k) { return r == 0 || k == 0; });
    EXPECT_TRUE(same(masked(image, frame), image));
    // With only two rows no pixel has neighbours on all sides.
    const Grey tiny = noise<uint8_t>(2, 5);
    EXPECT_TRUE(same(masked(tiny, Grey(2, 5, 0)), tiny));
}

TEST(MaskImage, WithoutMemoryCopies)
{
    const Grey image = noise<uint8_t>(24, 24);
    const Grey mask = make_image<uint8_t>(24, 24, [](int r, int k) { return r > 5 && r < 18 && k > 5 && k < 18; });
    // Moves the failure from one allocation to the next. happened() leaves out the indices that
    // the function never reaches, so the test does not depend on how many allocations it makes.
    for (size_t allocation = 0; allocation < 4; ++allocation) {
        // Allocated before the failure is armed, so that the failing allocation is not the test's
        // own.
        Grey out(24, 24, kUnwritten);
        const FailingAllocation failing(allocation);
        bal_mask_image(image.data(), 24, 24, mask.data(), out.data());
        if (failing.happened()) {
            EXPECT_TRUE(same(out, image)) << "allocation " << allocation;
        }
    }
}

} // namespace
