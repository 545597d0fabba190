/*
 * Finds the printed area of an 8-bit image, cuts images down, and grows them by inventing the
 * pixels around them. Growing either spreads the edge pixels outward ring by ring or paints the
 * margin from the brightest values near each edge and blurs the seam. The block-size functions
 * work out the new sides first, then cut through the centred crop and grow through one of the two
 * expansions. Functions that return a new buffer set their output arguments only on success, and
 * that buffer then belongs to the caller.
 */
#include "imaging/crop.h"

#include "imaging/filters.h"
#include "imaging/pixels.h"

using namespace imaging;

namespace
{

// A column or row of a white image sums to more than this many times its length.
constexpr int64_t kWhiteLevel = 211;
// This many pixels of the white margin stay around the print, as far as the image reaches.
constexpr int kCropMargin = 16;
// The background expansion's edge strips, and the groups its profiles are flattened over.
constexpr int kStrip = 8;
// Source pixels this far inside its border keep their values through the background expansion.
constexpr int kKeptInset = 2;

bool fits(int size, int offset, int out_size)
{
    // The sum is taken in 64 bits, so a large offset cannot wrap round and appear to fit.
    return offset >= 0 && int64_t(offset) + size <= out_size;
}

// The last index of [begin, end) whose sum exceeds the level, or -1.
template <typename Sum>
int last_white(int begin, int end, int64_t level, Sum sum)
{
    // Scanning away from the middle stops at the white line nearest the print, and no line beyond
    // it is summed.
    for (int index = end - 1; index >= begin; --index)
        if (sum(index) > level)
            return index;
    return -1;
}

template <typename Sum>
int first_white(int begin, int end, int64_t level, Sum sum)
{
    for (int index = begin; index < end; ++index)
        if (sum(index) > level)
            return index;
    return -1;
}

// Where the print starts and ends along one side, from the white lines across it.
template <typename Sum>
void crop_span(int size, int64_t level, Sum sum, int *start, int *length)
{
    const int before = last_white(0, size / 2, level, sum);
    const int after = first_white(size / 2 + 1, size, level, sum);
    *start = before < 0 ? 0 : greater(before - kCropMargin, 0);
    // The end is inclusive, hence the + 1 in the length. With a size of 300 and white lines at 40
    // and 250, the start is 24, the end 266 and the length 243. A side without a white line keeps
    // the image's own edge.
    const int end = after < 0 ? size - 1 : lesser(after + kCropMargin, size - 1);
    *length = end - *start + 1;
}

// Writes n values along `to` from the n values along `from`: the mean of each value and its neighbours.
void grow_line(const uint8_t *from, ptrdiff_t from_step, uint8_t *to, ptrdiff_t to_step, int n)
{
    const auto at = [&](int index) { return int(from[index * from_step]); };
    // A single value has no neighbour, and the code below would read at(1) past the line.
    if (n == 1) {
        *to = from[0];
        return;
    }
    // The two ends have one neighbour each, so they average two values. All means round down: 10,
    // 20, 40 becomes 15, 23, 30.
    to[0] = uint8_t((at(0) + at(1)) >> 1);
    for (int index = 1; index < n - 1; ++index)
        to[index * to_step] = uint8_t((at(index - 1) + at(index) + at(index + 1)) / 3);
    to[(n - 1) * to_step] = uint8_t((at(n - 2) + at(n - 1)) >> 1);
}

// Nothing is checked here: the source must fit in the output at this offset, and the buffers must
// not overlap.
void place(const uint8_t *src, int rows, int cols, int out_cols, int top, int left, uint8_t *out)
{
    for (int row = 0; row < rows; ++row)
        memcpy(row_at(out, out_cols, top + row) + left, row_at(src, cols, row), size_t(cols));
}

void extrapolate(const uint8_t *src, int rows, int cols, int out_rows, int out_cols, int top, int left,
                 uint8_t *out)
{
    memset(out, 0, pixel_count(out_rows, out_cols));
    place(src, rows, cols, out_cols, top, left, out);
    const ptrdiff_t stride = out_cols;
    const auto pixel = [&](int row, int col) -> uint8_t & { return row_at(out, out_cols, row)[col]; };
    int T = top, L = left, h = rows, w = cols;
    // Each round adds one line on every side that is still short, built from the outermost line of
    // the rectangle filled so far. With 4 rows placed at 2 of 7, the first round gives T = 1, h =
    // 6 and the second T = 0, h = 7. The source has to fit in the output, or the rectangle would
    // not end on its borders.
    while (T > 0 || L > 0 || T + h < out_rows || L + w < out_cols) {
        // The flags are taken before anything moves, so all four sides of a round grow from the
        // same rectangle.
        const bool up = T > 0, down = T + h < out_rows, before = L > 0, after = L + w < out_cols;
        const auto grow_row = [&](int from, int to) {
            grow_line(&pixel(from, L), 1, &pixel(to, L), 1, w);
            // The new corner lies outside both grown lines, so it copies the old corner diagonally
            // next to it.
            if (before)
                pixel(to, L - 1) = pixel(from, L);
            if (after)
                pixel(to, L + w) = pixel(from, L + w - 1);
        };
        if (up)
            grow_row(T, T - 1);
        // Columns use the same averaging with a step of one output row between values. They cover
        // only the old h rows, as the corners are set by grow_row.
        if (before)
            grow_line(&pixel(T, L), stride, &pixel(T, L - 1), stride, h);
        if (after)
            grow_line(&pixel(T, L + w - 1), stride, &pixel(T, L + w), stride, h);
        if (down)
            grow_row(T + h - 1, T + h);
        // The flags count as 0 or 1. T and L move only for lines added above and to the left,
        // while h and w count both sides.
        T -= up;
        h += up + down;
        L -= before;
        w += before + after;
    }
}

// The brightest value of each line along a strip.
void strip_maxima(const uint8_t *src, int lines, ptrdiff_t line_step, int first, int end, ptrdiff_t across_step,
                  uint8_t *profile)
{
    for (int line = 0; line < lines; ++line) {
        // An empty strip leaves its profile at 0.
        uint8_t most = 0;
        for (int k = first; k < end; ++k)
            most = greater(most, src[line * line_step + k * across_step]);
        profile[line] = most;
    }
}

// False means that the profiles could not be allocated. This is decided before out is touched, so
// a caller can still fall back on the other expansion.
bool expand_with_background(const uint8_t *src, int rows, int cols, int out_rows, int out_cols, int top,
                            int left, uint8_t *out)
{
    uint8_t *profiles = allocate<uint8_t>(2, int64_t(rows) + cols);
    if (!profiles)
        return false;
    // One allocation of 2 * (rows + cols) bytes holds all four profiles, two of cols values and
    // two of rows values, and is freed through its first pointer.
    uint8_t *above = profiles, *below = above + cols, *before = below + cols, *after = before + rows;
    const ptrdiff_t stride = cols;
    // The bottom and right strips leave out the lines that the top and left ones take.
    strip_maxima(src, cols, 1, 0, lesser(kStrip, rows), stride, above);
    // With 12 rows the top strip takes rows 0 to 7 and this one rows 8 to 11, where rows - kStrip
    // alone would start at 4 and overlap it.
    strip_maxima(src, cols, 1, greater(kStrip, rows - kStrip), rows, stride, below);
    strip_maxima(src, rows, stride, 0, lesser(kStrip, cols), 1, before);
    strip_maxima(src, rows, stride, greater(kStrip, cols - kStrip), cols, 1, after);
    // Flattening in groups of 8 keeps a dark stroke that reaches the edge from being drawn out
    // through the margin, as long as its group also holds a bright value.
    bal_filter_max(above, cols, kStrip);
    bal_filter_max(below, cols, kStrip);
    bal_filter_max(before, rows, kStrip);
    bal_filter_max(after, rows, kStrip);

    memset(out, 0, pixel_count(out_rows, out_cols));
    place(src, rows, cols, out_cols, top, left, out);
    // Each corner area gets one value, the mean of the two profile ends that meet there: 200 and
    // 220 give 210.
    const uint8_t top_left = uint8_t((above[0] + before[0]) >> 1);
    const uint8_t top_right = uint8_t((above[cols - 1] + after[0]) >> 1);
    const uint8_t bottom_left = uint8_t((below[0] + before[rows - 1]) >> 1);
    const uint8_t bottom_right = uint8_t((below[cols - 1] + after[rows - 1]) >> 1);
    for (int row = 0; row < out_rows; ++row) {
        uint8_t *line = row_at(out, out_cols, row);
        const bool over = row < top, under = row >= top + rows;
        if (over || under) {
            memset(line, over ? top_left : bottom_left, size_t(left));
            memcpy(line + left, over ? above : below, size_t(cols));
            memset(line + left + cols, over ? top_right : bottom_right, size_t(out_cols - left - cols));
        } else {
            // Rows beside the source get only their left and right margins, since the placed
            // pixels lie between them.
            memset(line, before[row - top], size_t(left));
            memset(line + left + cols, after[row - top], size_t(out_cols - left - cols));
        }
    }
    free(profiles);

    // Two passes soften both the steps between groups and the seam around the source. They run
    // over the whole output, so the source's interior has to be put back afterwards.
    bal_blur_weighted_uint8(out, out_rows, out_cols, out);
    bal_blur_weighted_uint8(out, out_rows, out_cols, out);
    // Each 3x3 pass carries values one pixel further, so the margin reaches two pixels into the
    // source. That rim stays blurred as a transition and the rest is copied back: of 10 rows, rows
    // 2 to 7. A source of 4 rows or columns or fewer has no such interior.
    if (rows > 2 * kKeptInset)
        for (int row = kKeptInset; row < rows - kKeptInset; ++row)
            if (cols > 2 * kKeptInset)
                memcpy(row_at(out, out_cols, top + row) + left + kKeptInset, row_at(src, cols, row) + kKeptInset,
                       size_t(cols - 2 * kKeptInset));
    return true;
}

bool valid_mode(int mode)
{
    return mode == BAL_EXPAND_EXTRAPOLATE || mode == BAL_EXPAND_BACKGROUND;
}

bool expand(int mode, const uint8_t *src, int rows, int cols, int out_rows, int out_cols, int top, int left,
            uint8_t *out)
{
    // Any other mode extrapolates, so resize_to_blocks checks the mode before it calls this.
    if (mode == BAL_EXPAND_BACKGROUND)
        return expand_with_background(src, rows, cols, out_rows, out_cols, top, left, out);
    extrapolate(src, rows, cols, out_rows, out_cols, top, left, out);
    return true;
}

// The offset is where the new side begins in source coordinates: positive when cut, negative when
// grown.
struct Side {
    int size, offset;
};

// To whole blocks: a remainder up to a quarter block is cut, centred; a larger one grown.
Side resized(int size, int block_size, bool may_cut)
{
    const int remainder = size % block_size;
    if (remainder == 0)
        return {size, 0};
    // With blocks of 16, a size of 100 leaves 4 and becomes 96 from offset 2.
    if (may_cut && remainder <= block_size >> 2)
        return {size - remainder, remainder >> 1};
    // A size of 101 leaves 5 and grows by 11 to 112, with offset -5. The odd pixel goes to the far
    // end.
    return {size + block_size - remainder, -((block_size - remainder) / 2)};
}

qzi_rc resize_to_blocks(const uint8_t *src, int rows, int cols, int block_size, int mode, bool may_cut,
                        uint8_t **out, int *out_rows, int *out_cols, int *row_offset, int *col_offset)
{
    // At least three blocks are required, so a cut can never leave an empty side. The product is
    // 64-bit to keep a large block size from overflowing.
    if (block_size < 1 || rows < 3 * int64_t(block_size) || cols < 3 * int64_t(block_size))
        return QZI_RC_INVALID_ARGUMENT;
    const Side down = resized(rows, block_size, may_cut), across = resized(cols, block_size, may_cut);
    // A side cut or grown by one pixel has an offset of 0, so the sizes tell a cut or a growth, not the
    // offsets.
    const bool grows = down.size > rows || across.size > cols;
    // The mode matters only for growing; a plain cut accepts any value.
    if (grows && !valid_mode(mode))
        return QZI_RC_INVALID_ARGUMENT;
    uint8_t *result = allocate<uint8_t>(down.size, across.size);
    if (!result)
        return QZ_RC_OUT_OF_MEMORY;
    if (!grows) {
        // The centred crop halves the same remainder as resized does, so the offsets reported
        // below match the pixels kept. With both sides unchanged it is a plain copy.
        bal_crop_image_center(src, rows, cols, down.size, across.size, result);
    } else {
        // The sides that are cut are cut first.
        const int cut_rows = down.size < rows ? down.size : rows, cut_cols = across.size < cols ? across.size : cols;
        // This stays null when no side is cut. The source is then expanded directly, and freeing
        // null does nothing.
        uint8_t *cut = nullptr;
        if (cut_rows != rows || cut_cols != cols) {
            cut = allocate<uint8_t>(cut_rows, cut_cols);
            if (!cut) {
                free(result);
                return QZ_RC_OUT_OF_MEMORY;
            }
            bal_crop_image_center(src, rows, cols, cut_rows, cut_cols, cut);
        }
        // A negated offset is the source's position in the larger result, and a side already cut
        // takes 0. For 101 x 100 pixels and blocks of 16, the cut gives 101 x 96, which is placed
        // at top 5, left 0 of 112 x 96.
        const bool expanded = expand(mode, cut ? cut : src, cut_rows, cut_cols, down.size, across.size,
                                     greater(-down.offset, 0), greater(-across.offset, 0), result);
        free(cut);
        if (!expanded) {
            free(result);
            return QZ_RC_OUT_OF_MEMORY;
        }
    }
    *out = result;
    *out_rows = down.size;
    *out_cols = across.size;
    *row_offset = down.offset;
    *col_offset = across.offset;
    return QZ_RC_OK;
}

} // namespace

