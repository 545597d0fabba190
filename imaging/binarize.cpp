#include "imaging/binarize.h"

#include "imaging/filters.h"
#include "imaging/pixels.h"
#include "imaging/resample.h"

using namespace imaging;

namespace
{

// Below this weight a pixel is not binarised.
constexpr uint8_t kLeastWeight = 15;
constexpr int kLevels = 256;
// Marks a block threshold that has not been measured.
constexpr int8_t kUnmeasured = 127;

bool weighted(const uint8_t *weight, size_t index)
{
    return weight[index] > kLeastWeight;
}

void start_binary(uint8_t *low, uint8_t *high, int rows, int cols)
{
    memset(low, 1, pixel_count(rows, cols));
    memset(high, 1, pixel_count(rows, cols));
}

void binarise(int value, int threshold, uint8_t *low, uint8_t *high)
{
    if (value < threshold) {
        *low = 0;
        *high = 1;
    } else {
        *low = 1;
        *high = 0;
    }
}

// Room for the two input rows that a 3x3 filter must keep when it writes over its input; null otherwise.
uint8_t *row_copies_for(const uint8_t *image, const uint8_t *out, int cols)
{
    return out == image ? allocate<uint8_t>(2, cols) : nullptr;
}

// Calls visit(above, at, below, out_row) with the input rows as they were; null beyond the image. copies
// must come from row_copies_for.
template <typename Visit>
void for_each_row(const uint8_t *image, int rows, int cols, uint8_t *out, uint8_t *copies, Visit visit)
{
    const uint8_t *above = nullptr;
    for (int row = 0; row < rows; ++row) {
        const uint8_t *at = row_at(image, cols, row);
        const uint8_t *below = row + 1 < rows ? at + cols : nullptr;
        if (out == image) {
            uint8_t *copy = row_at(copies, cols, row % 2);
            memcpy(copy, at, size_t(cols));
            at = copy;
        }
        visit(above, at, below, row_at(out, cols, row));
        above = at;
    }
}

// The sum and the number of the cells of the 3x3 window around a column that lie inside the image.
struct Window {
    int sum, cells;
    bool any_zero;
};

Window window_at(const uint8_t *above, const uint8_t *at, const uint8_t *below, int cols, int col)
{
    Window window{0, 0, false};
    const int first = col > 0 ? col - 1 : col, last = col + 1 < cols ? col + 1 : col;
    const uint8_t *const lines[] = {above, at, below};
    for (const uint8_t *line : lines) {
        if (!line)
            continue;
        for (int x = first; x <= last; ++x) {
            window.sum += line[x];
            window.any_zero |= line[x] == 0;
            ++window.cells;
        }
    }
    return window;
}

enum class Morphology { kErode, kDilate };

void morph(const uint8_t *image, int rows, int cols, uint8_t *out, uint8_t *copies, Morphology kind)
{
    for_each_row(image, rows, cols, out, copies,
                 [&](const uint8_t *above, const uint8_t *at, const uint8_t *below, uint8_t *line) {
                     for (int col = 0; col < cols; ++col) {
                         const Window window = window_at(above, at, below, cols, col);
                         if (kind == Morphology::kErode)
                             line[col] = window.any_zero ? 0 : at[col];
                         else
                             line[col] = at[col] == 0 && window.sum > 0 ? 1 : at[col];
                     }
                 });
}

qzi_rc morph_once(const uint8_t *image, int rows, int cols, uint8_t *out, Morphology kind)
{
    if (is_empty(rows, cols))
        return QZ_RC_OK;
    uint8_t *copies = row_copies_for(image, out, cols);
    if (out == image && !copies)
        return QZ_RC_OUT_OF_MEMORY;
    morph(image, rows, cols, out, copies, kind);
    free(copies);
    return QZ_RC_OK;
}

// The second step always works in place, so the memory for it is taken before the first.
qzi_rc morph_twice(const uint8_t *image, int rows, int cols, uint8_t *out, Morphology first,
                   Morphology second)
{
    if (is_empty(rows, cols))
        return QZ_RC_OK;
    uint8_t *copies = allocate<uint8_t>(2, cols);
    if (!copies)
        return QZ_RC_OUT_OF_MEMORY;
    morph(image, rows, cols, out, copies, first);
    morph(out, rows, cols, out, copies, second);
    free(copies);
    return QZ_RC_OK;
}

// Fills each block value that was not measured with the mean of the measured values around it, in place
// and in row order, so that values filled before count; 0 when there are none.
void fill_unmeasured(int8_t *blocks, int block_rows, int block_cols)
{
    for (int row = 0; row < block_rows; ++row) {
        for (int col = 0; col < block_cols; ++col) {
            int8_t &value = row_at(blocks, block_cols, row)[col];
            if (value != kUnmeasured)
                continue;
            int sum = 0, count = 0;
            for (int y = greater(row - 1, 0); y <= lesser(row + 1, block_rows - 1); ++y) {
                for (int x = greater(col - 1, 0); x <= lesser(col + 1, block_cols - 1); ++x) {
                    const int8_t around = row_at(blocks, block_cols, y)[x];
                    if (around != kUnmeasured) {
                        sum += around;
                        ++count;
                    }
                }
            }
            value = int8_t(count ? sum / count : 0);
        }
    }
}

// The smallest value at or below which more than percent of the block's pixels lie; kUnmeasured if none.
int8_t percentile_of_block(const int8_t *block, int cols, int size, uint8_t percent)
{
    uint32_t counts[kLevels] = {};
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            ++counts[row_at(block, cols, y)[x] + 128];
    const uint64_t pixels = uint64_t(size) * uint64_t(size);
    uint64_t below = 0;
    for (int level = 0; level < kLevels; ++level) {
        below += counts[level];
        if (100 * below / pixels > percent)
            return int8_t(level - 128);
    }
    return kUnmeasured;
}

} // namespace

