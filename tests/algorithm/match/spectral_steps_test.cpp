// The spectral matcher's steps: template reading, work memory, extents, resampling, placement scores,
// histograms, decisions and the logarithm table.
#include <gmock/gmock.h>

#include "algorithm/match/spectral.h"
#include "tests/algorithm/match/spectral_fields.h"
#include "tests/support/exact_buffer.h"

namespace
{

using testing::ElementsAre;
using testing::ElementsAreArray;
using Cells = std::vector<uint8_t>;

// Cells of a field, row by row, from wavelengths: a cell's angle is 10 times its index.
Cells cells_of(const std::vector<uint8_t> &wavelengths)
{
    // A cell is two bytes, angle first and wavelength second, and a wavelength of 0 marks the cell
    // as invalid. The angle wraps at 256, so cell 26 gets 260 - 256 = 4.
    Cells cells;
    for (size_t i = 0; i < wavelengths.size(); i++) {
        cells.push_back(uint8_t(10 * i));
        cells.push_back(wavelengths[i]);
    }
    return cells;
}

SpectralBytes with_check(SpectralBytes bytes)
{
    // The old check byte must be cleared first, or it would enter its own sum. Once the XOR of the
    // other bytes is stored here, the XOR over the whole template is 0.
    bytes[9] = 0;
    uint8_t check = 0;
    for (uint8_t byte : bytes)
        check ^= byte;
    bytes[9] = check;
    return bytes;
}

// ---- Reading templates

struct Malformed {
    const char *name;
    SpectralBytes bytes;
};

class RefusesTemplate : public testing::TestWithParam<Malformed>
{
};

// The valid template that the malformed cases are made from: 10 header bytes and two cells of two
// bytes, 14 in all. It also serves as the good partner, so a refusal can come only from the bad
// side.
const SpectralBytes TWO_BY_ONE = with_check(cells_template(2, 1, cells_of({5, 6})));

SpectralBytes changed(SpectralBytes bytes, size_t at, uint8_t value)
{
    bytes[at] = value;
    return bytes;
}

SpectralBytes resized(SpectralBytes bytes, size_t size)
{
    bytes.resize(size);
    return bytes;
}

// The bad template is tried on both sides of the size query and of the quick match, since each
// side has to be read and checked.
TEST_P(RefusesTemplate, EverywhereWithCodeOne)
{
    const ExactBuffer bad(GetParam().bytes), good(TWO_BY_ONE);
    spectral_template parsed;
    EXPECT_FALSE(spectral_template_parse(bad.data(), bad.size(), &parsed));
    EXPECT_EQ(qz_spectral_match_required_mem(bad.data(), bad.size(), good.data(), good.size(), 0), 0u);
    EXPECT_EQ(qz_spectral_match_required_mem(good.data(), good.size(), bad.data(), bad.size(), 0), 0u);

    uint8_t work[4096];
    // The first word is a sentinel and the second the array's capacity. A refused match must leave
    // the score word alone but still clear the kind word and the decision, so that a caller who
    // ignores the return code finds neither a match nor a kind.
    uint16_t features[QZ_SPECTRAL_FEATURE_WORDS] = {0xEEEE, QZ_SPECTRAL_FEATURE_CAPACITY_WORDS};
    int decision = -1;
    EXPECT_EQ(qz_spectral_match(work, sizeof work, good.data(), good.size(), bad.data(), bad.size(), 9,
                                features, &decision, nullptr, QZ_SPECTRAL_FLAG_FEATURES),
              QZI_RC_INVALID_INPUT);
    EXPECT_EQ(decision, 0);
    EXPECT_EQ(features[QZ_SPECTRAL_FEATURE_SCORE], 0xEEEE);
    EXPECT_EQ(features[QZ_SPECTRAL_FEATURE_KIND], 0);
    uint16_t score = 0xEEEE;
    EXPECT_EQ(qz_spectral_quick_match(bad.data(), bad.size(), good.data(), good.size(), &score),
              QZI_RC_INVALID_INPUT);
    EXPECT_EQ(qz_spectral_quick_match(good.data(), good.size(), bad.data(), bad.size(), &score),
              QZI_RC_INVALID_INPUT);
}

// A changed field gets a fresh check byte, so that the field itself and not the check causes the
// refusal. Only "check" keeps the old one: byte 11, the first cell's wavelength, goes from 5 to
// 0x7F and the XOR no longer fits. "two_bytes_more" has 6 bytes after the header, where two cells
// take 4, or 5 with a trailing byte; "more_cols" claims three cells, which need 6, but has 4.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusesTemplate,
    testing::Values(Malformed{"header_only_short", resized(TWO_BY_ONE, 9)},
                    Malformed{"magic", with_check(changed(TWO_BY_ONE, 1, 0xDB))},
                    Malformed{"version", with_check(changed(TWO_BY_ONE, 2, 1))},
                    Malformed{"cell_size", with_check(changed(TWO_BY_ONE, 3, 0))},
                    Malformed{"resolution", with_check(changed(changed(TWO_BY_ONE, 4, 0), 5, 0))},
                    Malformed{"check", changed(TWO_BY_ONE, 11, 0x7F)},
                    Malformed{"two_bytes_more", with_check(resized(TWO_BY_ONE, TWO_BY_ONE.size() + 2))},
                    Malformed{"cell_short", with_check(resized(TWO_BY_ONE, TWO_BY_ONE.size() - 1))},
                    Malformed{"more_cols", with_check(changed(TWO_BY_ONE, 6, 3))}),
    [](const testing::TestParamInfo<Malformed> &info) { return info.param.name; });