void bal_get_crop_area(const uint8_t *image, int rows, int cols, int *out_rows, int *out_cols, int *top,
                       int *left)
{
    if (is_empty(rows, cols)) {
        *out_rows = *out_cols = *top = *left = 0;
        return;
    }
    // Summed where needed rather than kept, so that nothing has to be allocated.
    const auto column_sum = [&](int col) {
        int64_t sum = 0;
        for (int row = 0; row < rows; ++row)
            sum += row_at(image, cols, row)[col];
        return sum;
    };
    const auto row_sum = [&](int row) {
        int64_t sum = 0;
        for (const uint8_t *at = row_at(image, cols, row); at < row_at(image, cols, row + 1); ++at)
            sum += *at;
        return sum;
    };
    // A column has rows pixels, so its level scales with rows, and a row's with cols. With 100
    // rows, a column counts as white above 21100.
    crop_span(cols, kWhiteLevel * rows, column_sum, left, out_cols);
    crop_span(rows, kWhiteLevel * cols, row_sum, top, out_rows);
}

void bal_crop_image(const uint8_t *src, int rows, int cols, int out_rows, int out_cols, int top, int left,
                    uint8_t *out)
{
    if (is_empty(rows, cols) || is_empty(out_rows, out_cols))
        return;
    // These bound the output columns that have a source column. With 10 source columns, 8 output
    // columns and left = -3, columns 3 to 7 are copied from source column 0 on. Output pixels
    // without a source pixel are left as they were.
    const int64_t first_col = greater<int64_t>(0, -int64_t(left));
    const int64_t end_col = lesser<int64_t>(out_cols, int64_t(cols) - left);
    if (first_col >= end_col)
        return;
    for (int row = 0; row < out_rows; ++row) {
        const int64_t from = int64_t(top) + row;
        if (from < 0 || from >= rows)
            continue;
        memcpy(row_at(out, out_cols, row) + first_col, row_at(src, cols, int(from)) + (left + first_col),
               size_t(end_col - first_col));
    }
}

