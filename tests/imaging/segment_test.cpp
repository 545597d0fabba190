/*
 * Exercises the block segmenter and its helpers on synthetic images, on real prints when the
 * shared data is there, and on masks written by hand. segmented turns a grey image into a mask of
 * one byte per block, and regions_of, overlap, foreground_share and foreground_in reduce that mask
 * to numbers the tests can bound. The EdgeBlocks tests leave the segmenter out and feed small
 * masks straight to the helpers that flag edges, find the centre and whiten the background.
 * Flagging changes edge blocks from 1 to 3, so counts that rely on 0 and 1 hold for fresh masks
 * only.
 */
#include "imaging/segment.h"

#include <cmath>
#include <fstream>
#include <optional>
#include <string>

#include "tests/imaging/test_image.h"
#include "tests/support/failing_allocation.h"
#include "tests/support/shared_data.h"

namespace
{

using Mask = Image<uint8_t>;

constexpr double kPi = 3.14159265358979323846;

// Centre and half axes are in pixels, row before column, and the outline itself counts as inside.
// {96, 80, 70, 55} spans rows 26 to 166 and columns 25 to 135.
struct Ellipse {
    double row, col, half_height, half_width;

    bool contains(double y, double x) const
    {
        const double dy = (y - row) / half_height, dx = (x - col) / half_width;
        return dy * dy + dx * dx <= 1;
    }
};

// Dark ridges of the given period inside the ellipse, faint noise on a bright background outside it.
Grey synthetic_print(int rows, int cols, const Ellipse &print, double period, double degrees, unsigned seed)
{
    std::mt19937 random(seed);
    const double angle = degrees * kPi / 180;
    return make_image<uint8_t>(rows, cols, [&](int row, int col) {
        // Tests the middle of the pixel. The background lies in 215..231 and the ridges in
        // 30..210, so the two never share a grey level. Random numbers are drawn for the
        // background alone, so the seed leaves the ridges unchanged.
        if (!print.contains(row + 0.5, col + 0.5))
            return int(215 + random() % 17);
        const double phase = 2 * kPi * (col * std::cos(angle) + row * std::sin(angle)) / period;
        return int(std::lround(120 + 90 * std::sin(phase)));
    });
}

Mask segmented(const Grey &image, int block_size, int scale = 1)
{
    // The division drops a remainder, but the segmenter refuses images that are not whole blocks,
    // so callers pass exact multiples of block_size.
    Mask mask(image.rows / block_size, image.cols / block_size, kUnwritten);
    EXPECT_EQ(bal_segment_image_scale(image.data(), image.rows, image.cols, mask.rows, mask.cols, block_size,
                                      mask.data(), scale),
              QZ_RC_OK);
    return mask;
}

double foreground_share(const Mask &mask)
{
    // Counts blocks equal to 1, not every non-zero one, and needs a mask with at least one block
    // to divide by.
    return double(std::count(mask.pixels.begin(), mask.pixels.end(), 1)) / double(mask.pixels.size());
}

// Blocks are 4-connected (edges) or 8-connected (corners too); the answer is the number of regions of the
// value and, for each, whether it reaches the border.
struct Regions {
    int count = 0;
    int enclosed = 0;
};

Regions regions_of(const Mask &mask, uint8_t value, bool corners)
{
    Regions regions;
    Image<int> seen(mask.rows, mask.cols, 0);
    for (int row = 0; row < mask.rows; ++row) {
        for (int col = 0; col < mask.cols; ++col) {
            if (mask(row, col) != value || seen(row, col))
                continue;
            ++regions.count;
            bool border = false;
            std::vector<std::pair<int, int>> stack = {{row, col}};
            // Blocks are marked when they are pushed, not when they are popped; otherwise one
            // block could be pushed by several neighbours.
            seen(row, col) = 1;
            while (!stack.empty()) {
                // Copies the pair, since a reference into the stack would dangle after pop_back.
                const auto [y, x] = stack.back();
                stack.pop_back();
                border |= mask.inset(y, x) == 0;
                // Visits the eight neighbours; without `corners` one of dy and dx has to be 0,
                // which leaves four. The contains test must stay ahead of the reads of mask and
                // seen, which need a position inside the grid.
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx)
                        if ((dy || dx) && (corners || !dy || !dx) && mask.contains(y + dy, x + dx) &&
                            mask(y + dy, x + dx) == value && !seen(y + dy, x + dx)) {
                            seen(y + dy, x + dx) = 1;
                            stack.push_back({y + dy, x + dx});
                        }
            }
            regions.enclosed += !border;
        }
    }
    return regions;
}