TEST(SpectralTemplate, ReadsFineGridTrailingByteAndUncheckedTemplates)
{
    View view;
    view.cols = 4;
    view.rows = 3;
    spectral_template parsed;

    const SpectralBytes plain = view_template(Pattern::LOOP, view);
    ASSERT_TRUE(spectral_template_parse(plain.data(), plain.size(), &parsed));
    EXPECT_EQ(parsed.fine, nullptr);
    EXPECT_FALSE(parsed.has_trailing);
    // The parser copies no cells: the parsed template points into the caller's buffer, which must
    // outlive it.
    EXPECT_EQ(parsed.cells, plain.data() + 10);
    EXPECT_EQ(parsed.resolution, 500);
    EXPECT_EQ(parsed.cell_size, 9);
    EXPECT_EQ(parsed.cols, 4);
    EXPECT_EQ(parsed.rows, 3);

    view.trailing = 77;
    const SpectralBytes trailing = view_template(Pattern::LOOP, view);
    ASSERT_TRUE(spectral_template_parse(trailing.data(), trailing.size(), &parsed));
    EXPECT_TRUE(parsed.has_trailing);
    EXPECT_EQ(parsed.trailing, 77);

    view.fine = true;
    const SpectralBytes fine = view_template(Pattern::LOOP, view);
    // The 4 x 3 grid has 12 cells. Each takes 2 bytes in the plain grid and 18 in the fine one,
    // hence 20 * 12 = 240 bytes between the header and the trailing byte. The fine grid starts
    // after the 24 plain bytes.
    ASSERT_EQ(fine.size(), 10u + 20 * 12 + 1);
    ASSERT_TRUE(spectral_template_parse(fine.data(), fine.size(), &parsed));
    EXPECT_EQ(parsed.fine, fine.data() + 10 + 24);
    EXPECT_EQ(parsed.trailing, 77);

    // Without the two check bytes nothing is checked; with either, every byte counts.
    SpectralBytes unchecked = changed(plain, 9, 0);
    // Flipping a bit of a cell would break the XOR, yet the template is still read, because both
    // check bytes are 0.
    unchecked[12] ^= 0x40;
    EXPECT_TRUE(spectral_template_parse(unchecked.data(), unchecked.size(), &parsed));
    // Setting byte 8 alone turns the check on, and the flipped cell now counts. The temporary
    // lives only to the end of the statement, so the pointers in parsed must not be used after it;
    // the next use is another parse.
    EXPECT_FALSE(spectral_template_parse(changed(unchecked, 8, 1).data(), unchecked.size(), &parsed));
    EXPECT_TRUE(
        spectral_template_parse(with_check(changed(unchecked, 8, 1)).data(), unchecked.size(), &parsed));

    // An empty grid has no room for a fine one.
    const SpectralBytes empty = cells_template(0, 7, {});
    // A payload of no bytes would fit a plain grid and a fine grid of no cells alike; the plain
    // reading is the one expected.
    ASSERT_TRUE(spectral_template_parse(empty.data(), empty.size(), &parsed));
    EXPECT_EQ(parsed.fine, nullptr);
}

// ---- Work memory

struct Memory {
    // The two fields and the flags of a match, with the exact number of bytes the size query must
    // return for them.
    const char *name;
    View enrolled, probe;
    uint32_t flags;
    uint32_t size;
};

View sized(int cols, int rows, int cell_size, uint16_t resolution = 500, bool fine = false)
{
    View v;
    v.cols = cols;
    v.rows = rows;
    v.cell_size = cell_size;
    v.resolution = resolution;
    v.fine = fine;
    return v;
}

class WorkMemory : public testing::TestWithParam<Memory>
{
};

// Shows the bound from both sides: one byte less is refused and exactly this size is enough.
// Asking for more than needed would fail just as asking for less.
TEST_P(WorkMemory, IsExactlyWhatTheMatchNeeds)
{
    const Memory &c = GetParam();
    const ExactBuffer e(view_template(Pattern::LOOP, c.enrolled)), p(view_template(Pattern::LOOP, c.probe));
    const uint32_t size = qz_spectral_match_required_mem(e.data(), e.size(), p.data(), p.size(), c.flags);
    EXPECT_EQ(size, c.size);

    int decision = -1;
    // No case may expect a size of 0, as size - 1 would wrap round.
    ExactBuffer short_work{std::vector<uint8_t>(size - 1)};
    EXPECT_EQ(qz_spectral_match(short_work.data(), size - 1, e.data(), e.size(), p.data(), p.size(), 9,
                                nullptr, &decision, nullptr, c.flags),
              QZI_RC_INVALID_INPUT);
    EXPECT_EQ(decision, 0);
    // Every stage stays within it, the fine one too.
    ExactBuffer work{std::vector<uint8_t>(size)};
    // The second run adds the full-turn and wide-fine flags to memory that was sized without them,
    // so these two must not raise the need.
    for (uint32_t flags : {c.flags, c.flags | QZ_SPECTRAL_FLAG_FULL_TURN | QZ_SPECTRAL_FLAG_WIDE_FINE}) {
        EXPECT_EQ(qz_spectral_match(work.data(), size, e.data(), e.size(), p.data(), p.size(), 0, nullptr,
                                    &decision, nullptr, flags),
                  QZ_RC_OK);
    }
}

