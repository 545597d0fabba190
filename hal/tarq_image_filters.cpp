// The alternative raw-frame filters, which the capture flow does not use.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <numeric>

#include "hal/tarq_env_settings.h"
#include "hal/tarq_image_process.h"

// Fills out, which may be a candidate, with the first candidate that is good, else with their mean.
template <size_t Count, typename IsGood>
static bool pick_or_average(uint16_t *out, const uint16_t *(&candidates)[Count], int cols, IsGood is_good)
{
    for (const uint16_t *row : candidates) {
        if (is_good(row)) {
            memmove(out, row, cols * sizeof *out);
            return true;
        }
    }
    for (int c = 0; c < cols; c++) {
        uint32_t sum = 0;
        for (const uint16_t *row : candidates)
            sum += row[c];
        out[c] = uint16_t(sum / Count);
    }
    return false;
}

int ImageACProcessing(uint16_t *frames, const uint16_t *pre_frames, const uint16_t *base, int cols, int rows)
{
    const int pixels = cols * rows;
    int clean_rows = 0;
    for (int start = 0; start < pixels; start += cols) {
        const uint16_t *newest_first[get_MaxFrame_Recv() + get_MaxFrame_Pre()];
        const uint16_t **next = newest_first;
        for (int i = get_MaxFrame_Recv() - 1; i >= 0; i--)
            *next++ = frames + i * pixels + start;
        for (int i = get_MaxFrame_Pre() - 1; i >= 0; i--)
            *next++ = pre_frames + i * pixels + start;
        clean_rows += pick_or_average(frames + start, newest_first, cols, [&](const uint16_t *row) {
            return check_ACNoise_row(row, base + start, cols) == 0;
        });
    }
    return clean_rows;
}

void Image_Denoise(uint16_t *frames)
{
    for (int start = 0; start < kPixels; start += kCols) {
        const uint16_t *oldest_first[get_thd_ProcessNum()];
        for (int i = 0; i < get_thd_ProcessNum(); i++)
            oldest_first[i] = frames + i * kPixels + start;
        pick_or_average(frames + start, oldest_first, kCols,
                        [](const uint16_t *row) { return check_overflow_row(row, kCols) == 0; });
    }
}

int check_overflow_row(const uint16_t *row, int length)
{
    if (length < 2)
        return 1;
    const uint16_t *end = row + length;
    const int max = *std::max_element(row, end), range = max - *std::min_element(row, end);
    const auto too_low = std::count_if(row, end, [](int value) { return value < 800; });
    const auto stuck = std::count_if(row, end, [max](int value) {
        return value > 9999 || value == max || value == 4094 || value == 4096 || value == 8190 ||
               value == 8192;
    });
    return range < 1500 || range > 6000 || too_low > 4 || stuck > 4 || std::accumulate(row, end, 0) < 50000;
}

void Image_PreProcessing(uint16_t *frame, const uint16_t * /*base*/)
{
    for (uint16_t *row = frame; row < frame + kPixels; row += kCols) {
        const int shift = 1024 - std::accumulate(row, row + kCols, 0) / kCols;
        for (int c = 0; c < kCols; c++)
            row[c] = uint16_t(std::clamp(row[c] + shift, 0, 2047));
    }
}

int LowPassFilter(uint16_t *image, int cols, int rows)
{
    if (cols < 3 || rows < 3)
        return 0;
    auto *in = static_cast<uint16_t *>(calloc(size_t(cols) * rows, sizeof *image));
    if (!in)
        return -1;
    std::copy_n(image, cols * rows, in);
    for (int r = 1; r < rows - 1; r++)
        for (int p = r * cols + 1; p < (r + 1) * cols - 1; p++)
            image[p] = uint16_t((in[p - cols] + in[p + cols] + in[p - 1] + in[p + 1] + 4 * in[p]) >> 3);
    free(in);
    return 0;
}

