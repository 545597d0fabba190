/*
 * Decides for each block of a grey image whether it is foreground, and works with the resulting
 * mask. The image is normalised, at half size for scale 1, and split into small cells with a mean
 * and a gradient strength; a block is set when the cell under its centre is dark or strong enough
 * against thresholds found from the cells themselves. The raw mask then passes through a chain of
 * clean-ups that builds on bytes of 0 and 1. The other public functions mark or test the mask's
 * edge, find its centre and whiten the background; marking adds a second bit, so it belongs after
 * the segmentation.
 */
#include "imaging/segment.h"

#include "imaging/binarize.h"
#include "imaging/filters.h"
#include "imaging/normalize.h"
#include "imaging/pixels.h"
#include "imaging/resample.h"
#include "imaging/statistics.h"
#include "qz/math.h"
#include "qz/result.h"

using namespace imaging;

namespace
{

// The component and hole searches of the original design queue block coordinates as bytes.
constexpr int kLeastBlocks = 2, kMostBlocks = 255;
constexpr int kCell = 4;
constexpr uint8_t kMeanStart = 128, kGradientStart = 64, kHighestGradientThreshold = 128;
constexpr uint8_t kWorkingMean = 127;
constexpr uint16_t kWorkingSpread = 80;
constexpr int kMostIterations = 256;

struct Grid {
    uint8_t *mask;
    int rows, cols;