qzi_rc bal_binarize_local_threshold(const int8_t *pixels, const uint8_t *weight, int rows, int cols,
                                    int block_size, uint8_t *low, uint8_t *high)
{
    const int block_rows = block_size > 0 ? rows / block_size : 0;
    const int block_cols = block_size > 0 ? cols / block_size : 0;
    if (is_empty(block_rows, block_cols))
        return QZI_RC_INVALID_ARGUMENT;
    int8_t *blocks = allocate<int8_t>(block_rows, block_cols);
    int8_t *thresholds = allocate<int8_t>(rows, cols);
    if (!blocks || !thresholds) {
        free(blocks);
        free(thresholds);
        return QZ_RC_OUT_OF_MEMORY;
    }
    for (int row = 0; row < block_rows; ++row) {
        for (int col = 0; col < block_cols; ++col) {
            // 32 bits: a 16-bit sum overflows from blocks of 16 x 16 on.
            int32_t sum = 0, count = 0;
            for (int y = row * block_size; y < (row + 1) * block_size; ++y) {
                for (int x = col * block_size; x < (col + 1) * block_size; ++x) {
                    const size_t index = size_t(y) * size_t(cols) + size_t(x);
                    if (weighted(weight, index)) {
                        sum += pixels[index];
                        ++count;
                    }
                }
            }
            row_at(blocks, block_cols, row)[col] = count ? int8_t(sum / count) : kUnmeasured;
        }
    }
    fill_unmeasured(blocks, block_rows, block_cols);
    bal_blur_int8(blocks, block_rows, block_cols, blocks);
    scale_up_bilinear_int8(blocks, block_rows, block_cols, block_size, thresholds, rows, cols);
    start_binary(low, high, rows, cols);
    const size_t count = pixel_count(rows, cols);
    for (size_t index = 0; index < count; ++index)
        if (weighted(weight, index))
            binarise(pixels[index], thresholds[index], low + index, high + index);
    free(blocks);
    free(thresholds);
    return QZ_RC_OK;
}

qzi_rc bal_binarize_local_histogram_threshold(const int8_t *pixels, const void *, int rows, int cols,
                                              const uint8_t *mask, int block_size, uint8_t percent,
                                              uint8_t *low, uint8_t *high)
{
    if (block_size < 1)
        return QZI_RC_INVALID_ARGUMENT;
    if (is_empty(rows, cols))
        return QZ_RC_OK;
    const int block_rows = rows / block_size, block_cols = cols / block_size;
    int8_t *blocks = is_empty(block_rows, block_cols) ? nullptr : allocate<int8_t>(block_rows, block_cols);
    if (!is_empty(block_rows, block_cols) && !blocks)
        return QZ_RC_OUT_OF_MEMORY;
    start_binary(low, high, rows, cols);
    if (!blocks)
        return QZ_RC_OK;
    for (int row = 0; row < block_rows; ++row) {
        for (int col = 0; col < block_cols; ++col) {
            const size_t index = size_t(row) * size_t(block_cols) + size_t(col);
            const int8_t *block = row_at(pixels, cols, row * block_size) + col * block_size;
            blocks[index] = mask[index] ? percentile_of_block(block, cols, block_size, percent) : 0;
        }
    }
    bal_blur_weighted_int8(blocks, block_rows, block_cols, blocks);
    for (int row = 0; row < block_rows; ++row) {
        for (int col = 0; col < block_cols; ++col) {
            const size_t index = size_t(row) * size_t(block_cols) + size_t(col);
            if (!mask[index])
                continue;
            for (int y = row * block_size; y < (row + 1) * block_size; ++y) {
                for (int x = col * block_size; x < (col + 1) * block_size; ++x) {
                    const size_t at = size_t(y) * size_t(cols) + size_t(x);
                    binarise(pixels[at], blocks[index], low + at, high + at);
                }
            }
        }
    }
    free(blocks);
    return QZ_RC_OK;
}