// Work grids: k = 32 c1 r2 / (c2 r1), A = W1 k / 32, B = H1 k / 32; two bytes a cell, 18 with a fine grid.
INSTANTIATE_TEST_SUITE_P(
    Cases, WorkMemory,
    testing::Values(
        Memory{"same", sized(16, 20, 9), sized(16, 20, 9), 0, 2 * 16 * 20},
        Memory{"square", sized(16, 20, 9), sized(16, 20, 9), QZ_SPECTRAL_FLAG_ROW_SPANS, 2 * 20 * 20},
        Memory{"fine", sized(16, 20, 9, 500, true), sized(16, 20, 9, 500, true), 0, 18 * 16 * 20},
        Memory{"fine_enrolled_only", sized(16, 20, 9, 500, true), sized(16, 20, 9), 0, 18 * 16 * 20},
        Memory{"fine_probe_only", sized(16, 20, 9), sized(16, 20, 9, 500, true), 0, 2 * 16 * 20},
        // k = 32 * 9 / 12 = 24: A = 12, B = 15.
        Memory{"larger_probe_cells", sized(16, 20, 9, 500, true), sized(12, 15, 12, 500, true), 0,
               18 * 12 * 15},
        // k = 32 * 12 / 9 = 42: A = 21, B = 26; 16 x 20 cells would overrun.
        Memory{"smaller_probe_cells", sized(16, 20, 12, 500, true), sized(16, 20, 9, 500, true), 0,
               18 * 21 * 26},
        Memory{"smaller_probe_cells_square", sized(16, 20, 12, 500, true), sized(16, 20, 9, 500, true),
               QZ_SPECTRAL_FLAG_ROW_SPANS, 18 * 26 * 26},
        // k = 32 * 1000 / 500 = 64.
        Memory{"finer_probe", sized(6, 8, 9, 500, true), sized(12, 16, 9, 1000, true), 0, 18 * 12 * 16},
        Memory{"coarser_probe", sized(12, 16, 9), sized(6, 8, 9, 250), 0, 2 * 6 * 8},
        Memory{"small", sized(2, 3, 9), sized(2, 3, 9), 0, 48}),
    [](const testing::TestParamInfo<Memory> &info) { return info.param.name; });

TEST(WorkMemory, RefusesGridsBeyondTheLimitAndAsksLittleForEmptyOnes)
{
    // k = 32 * 15 * 65535 / (1 * 1): far beyond any grid; the products need more than 32 bits.
    const ExactBuffer huge(view_template(Pattern::LOOP, sized(8, 8, 15, 1))),
        tiny(view_template(Pattern::LOOP, sized(8, 8, 1, 65535)));
    // Each side would be 8 * 31456800 / 32 = 7864200 cells, so the cell count overflows 32 bits. A
    // wrapped product could look small enough, hence the check that it is refused.
    EXPECT_EQ(qz_spectral_match_required_mem(huge.data(), huge.size(), tiny.data(), tiny.size(), 0), 0u);
    uint8_t work[4096];
    int decision = -1;
    EXPECT_EQ(qz_spectral_match(work, sizeof work, huge.data(), huge.size(), tiny.data(), tiny.size(), 9,
                                nullptr, &decision, nullptr, 0),
              QZI_RC_INVALID_INPUT);
    EXPECT_EQ(decision, 0);

    // Just within the limit: 255 cells a side at k = 32 * 255.
    const ExactBuffer one_cell(cells_template(1, 1, {10, 20}, 15, 2)),
        many(cells_template(1, 1, {10, 20}, 1, 34));
    // k = 32 * 15 * 34 / (1 * 2) = 8160, and one cell grows to 8160 / 32 = 255 cells a side.
    EXPECT_EQ(qz_spectral_match_required_mem(one_cell.data(), one_cell.size(), many.data(), many.size(), 0),
              2u * 255 * 255);
    // One step more in resolution gives k = 32 * 15 * 35 / 2 = 8400, or 262 cells a side, beyond
    // the 255 allowed.
    const ExactBuffer beyond(cells_template(1, 1, {10, 20}, 1, 35));
    EXPECT_EQ(
        qz_spectral_match_required_mem(one_cell.data(), one_cell.size(), beyond.data(), beyond.size(), 0),
        0u);

    // The other way round the enrolled field shrinks to nothing: a byte of work memory does.
    EXPECT_EQ(qz_spectral_match_required_mem(tiny.data(), tiny.size(), huge.data(), huge.size(), 0), 1u);
    // k = 32 * 1 * 1 / (15 * 65535) rounds down to 0. A field that vanishes is no error: the match
    // succeeds as a call and decides 2, a refusal.
    EXPECT_EQ(qz_spectral_match(work, 1, tiny.data(), tiny.size(), huge.data(), huge.size(), 9, nullptr,
                                &decision, nullptr, 0),
              QZ_RC_OK);
    // Unlike the 0 left by refused input, 2 is a real decision that the pair does not match.
    EXPECT_EQ(decision, 2);
}

// ---- Extents

struct Extent {
    // What the extent of a field must be. The lists first and last hold one column per row,
    // starting at the top row of the box and not at row 0 of the field.
    const char *name;
    int cols, rows;
    std::vector<uint8_t> wavelengths;
    uint32_t area;
    int top, bottom, left, right;
    std::vector<int16_t> first, last;
};

class FieldExtent : public testing::TestWithParam<Extent>
{
};