    uint8_t &at(int row, int col) const { return mask[size_t(row) * size_t(cols) + size_t(col)]; }
    // Compares with 1 rather than testing for non-zero, so a block marked by
    // bal_segmentation_flag_edge, which holds 3, would not count.
    bool is_one(int row, int col) const { return at(row, col) == 1; }
};

// Step over the border blocks that only weak neighbours support, each test seeing the ones before.
void clear_weak_border(const Grid &grid)
{
    const int last_row = grid.rows - 1, last_col = grid.cols - 1;
    // A corner has three neighbours and needs all of them.
    const auto corner = [&](int row, int col, int beside_col, int beside_row) {
        if (grid.is_one(row, col) &&
            grid.is_one(row, beside_col) + grid.is_one(beside_row, col) + grid.is_one(beside_row, beside_col) < 3)
            grid.at(row, col) = 0;
    };
    corner(0, 0, 1, 1);
    corner(0, last_col, last_col - 1, 1);
    corner(last_row, 0, 1, last_row - 1);
    corner(last_row, last_col, last_col - 1, last_row - 1);
    // A block on a side has five neighbours and needs three. A cleared block no longer supports
    // the next one, so clearing can run along the side; the order of corners, rows and columns is
    // part of the result.
    const auto along_row = [&](int row, int next_row, int col) {
        if (grid.is_one(row, col) && grid.is_one(row, col - 1) + grid.is_one(row, col + 1) +
                                             grid.is_one(next_row, col - 1) + grid.is_one(next_row, col) +
                                             grid.is_one(next_row, col + 1) <
                                         3)
            grid.at(row, col) = 0;
    };
    for (int col = 1; col < last_col; ++col) {
        along_row(0, 1, col);
        along_row(last_row, last_row - 1, col);
    }
    const auto along_col = [&](int col, int next_col, int row) {
        if (grid.is_one(row, col) && grid.is_one(row - 1, col) + grid.is_one(row + 1, col) +
                                             grid.is_one(row - 1, next_col) + grid.is_one(row, next_col) +
                                             grid.is_one(row + 1, next_col) <
                                         3)
            grid.at(row, col) = 0;
    };
    for (int row = 1; row < last_row; ++row) {
        along_col(0, 1, row);
        along_col(last_col, last_col - 1, row);
    }
}

// Keeps the largest 4-connected component, the first found among equals. labels and queue hold one int32
// per block.
void keep_largest_component(const Grid &grid, int32_t *labels, int32_t *queue)
{
    const int32_t blocks = grid.rows * grid.cols;
    // -1 stands for no component, since 0 is itself a valid start block.
    for (int32_t block = 0; block < blocks; ++block)
        labels[block] = -1;
    int32_t best = -1, best_size = 0;
    for (int32_t start = 0; start < blocks; ++start) {
        if (!grid.mask[start])
            continue;
        int32_t head = 0, tail = 0;
        queue[tail++] = start;
        // Cleared when queued, not when taken out: a block thus enters the queue once, and the
        // queue cannot outgrow the grid.
        grid.mask[start] = 0;
        labels[start] = start;
        while (head < tail) {
            const int32_t block = queue[head++];
            const int row = block / grid.cols, col = block % grid.cols;
            const auto reach = [&](bool exists, int32_t next) {
                if (exists && grid.mask[next]) {
                    grid.mask[next] = 0;
                    labels[next] = start;
                    queue[tail++] = next;
                }
            };
            reach(row > 0, block - grid.cols);
            reach(row + 1 < grid.rows, block + grid.cols);
            reach(col > 0, block - 1);
            reach(col + 1 < grid.cols, block + 1);
        }
        if (tail > best_size) {
            best = start;
            best_size = tail;
        }
    }
    // The search has emptied the mask, so it is rebuilt from the labels. If no block was set, best
    // and all labels are -1, and without the test on best the whole grid would become foreground.
    for (int32_t block = 0; block < blocks; ++block)
        grid.mask[block] = best >= 0 && labels[block] == best;
}

// Fills the 8-connected background regions that touch at most one side of the grid.
void fill_enclosed_background(const Grid &grid, int32_t *visited, int32_t *queue)
{
    const int32_t blocks = grid.rows * grid.cols;
    for (int32_t block = 0; block < blocks; ++block)
        visited[block] = 0;
    for (int32_t start = 0; start < blocks; ++start) {
        if (grid.mask[start] || visited[start])
            continue;
        int32_t head = 0, tail = 0;
        queue[tail++] = start;
        visited[start] = 1;
        // One bit for each side touched: 1 top, 2 bottom, 4 left, 8 right. A region that includes
        // a corner block has at least two.
        unsigned sides = 0;
        while (head < tail) {
            const int32_t block = queue[head++];
            const int row = block / grid.cols, col = block % grid.cols;
            sides |= (row == 0 ? 1u : 0u) | (row == grid.rows - 1 ? 2u : 0u) | (col == 0 ? 4u : 0u) |
                     (col == grid.cols - 1 ? 8u : 0u);
            // Diagonal steps count, so background that connects outwards through a diagonal gap is
            // not taken for enclosed. The range includes the block itself, which is already
            // visited.
            for (int y = greater(row - 1, 0); y <= lesser(row + 1, grid.rows - 1); ++y) {
                for (int x = greater(col - 1, 0); x <= lesser(col + 1, grid.cols - 1); ++x) {
                    const int32_t next = y * grid.cols + x;
                    if (!grid.mask[next] && !visited[next]) {
                        visited[next] = 1;
                        queue[tail++] = next;
                    }
                }
            }
        }
        // A hole has 0 sides and a bay open to the top alone has 1, and both are filled;
        // background reaching two sides stays. The queue still lists the whole region up to tail.
        const int touched = __builtin_popcount(sides);
        if (touched <= 1)
            for (int32_t member = 0; member < tail; ++member)
                grid.mask[queue[member]] = 1;
    }
}

uint8_t class_mean(const uint32_t *counts, int from, int to, uint8_t empty)
{
    uint64_t sum = 0, count = 0;
    for (int level = from; level < to; ++level) {
        sum += uint64_t(level) * counts[level];
        count += counts[level];
    }
    return count ? uint8_t(sum / count) : empty;
}

bool valid_geometry(int rows, int cols, int block_rows, int block_cols, int block_size, int scale)
{
    if (block_size < 1 || block_rows < kLeastBlocks || block_rows > kMostBlocks || block_cols < kLeastBlocks ||
        block_cols > kMostBlocks)
        return false;
    if (int64_t(rows) != int64_t(block_size) * block_rows || int64_t(cols) != int64_t(block_size) * block_cols)
        return false;
    const int halving = scale == 1 ? 2 : 1;
    // The working image has to hold a full cell in both directions: with scale 1, 8 pixels are
    // enough, while 7 give 7 / 2 / 4 = 0.
    return rows / halving / kCell >= 1 && cols / halving / kCell >= 1;
}

} // namespace