void bal_binarize_global_threshold(const int8_t *pixels, const uint8_t *weight, int rows, int cols,
                                   uint8_t *low, uint8_t *high)
{
    const size_t count = pixel_count(rows, cols);
    int64_t sum = 0, weighted_count = 0;
    for (size_t index = 0; index < count; ++index) {
        if (weighted(weight, index)) {
            sum += pixels[index];
            ++weighted_count;
        }
    }
    const int threshold = weighted_count ? int8_t(sum / weighted_count) : 0;
    start_binary(low, high, rows, cols);
    for (size_t index = 0; index < count; ++index)
        if (weighted(weight, index))
            binarise(pixels[index], threshold, low + index, high + index);
}

void bal_binarize_remove_edges(uint8_t *low, uint8_t *high, int rows, int cols, int left, int right, int top,
                               int bottom)
{
    if (is_empty(rows, cols))
        return;
    const auto clip = [](int size, int limit) { return lesser(greater(size, 0), limit); };
    top = clip(top, rows);
    bottom = clip(bottom, rows - top);
    left = clip(left, cols);
    right = clip(right, cols - left);
    for (int row = 0; row < rows; ++row) {
        uint8_t *low_row = row_at(low, cols, row), *high_row = row_at(high, cols, row);
        if (row < top || row >= rows - bottom) {
            memset(low_row, 1, size_t(cols));
            memset(high_row, 1, size_t(cols));
            continue;
        }
        memset(low_row, 1, size_t(left));
        memset(high_row, 1, size_t(left));
        memset(low_row + cols - right, 1, size_t(right));
        memset(high_row + cols - right, 1, size_t(right));
    }
}

void bal_binarize_remove_dots(uint8_t *low, uint8_t *high, const uint8_t *weight, int rows, int cols)
{
    if (rows < 3 || cols < 3)
        return;
    const auto visit = [&](int row, int col) {
        const size_t at = size_t(row) * size_t(cols) + size_t(col);
        if (!weighted(weight, at))
            return;
        const uint8_t value = low[at];
        const int differing = (low[at - size_t(cols)] != value) + (low[at - 1] != value) +
                              (low[at + 1] != value) + (low[at + size_t(cols)] != value);
        if (differing >= 3) {
            low[at] = value ? 0 : 1;
            high[at] = high[at] ? 0 : 1;
        }
    };
    for (int row = 1; row < rows - 1; ++row)
        for (int col = 1; col < cols - 1; ++col)
            visit(row, col);
    for (int row = rows - 2; row >= 1; --row)
        for (int col = cols - 2; col >= 1; --col)
            visit(row, col);
}

void bal_binarize_remove_holes(const uint8_t *image, int rows, int cols, uint8_t *out)
{
    copy_image(image, rows, cols, out);
    if (rows < 3 || cols < 3)
        return;
    // Reading the input makes the changes visible to later pixels when it is the output.
    for (int row = 1; row < rows - 1; ++row) {
        for (int col = 1; col < cols - 1; ++col) {
            int zeros = 0, ones = 0;
            for (int y = row - 1; y <= row + 1; ++y) {
                for (int x = col - 1; x <= col + 1; ++x) {
                    if (y == row && x == col)
                        continue;
                    const uint8_t value = row_at(image, cols, y)[x];
                    zeros += value == 0;
                    ones += value == 1;
                }
            }
            const uint8_t value = row_at(image, cols, row)[col];
            if (value == 1 && zeros == 8)
                row_at(out, cols, row)[col] = 0;
            else if (value != 1 && ones == 8)
                row_at(out, cols, row)[col] = 1;
        }
    }
}

void bal_binarize_blur(const uint8_t *image, int rows, int cols, uint8_t *out)
{
    if (rows < 2 || cols < 2) {
        copy_image(image, rows, cols, out);
        return;
    }
    uint8_t *copies = row_copies_for(image, out, cols);
    if (out == image && !copies)
        return;
    for_each_row(image, rows, cols, out, copies,
                 [&](const uint8_t *above, const uint8_t *at, const uint8_t *below, uint8_t *line) {
                     for (int col = 0; col < cols; ++col) {
                         const Window window = window_at(above, at, below, cols, col);
                         line[col] = window.cells == 4 ? window.sum == 4 : window.sum >= 5;
                     }
                 });
    free(copies);
}

qzi_rc bal_erode(const uint8_t *image, int rows, int cols, uint8_t *out)
{
    return morph_once(image, rows, cols, out, Morphology::kErode);
}

void bal_dilate(const uint8_t *image, int rows, int cols, uint8_t *out)
{
    if (morph_once(image, rows, cols, out, Morphology::kDilate) != QZ_RC_OK)
        copy_image(image, rows, cols, out);
}

qzi_rc bal_open(const uint8_t *image, int rows, int cols, uint8_t *out)
{
    return morph_twice(image, rows, cols, out, Morphology::kErode, Morphology::kDilate);
}

qzi_rc bal_close(const uint8_t *image, int rows, int cols, uint8_t *out)
{
    return morph_twice(image, rows, cols, out, Morphology::kDilate, Morphology::kErode);
}