// Compares the box about the valid cells and, within it, the first and last valid column of each
// row.
TEST_P(FieldExtent, BoundsTheValidCells)
{
    const Extent &c = GetParam();
    const Cells cells = cells_of(c.wavelengths);
    spectral_extent extent;
    EXPECT_EQ(spectral_field_extent({cells.data(), c.cols, c.rows}, true, &extent), c.area);
    EXPECT_EQ(extent.area, c.area);
    // With no area the box is not compared, and the zeros in the table say nothing about what the
    // extent holds.
    if (!c.area)
        return;
    EXPECT_EQ(extent.top, c.top);
    EXPECT_EQ(extent.bottom, c.bottom);
    EXPECT_EQ(extent.left, c.left);
    EXPECT_EQ(extent.right, c.right);
    // Only the rows from top to bottom are compared; entries past them have no stated value.
    const int rows = c.bottom - c.top + 1;
    EXPECT_THAT(std::vector<int16_t>(extent.first, extent.first + rows), ElementsAreArray(c.first));
    EXPECT_THAT(std::vector<int16_t>(extent.last, extent.last + rows), ElementsAreArray(c.last));
}

// Two columns with a single valid row. Both cells of the row are set because a box one column wide
// counts as empty.
std::vector<uint8_t> tall_column_pair(int rows, int valid_row)
{
    std::vector<uint8_t> wavelengths(2 * rows);
    wavelengths[2 * valid_row] = wavelengths[2 * valid_row + 1] = 9;
    return wavelengths;
}

// The area is that of the box, not the number of valid cells: "gap_row" has 4 valid cells in 3
// rows by 4 columns, hence 12. Its empty middle row gets first 4 and last 3, so that first > last
// and a loop from first to last does nothing. "one_column" and "one_cell" give 0, while the single
// row of two columns in "row_79" gives 2. Rows from 80 on are not looked at, so the valid cells of
// "row_80" are missed.
INSTANTIATE_TEST_SUITE_P(
    Cases, FieldExtent,
    testing::Values(Extent{"empty", 3, 2, {0, 0, 0, 0, 0, 0}, 0, 0, 0, 0, 0, {}, {}},
                    Extent{"one_column", 3, 3, {0, 5, 0, 0, 5, 0, 0, 0, 0}, 0, 0, 0, 0, 0, {}, {}},
                    Extent{"one_cell", 3, 3, {0, 0, 0, 0, 5, 0, 0, 0, 0}, 0, 0, 0, 0, 0, {}, {}},
                    Extent{"gap_row",
                           4,
                           4,
                           {0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 1},
                           12,
                           1,
                           3,
                           0,
                           3,
                           {1, 4, 0},
                           {2, 3, 3}},
                    Extent{"full", 2, 2, {1, 1, 1, 1}, 4, 0, 1, 0, 1, {0, 0}, {1, 1}},
                    Extent{"row_79", 2, 90, tall_column_pair(90, 79), 2, 79, 79, 0, 1, {0}, {1}},
                    Extent{"row_80", 2, 90, tall_column_pair(90, 80), 0, 0, 0, 0, 0, {}, {}}),
    [](const testing::TestParamInfo<Extent> &info) { return info.param.name; });

// ---- Resampling

struct Resampled {
    // Scale is in 1/32, so 32 keeps the size. Rotation is in 1/512 turn, and sx and sy are in 1/32
    // of a work cell, positive to the right and down.
    const char *name;
    uint32_t scale;
    int rotation, sx, sy;
    int cols, rows;
    Cells expected;
};

class TransformField : public testing::TestWithParam<Resampled>
{
};

// 3 x 2 cells with angles 0, 10, ... 50 and wavelengths 1 to 6.
const Cells THREE_BY_TWO = cells_of({1, 2, 3, 4, 5, 6});

// The integer divisions send work rows 0 and 1 to field row 0 and rows 2 and 3 to row 1, and
// columns likewise in pairs.
Cells doubled(const Cells &cells)
{
    Cells out;
    for (int row = 0; row < 4; row++)
        for (int col = 0; col < 6; col++)
            out.insert(out.end(),
                       {cells[2 * (row / 2 * 3 + col / 2)], cells[2 * (row / 2 * 3 + col / 2) + 1]});
    return out;
}

TEST_P(TransformField, SamplesTheNearestCell)
{
    const Resampled &c = GetParam();
    // The filler shows up any cell left unwritten: cells that fall outside the field must be set
    // to 0, not skipped.
    Cells work(2 * c.cols * c.rows, 0xEE);
    spectral_transform_field({THREE_BY_TWO.data(), 3, 2}, c.scale, c.rotation, c.sx, c.sy, work.data(),
                             c.cols, c.rows);
    EXPECT_THAT(work, ElementsAreArray(c.expected));
}

// The half turn leaves the angle bytes as they are, because adding -256 to a byte changes nothing.
// With a shift of 16, work column 0 lands at 1.5 - (32 + 16) / 32 = 0 in the field, just inside,
// so the result equals the identity. With 17 it lands at -1/32, outside, and the columns move by
// one.
INSTANTIATE_TEST_SUITE_P(
    Cases, TransformField,
    testing::Values(
        Resampled{"identity", 32, 0, 0, 0, 3, 2, THREE_BY_TWO},
        // A half turn about the centre reverses the cells; orientations repeat every half turn.
        Resampled{"half_turn", 32, -256, 0, 0, 3, 2, {50, 6, 40, 5, 30, 4, 20, 3, 10, 2, 0, 1}},
        // A quarter turn into a 2 x 3 grid; angles gain 128.
        Resampled{"quarter_turn", 32, 128, 0, 0, 2, 3, {158, 4, 128, 1, 168, 5, 138, 2, 178, 6, 148, 3}},
        // Twice the size: every cell four times.
        Resampled{"doubled", 64, 0, 0, 0, 6, 4, doubled(THREE_BY_TWO)},
        // Half a cell right: each work cell takes the enrolled one half a cell to its left, halves upward.
        Resampled{"half_cell", 32, 0, 16, 0, 3, 2, {0, 1, 10, 2, 20, 3, 30, 4, 40, 5, 50, 6}},
        Resampled{"more_than_half_cell", 32, 0, 17, 0, 3, 2, {0, 0, 0, 1, 10, 2, 0, 0, 30, 4, 40, 5}},
        Resampled{"down", 32, 0, 0, 32, 3, 2, {0, 0, 0, 0, 0, 0, 0, 1, 10, 2, 20, 3}}),
    [](const testing::TestParamInfo<Resampled> &info) { return info.param.name; });