uint8_t bal_hist_threshold_iterative(const uint8_t *pixels, int rows, int cols, uint8_t start)
{
    uint32_t counts[BAL_GREY_LEVELS];
    bal_image_histogram(pixels, rows, cols, counts);
    int threshold = start;
    // The new threshold never falls as the old one rises, so the sequence is monotone and settles; the
    // bound only guards that reasoning.
    for (int iteration = 0; iteration < kMostIterations; ++iteration) {
        // Splits the levels at the threshold and moves it to a fifth of the way from the lower
        // mean to the upper. With half the pixels at 40, half at 200 and start 128, the result is
        // (200 + 4 * 40) / 5 = 72, and the next round confirms it. An empty class counts as the
        // threshold itself, so without pixels the start comes back.
        const int low = class_mean(counts, 0, threshold, uint8_t(threshold));
        const int high = class_mean(counts, threshold, BAL_GREY_LEVELS, uint8_t(threshold));
        const int next = uint8_t((high + 4 * low) / 5);
        if (abs(next - threshold) <= 2)
            return uint8_t(next);
        threshold = next;
    }
    return uint8_t(threshold);
}

qzi_rc bal_segment_image_scale(const uint8_t *pixels, int rows, int cols, int block_rows, int block_cols,
                               int block_size, uint8_t *mask, int scale)
{
    if (!valid_geometry(rows, cols, block_rows, block_cols, block_size, scale))
        return QZI_RC_INVALID_ARGUMENT;
    const int halving = scale == 1 ? 2 : 1;
    const int work_rows = rows / halving, work_cols = cols / halving;
    const int cell_rows = work_rows / kCell, cell_cols = work_cols / kCell;
    auto *working = allocate<uint8_t>(work_rows, work_cols);
    auto *gradients = allocate<uint8_t>(cell_rows, cell_cols);
    auto *means = allocate<uint8_t>(cell_rows, cell_cols);
    auto *gx = allocate<int8_t>(work_rows, work_cols);
    auto *gy = allocate<int8_t>(work_rows, work_cols);
    auto *labels = allocate<int32_t>(block_rows, block_cols);
    auto *queue = allocate<int32_t>(block_rows, block_cols);
    if (lib_memory_check(working, gradients, means, gx, gy, labels, queue, 7) != QZ_RC_OK)
        return QZ_RC_OUT_OF_MEMORY;

    // Scale 1 works at half size, other scales at full size. valid_geometry makes the same choice,
    // and the two have to stay in step.
    if (halving == 2)
        scale_down_bilinear_2(pixels, rows, cols, working);
    else
        copy_image(pixels, rows, cols, working);
    bal_normalize_image_simple(working, work_rows, work_cols, kWorkingMean, kWorkingSpread, working);

    bal_mean_blockwise_uint8(working, work_rows, work_cols, kCell, cell_rows, cell_cols, means);
    const uint8_t mean_threshold = bal_hist_threshold_iterative(means, cell_rows, cell_cols, kMeanStart);

    sobel_2(working, work_rows, work_cols, gx, gy);
    for (int cell_row = 0; cell_row < cell_rows; ++cell_row) {
        for (int cell_col = 0; cell_col < cell_cols; ++cell_col) {
            // Adds up the gradient lengths of the cell's 16 pixels and keeps half, capped to a
            // byte: an average length of 20 gives 320 / 2 = 160, and the cap is reached at a sum
            // of 510.
            uint32_t energy = 0;
            for (int y = cell_row * kCell; y < (cell_row + 1) * kCell; ++y) {
                for (int x = cell_col * kCell; x < (cell_col + 1) * kCell; ++x) {
                    const size_t at = size_t(y) * size_t(work_cols) + size_t(x);
                    energy += sqrt_16(uint32_t(gx[at] * gx[at] + gy[at] * gy[at]));
                }
            }
            row_at(gradients, cell_cols, cell_row)[cell_col] = uint8_t(lesser<uint32_t>(255, energy / 2));
        }
    }
    // Because of the cap, a cell with a strength above 128 counts as foreground however strong the
    // rest of the image is.
    const uint8_t gradient_threshold = lesser(
        bal_hist_threshold_iterative(gradients, cell_rows, cell_cols, kGradientStart), kHighestGradientThreshold);

    const int half = block_size / 2, cell_pixels = kCell * halving;
    for (int row = 0; row < block_rows; ++row) {
        // The cell under the block's centre: at half size, block row 3 of size 16 gives (48 + 8) /
        // 8 = 7. The bound catches centres in the remainder that fills no cell: 2 blocks of 7 rows
        // leave 1 cell, and (7 + 3) / 8 = 1 becomes 0.
        const int cell_row = lesser((row * block_size + half) / cell_pixels, cell_rows - 1);
        for (int col = 0; col < block_cols; ++col) {
            const int cell_col = lesser((col * block_size + half) / cell_pixels, cell_cols - 1);
            const size_t cell = size_t(cell_row) * size_t(cell_cols) + size_t(cell_col);
            mask[size_t(row) * size_t(block_cols) + size_t(col)] =
                means[cell] < mean_threshold || gradients[cell] > gradient_threshold;
        }
    }

    const Grid grid{mask, block_rows, block_cols};
    bal_binarize_remove_holes(mask, block_rows, block_cols, mask);
    // Comes before the component search, because clearing border blocks may split a component or
    // shrink it.
    clear_weak_border(grid);
    keep_largest_component(grid, labels, queue);
    fill_enclosed_background(grid, labels, queue);
    // On failure the blur is skipped but the buffers are still freed; by then the mask has already
    // been written.
    qzi_rc rc = bal_open(mask, block_rows, block_cols, mask);
    if (rc == QZ_RC_OK) {
        // Into a spare buffer, which needs no memory of its own.
        auto *smoothed = reinterpret_cast<uint8_t *>(labels);
        bal_binarize_blur(mask, block_rows, block_cols, smoothed);
        memcpy(mask, smoothed, pixel_count(block_rows, block_cols));
    }
    free(working);
    free(gradients);
    free(means);
    free(gx);
    free(gy);
    free(labels);
    free(queue);
    return rc;
}

