// Filters that rework chosen pixels only: mask edges, the frame, every second row, gaps and specks.
#include "imaging/filters.h"

#include "imaging/pixels.h"
#include "imaging/resample.h"

using namespace imaging;

namespace
{

// Three input rows as they were before filtering; null beyond the image.
template <typename Pixel>
struct Rows {
    const Pixel *above, *at, *below;
};

// Calls filter(rows, row, out_row) from top to bottom. The output may be the input; without the memory for
// that it stays as it is.
template <typename Pixel, typename Filter>
void for_each_row(const Pixel *pixels, int rows, int cols, Pixel *out, Filter filter)
{
    if (is_empty(rows, cols))
        return;
    // Filtering in place overwrites the row above before the next row needs it, so the last two
    // input rows are kept as copies. The row below has not been written yet and is read from the
    // image itself.
    Pixel *copies = out == pixels ? allocate<Pixel>(2, cols) : nullptr;
    if (out == pixels && !copies)
        return;
    const Pixel *above = nullptr;
    for (int row = 0; row < rows; ++row) {
        const Pixel *at = row_at(pixels, cols, row);
        // Taken while at still points into the image; once at has moved to its copy, at + cols
        // would lead to the other slot or past the buffer.
        const Pixel *below = row + 1 < rows ? at + cols : nullptr;
        if (copies) {
            // Slots go by the parity of the row: row 5 fills slot 1 while slot 0 still holds row
            // 4, which above points to.
            copy_image(at, 1, cols, row_at(copies, cols, row % 2));
            at = row_at(copies, cols, row % 2);
        }
        filter(Rows<Pixel>{above, at, below}, row, row_at(out, cols, row));
        above = at;
    }
    free(copies);
}

// Calls visit(value, dy, dx) for those pixels of the 3x3 window around a column that exist.
template <typename Pixel, typename Visit>
inline void for_each_in_window(const Rows<Pixel> &in, int cols, int col, Visit visit)
{
    const auto visit_row = [&](const Pixel *row, int dy) {
        if (!row)
            return;
        if (col > 0)
            visit(row[col - 1], dy, -1);
        visit(row[col], dy, 0);
        if (col + 1 < cols)
            visit(row[col + 1], dy, 1);
    };
    visit_row(in.above, -1);
    visit_row(in.at, 0);
    visit_row(in.below, 1);
}

constexpr int kWindowSize = 9;

// A pixel whose window holds no mask or nothing but mask keeps its value. The others take the mean
// of the masked values around them, so the field also spreads one pixel beyond the mask. At the
// image border inside stays below kWindowSize, hence masked border pixels are averaged even deep
// in the mask.
template <typename Pixel>
void repair_mask_edge(const Pixel *field, const uint8_t *mask, int rows, int cols, Pixel *out)
{
    for_each_row(field, rows, cols, out, [=](const Rows<Pixel> &in, int row, Pixel *to) {
        for (int col = 0; col < cols; ++col) {
            int sum = 0, inside = 0;
            for_each_in_window(in, cols, col, [&](Pixel value, int dy, int dx) {
                if (row_at(mask, cols, row + dy)[col + dx]) {
                    sum += value;
                    ++inside;
                }
            });
            to[col] = inside == 0 || inside == kWindowSize ? in.at[col] : Pixel(sum / inside);
        }
    });
}

// Fills a side of a ring from the count pixels just inside it; the side is one pixel longer at both ends.
void extend_side(const uint8_t *from, int count, ptrdiff_t step, uint8_t *to)
{
    // The mean of up to three source pixels, clamped to the side: k = -1 takes from[0] alone, k =
    // 0 the mean of from[0] and from[1], k = count the last one alone. count has to be at least 1,
    // or the divisor becomes 0.
    for (int k = -1; k <= count; ++k) {
        const int first = greater(k - 1, 0), last = lesser(k + 1, count - 1);
        int sum = 0;
        for (int source = first; source <= last; ++source)
            sum += from[source * step];
        to[k * step] = uint8_t(sum / (last - first + 1));
    }
}

void blur_row(const uint8_t *above, const uint8_t *at, const uint8_t *below, int cols, uint8_t *out)
{
    for (int col = 0; col < cols; ++col)
        out[col] = uint8_t((above[col] + 2 * at[col] + below[col]) / 4);
}

// How far a pixel lies below its neighbours above and below, or below all four when it is a pit across too.
uint8_t pit_depth(const uint8_t *pixels, int rows, int cols, int row, int col)
{
    const uint8_t *at = row_at(pixels, cols, row) + col;
    const auto rise = [=](bool exists, int offset) { return exists ? at[offset] - *at : int(kWhite); };
    const int down = lesser(rise(row > 0, -cols), rise(row + 1 < rows, cols));
    const int across = lesser(rise(col > 0, -1), rise(col + 1 < cols, 1));
    // With 50 between 90 above and 80 below, down is 30. Neighbours 60 and 70 across give 10, and
    // so the depth is 10; with 40 on one side across is negative and the depth stays 30. A
    // negative result ends as 0.
    return uint8_t(greater(across > 0 ? lesser(down, across) : down, 0));
}

// Reads no speck but its own, and only specks change: safe in place.
uint8_t filled_speck(const uint8_t *pixels, const uint8_t *depths, int rows, int cols, int row, int col,
                     int threshold)
{
    const ptrdiff_t at = ptrdiff_t(row) * cols + col;
    int sum = 0, count = 0;
    // Neighbours deeper than the threshold are specks themselves and would pull the mean down, so
    // they do not count.
    const auto add = [&](bool exists, int offset) {
        if (exists && depths[at + offset] <= threshold) {
            sum += pixels[at + offset];
            ++count;
        }
    };
    add(row > 0, -cols);
    add(row + 1 < rows, cols);
    add(col > 0, -1);
    add(col + 1 < cols, 1);
    // A pixel with specks all round has nothing to be filled from and keeps its value.
    return count ? uint8_t(sum / count) : pixels[at];
}

// The window contains the centre pixel, which differs from itself by 0, so count is at least 1.
// With centre 100 and threshold 20, the values 85, 100, 118 and 130 give 303 / 3 = 101.
uint8_t mean_of_similar(const uint8_t *window, int side, int stride, uint8_t centre, uint8_t threshold)
{
    uint64_t sum = 0;
    uint32_t count = 0;
    for (int y = 0; y < side; ++y) {
        const uint8_t *line = row_at(window, stride, y);
        for (int x = 0; x < side; ++x) {
            const unsigned similar = abs(line[x] - centre) <= threshold;
            sum += similar * line[x];
            count += similar;
        }
    }
    return uint8_t(sum / count);
}

} // namespace