// Division in C++ rounds towards zero, which would pull a point just left of the field into column
// 0. For -1 / 32 the quotient is 0, but the remainder and the signs take off one and give -1,
// which the range check then rejects.
int64_t floor_div(int64_t a, int64_t b)
{
    return a / b - (a % b != 0 && (a < 0) != (b < 0));
}

// The nearest enrolled cell worked out for each work cell on its own, with a division each.
Cells naive_transform(const Cells &field, int w, int h, uint32_t k, int rotation, int sx, int sy, int cols,
                      int rows)
{
    // The sine and cosine are scaled by 16384 and take 65536 steps a turn, so a rotation in 1/512
    // turn is multiplied by 128.
    const int64_t c = cos14_(rotation * 128), s = sin14_(rotation * 128);
    Cells out;
    for (int j = 0; j < rows; j++) {
        for (int i = 0; i < cols; i++) {
            // The place of the work cell's centre from the middle of the grid, in 1/32 cell, with
            // the shift taken off. For three columns and no shift u is -32, 0 and 32.
            const int64_t u = 32 * i - 16 * (cols - 1) - sx, v = 32 * j - 16 * (rows - 1) - sy;
            // Turns the point back into the enrolled field: half the field's width plus the turned
            // distance over k. For w = 3, k = 32, no turn and u = -32 this is 1.5 - 1 = 0.5, so
            // column 0.
            const int64_t x = floor_div(w * 8192 * int64_t{k} + u * c + v * s, 16384 * int64_t{k});
            const int64_t y = floor_div(h * 8192 * int64_t{k} - u * s + v * c, 16384 * int64_t{k});
            if (x < 0 || x >= w || y < 0 || y >= h) {
                out.insert(out.end(), {0, 0});
                continue;
            }
            const uint8_t *cell = &field[2 * (y * w + x)];
            // The field turns with its orientations, so the rotation is added to the angle, modulo
            // 256. Here 256 is a half turn, after which orientations repeat.
            out.insert(out.end(), {uint8_t(cell[0] + rotation), cell[1]});
        }
    }
    return out;
}

// Checks the matcher's resampling against the plain formula over shrinking and growing scales,
// turns on both sides of zero, and shifts of half a cell, where rounding decides which cell is
// taken.
TEST(TransformField, AgreesWithTheNearestCellWorkedOutAlone)
{
    // 7 x 5 cells, all different.
    Cells field;
    // Angles reach 7 * 34 = 238 and so never wrap, and wavelengths start at 1, so no field cell
    // can be mistaken for the zeros outside the field.
    for (int i = 0; i < 35; i++)
        field.insert(field.end(), {uint8_t(7 * i), uint8_t(i + 1)});
    for (uint32_t k : {11u, 24u, 32u, 45u, 64u, 100u}) {
        // The grid is larger than the scaled field, by up to three columns and one row, so that
        // cells outside the field are covered too.
        const int cols = 7 * k / 32 + 3, rows = 5 * k / 32 + 1;
        for (int rotation = -256; rotation < 256; rotation += 13) {
            for (int offset : {0, -16, 16, 5}) {
                Cells work(2 * cols * rows, 0xEE);
                spectral_transform_field({field.data(), 7, 5}, k, rotation, offset, -offset, work.data(),
                                         cols, rows);
                ASSERT_EQ(work, naive_transform(field, 7, 5, k, rotation, offset, -offset, cols, rows))
                    << k << " " << rotation << " " << offset;
            }
        }
    }
    // Beyond any grid's scale: nothing is sampled.
    Cells work(2 * 4, 0xEE);
    // With a scale of 0 the plain formula would divide by zero; the grid must simply be cleared.
    spectral_transform_field({field.data(), 7, 5}, 0, 0, 0, 0, work.data(), 2, 2);
    EXPECT_EQ(work, Cells(8, 0));
}

// ---- Placement scores

struct Placement {
    // Two fields on the same grid size with their extents, ready to be scored against each other
    // at a shift.
    Cells work, probe;
    int cols, rows;
    spectral_extent work_extent, probe_extent;

    // The extents are taken from the moved-in members, not from the parameters, which are empty by
    // then.
    Placement(Cells w, Cells p, int c, int r) : work(std::move(w)), probe(std::move(p)), cols(c), rows(r)
    {
        spectral_field_extent({work.data(), cols, rows}, true, &work_extent);
        spectral_field_extent({probe.data(), cols, rows}, true, &probe_extent);
    }
    // A side holds pointers to this object's cells and extent, so it must not outlive the object.
    spectral_side work_side() const { return {{work.data(), cols, rows}, &work_extent}; }
    spectral_side probe_side() const { return {{probe.data(), cols, rows}, &probe_extent}; }
    uint16_t score(int dx, int dy, uint32_t minimum, uint32_t weight, bool subsample, uint32_t *pairs) const
    {
        spectral_weight w;
        spectral_weight_init(&w, weight);
        // The 0 before pairs is the score to beat: nothing is left out early and the plain score
        // comes back.
        return spectral_correlate(work_side(), probe_side(), dx, dy, minimum, &w, subsample, 0, pairs);
    }
    uint16_t full_score(int dx, int dy, uint32_t minimum, uint32_t weight, uint16_t *features) const
    {
        spectral_weight w;
        spectral_weight_init(&w, weight);
        return spectral_correlate_full(work_side(), probe_side(), dx, dy, minimum, &w, features);
    }
};