qzi_rc bal_segment_image(const uint8_t *pixels, int rows, int cols, int block_rows, int block_cols,
                         int block_size, uint8_t *mask)
{
    return bal_segment_image_scale(pixels, rows, cols, block_rows, block_cols, block_size, mask, 1);
}

void bal_segmentation_flag_edge(uint8_t *mask, int block_rows, int block_cols)
{
    if (is_empty(block_rows, block_cols))
        return;
    const Grid grid{mask, block_rows, block_cols};
    for (int row = 0; row < block_rows; ++row) {
        for (int col = 0; col < block_cols; ++col) {
            uint8_t &value = grid.at(row, col);
            if (!value)
                continue;
            // Evaluated first in the condition below, so that the neighbours of a border block,
            // some of them outside the grid, are not read.
            const bool border = row == 0 || row == block_rows - 1 || col == 0 || col == block_cols - 1;
            // Interior marks read the neighbours as they were: zero bytes stay zero, so the marks made
            // before do not change the answer.
            if (border || !grid.at(row, col - 1) || !grid.at(row, col + 1) || !grid.at(row - 1, col) ||
                !grid.at(row + 1, col))
                value |= 2;
        }
    }
}

int bal_segmentation_at_edge(const uint8_t *mask, int block_rows, int block_cols, int block_row, int block_col,
                             int which)
{
    if (block_row < 0 || block_row >= block_rows || block_col < 0 || block_col >= block_cols)
        return 0;
    const auto at = [&](int row, int col) { return mask[size_t(row) * size_t(block_cols) + size_t(col)]; };
    const bool up = block_row > 0, down = block_row + 1 < block_rows, left = block_col > 0,
               right = block_col + 1 < block_cols;
    // A neighbour beyond the grid counts as background here, so a set block at the border is an
    // inner edge.
    if ((which & BAL_SEGMENTATION_INNER_EDGE) && at(block_row, block_col) &&
        (!up || !down || !left || !right || !at(block_row - 1, block_col) || !at(block_row + 1, block_col) ||
         !at(block_row, block_col - 1) || !at(block_row, block_col + 1)))
        return 1;
    // Here a neighbour beyond the grid is ignored: an empty border block needs a set neighbour
    // inside the grid.
    if ((which & BAL_SEGMENTATION_OUTER_EDGE) && !at(block_row, block_col) &&
        ((up && at(block_row - 1, block_col)) || (down && at(block_row + 1, block_col)) ||
         (left && at(block_row, block_col - 1)) || (right && at(block_row, block_col + 1))))
        return 1;
    return 0;
}

