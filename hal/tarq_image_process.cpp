#include "hal/tarq_image_process.h"

#include <limits.h>
#include <string.h>

#include <numeric>

#include "hal/tarq_env_settings.h"

// Levels this close to the base are noise.
constexpr int kBaseMargin = 50;
// Above this level a pixel is under the finger.
constexpr int kCoveredLevel = 400;
// The mean and the range of an undisturbed row under a finger.
constexpr int kCleanRowMin = 500;
constexpr int kCleanRowMax = 1000;
constexpr int kSampleStep = 4;

static uint16_t ImageRawData[kPixels];

void initializeParameter_tarq_image_process()
{
    memset(ImageRawData, 0, sizeof ImageRawData);
}

void SubstractBase(uint16_t *frame, const uint16_t *base, int cols, int rows)
{
    for (int p = 0; p < cols * rows; p++)
        frame[p] = uint16_t(std::max(frame[p] - base[p] - kBaseMargin, 0));
}

int Image_Processing(uint16_t *frame, const uint16_t *base, bool ac_noise)
{
    SubstractBase(frame, base, kCols, kRows);
    if (!ac_noise)
        bal_image_denoise_rows_tarq(frame, kRows, kCols);
    SubstractRowOffset(frame, kCols, kRows);
    return MaxMinNormalization(frame, kCols, kRows, kCols, kRows, 0.02, 0.98, 0);
}

// Calls visit(row, sum, second difference of the sums) from the top; the edge rows repeat. A row is
// summed before it is visited, so visit may change it.
template <typename Visit>
static void for_each_row_curvature(uint16_t *image, int rows, int cols, Visit visit)
{
    const auto sum_of = [&](int r) { return std::accumulate(image + r * cols, image + (r + 1) * cols, 0); };
    int64_t sum = rows > 0 ? sum_of(0) : 0, above = sum;
    for (int r = 0; r < rows; r++) {
        const int64_t below = r + 1 < rows ? sum_of(r + 1) : sum;
        visit(image + r * cols, sum, 2 * sum - above - below);
        above = sum;
        sum = below;
    }
}

// (a << 16) / b for a >= 0 and b > 0, by long division: the shifted a can exceed 64 bits.
static int64_t divide_16_16(int64_t a, int64_t b)
{
    int64_t quotient = a / b, remainder = a % b;
    for (int bit = 0; bit < 16; bit++) {
        quotient = 2 * quotient + 2 * remainder / b;
        remainder = 2 * remainder % b;
    }
    return quotient;
}

int bal_image_denoise_rows_tarq(uint16_t *image, int rows, int cols)
{
    // Least squares. The correlation equals the sum of the squared row steps, so it is never negative.
    int64_t correlation = 0, energy = 0;
    for_each_row_curvature(image, rows, cols, [&](uint16_t *, int64_t sum, int64_t curvature) {
        correlation += sum * curvature;
        energy += curvature * curvature;
    });
    if (energy == 0)
        return 0;

    const int64_t gain = divide_16_16(correlation, energy) / cols;
    for_each_row_curvature(image, rows, cols, [&](uint16_t *row, int64_t, int64_t curvature) {
        const auto correction = int32_t((gain * curvature + 32768) >> 16);
        for (int c = 0; c < cols; c++)
            row[c] = uint16_t(std::clamp(row[c] - correction, 0, kRawMax));
    });
    return 0;
}

static float covered_mean(const uint16_t *pixels, int count)
{
    uint64_t sum = 0;
    int covered = 0;
    for (int p = 0; p < count; p++) {
        if (pixels[p] > kCoveredLevel) {
            sum += pixels[p];
            covered++;
        }
    }
    return covered > 0 ? float(sum) / float(covered) : 0.0f;
}

int SubstractRowOffset(uint16_t *image, int cols, int rows)
{
    const float image_mean = covered_mean(image, cols * rows);
    for (uint16_t *row = image; row < image + rows * cols; row += cols) {
        const float shift = image_mean - covered_mean(row, cols);
        for (int c = 0; c < cols; c++)
            if (row[c] > kCoveredLevel)
                row[c] = uint16_t(std::clamp(row[c] + shift, 0.0f, float(UINT16_MAX)));
    }
    return 0;
}

int MaxMinNormalization(uint16_t *image, int cols, int rows, int block_cols, int block_rows, double low,
                        double high, int /*offset*/)
{
    constexpr int kPixelsPerSample = kSampleStep * kSampleStep;
    uint16_t samples[kPixels / kPixelsPerSample];
    int count = 0;
    for (int r = 0; r < block_rows; r += kSampleStep)
        for (int c = 0; c < block_cols && count < int(std::size(samples)); c += kSampleStep)
            samples[count++] = image[r * cols + c];

    const auto sample_at = [&](double fraction) -> int {
        const int rank = int(cols * rows * fraction / kPixelsPerSample);
        return rank < count ? value_at_rank(samples, count, rank) : 0;
    };
    const int hi = sample_at(low), lo = sample_at(high);
    if (hi <= lo) {
        std::fill_n(image, cols * rows, 0);
        return -1;
    }
    for (int p = 0; p < cols * rows; p++) {
        const int value = image[p];
        image[p] = uint16_t(value > hi ? 255 : value < lo ? 0 : (value - lo) * 254 / (hi - lo) + 1);
    }
    return 0;
}

int check_ACNoise_row(const uint16_t *row, const uint16_t *base_row, int length)
{
    if (length < 1)
        return 1;
    int max = INT_MIN, min = INT_MAX, sum = 0;
    for (int c = 0; c < length; c++) {
        const int level = row[c] - base_row[c];
        max = std::max(max, level);
        min = std::min(min, level);
        sum += level;
    }
    const auto plausible = [](int value) { return value >= kCleanRowMin && value <= kCleanRowMax; };
    return plausible(sum / length) && plausible(max - min) ? 0 : 1;
}

int ImageACProcessing_Single(uint16_t *result, const uint16_t *new_frame, const uint16_t *base, int cols,
                             int rows)
{
    int clean_rows = 0;
    for (int start = 0; start < rows * cols; start += cols) {
        uint16_t *row = result + start;
        const uint16_t *new_row = new_frame + start;
        if (check_ACNoise_row(new_row, base + start, cols) == 0) {
            std::copy_n(new_row, cols, row);
            clean_rows++;
        } else if (check_ACNoise_row(row, base + start, cols) == 0) {
            clean_rows++;
        } else {
            for (int c = 0; c < cols; c++)
                row[c] = uint16_t((row[c] + new_row[c]) >> 1);
        }
    }
    return clean_rows;
}