Cells uniform(int count, uint8_t angle, uint8_t wavelength)
{
    Cells cells;
    for (int i = 0; i < count; i++) {
        cells.push_back(angle);
        cells.push_back(wavelength);
    }
    return cells;
}

// floor(sqrt(weight * floor(sqrt(pairs << 12)))) of a perfect mean, as the score takes it.
uint16_t perfect_score(uint32_t pairs, uint32_t weight)
{
    // 32768 stands for a mean of 1. For 1200 pairs and weight 3 the inner root is 2217, the outer
    // one is the root of 6651, 81, and the score is 32768 * 81 >> 8 = 10368. From an outer root of
    // 256 on, the score is held at 32767.
    const uint64_t product = uint64_t{32768} * sqrt_32(weight * sqrt_32(pairs << 12));
    return product >= 0x800000 ? 32767 : uint16_t(product >> 8);
}

TEST(Correlate, ScoresTheMeanSimilarityWeighedByTheOverlap)
{
    const Placement same(uniform(40 * 30, 100, 40), uniform(40 * 30, 100, 40), 40, 30);
    uint32_t pairs = 0;
    // 1200 pairs: the sum of similarities shifted by 15 needs more than 32 bits.
    EXPECT_EQ(same.score(0, 0, 1200, 3, false, &pairs), perfect_score(1200, 3));
    EXPECT_EQ(pairs, 1200u);
    EXPECT_EQ(same.score(0, 0, 1201, 3, false, &pairs), 0);
    // Shifted by (5, -4): 35 x 26 cells overlap.
    EXPECT_EQ(same.score(5, -4, 910, 3, false, &pairs), perfect_score(910, 3));
    EXPECT_EQ(same.score(5, -4, 911, 3, false, &pairs), 0);
    // The weight lifts the outer root to 1488, far above 256, so the score stops at 32767 rather
    // than wrapping in 16 bits.
    EXPECT_EQ(same.score(0, 0, 100, 1000, false, &pairs), 32767);

    // Angles 10 apart and wavelengths 20 apart: 11 and 1 of 21, 11 of 441 in all.
    const Placement apart(uniform(40 * 30, 110, 60), uniform(40 * 30, 100, 40), 40, 30);
    // Each part loses its difference from 21: 21 - 10 = 11 for the angle and 21 - 20 = 1 for the
    // wavelength, of at most 21 * 21 = 441. The mean becomes 11 * 32768 / 441 = 817 and the score
    // 817 * 81 >> 8 = 258.
    const uint16_t expected =
        uint16_t((uint64_t{11 * 1200} << 15) / (441 * 1200) * sqrt_32(3 * sqrt_32(1200 << 12)) >> 8);
    EXPECT_EQ(apart.score(0, 0, 1200, 3, false, &pairs), expected);
    // Angles 21 apart bring the angle part to 0 and with it the product, although the wavelengths
    // agree. The cells still count as pairs.
    const Placement far(uniform(40 * 30, 121, 40), uniform(40 * 30, 100, 40), 40, 30);
    EXPECT_EQ(far.score(0, 0, 1200, 3, false, &pairs), 0);
    EXPECT_EQ(pairs, 1200u);
}

TEST(Correlate, SubsamplingEstimatesThePairsAndStopsEarly)
{
    const Placement same(uniform(40 * 30, 100, 40), uniform(40 * 30, 100, 40), 40, 30);
    uint32_t pairs = 0;
    // One pass of a 2 x 2 pattern sees 300 pairs: enough for 1200 at once.
    EXPECT_EQ(same.score(0, 0, 1200, 3, true, &pairs), perfect_score(1200, 3));
    EXPECT_EQ(pairs, 1200u);

    // Valid only where x is odd: the first pass sees nothing and the second half of them.
    Cells odd = uniform(40 * 30, 100, 40);
    // Clears the wavelength of the cells with even index. As a row has 40 cells, an even index is
    // also an even column.
    for (int i = 0; i < 40 * 30; i += 2)
        odd[2 * i + 1] = 0;
    const Placement half(odd, uniform(40 * 30, 100, 40), 40, 30);
    // After two passes 300 pairs were seen in half of the cells, which promises 600, exactly what
    // is asked.
    EXPECT_EQ(half.score(0, 0, 600, 3, true, &pairs), perfect_score(600, 3));
    EXPECT_EQ(pairs, 600u);
    // With more asked, a third pass: its 600 pairs in three quarters of the cells promise 800.
    EXPECT_EQ(half.score(0, 0, 601, 3, true, &pairs), perfect_score(800, 3));
    EXPECT_EQ(pairs, 800u);
    // Counting each cell finds the true 600 pairs and fails a minimum of 601, which the estimate
    // of 800 passed.
    EXPECT_EQ(half.score(0, 0, 601, 3, false, &pairs), 0);
    EXPECT_EQ(pairs, 600u);
}