void bal_blur_fingerprint_edge_uint8(const uint8_t *field, const uint8_t *mask, int rows, int cols,
                                     uint8_t *out)
{
    repair_mask_edge(field, mask, rows, cols, out);
}

void bal_blur_fingerprint_edge_uint16(const uint16_t *field, const uint8_t *mask, int rows, int cols,
                                      uint16_t *out)
{
    repair_mask_edge(field, mask, rows, cols, out);
}

void bal_blur_fingerprint_edge_int8(const int8_t *field, const uint8_t *mask, int rows, int cols, int8_t *out)
{
    repair_mask_edge(field, mask, rows, cols, out);
}

void bal_blur_fingerprint_edge_int16(const int16_t *field, const uint8_t *mask, int rows, int cols,
                                     int16_t *out)
{
    repair_mask_edge(field, mask, rows, cols, out);
}

void bal_blur_weighted_int8_upsample(const int8_t *pixels, int rows, int cols, int8_t *out)
{
    // The samples in reach weigh 2 in each direction, but only 1 past the last sample.
    const auto sample_weight = [](int index, int size) { return index == size - 1 && size % 2 == 0 ? 1 : 2; };
    // The window weighs 1, 2, 1 in both directions, which suits samples at even rows and columns
    // with zeros between. In a single row 10 0 20 0, column 1 gets (10 + 20) * 2 / (2 * 2) = 15,
    // and column 3, with no sample to its right, 20 * 2 / (2 * 1) = 20.
    for_each_row(pixels, rows, cols, out, [=](const Rows<int8_t> &in, int row, int8_t *to) {
        for (int col = 0; col < cols; ++col) {
            int sum = 0;
            for_each_in_window(in, cols, col, [&](int8_t value, int dy, int dx) {
                sum += value * (2 - abs(dy)) * (2 - abs(dx));
            });
            to[col] = int8_t(sum / (sample_weight(row, rows) * sample_weight(col, cols)));
        }
    });
}