void bal_crop_image_center(const uint8_t *src, int rows, int cols, int out_rows, int out_cols, uint8_t *out)
{
    // A larger output gives negative offsets, which bal_crop_image accepts, so the source then
    // lands in the middle.
    bal_crop_image(src, rows, cols, out_rows, out_cols, int((int64_t(rows) - out_rows) / 2),
                   int((int64_t(cols) - out_cols) / 2), out);
}

qzi_rc bal_crop_block_size(const uint8_t *src, int rows, int cols, int block_size, uint8_t **out, int *out_rows,
                           int *out_cols, int *top, int *left)
{
    if (block_size < 1 || rows < block_size || cols < block_size)
        return QZI_RC_INVALID_ARGUMENT;
    const int cut_rows = rows - rows % block_size, cut_cols = cols - cols % block_size;
    uint8_t *result = allocate<uint8_t>(cut_rows, cut_cols);
    if (!result)
        return QZ_RC_OUT_OF_MEMORY;
    // An odd remainder loses its extra line at the bottom or right: 21 rows in blocks of 8 keep 16
    // from row 2 and drop 3 below.
    const int cut_top = (rows % block_size) >> 1, cut_left = (cols % block_size) >> 1;
    bal_crop_image(src, rows, cols, cut_rows, cut_cols, cut_top, cut_left, result);
    *out = result;
    *out_rows = cut_rows;
    *out_cols = cut_cols;
    *top = cut_top;
    *left = cut_left;
    return QZ_RC_OK;
}