// Intersection over union of the mask with the blocks whose centre lies inside the ellipse.
double overlap(const Mask &mask, const Ellipse &print, int block_size)
{
    int both = 0, either = 0;
    for (int row = 0; row < mask.rows; ++row) {
        for (int col = 0; col < mask.cols; ++col) {
            const bool inside =
                print.contains((row + 0.5) * block_size, (col + 0.5) * block_size), found = mask(row, col) != 0;
            both += inside && found;
            either += inside || found;
        }
    }
    // When both the mask and the ellipse are empty they agree fully, so the result is 1 and not 0
    // / 0.
    return either ? double(both) / either : 1;
}


Grey crop(const Grey &image, int top, int left, int rows, int cols)
{
    return make_image<uint8_t>(rows, cols, [&](int row, int col) { return image(top + row, left + col); });
}

TEST(Segmentation, FindsASyntheticPrintAsOneComponentWithoutHoles)
{
    const struct {
        int rows, cols, block_size, scale;
        Ellipse print;
        double period, degrees;
    } cases[] = {
        {192, 160, 8, 1, {96, 80, 70, 55}, 9, 30},
        {192, 168, 12, 1, {100, 80, 80, 55}, 10, 100},
        {144, 64, 8, 1, {72, 32, 60, 40}, 9, 0},
        {160, 192, 16, 1, {60, 110, 50, 70}, 8, 60},
        {240, 240, 12, 1, {120, 120, 110, 90}, 11, 135},
        // At about 250 dpi the ridges are half as far apart.
        {96, 96, 8, 2, {48, 48, 40, 36}, 5, 45},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.rows << " x " << c.cols << " in blocks of " << c.block_size);
        for (unsigned seed = 1; seed <= 3; ++seed) {
            const Mask mask =
                segmented(synthetic_print(c.rows, c.cols, c.print, c.period, c.degrees, seed), c.block_size, c.scale);
            EXPECT_GT(overlap(mask, c.print, c.block_size), 0.8);
            // Foreground is joined by edges and background by corners too. A gap that leads out
            // diagonally therefore does not count as a hole, while two pieces of print that touch
            // only at a corner count as two.
            EXPECT_EQ(regions_of(mask, 1, false).count, 1);
            EXPECT_EQ(regions_of(mask, 0, true).enclosed, 0);
            EXPECT_EQ(std::count_if(mask.pixels.begin(), mask.pixels.end(), [](uint8_t b) { return b > 1; }), 0);
        }
    }
}

TEST(Segmentation, AUniformImageIsAllBackground)
{
    // The dark levels matter as much as the bright ones: without contrast even a black image has
    // to come out as background.
    for (int grey : {0, 1, 60, 128, 200, 255}) {
        const Mask mask = segmented(Grey(144, 64, uint8_t(grey)), 8);
        EXPECT_EQ(foreground_share(mask), 0) << grey;
    }
}

// Dark patches on white: each is foreground by its cell means alone.
Grey patches(int rows, int cols, std::initializer_list<std::array<int, 4>> rectangles)
{
    Grey image(rows, cols, 230);
    for (const auto &[top, left, height, width] : rectangles)
        for (int row = top; row < top + height; ++row)
            for (int col = left; col < left + width; ++col)
                image(row, col) = 40;
    return image;
}

int foreground_in(const Mask &mask, int top, int left, int height, int width)
{
    // Adds the mask values themselves, which is a count only as long as they are 0 or 1.
    int count = 0;
    for (int row = top; row < top + height; ++row)
        for (int col = left; col < left + width; ++col)
            count += mask(row, col);
    return count;
}