void bal_segmentation_center(const uint8_t *mask, int block_rows, int block_cols, int block_size, int rows,
                             int cols, int32_t *centre_row, int32_t *centre_col)
{
    uint64_t count = 0, row_sum = 0, col_sum = 0;
    for (int row = 0; row < block_rows; ++row) {
        for (int col = 0; col < block_cols; ++col) {
            if (mask[size_t(row) * size_t(block_cols) + size_t(col)]) {
                ++count;
                row_sum += uint64_t(row);
                col_sum += uint64_t(col);
            }
        }
    }
    // Without foreground the mean has no divisor, and the answer is the centre of the image. A
    // negative size would turn huge in the unsigned conversion below.
    if (count == 0 || block_size < 0) {
        *centre_row = rows / 2;
        *centre_col = cols / 2;
        return;
    }
    // Multiplies before dividing to keep the fraction of the mean: one set block each in rows 2
    // and 3 of size 16 gives 16 * 5 / 2 + 8 = 48, where taking 5 / 2 first would give 40.
    const auto size = uint64_t(block_size);
    *centre_row = int32_t(size * row_sum / count + size / 2);
    *centre_col = int32_t(size * col_sum / count + size / 2);
}

void bal_segment_apply(const uint8_t *mask, int block_rows, int block_cols, int block_size,
                       const uint8_t *pixels, int rows, int cols, uint8_t *out)
{
    if (is_empty(rows, cols))
        return;
    // The whole image first: the blocks then change only their own pixels, and those beyond the grid
    // are copied.
    copy_image(pixels, rows, cols, out);
    if (block_size < 1)
        return;
    for (int row = 0; row < block_rows; ++row) {
        for (int col = 0; col < block_cols; ++col) {
            if (mask[size_t(row) * size_t(block_cols) + size_t(col)])
                continue;
            const int64_t top = int64_t(row) * block_size, left = int64_t(col) * block_size;
            if (top >= rows || left >= cols)
                continue;
            // A block that reaches over the edge of the image is whitened up to that edge: size 16
            // at top 96 in 100 rows covers rows 96 to 99.
            const int bottom = int(lesser<int64_t>(top + block_size, rows));
            const int width = int(lesser<int64_t>(left + block_size, cols) - left);
            for (int y = int(top); y < bottom; ++y)
                memset(row_at(out, cols, y) + left, kWhite, size_t(width));
        }
    }
}