void bal_expand_image(const uint8_t *src, int rows, int cols, int out_rows, int out_cols, int top, int left,
                      uint8_t *out)
{
    // A source that does not fit leaves out untouched, without any signal to the caller.
    if (is_empty(rows, cols) || !fits(rows, top, out_rows) || !fits(cols, left, out_cols))
        return;
    extrapolate(src, rows, cols, out_rows, out_cols, top, left, out);
}

void bal_expand_image_w_background(const uint8_t *src, int rows, int cols, int out_rows, int out_cols, int top,
                                   int left, uint8_t *out)
{
    // The fit also keeps out_cols - left - cols from going negative, which would turn into a huge
    // size in memset.
    if (is_empty(rows, cols) || !fits(rows, top, out_rows) || !fits(cols, left, out_cols))
        return;
    // Without memory for the profiles the edges are extrapolated instead.
    if (!expand_with_background(src, rows, cols, out_rows, out_cols, top, left, out))
        extrapolate(src, rows, cols, out_rows, out_cols, top, left, out);
}

void bal_filter_max(uint8_t *values, int length, int group_length)
{
    if (group_length < 1)
        return;
    for (int start = 0; start < length; start += group_length) {
        // The last group may be shorter: 10 values in groups of 8 form 0 to 7 and 8 to 9.
        const int end = int(lesser<int64_t>(int64_t(start) + group_length, length));
        uint8_t most = 0;
        for (int index = start; index < end; ++index)
            most = greater(most, values[index]);
        memset(values + start, most, size_t(end - start));
        // Leaving here avoids adding group_length once more, which could overflow int.
        if (end == length)
            break;
    }
}