void quicksort(uint16_t *values, uint16_t *companion_a, uint16_t *companion_b, int first, int last)
{
    while (first < last) {
        const uint16_t pivot = values[first + (last - first) / 2];
        int left = first, right = last;
        while (left <= right) {
            while (values[left] > pivot)
                left++;
            while (values[right] < pivot)
                right--;
            if (left > right)
                break;
            for (uint16_t *array : {values, companion_a, companion_b})
                std::swap(array[left], array[right]);
            left++;
            right--;
        }
        // Recursing into the shorter side only keeps the stack shallow.
        if (right - first < last - left) {
            quicksort(values, companion_a, companion_b, first, right);
            first = left;
        } else {
            quicksort(values, companion_a, companion_b, left, last);
            last = right;
        }
    }
}

int HyperbolaNormalization(uint16_t *image, int cols, int rows, int block_size, int maximum, double gain,
                           double offset, double first_fraction, double second_fraction)
{
    if (block_size < 1 || cols < 1 || rows < 1)
        return 0;
    const size_t capacity = size_t(std::min(block_size, cols)) * std::min(block_size, rows);
    auto *values = static_cast<uint16_t *>(calloc(capacity, 3 * sizeof *image));
    if (!values)
        return -1;
    uint16_t *xs = values + capacity, *ys = xs + capacity;

    const auto level_of_rank = [&](int rank, int count) -> double {
        const double span = (second_fraction - first_fraction) * count;
        if (rank < first_fraction * count)
            return maximum;
        if (rank > second_fraction * count || span <= 0)
            return 0;
        const double x = -gain * (rank / span - 0.5 - offset);
        return std::clamp(tanh(x / 2) + 0.5, 0.0, 1.0) * maximum;
    };
    for (int top = 0; top < rows; top += block_size) {
        for (int left = 0; left < cols; left += block_size) {
            int count = 0;
            for (int y = top; y < rows && y - top < block_size; y++) {
                for (int x = left; x < cols && x - left < block_size; x++) {
                    values[count] = image[y * cols + x];
                    xs[count] = uint16_t(x);
                    ys[count] = uint16_t(y);
                    count += values[count] != 0;
                }
            }
            quicksort(values, xs, ys, 0, count - 1);
            for (int rank = 0; rank < count; rank++)
                image[ys[rank] * cols + xs[rank]] = uint16_t(level_of_rank(rank, count));
        }
    }
    free(values);
    return 0;
}

// The sum of the square window around a pixel; edge pixels repeat.
static int window_sum(const uint8_t *image, int cols, int rows, int x, int y, int radius)
{
    int sum = 0;
    for (int dy = -radius; dy <= radius; dy++)
        for (int dx = -radius; dx <= radius; dx++)
            sum += image[std::clamp(y + dy, 0, rows - 1) * cols + std::clamp(x + dx, 0, cols - 1)];
    return sum;
}

int Tarq_CleanBk_(const uint8_t *in, uint8_t *out, uint8_t *mask, int cols, int rows, int level)
{
    constexpr int kCentreWeight = 5, kTotalWeight = 24 + kCentreWeight;
    constexpr int kFewFingerPixels = 2;
    for (int y = 0; y < rows; y++) {
        for (int x = 0; x < cols; x++) {
            const int sum = window_sum(in, cols, rows, x, y, 2) + (kCentreWeight - 1) * in[y * cols + x];
            mask[y * cols + x] = 255 - sum / kTotalWeight >= (level + 1) * 5;
        }
    }
    memmove(out, in, size_t(cols) * rows);

    int kept = 0;
    for (int x = 0; x < cols; x++) {
        const auto is_background = [&](int y) {
            return window_sum(mask, cols, rows, x, y, 1) <= kFewFingerPixels;
        };
        int top = 0, bottom = rows - 1;
        for (; top <= bottom && is_background(top); top++)
            out[top * cols + x] = 255;
        for (; bottom >= top && is_background(bottom); bottom--)
            out[bottom * cols + x] = 255;
        kept += bottom - top + 1;
    }
    return kept;
}

int FingerAlg_CleanBk_(const uint8_t *in, uint8_t *out, int cols, int rows, int level)
{
    if (cols < 1 || rows < 1)
        return 0;
    auto *mask = static_cast<uint8_t *>(calloc(rows, cols));
    if (!mask)
        return -1;
    const int kept = Tarq_CleanBk_(in, out, mask, cols, rows, std::clamp(level, 1, 50));
    free(mask);
    return kept;
}