// Scores each placement first with nothing to beat and then against rising scores to beat. Leaving
// a placement out early may change the result only to 0, and only if its full score would not have
// been higher.
TEST(Correlate, LeavesOutOnlyPlacementsThatCannotBeatTheBest)
{
    // Uniform fields, which score all that an overlap allows, and a loop against a turned copy.
    View view;
    const SpectralBytes a = view_template(Pattern::LOOP, view);
    view.turn = 3;
    view.dx = 5;
    const SpectralBytes b = view_template(Pattern::LOOP, view);
    // Bit 1 of the variant chooses the loop over the uniform fields, and bit 0 turns the row spans
    // on, so the bound is tried with the plain box and with the spans.
    for (int variant = 0; variant < 4; variant++) {
        const Cells loop(a.begin() + 10, a.end()), turned(b.begin() + 10, b.end());
        const Cells even = uniform(view.cols * view.rows, 100, 40);
        const Placement p(variant & 2 ? loop : even, variant & 2 ? turned : even, view.cols, view.rows);
        // Copies, so that the spans can be switched without touching the extents in p.
        spectral_extent work_extent = p.work_extent, probe_extent = p.probe_extent;
        work_extent.has_spans = probe_extent.has_spans = variant & 1;
        const spectral_side work = {p.work_side().field, &work_extent},
                            probe = {p.probe_side().field, &probe_extent};
        spectral_weight weight;
        spectral_weight_init(&weight, 39);
        int pruned = 0;
        for (int dy = -12; dy <= 12; dy += 3) {
            for (int dx = -10; dx <= 10; dx += 2) {
                uint32_t pairs;
                const uint16_t score = spectral_correlate(work, probe, dx, dy, 20, &weight, false, 0, &pairs);
                for (int to_beat = 1000; to_beat < 30000; to_beat += 250) {
                    uint32_t pruned_pairs;
                    const uint16_t seen = spectral_correlate(work, probe, dx, dy, 20, &weight, false,
                                                             uint16_t(to_beat), &pruned_pairs);
                    if (seen != score) {
                        EXPECT_EQ(seen, 0);
                        // A tie may be left out too, as it does not beat the best.
                        EXPECT_LE(score, to_beat) << variant << " at " << dx << ", " << dy;
                        pruned++;
                    }
                }
            }
        }
        // Without this the test would pass even if no placement were ever left out.
        EXPECT_GT(pruned, 0);
    }
}

TEST(Correlate, FullScoreFillsTheStatistics)
{
    // Two rows: angles differ by 0 and 5, wavelengths by 3 and 0.
    const Placement p(Cells{100, 40, 100, 40, 105, 43, 105, 43}, Cells{100, 43, 100, 43, 100, 43, 100, 43}, 2,
                      2);
    std::vector<uint16_t> features(QZ_SPECTRAL_FEATURE_WORDS);
    // The mean is 357 * 32768 / 441 = 26526 in 15 bits. The inner root for 4 pairs is 128 and the
    // outer one, of 39 * 128, is 70, so the score is 26526 * 70 >> 8 = 7253. It is returned, while
    // the first two feature words stay 0.
    const uint16_t score = p.full_score(0, 0, 4, 39, features.data());
    // s = 21 * 18 = 378 and 16 * 21 = 336: a mean of 357.
    EXPECT_EQ(
        score,
        uint16_t((uint64_t{2 * 378 + 2 * 336} << 15) / (441 * 4) * sqrt_32(39 * sqrt_32(4 << 12)) >> 8));
    // Entropies: one bit where the pairs split evenly into two slots, none where all share one.
    // Slot 21, the perfect one, counts in no histogram figure: only 18 and 16 are left of sw and sa.
    EXPECT_THAT(features, ElementsAre(0, 0, 17, 4, 357, (2 * 39 + 2 * 37) / 4, 0, 10 / 4, 6 / 4, 0, 100, 0, 0,
                                      0, 0, 100, 18, 16, 16));

    // Too little overlap scores 0 but still describes it.
    EXPECT_EQ(p.full_score(1, 0, 3, 39, features.data()), 0);
    EXPECT_EQ(features[QZ_SPECTRAL_FEATURE_PAIRS], 2);
    // The features are optional, and leaving them out does not change the score.
    EXPECT_EQ(p.full_score(0, 0, 4, 39, nullptr), score);
}

// ---- Histograms and quick match

TEST(QuickMatch, OfAFieldWithItselfCountsItsValidCells)
{
    // The intersection of a histogram with itself is the sum of its bins, so the score is the
    // number of valid cells. No other turn can do better, because an intersection never exceeds
    // the total of either histogram.
    View view;
    for (Pattern pattern : {Pattern::LOOP, Pattern::WHORL}) {
        const ExactBuffer t(view_template(pattern, view));
        spectral_template parsed;
        ASSERT_TRUE(spectral_template_parse(t.data(), t.size(), &parsed));
        uint32_t valid = 0;
        for (int i = 0; i < view.cols * view.rows; i++)
            valid += parsed.cells[2 * i + 1] != 0;
        // Guards against a nearly empty pattern, with which the comparison would show little.
        ASSERT_GT(valid, 100u);
        uint16_t score = 0;
        ASSERT_EQ(qz_spectral_quick_match(t.data(), t.size(), t.data(), t.size(), &score), QZ_RC_OK);
        EXPECT_EQ(score, valid);
    }
}

