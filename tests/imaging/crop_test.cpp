/*
 * Checks the functions that cut and grow grey images to whole blocks, together with the window,
 * crop area, expansion and maximum filter routines beside them. Table rows hold sizes and offsets
 * worked out beforehand, and the pixels come from small synthetic images. Outputs start from
 * marker values, so a pixel or size that was not written shows up in the comparison. The block
 * functions hand back a buffer that the caller must free, while the plain crop and expand
 * functions write into an image the test supplies. One test makes allocations fail one after
 * another to follow the error path.
 */
#include "imaging/crop.h"

#include "tests/imaging/test_image.h"
#include "tests/support/failing_allocation.h"

namespace
{

// A source of grey levels 50..200 that shows where each pixel went.
Grey source(int rows, int cols)
{
    // The remainder is 0..150, so levels run from 50 to 200. A step of one row adds 37 and a step
    // of one column adds 11 modulo 151, so direct neighbours always differ and an offset wrong by
    // one pixel is noticed.
    return make_image<uint8_t>(rows, cols, [](int row, int col) { return 50 + (row * 37 + col * 11) % 151; });
}

// Selects the function a table row is run through. The cut takes no mode, so the mode column has
// no effect on kCrop rows.
enum class Call { kResize, kExpand, kCrop };

TEST(BlockGeometry, SizesOffsetsAndPlacementOfEveryResize)
{
    // An offset is the source position of the result's first pixel: positive after a cut, negative
    // after growth. With blocks of 12, 100 leaves 4, more than 3, so it grows by 8 to 108 at -4.
    // With blocks of 16 the remainder 4 is just a quarter, so it is cut to 96 at 2.
    const struct {
        const char *what;
        Call call;
        int rows, cols, block_size, mode;
        qzi_rc rc;
        int out_rows, out_cols, row_offset, col_offset;
    } cases[] = {
        {"sensor already whole", Call::kExpand, 144, 64, 8, 0, QZ_RC_OK, 144, 64, 0, 0},
        {"sensor already whole, background", Call::kExpand, 144, 64, 8, 1, QZ_RC_OK, 144, 64, 0, 0},
        {"remainder above a quarter grows", Call::kResize, 100, 100, 12, 0, QZ_RC_OK, 108, 108, -4, -4},
        {"remainder up to a quarter is cut", Call::kResize, 100, 100, 16, 0, QZ_RC_OK, 96, 96, 2, 2},
        {"one side cut, one grown", Call::kResize, 100, 110, 16, 0, QZ_RC_OK, 96, 112, 2, -1},
        {"one side cut, one grown, background", Call::kResize, 110, 100, 16, 1, QZ_RC_OK, 112, 96, -1, 2},
        {"one pixel cut beside a side grown", Call::kResize, 97, 78, 12, 0, QZ_RC_OK, 96, 84, 0, -3},
        {"expansion never cuts", Call::kExpand, 100, 100, 16, 0, QZ_RC_OK, 112, 112, -6, -6},
        {"expansion of one side", Call::kExpand, 48, 53, 16, 1, QZ_RC_OK, 48, 64, 0, -5},
        {"cut to whole blocks", Call::kCrop, 100, 70, 16, 0, QZ_RC_OK, 96, 64, 2, 3},
        {"cut of a single block", Call::kCrop, 16, 31, 16, 0, QZ_RC_OK, 16, 16, 0, 7},
        {"cut of whole blocks is a copy", Call::kCrop, 32, 48, 16, 0, QZ_RC_OK, 32, 48, 0, 0},
        {"resize below three blocks", Call::kResize, 47, 100, 16, 0, QZI_RC_INVALID_ARGUMENT, 0, 0, 0, 0},
        {"expand below three blocks", Call::kExpand, 100, 47, 16, 0, QZI_RC_INVALID_ARGUMENT, 0, 0, 0, 0},
        {"cut below one block", Call::kCrop, 15, 100, 16, 0, QZI_RC_INVALID_ARGUMENT, 0, 0, 0, 0},
        {"resize without a block size", Call::kResize, 100, 100, 0, 0, QZI_RC_INVALID_ARGUMENT, 0, 0, 0, 0},
        {"expand without a block size", Call::kExpand, 100, 100, 0, 0, QZI_RC_INVALID_ARGUMENT, 0, 0, 0, 0},
        {"cut without a block size", Call::kCrop, 100, 100, 0, 0, QZI_RC_INVALID_ARGUMENT, 0, 0, 0, 0},
        {"unknown mode that must grow", Call::kExpand, 100, 100, 12, 7, QZI_RC_INVALID_ARGUMENT, 0, 0, 0, 0},
        {"unknown mode that only cuts", Call::kResize, 100, 100, 16, 7, QZ_RC_OK, 96, 96, 2, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const Grey in = source(c.rows, c.cols);
        uint8_t *out = nullptr;
        // None of these start values occurs in the table, so a call that succeeds without setting
        // a size or an offset fails the comparison.
        int out_rows = -1, out_cols = -1, row_offset = 99, col_offset = 99;
        const qzi_rc rc = c.call == Call::kResize
                              ? bal_resize_block_size(in.data(), c.rows, c.cols, c.block_size, c.mode, &out,
                                                      &out_rows, &out_cols, &row_offset, &col_offset)
                          : c.call == Call::kExpand
                              ? bal_expand_block_size(in.data(), c.rows, c.cols, c.block_size, c.mode, &out,
                                                      &out_rows, &out_cols, &row_offset, &col_offset)
                              : bal_crop_block_size(in.data(), c.rows, c.cols, c.block_size, &out, &out_rows,
                                                    &out_cols, &row_offset, &col_offset);
        // A wrong code ends the test here, because the pixel loop below reads out and relies on
        // the sizes being right.
        ASSERT_EQ(rc, c.rc);
        // A rejected call must leave no buffer behind. The zero sizes in those table rows are
        // placeholders and are not compared.
        if (rc != QZ_RC_OK) {
            EXPECT_EQ(out, nullptr);
            continue;
        }
        EXPECT_EQ(out_rows, c.out_rows);
        EXPECT_EQ(out_cols, c.out_cols);
        EXPECT_EQ(row_offset, c.row_offset);
        EXPECT_EQ(col_offset, c.col_offset);
        // Each source pixel that is kept lies at its offset; the background expansion keeps those 2 or
        // more inside the border of what was left after cutting.
        const int inset = c.mode == 1 && (row_offset < 0 || col_offset < 0) ? 2 : 0;
        // First source row and column that survive: 2 for a side cut at offset 2, and 0 for a side
        // that grew.
        const int first_row = std::max(row_offset, 0), first_col = std::max(col_offset, 0);
        // One past the last source row that survives. For 100 rows cut to 96 at offset 2 the kept
        // rows are 2..97, so this is 98; a side that grew keeps its full length.
        const int end_row = out_rows < c.rows ? first_row + out_rows : c.rows;
        const int end_col = out_cols < c.cols ? first_col + out_cols : c.cols;
        for (int row = 0; row < out_rows; ++row) {
            for (int col = 0; col < out_cols; ++col) {
                const int from_row = row + row_offset, from_col = col + col_offset;
                // Distance to the nearest border of the kept area, 0 on the border itself. It is
                // measured from the cut area and not from the source, since the expansion sees
                // what the cut left.
                const int edge = std::min(
                    {from_row - first_row, from_col - first_col, end_row - 1 - from_row, end_col - 1 - from_col});
                // Padding pixels have no source pixel and are passed over; the Expand tests check
                // their values.
                if (in.contains(from_row, from_col) && edge >= inset) {
                    ASSERT_EQ(out[row * out_cols + col], in(from_row, from_col)) << row << ", " << col;
                }
            }
        }
        // The buffer belongs to the caller after a successful call, whether or not the size
        // changed.
        free(out);
    }
}

// A remainder one short of a block grows the side by one pixel with an offset of 0: the new row or column is
// written by the mode's expansion like any other growth, after the other side is cut.
TEST(BlockGeometry, ASideGrownByOnePixelIsExpanded)
{
    // With blocks of 12, 143 leaves 11 and grows by 1, and half of 1 truncates to an offset of 0.
    // The offset alone therefore cannot tell such a side from an unchanged one; the sizes must be
    // compared. In the fourth row 40 leaves 4, above a quarter of 12, and grows by 8 to 48 at -4.
    const struct {
        const char *what;
        Call call;
        int rows, cols, block_size;
        int out_rows, out_cols, row_offset, col_offset;
    } cases[] = {
        {"a row more", Call::kResize, 143, 72, 12, 144, 72, 0, 0},
        {"a column more", Call::kResize, 144, 71, 12, 144, 72, 0, 0},
        {"a column more, a row cut", Call::kResize, 97, 71, 12, 96, 72, 0, 0},
        {"a row more, a column grown", Call::kResize, 47, 40, 12, 48, 48, 0, -4},
        {"a row more by expansion", Call::kExpand, 95, 64, 8, 96, 64, 0, 0},
        {"a row and a column more by expansion", Call::kExpand, 95, 63, 8, 96, 64, 0, 0},
    };
    for (const auto &c : cases) {
        for (int mode : {BAL_EXPAND_EXTRAPOLATE, BAL_EXPAND_BACKGROUND}) {
            SCOPED_TRACE(testing::Message() << c.what << ", mode " << mode);
            const Grey in = source(c.rows, c.cols);
            uint8_t *out = nullptr;
            int out_rows = -1, out_cols = -1, row_offset = 99, col_offset = 99;
            const qzi_rc rc = c.call == Call::kResize
                                  ? bal_resize_block_size(in.data(), c.rows, c.cols, c.block_size, mode, &out,
                                                          &out_rows, &out_cols, &row_offset, &col_offset)
                                  : bal_expand_block_size(in.data(), c.rows, c.cols, c.block_size, mode, &out,
                                                          &out_rows, &out_cols, &row_offset, &col_offset);
            ASSERT_EQ(rc, QZ_RC_OK);
            EXPECT_EQ(out_rows, c.out_rows);
            EXPECT_EQ(out_cols, c.out_cols);
            EXPECT_EQ(row_offset, c.row_offset);
            EXPECT_EQ(col_offset, c.col_offset);
            // What is left after cutting, expanded to the result's size with the source at its padding.
            const int kept_rows = std::min(c.rows, c.out_rows), kept_cols = std::min(c.cols, c.out_cols);
            // The expected image is built in two steps from the public functions. For 97 x 71 the
            // source is first cut to 96 x 71 about its centre and then expanded to 96 x 72.
            Grey kept(kept_rows, kept_cols, kUnwritten);
            bal_crop_image_center(in.data(), c.rows, c.cols, kept_rows, kept_cols, kept.data());
            // Starts from the marker value, as does the result, so the comparison covers the whole
            // grid including the added row or column. The padding passed on is the negated offset,
            // or 0 for a side that was cut.
            Grey expected(c.out_rows, c.out_cols, kUnwritten);
            (mode == BAL_EXPAND_EXTRAPOLATE ? bal_expand_image : bal_expand_image_w_background)(
                kept.data(), kept_rows, kept_cols, c.out_rows, c.out_cols, std::max(-c.row_offset, 0),
                std::max(-c.col_offset, 0), expected.data());
            Grey result(c.out_rows, c.out_cols, kUnwritten);
            // Copied into an image of its own so that the buffer can be freed before the
            // comparison.
            memcpy(result.data(), out, size_t(c.out_rows) * size_t(c.out_cols));
            free(out);
            EXPECT_TRUE(same(result, expected));
        }
    }
}

TEST(BlockGeometry, ResultsAreFreedWhenMemoryRunsOut)
{
    // With blocks of 16, 100 rows are cut to 96 and 110 columns grow to 112, so one call goes
    // through both the cut and the expansion.
    const Grey in = source(100, 110);
    for (int mode : {0, 1}) {
        // Each round lets a later allocation fail. The loop ends with the first round in which no
        // failure took place, so it needs no fixed count of allocations.
        for (size_t index = 0;; ++index) {
            uint8_t *out = nullptr;
            int rows, cols, row_offset, col_offset;
            const FailingAllocation failure(index);
            const qzi_rc rc = bal_resize_block_size(in.data(), 100, 110, 16, mode, &out, &rows, &cols, &row_offset,
                                                    &col_offset);
            // Freeing is harmless when the call failed, since out is then null.
            free(out);
            if (!failure.happened()) {
                EXPECT_EQ(rc, QZ_RC_OK);
                // At least one earlier round must have met a failure, otherwise the test would
                // have shown nothing.
                EXPECT_GT(index, 0u);
                break;
            }
            // The smoothing of the background expansion does without its own memory.
            EXPECT_TRUE(rc == QZ_RC_OUT_OF_MEMORY || (rc == QZ_RC_OK && mode == 1 && index > 2)) << index;
            if (rc != QZ_RC_OK) {
                EXPECT_EQ(out, nullptr);
            }
        }
    }
}

TEST(BlockGeometry, PaddingBytesOfTheGrownGrid)
{
    // The expected bytes follow from growing both sides by 8 / divisor, counting the whole blocks
    // that fit, and subtracting the image's own pixels. For 144 x 64 with blocks of 8 that is 19 x
    // 9 x 64 - 9216 = 1728. Results below zero become 0, and a block size or divisor of 0 gives 0
    // too.
    const struct {
        int rows, cols, block_size, divisor, bytes;
    } cases[] = {
        {144, 64, 12, 1, 12 * 6 * 144 - 144 * 64}, // grown by 8: 152 / 12 = 12, 72 / 12 = 6
        {144, 64, 8, 1, 19 * 9 * 64 - 144 * 64},
        {144, 64, 12, 2, 0},                       // grown by 4: 12 x 5 blocks cover less than the image
        {72, 32, 6, 2, 12 * 6 * 36 - 72 * 32},     // half resolution
        {144, 64, 0, 1, 0},
        {144, 64, 12, 0, 0},
        {0, 0, 8, 1, 64},
        {144, 64, 12, -1, 0},                      // shrunk by 8
    };
    for (const auto &c : cases)
        EXPECT_EQ(bal_image_pad_bytes(c.rows, c.cols, c.block_size, c.divisor), c.bytes)
            << c.rows << " x " << c.cols << " / " << c.block_size << " over " << c.divisor;
}

TEST(Crop, WindowsInsideAcrossAndBeyondTheSource)
{
    const Grey in = source(6, 8);
    // Top and left are the source position of the window's corner. The window at 5, 7 shares just
    // the source's last pixel with it, and the last two lie wholly below and wholly to the left.
    const struct {
        int out_rows, out_cols, top, left;
    } windows[] = {{3, 4, 1, 2}, {6, 8, 0, 0}, {9, 12, 0, 0}, {4, 4, -2, -3}, {3, 3, 5, 7}, {2, 2, 6, 0}, {2, 2, 0, -2}};
    for (const auto &w : windows) {
        Grey out(w.out_rows, w.out_cols, kUnwritten);
        bal_crop_image(in.data(), 6, 8, w.out_rows, w.out_cols, w.top, w.left, out.data());
        EXPECT_TRUE(same(out, make_image<uint8_t>(w.out_rows, w.out_cols, [&](int row, int col) {
                             // Where the window leaves the source the output must keep its
                             // previous content, hence the marker as the fallback.
                             return in.at_or(row + w.top, col + w.left, kUnwritten);
                         })))
            << w.out_rows << " x " << w.out_cols << " at " << w.top << ", " << w.left;
    }
    // Centred, with odd differences truncated and a window larger than the source.
    for (const auto &[out_rows, out_cols] : {std::pair<int, int>{3, 3}, {5, 6}, {8, 11}}) {
        Grey out(out_rows, out_cols, kUnwritten);
        bal_crop_image_center(in.data(), 6, 8, out_rows, out_cols, out.data());
        // Division truncates towards zero for negative differences too: 11 columns over a source
        // of 8 give -3 / 2 = -1, where rounding down would give -2 and shift the image by a pixel.
        const int top = (6 - out_rows) / 2, left = (8 - out_cols) / 2;
        EXPECT_TRUE(same(out, make_image<uint8_t>(out_rows, out_cols, [&](int row, int col) {
                             return in.at_or(row + top, col + left, kUnwritten);
                         })));
    }
}

TEST(Crop, AreaOfThePrintOnAWhiteImage)
{
    Grey image(100, 120, 255);
    for (int row = 40; row < 60; ++row)
        for (int col = 30; col < 70; ++col)
            image(row, col) = 0;
    // The sizes count both ends. For the box, rows 39 - 16 = 23 to 60 + 16 = 76 make 54. On the
    // white image the limits 33 and 67 are 16 beyond rows 49 and 51, the neighbours of the middle
    // row 50. Without any white line the whole image is the area.
    const struct {
        const char *what;
        Grey image;
        int rows, cols, top, left;
    } cases[] = {
        // White up to column 29 and from 70, rows 39 and 60: 16 more on each side.
        {"a dark box", image, 76 - 23 + 1, 86 - 13 + 1, 23, 13},
        {"no white line at all", Grey(100, 120, 0), 100, 120, 0, 0},
        {"white everywhere", Grey(100, 120, 255), 67 - 33 + 1, 77 - 43 + 1, 33, 43},
    };
    for (const auto &c : cases) {
        int rows = -1, cols = -1, top = -1, left = -1;
        bal_get_crop_area(c.image.data(), c.image.rows, c.image.cols, &rows, &cols, &top, &left);
        EXPECT_EQ(rows, c.rows) << c.what;
        EXPECT_EQ(cols, c.cols) << c.what;
        EXPECT_EQ(top, c.top) << c.what;
        EXPECT_EQ(left, c.left) << c.what;
    }
}

TEST(Expand, EdgesGrowByTheMeansOfTheRingInside)
{
    const Grey in = {{10, 20, 60}, {30, 40, 90}};
    Grey out(4, 5, kUnwritten);
    bal_expand_image(in.data(), 2, 3, 4, 5, 1, 1, out.data());
    // The source lies at row 1, column 1. An edge pixel is the mean of up to three pixels next to
    // it in the ring inside: above 10, 20, 60 the middle is 30 and the ends are 15 and 40. Corners
    // copy their diagonal neighbour, and 160 / 3 gives 53.
    const Grey expected = {
        {10, 15, 30, 40, 60},
        {20, 10, 20, 60, 75},
        {20, 30, 40, 90, 75},
        {30, 35, 53, 65, 90},
    };
    EXPECT_TRUE(same(out, expected));

    // Over many rings, to every side, the values stay within the source's.
    const Grey wide = source(7, 5);
    Grey grown(30, 26, kUnwritten);
    // The source gets 3 rows above, 20 below, 19 columns to the left and 2 to the right, so the
    // sides reach their limits after different numbers of rings.
    bal_expand_image(wide.data(), 7, 5, 30, 26, 3, 19, grown.data());
    const auto [least, most] = std::minmax_element(wide.pixels.begin(), wide.pixels.end());
    for (int row = 0; row < 30; ++row) {
        for (int col = 0; col < 26; ++col) {
            ASSERT_GE(grown(row, col), *least) << row << ", " << col;
            ASSERT_LE(grown(row, col), *most) << row << ", " << col;
        }
    }
    // A source that does not fit leaves out alone.
    Grey untouched(4, 5, kUnwritten);
    // Three rows of padding plus two of source exceed four rows, and the next call has a negative
    // column. Both must return before writing anything.
    bal_expand_image(in.data(), 2, 3, 4, 5, 3, 0, untouched.data());
    bal_expand_image_w_background(in.data(), 2, 3, 4, 5, 0, -1, untouched.data());
    EXPECT_TRUE(same(untouched, Grey(4, 5, kUnwritten)));
}

TEST(Expand, BackgroundFillTakesTheBrightestOfTheEdgeStrips)
{
    // A frame of 200, three pixels wide, around dark noise.
    const Grey in = make_image<uint8_t>(20, 20, [](int row, int col) {
        // Distance to the nearest border, so 0, 1 and 2 form the frame. The noise stays below 150
        // and cannot be the brightest value of a strip that includes frame pixels.
        const int edge = std::min({row, col, 19 - row, 19 - col});
        return edge < 3 ? 200 : (row * 13 + col * 7) % 150;
    });
    Grey out(32, 32, kUnwritten);
    bal_expand_image_w_background(in.data(), 20, 20, 32, 32, 5, 7, out.data());
    for (int row = 0; row < 32; ++row) {
        for (int col = 0; col < 32; ++col) {
            const int from_row = row - 5, from_col = col - 7;
            if (!in.contains(from_row, from_col)) {
                // Padding must be exactly 200 on every side, corners included. The source's two
                // outermost pixels are left unchecked, since the expansion may alter them.
                ASSERT_EQ(out(row, col), 200) << row << ", " << col;
            } else if (in.inset(from_row, from_col) >= 2) {
                ASSERT_EQ(out(row, col), in(from_row, from_col)) << row << ", " << col;
            }
        }
    }
    // Profiles are flattened over groups of 8: a bright spot on the top edge lights its group above.
    Grey spot(24, 24, 100);
    // Column 10 belongs to the group 8..15, so column 12 above it brightens while columns 3 and
    // 20, in the groups on either side, stay at 100.
    spot(0, 10) = 250;
    Grey grown(34, 24, kUnwritten);
    bal_expand_image_w_background(spot.data(), 24, 24, 34, 24, 10, 0, grown.data());
    // A bound instead of 250 leaves room for smoothing along the profile.
    EXPECT_GT(grown(0, 12), 200);
    EXPECT_EQ(grown(0, 3), 100);
    EXPECT_EQ(grown(0, 20), 100);
}

TEST(Expand, MaximaOverAlignedGroups)
{
    // Twenty values in groups of 8 leave a last group of four, which takes its own maximum, 4. The
    // filter works in place.
    std::vector<uint8_t> values = {1, 5, 2, 0, 0, 0, 0, 3, 9, 8, 7, 6, 5, 4, 3, 2, 4, 0, 0, 1};
    bal_filter_max(values.data(), 20, 8);
    EXPECT_EQ(values, (std::vector<uint8_t>{5, 5, 5, 5, 5, 5, 5, 5, 9, 9, 9, 9, 9, 9, 9, 9, 4, 4, 4, 4}));
    const std::vector<uint8_t> before = values;
    // A width of 0 must change nothing, and with a width of 1 each value is its own maximum.
    bal_filter_max(values.data(), 20, 0);
    EXPECT_EQ(values, before);
    bal_filter_max(values.data(), 20, 1);
    EXPECT_EQ(values, before);
}

} // namespace
