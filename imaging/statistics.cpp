/*
 * Reduces images of small integers to truncated integer means, variances and grey-level counts.
 * Blockwise results all pass through one template, which walks the blocks and averages whatever
 * term it is given; a variance is the mean of squared distances, so the block means must be
 * computed first and passed in. Whole-image figures take another path: pixels are counted into a
 * histogram, from which mean, variance and standard deviation follow in that order, each step
 * using the truncated result of the one before.
 */
#include "imaging/statistics.h"

#include "imaging/pixels.h"
#include "qz/math.h"

using namespace imaging;

namespace
{

constexpr int kGreyBits = 8;

// Writes for each block the mean of term(pixel, block index) over every Step-th row and column of it.
template <int Step, typename Pixel, typename Result, typename Term>
void mean_per_block(const Pixel *pixels, int rows, int cols, int size, int block_rows, int block_cols,
                    Result *out, Term term)
{
    if (is_empty(block_rows, block_cols))
        return;
    // Only blocks lying wholly inside the image are averaged: 100 rows at size 8 give 12 whole
    // block rows, and a thirteenth is set to 0. A size of 0 or less leaves none, so the division
    // by samples is not reached.
    const int whole_rows = size > 0 ? rows / size : 0, whole_cols = size > 0 ? cols / size : 0;
    // Samples along one side, rounded up because the first is at 0: size 5 with Step 2 visits 0, 2
    // and 4, hence 3.
    const int64_t samples = (int64_t(size) + Step - 1) / Step;
    size_t index = 0;
    for (int block_row = 0; block_row < block_rows; ++block_row) {
        for (int block_col = 0; block_col < block_cols; ++block_col, ++index) {
            if (block_row >= whole_rows || block_col >= whole_cols) {
                out[index] = 0;
                continue;
            }
            const Pixel *block = row_at(pixels, cols, block_row * size) + block_col * size;
            int64_t sum = 0;
            for (int y = 0; y < size; y += Step) {
                const Pixel *line = row_at(block, cols, y);
                int32_t line_sum = 0;
                for (int x = 0; x < size; x += Step)
                    line_sum += term(line[x], index);
                // The total needs 64 bits: a variance block of 600 sampled at Step 2 has 90,000
                // terms of up to 65,025. One of its rows, 300 terms, stays below 20 million.
                sum += line_sum;
            }
            // Truncates toward zero, so a signed sum of -7 over 4 samples gives -1.
            out[index] = Result(sum / (samples * samples));
        }
    }
}

template <typename Pixel>
void block_means(const Pixel *pixels, int rows, int cols, int size, int block_rows, int block_cols,
                 Pixel *means)
{
    mean_per_block<1>(pixels, rows, cols, size, block_rows, block_cols, means,
                      [](Pixel value, size_t) { return value; });
}

int squared_distance(int value, int mean)
{
    return (value - mean) * (value - mean);
}

// The mean of term(grey level) over the counted pixels. In 32 bits the sum of squares would wrap from about
// 66,000 pixels on.
template <typename Term>
uint64_t histogram_mean(const uint32_t *counts, uint32_t pixels, Term term)
{
    uint64_t sum = 0;
    for (int level = 0; level < BAL_GREY_LEVELS; ++level)
        sum += uint64_t(counts[level]) * uint32_t(term(level));
    return pixels ? sum / pixels : 0;
}

} // namespace

void bal_mean_blockwise_uint8(const uint8_t *pixels, int rows, int cols, int block_size, int block_rows,
                              int block_cols, uint8_t *means)
{
    block_means(pixels, rows, cols, block_size, block_rows, block_cols, means);
}

void bal_mean_blockwise_int8(const int8_t *pixels, int rows, int cols, int block_size, int block_rows,
                             int block_cols, int8_t *means)
{
    block_means(pixels, rows, cols, block_size, block_rows, block_cols, means);
}

void bal_mean_blockwise_int16(const int16_t *pixels, int rows, int cols, int block_size, int block_rows,
                              int block_cols, int16_t *means)
{
    block_means(pixels, rows, cols, block_size, block_rows, block_cols, means);
}

void bal_var_blockwise_uint8(const uint8_t *pixels, int rows, int cols, const uint8_t *means, int block_size,
                             int block_rows, int block_cols, uint16_t *variances)
{
    // Samples every second row and column, but measures from the means passed in, which must hold
    // one entry per block in the same order.
    mean_per_block<2>(pixels, rows, cols, block_size, block_rows, block_cols, variances,
                      [=](uint8_t value, size_t block) { return squared_distance(value, means[block]); });
}

void bal_image_histogram(const uint8_t *pixels, int rows, int cols, uint32_t *counts)
{
    bal_image_histogram_n(pixels, rows, cols, kGreyBits, counts);
}

void bal_image_histogram_n(const uint8_t *pixels, int rows, int cols, int bits, uint32_t *counts)
{
    // An unsupported bit count leaves counts as it was, not cleared.
    if (bits < 0 || bits > kGreyBits)
        return;
    memset(counts, 0, sizeof *counts << bits);
    const size_t count = pixel_count(rows, cols);
    // Keeps the top bits of the grey level: with 4 bits, 200 falls in counter 12; with 0 bits
    // every pixel falls in counter 0.
    for (size_t k = 0; k < count; ++k)
        ++counts[pixels[k] >> (kGreyBits - bits)];
}

uint8_t bal_hist_mean(const uint32_t *counts, uint32_t pixel_count)
{
    return uint8_t(histogram_mean(counts, pixel_count, [](int level) { return level; }));
}

uint16_t bal_hist_var(const uint32_t *counts, uint8_t mean, uint32_t pixel_count)
{
    return uint16_t(
        histogram_mean(counts, pixel_count, [=](int level) { return squared_distance(level, mean); }));
}

uint8_t bal_hist_std(const uint32_t *counts, uint8_t mean, uint32_t pixel_count)
{
    // With a pixel_count that matches the counts, the variance is at most 255 squared, so the root
    // fits a byte.
    return uint8_t(sqrt_32(bal_hist_var(counts, mean, pixel_count)));
}

uint16_t bal_image_var(const uint8_t *pixels, int rows, int cols, uint8_t *mean)
{
    uint32_t counts[BAL_GREY_LEVELS];
    bal_image_histogram(pixels, rows, cols, counts);
    const auto count = uint32_t(pixel_count(rows, cols));
    const uint8_t centre = bal_hist_mean(counts, count);
    if (mean)
        *mean = centre;
    return bal_hist_var(counts, centre, count);
}

uint8_t bal_image_std(const uint8_t *pixels, int rows, int cols, uint8_t *mean)
{
    return uint8_t(sqrt_32(bal_image_var(pixels, rows, cols, mean)));
}