TEST(QuickMatch, TakesTheBestTurnOfTheHistograms)
{
    // Angles 0, 21, 42 against 42, 63, 84 (bins 0, 1, 2 against 2, 3, 4): two shifts apart, all three meet.
    const ExactBuffer a(cells_template(3, 1, {0, 5, 21, 5, 42, 5})),
        b(cells_template(3, 1, {42, 5, 63, 5, 84, 5}));
    uint32_t ha[SPECTRAL_HISTOGRAM_BINS], hb[SPECTRAL_HISTOGRAM_BINS];
    spectral_orientation_histogram({a.data() + 10, 3, 1}, ha);
    spectral_orientation_histogram({b.data() + 10, 3, 1}, hb);
    EXPECT_THAT(ha, ElementsAre(1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    // Unshifted, the two histograms share only bin 2, so the intersection is 1. Shifted by two
    // bins all three meet, and the quick match takes that best value.
    EXPECT_EQ(spectral_histogram_intersection(ha, hb, 0), 1u);
    EXPECT_EQ(spectral_histogram_intersection(ha, hb, 2), 3u);
    uint16_t score = 0;
    ASSERT_EQ(qz_spectral_quick_match(a.data(), a.size(), b.data(), b.size(), &score), QZ_RC_OK);
    EXPECT_EQ(score, 3);

    // Bin 12 is bin 0; invalid cells do not count.
    const ExactBuffer wrap(cells_template(3, 1, {250, 5, 245, 5, 244, 0}));
    spectral_orientation_histogram({wrap.data() + 10, 3, 1}, ha);
    EXPECT_EQ(ha[0], 2u);
    EXPECT_EQ(ha[11], 0u);

    const ExactBuffer no_cols(cells_template(0, 3, {}));
    // The sentinel shows that the score is written: a field without cells is valid input with
    // score 0, not an error that leaves it alone.
    score = 0xEEEE;
    EXPECT_EQ(qz_spectral_quick_match(no_cols.data(), no_cols.size(), a.data(), a.size(), &score), QZ_RC_OK);
    EXPECT_EQ(score, 0);
    EXPECT_EQ(qz_spectral_quick_match(a.data(), a.size(), b.data(), b.size(), nullptr), QZI_RC_INVALID_INPUT);
}

// ---- Decisions

TEST(Decision, FollowsTheThresholdTables)
{
    // One threshold for each level from 1 to 12, A without the full-turn flag and B with it. B is
    // higher at each level, so a full-turn search needs a higher score for the same level.
    constexpr uint16_t A[] = {6078, 7050, 8630, 9147, 10137, 10507, 11253, 11523, 12119, 12316, 12669, 12776};
    constexpr uint16_t B[] = {6699, 7536, 8972, 9453, 10385, 10728, 11420, 11698, 12277, 12475, 12843, 12962};
    for (int level = 1; level <= 12; level++) {
        for (uint32_t flags : {0u, QZ_SPECTRAL_FLAG_FULL_TURN}) {
            // The choice works only because the loop offers just no flags and the full-turn flag;
            // another flag added there would wrongly select B.
            const uint16_t threshold = (flags ? B : A)[level - 1];
            int decision = -1;
            // The threshold itself is refused with 2, and one more is accepted with 1.
            ASSERT_EQ(qz_spectral_decision(threshold, level, &decision, flags), QZ_RC_OK);
            EXPECT_EQ(decision, 2);
            ASSERT_EQ(qz_spectral_decision(threshold + 1, level, &decision, flags), QZ_RC_OK);
            EXPECT_EQ(decision, 1);
        }
    }
    int decision = -1;
    EXPECT_EQ(qz_spectral_decision(30000, 0, &decision, 0), QZI_RC_INVALID_INPUT);
    EXPECT_EQ(qz_spectral_decision(30000, 13, &decision, 0), QZI_RC_INVALID_INPUT);
    // A level outside 1 to 12 leaves the caller's decision as it was, unlike a refused match,
    // which sets it to 0.
    EXPECT_EQ(decision, -1);
    EXPECT_EQ(qz_spectral_decision(30000, 5, nullptr, 0), QZI_RC_INVALID_INPUT);
}

// Tests the order of the thresholds through the decisions themselves, with scores 37 apart over
// the whole range up to 32767.
TEST(Decision, IsMonotoneInTheLevel)
{
    for (uint32_t score = 0; score <= 32767; score += 37) {
        for (uint32_t flags : {0u, QZ_SPECTRAL_FLAG_FULL_TURN}) {
            // Starting from accepted lets level 1 give either decision.
            int previous = 1;
            for (int level = 1; level <= 12; level++) {
                int decision = 0;
                ASSERT_EQ(qz_spectral_decision(uint16_t(score), level, &decision, flags), QZ_RC_OK);
                // Once refused, refused at every stricter level.
                EXPECT_FALSE(previous == 2 && decision == 1) << score << " at " << level;
                previous = decision;
            }
        }
    }
}

// ---- Logarithm table

TEST(Log2Table, InterpolatesAndExtrapolates)
{
    // Pairs of x and 1000 * log2(x / 1000), taken as straight lines between table points: 950 lies
    // halfway between -153 at 900 and 0 at 1000 and gives -76, where the true value is about -74.
    // Above 1000 the last slope goes on, so 1100 gives 153 instead of about 138. Even 0, which has
    // no logarithm, gets a finite value, 369 below that of 1.
    const std::vector<std::pair<int, int>> cases = {
        {500, -1000}, {1000, 0},    {950, -76},   {5, -8487},  {1100, 153},  {1, -9966},
        {10, -6644},  {20, -5644},  {40, -4644},  {80, -3644}, {120, -3059}, {200, -2322},
        {300, -1737}, {400, -1322}, {600, -737},  {700, -515}, {800, -322},  {900, -153},
        {0, -10335},  {15, -6144},  {450, -1161}, {901, -151}};
    for (const auto &[x, y] : cases)
        EXPECT_EQ(log2lut0to1(x), y) << x;
}

} // namespace