TEST(Segmentation, KeepsOnlyTheLargestComponentAndTheFirstAmongEquals)
{
    // 20 x 20 blocks of 8 pixels; patches given in blocks.
    const auto scene = [](std::initializer_list<std::array<int, 4>> blocks) {
        Grey image(160, 160, 230);
        for (const auto &[top, left, height, width] : blocks)
            for (int row = top * 8; row < (top + height) * 8; ++row)
                for (int col = left * 8; col < (left + width) * 8; ++col)
                    image(row, col) = 40;
        return segmented(image, 8);
    };
    // The smaller patch, 25 blocks against 36, comes first in row order, so keeping the first one
    // found would fail here. The bound of 20 leaves room for blocks lost at the patch's rim.
    const Mask unequal = scene({{3, 3, 5, 5}, {11, 10, 6, 6}});
    EXPECT_EQ(foreground_in(unequal, 3, 3, 5, 5), 0);
    EXPECT_GT(foreground_in(unequal, 11, 10, 6, 6), 20);
    // Both patches have 25 blocks. The one that must stay starts at row 3 but is listed second and
    // lies further right, so first means first by rows, not by columns or by drawing order.
    const Mask equal = scene({{10, 2, 5, 5}, {3, 12, 5, 5}});
    EXPECT_EQ(foreground_in(equal, 10, 2, 5, 5), 0);
    EXPECT_GT(foreground_in(equal, 3, 12, 5, 5), 15);
}

TEST(Segmentation, FillsBackgroundThatTouchesAtMostOneSide)
{
    // A print with a bright pocket open to the left border only, and one with a bright band from the top
    // border to the bottom border.
    Grey pocket = patches(160, 160, {{0, 0, 160, 160}});
    // The pocket covers block rows 8 to 11 and block columns 0 to 5. All 24 of these blocks must
    // come back as foreground.
    for (int row = 64; row < 96; ++row)
        for (int col = 0; col < 48; ++col)
            pocket(row, col) = 230;
    const Mask filled = segmented(pocket, 8);
    EXPECT_EQ(foreground_in(filled, 8, 0, 4, 6), 24);

    // The band's edges hold gradients enough for a block each; of the two equal halves the left one stays.
    Grey band = patches(160, 160, {{0, 0, 160, 160}});
    for (int row = 0; row < 160; ++row)
        for (int col = 48; col < 112; ++col)
            band(row, col) = 230;
    const Mask split = segmented(band, 8);
    // The band covers block columns 6 to 13, but only 8 to 11 are checked, because the columns
    // near its edges may go either way. Each half has 20 x 6 = 120 blocks, and the bound of 100
    // below allows for some loss.
    EXPECT_EQ(foreground_in(split, 0, 8, 20, 4), 0);
    EXPECT_EQ(foreground_in(split, 0, 14, 20, 6), 0);
    EXPECT_GT(foreground_in(split, 0, 0, 20, 6), 100);
}

TEST(Segmentation, RefusesGridsItCannotSearch)
{
    const struct {
        int rows, cols, block_rows, block_cols, block_size, scale;
    } cases[] = {
        {145, 64, 18, 8, 8, 1},  // rows not whole blocks
        {144, 64, 18, 9, 8, 1},  // cols not the grid's
        {16, 64, 1, 4, 16, 1},   // one block row
        {64, 20, 4, 1, 16, 1},   // one block column
        {256, 4, 256, 4, 1, 1},  // more than 255 block rows
        {4, 4, 2, 2, 2, 1},      // no 8 x 8 cell
        {2, 2, 2, 2, 1, 2},      // no 4 x 4 cell at 250 dpi
        {0, 0, 0, 0, 0, 1},      // nothing at all
        {144, 64, 18, 8, -8, 1}, // negative blocks
    };
    for (const auto &c : cases) {
        // At least one pixel is allocated, so the empty case still passes a real buffer and is
        // refused for its sizes alone.
        const Grey image(std::max(c.rows, 1), std::max(c.cols, 1), 40);
        // Its 2048 bytes exceed the largest grid listed, 256 x 4, so a wrongly accepted call shows
        // up as changed bytes and not as a write past the end.
        Mask mask(256, 8, kUnwritten);
        EXPECT_EQ(bal_segment_image_scale(image.data(), c.rows, c.cols, c.block_rows, c.block_cols, c.block_size,
                                          mask.data(), c.scale),
                  QZI_RC_INVALID_ARGUMENT)
            << c.rows << " x " << c.cols;
        EXPECT_TRUE(same(mask, Mask(256, 8, kUnwritten)));
    }
    // The smallest grids that it can search.
    Mask mask(2, 2);
    // Two blocks each way is the least in both calls. At scale 2 blocks of 4 pixels are enough,
    // where scale 1 needs 8. The temporary image lives until the end of the full expression, so
    // its pointer stays valid during the call.
    EXPECT_EQ(bal_segment_image(Grey(16, 16, 40).data(), 16, 16, 2, 2, 8, mask.data()), QZ_RC_OK);
    EXPECT_EQ(bal_segment_image_scale(Grey(8, 8, 40).data(), 8, 8, 2, 2, 4, mask.data(), 2), QZ_RC_OK);
}