void bal_blur_edge_uint8(const uint8_t *pixels, int rows, int cols, int width, uint8_t outside, uint8_t *out)
{
    if (width <= 0)
        return;
    for_each_row(pixels, rows, cols, out, [=](const Rows<uint8_t> &in, int row, uint8_t *to) {
        const auto blur = [&](int begin, int end) {
            for (int col = begin; col < end; ++col) {
                // Starts as if all nine pixels were outside and swaps in those that exist. A
                // corner with four pixels of 100 and outside 255 gives (2295 - 620) / 9 = 186.
                int sum = kWindowSize * outside;
                for_each_in_window(in, cols, col, [&](uint8_t value, int, int) { sum += value - outside; });
                to[col] = uint8_t(sum / kWindowSize);
            }
        };
        // Where the left and right bands would meet or overlap, the row is blurred in one go;
        // bands wider than the row would run past its ends.
        if (row < width || row >= rows - width || width >= cols - width) {
            blur(0, cols);
        } else {
            blur(0, width);
            blur(cols - width, cols);
        }
    });
}

void bal_replace_edge_uint8(const uint8_t *pixels, int rows, int cols, int width, uint8_t *out)
{
    // Leaves an inner area of at least 2x2, so extend_side has pixels to start from. A refused
    // width leaves out unwritten, and width 0 gives a plain copy.
    if (width < 0 || width >= rows / 2 || width >= cols / 2)
        return;
    copy_image(pixels, rows, cols, out);
    // From the innermost ring outwards, as each ring is made from the one inside it: width 2 fills
    // ring 1 from ring 2, then ring 0 from the new ring 1.
    for (int inset = width; inset > 0; --inset) {
        const int inner_rows = rows - 2 * inset, inner_cols = cols - 2 * inset;
        uint8_t *top_left = row_at(out, cols, inset) + inset;
        uint8_t *top_right = top_left + inner_cols - 1;
        uint8_t *bottom_left = row_at(top_left, cols, inner_rows - 1);
        // Two sides that meet in a corner give it the same value, that of the nearest inner
        // corner, so the order of these four calls does not matter.
        extend_side(top_left, inner_cols, 1, top_left - cols);
        extend_side(bottom_left, inner_cols, 1, bottom_left + cols);
        extend_side(top_left, inner_rows, cols, top_left - 1);
        extend_side(top_right, inner_rows, cols, top_right + 1);
    }
}

void bal_blur_vertically_uint8(const uint8_t *pixels, int rows, int cols, int flags, uint8_t *out)
{
    for_each_row(pixels, rows, cols, out, [=](const Rows<uint8_t> &in, int row, uint8_t *to) {
        if (rows == 1 || !(flags & (row % 2 ? BAL_BLUR_ODD_ROWS : BAL_BLUR_EVEN_ROWS))) {
            copy_image(in.at, 1, cols, to);
            return;
        }
        // The first and the last row count their only neighbour twice.
        const uint8_t *above = in.above ? in.above : in.below;
        const uint8_t *below = in.below ? in.below : in.above;
        blur_row(above, in.at, below, cols, to);
    });
}

void bal_despeckle_dark_uint8(const uint8_t *pixels, int rows, int cols, int threshold, uint8_t *out)
{
    copy_image(pixels, rows, cols, out);
    uint8_t *depths = allocate<uint8_t>(rows, cols);
    if (!depths)
        return;
    // All depths come first: with out equal to pixels, filling a speck earlier would alter the
    // depths of its neighbours.
    for (int row = 0; row < rows; ++row)
        for (int col = 0; col < cols; ++col)
            row_at(depths, cols, row)[col] = pit_depth(pixels, rows, cols, row, col);
    for (int row = 0; row < rows; ++row)
        for (int col = 0; col < cols; ++col)
            if (row_at(depths, cols, row)[col] > threshold)
                row_at(out, cols, row)[col] = filled_speck(pixels, depths, rows, cols, row, col, threshold);
    free(depths);
}

void bal_blur_selective_uint8(const uint8_t *pixels, int rows, int cols, int16_t radius, uint8_t threshold,
                              uint8_t *out)
{
    if (is_empty(rows, cols))
        return;
    const int growth = 2 * radius;
    uint8_t *padded =
        radius < 1 ? nullptr : allocate<uint8_t>(int64_t(rows) + growth, int64_t(cols) + growth);
    if (!padded) {
        copy_image(pixels, rows, cols, out);
        return;
    }
    const int stride = cols + growth;
    bal_increase_image_size(pixels, rows, cols, padded, rows + growth, stride, radius, radius, kWhite);
    // The image lies radius pixels in from the top left of padded, so the window around (row, col)
    // starts at (row, col) of padded. The centre value is read from pixels before out is written
    // there, which lets both be the same image.
    for (int row = 0; row < rows; ++row)
        for (int col = 0; col < cols; ++col)
            row_at(out, cols, row)[col] = mean_of_similar(row_at(padded, stride, row) + col, growth + 1,
                                                          stride, row_at(pixels, cols, row)[col], threshold);
    free(padded);
}