qzi_rc bal_resize_block_size(const uint8_t *src, int rows, int cols, int block_size, int mode, uint8_t **out,
                             int *out_rows, int *out_cols, int *row_offset, int *col_offset)
{
    return resize_to_blocks(src, rows, cols, block_size, mode, true, out, out_rows, out_cols, row_offset,
                            col_offset);
}

qzi_rc bal_expand_block_size(const uint8_t *src, int rows, int cols, int block_size, int mode, uint8_t **out,
                             int *out_rows, int *out_cols, int *row_offset, int *col_offset)
{
    // Cutting is off, so sides only grow and the offsets are never positive.
    return resize_to_blocks(src, rows, cols, block_size, mode, false, out, out_rows, out_cols, row_offset,
                            col_offset);
}

int bal_image_pad_bytes(int rows, int cols, int block_size, int divisor)
{
    if (block_size < 1 || divisor == 0)
        return 0;
    // Integer division: a divisor of 3 gives 2, and one above 8 gives 0.
    const int64_t grow = 8 / divisor;
    // Rounds down after adding grow, so a side gains a block only when it is within grow of the
    // next multiple. With blocks of 16 and a divisor of 1, 121 x 121 counts as 8 x 8 blocks, 16384
    // pixels, and the result is 1743.
    const auto blocks = [&](int64_t size) { return size + grow > 0 ? (size + grow) / block_size : 0; };
    const int64_t padded = blocks(rows) * blocks(cols) * block_size * block_size;
    const int64_t extra = padded - int64_t(rows) * cols;
    return extra > 0 ? int(lesser<int64_t>(extra, INT32_MAX)) : 0;
}