TEST(Segmentation, RealPrintsAndTheirSensorSizedCrops)
{
    SKIP_WITHOUT_SHARED_FINGERS();
    for (const char *name : {"a001_03p.pgm", "a001_04p.pgm", "a001_05p.pgm", "a001_06p.pgm", "a001_07p.pgm"}) {
        SCOPED_TRACE(name);
        const std::optional<Grey> print = load_grey_pgm(shared_finger_path(name));
        ASSERT_TRUE(print);
        // Cuts the image down to whole blocks, for example 300 rows to 37 * 8 = 296, because the
        // segmenter refuses a remainder.
        const Grey whole = crop(*print, 0, 0, print->rows / 8 * 8, print->cols / 8 * 8);
        const Mask mask = segmented(whole, 8);
        EXPECT_GT(foreground_share(mask), 0.15);
        EXPECT_LT(foreground_share(mask), 0.95);
        EXPECT_EQ(regions_of(mask, 1, false).count, 1);
        // The sensor's window over the print's middle is mostly print.
        int32_t centre_row = 0, centre_col = 0;
        bal_segmentation_center(mask.data(), mask.rows, mask.cols, 8, whole.rows, whole.cols, &centre_row,
                                &centre_col);
        // Puts a window of 144 x 64 pixels around the centre and shifts it back inside the image
        // where it would stick out. std::clamp requires an upper bound of at least 0, so the print
        // must be no smaller than the window.
        const int top = std::clamp(int(centre_row) - 72, 0, whole.rows - 144);
        const int left = std::clamp(int(centre_col) - 32, 0, whole.cols - 64);
        EXPECT_GT(foreground_share(segmented(crop(whole, top, left, 144, 64), 8)), 0.6);
    }
    const std::optional<Grey> blank = load_grey_pgm(shared_finger_path("a999_01p.pgm"));
    ASSERT_TRUE(blank);
    EXPECT_EQ(foreground_share(segmented(crop(*blank, 0, 0, blank->rows / 8 * 8, blank->cols / 8 * 8), 8)), 0);
    EXPECT_EQ(foreground_share(segmented(crop(*blank, 100, 100, 144, 64), 8)), 0);
}

TEST(Segmentation, SurvivesMemoryRunningOut)
{
    const Grey image = synthetic_print(144, 64, {72, 32, 60, 40}, 9, 20, 1);
    const Mask expected = segmented(image, 8);
    // Each round makes a later allocation fail. The loop has no bound of its own and ends with the
    // first round in which the call no longer reaches the chosen allocation.
    for (size_t index = 0;; ++index) {
        Mask mask(18, 8, kUnwritten);
        // Declared after the mask, so the mask already has its memory when the failure is armed.
        const FailingAllocation failure(index);
        const qzi_rc rc = bal_segment_image(image.data(), 144, 64, 18, 8, 8, mask.data());
        if (!failure.happened()) {
            EXPECT_EQ(rc, QZ_RC_OK);
            EXPECT_TRUE(same(mask, expected));
            // Shows that at least one earlier round did have a failing allocation; otherwise the
            // test would prove nothing.
            EXPECT_GT(index, 0u);
            break;
        }
        // The segmenter's own work memory fails loudly; its helpers may do without theirs.
        EXPECT_TRUE(rc == QZ_RC_OUT_OF_MEMORY || rc == QZ_RC_OK) << index;
        if (index == 0) {
            EXPECT_EQ(rc, QZ_RC_OUT_OF_MEMORY);
        }
    }
}

TEST(HistogramThreshold, SettlesOnEveryShapeOfHistogram)
{
    const struct {
        const char *what;
        Grey image;
        uint8_t start, expected;
    } cases[] = {
        // One class is empty: its mean is the threshold itself.
        {"one value", Grey(4, 4, 90), 128, 90},
        {"black", Grey(4, 4, 0), 128, 0},
        // From 0 the steps up shrink until one of 2: 51, 91, 123, ..., 239, 242, 244.
        {"white", Grey(4, 4, 255), 0, 244},
        // Means 50 and 200 from any start between: (200 + 4 x 50) / 5 = 80.
        {"two values", make_image<uint8_t>(4, 4, [](int row, int) { return row < 2 ? 50 : 200; }), 128, 80},
        {"two values from below", make_image<uint8_t>(4, 4, [](int row, int) { return row < 2 ? 50 : 200; }),
         60, 80},
    };
    // The new threshold is the upper mean plus four times the lower mean, divided by 5. For the
    // single value 90 from 128 the upper class is empty and counts as 128: 488 / 5 = 97, then 457
    // / 5 = 91, then 451 / 5 = 90.
    for (const auto &c : cases)
        EXPECT_EQ(bal_hist_threshold_iterative(c.image.data(), c.image.rows, c.image.cols, c.start), c.expected)
            << c.what;

    // Every start on a uniform, a two-valued and a random histogram: the answer settles inside the grey
    // levels that the start and the image span.
    const Grey uniform = make_image<uint8_t>(16, 16, [](int row, int col) { return row * 16 + col; });
    const Grey pair = make_image<uint8_t>(8, 8, [](int, int col) { return col % 2 ? 3 : 251; });
    const Grey random = noise<uint8_t>(17, 13);
    for (const Grey *image : {&uniform, &pair, &random}) {
        const auto [least, most] = std::minmax_element(image->pixels.begin(), image->pixels.end());
        for (int start = 0; start < 256; ++start) {
            const int threshold = bal_hist_threshold_iterative(image->data(), image->rows, image->cols,
                                                               uint8_t(start));
            // A weighted mean of values within a span stays within it, and cutting the fraction
            // cannot take it below a whole lower bound. The start belongs to the span because it
            // stands in for the mean of an empty class.
            EXPECT_GE(threshold, std::min<int>(*least, start));
            EXPECT_LE(threshold, std::max<int>(*most, start));
        }
    }
    // On the uniform histogram the fixed point T = ((T + 255) / 2 + 4 (T - 1) / 2) / 5 is about 50.
    EXPECT_NEAR(bal_hist_threshold_iterative(uniform.data(), 16, 16, 128), 50, 3);
}

TEST(EdgeBlocks, FlagsMarkTheBorderAndTheBlocksBesideBackground)
{
    Mask mask = {
        {0, 1, 1, 1, 0},
        {1, 1, 1, 1, 1},
        {1, 1, 1, 1, 1},
        {1, 1, 1, 0, 1},
        {0, 1, 1, 1, 1},
        {1, 1, 1, 1, 1},
    };
    bal_segmentation_flag_edge(mask.data(), mask.rows, mask.cols);
    // Only the four direct neighbours count. The block at (1, 1) touches the 0 at (0, 0) by its
    // corner and stays 1, while (2, 3) lies right above the 0 at (3, 3) and becomes 3. Background
    // stays 0.
    const Mask expected = {
        {0, 3, 3, 3, 0},
        {3, 1, 1, 1, 3},
        {3, 1, 1, 3, 3},
        {3, 1, 3, 0, 3},
        {0, 3, 1, 3, 3},
        {3, 3, 3, 3, 3},
    };
    EXPECT_TRUE(same(mask, expected));

    // With two rows every block is on the border, so no foreground block keeps the value 1.
    Mask two_rows = {{1, 1, 1, 0}, {1, 1, 1, 1}};
    bal_segmentation_flag_edge(two_rows.data(), 2, 4);
    EXPECT_TRUE(same(two_rows, Mask{{3, 3, 3, 0}, {3, 3, 3, 3}}));
}

TEST(EdgeBlocks, InnerAndOuterEdgeOfOneBlock)
{
    const Mask mask = {
        {0, 0, 0, 0},
        {0, 1, 1, 0},
        {0, 1, 1, 1},
        {0, 1, 1, 1},
    };
    // In `which`, 2 asks whether a foreground block is on the inner edge, 4 whether a background
    // block lies beside foreground, and 6 asks both. Corners do not count: (0, 0) touches
    // foreground only diagonally and gives 0 for 4.
    const struct {
        int row, col, which, expected;
    } cases[] = {
        {1, 1, 2, 1}, {2, 2, 2, 0}, {3, 3, 2, 1}, // on the border
        {0, 0, 2, 0}, {0, 1, 4, 1}, {0, 0, 4, 0}, {1, 3, 4, 1}, {2, 2, 4, 0},
        {1, 1, 6, 1}, {0, 1, 6, 1}, // the inner test is asked first
        {1, 1, 1, 0}, {0, 1, 0, 0}, // neither
        {-1, 0, 6, 0}, {4, 0, 6, 0}, {0, 4, 6, 0}, // beyond the grid
    };
    for (const auto &c : cases)
        EXPECT_EQ(bal_segmentation_at_edge(mask.data(), 4, 4, c.row, c.col, c.which), c.expected)
            << c.row << ", " << c.col << " asked " << c.which;
}

TEST(EdgeBlocks, CentreOfTheMaskOrOfTheImage)
{
    int32_t row = -1, col = -1;
    const Mask empty(3, 4, 0);
    // Without foreground the answer is the middle of the image in pixels, 31 / 2 = 15 and 45 / 2 =
    // 22, whatever the grid covers.
    bal_segmentation_center(empty.data(), 3, 4, 10, 31, 45, &row, &col);
    EXPECT_EQ(row, 15);
    EXPECT_EQ(col, 22);
    const Mask mask = {{0, 1, 0, 0}, {0, 1, 1, 0}, {0, 0, 0, 2}};
    bal_segmentation_center(mask.data(), 3, 4, 10, 30, 40, &row, &col);
    // Rows 0 + 1 + 1 + 2 = 4, columns 1 + 1 + 2 + 3 = 7, over 4 blocks.
    EXPECT_EQ(row, 10 * 4 / 4 + 5);
    // The product comes before the division: 70 / 4 = 17, plus half a block is 22. Dividing 7 / 4
    // first would give 15. The block with value 2 weighs the same as the others.
    EXPECT_EQ(col, 10 * 7 / 4 + 5);
}

TEST(EdgeBlocks, ApplyingTheMaskWhitensBackgroundBlocksWithinTheImage)
{
    const Mask mask = {{1, 0, 1}, {0, 1, 0}};
    const Grey in = noise<uint8_t>(7, 10);
    // The first image sticks out past the grid by one row and one column, the second ends inside
    // the lower blocks, and the third has no pixel in the lower blocks at all.
    const struct {
        int rows, cols;
    } images[] = {{7, 10}, {4, 6}, {3, 5}};
    for (const auto [rows, cols] : images) {
        const Grey image = crop(in, 0, 0, rows, cols);
        // Blocks of 3: the grid covers 6 x 9 pixels, more or less than the image.
        const Grey expected = make_image<uint8_t>(rows, cols, [&](int row, int col) {
            // Pixels past the grid keep their value. The test also guards the mask, which has no
            // block for row 6 or column 9.
            const bool covered = row < 6 && col < 9;
            return covered && !mask(row / 3, col / 3) ? 255 : image(row, col);
        });
        Grey out(rows, cols, kUnwritten);
        bal_segment_apply(mask.data(), 2, 3, 3, image.data(), rows, cols, out.data());
        EXPECT_TRUE(same(out, expected)) << rows << " x " << cols;
        Grey in_place = image;
        bal_segment_apply(mask.data(), 2, 3, 3, in_place.data(), rows, cols, in_place.data());
        EXPECT_TRUE(same(in_place, expected)) << rows << " x " << cols << " in place";
    }
}

} // namespace
