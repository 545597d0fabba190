// Halving, resizing, magnifying and padding of images.
#include "imaging/resample.h"

#include "imaging/mean_filter.h"

using namespace imaging;

namespace
{

// The output may be the start of the upper row.
template <typename Pixel>
void halve_row_pair(const Pixel *upper, const Pixel *lower, int out_cols, Pixel *out)
{
    using Total = Sum<Pixel>;
    // Column col is written after 2 * col and 2 * col + 1 have been read, and no later column
    // reads it again; that is what lets out overlay upper.
    for (ptrdiff_t col = 0; col < out_cols; ++col)
        out[col] =
            Pixel(Total(upper[2 * col] + upper[2 * col + 1] + lower[2 * col] + lower[2 * col + 1]) / 4);
}

// An odd last row or column is dropped: 5 x 7 becomes 2 x 3.
template <typename Pixel>
void halve(const Pixel *pixels, int rows, int cols, Pixel *out)
{
    for (int row = 0; row < rows / 2; ++row)
        halve_row_pair(row_at(pixels, cols, 2 * row), row_at(pixels, cols, 2 * row + 1), cols / 2,
                       row_at(out, cols / 2, row));
}

template <typename Pixel>
void smooth_and_halve(const Pixel *pixels, int rows, int cols, Pixel *out)
{
    if (rows < 2 || cols < 2)
        return;
    // Smoothed rows collect here two at a time, the even row in the first half and the odd one in
    // the second. The odd row completes the pair and triggers the halving.
    Pixel *pair = allocate<Pixel>(2, cols);
    const auto into_pair = [=](int row) { return row_at(pair, cols, row % 2); };
    const auto halve_pair = [=](int row) {
        if (row % 2 != 0)
            halve_row_pair(pair, pair + cols, cols / 2, row_at(out, cols / 2, row / 2));
    };
    // When the pair buffer or filter_rows fails, the plain mean of 2x2 pixels has to do.
    if (!pair || !filter_rows<WeightedMean<Pixel>>(pixels, rows, cols, into_pair, halve_pair))
        halve(pixels, rows, cols, out);
    free(pair);
}

constexpr int kPositionBits = 16;
constexpr int kWeightBits = 8;
constexpr int kFullWeight = 1 << kWeightBits;
// Output columns resampled at a time, so that their work memory fits the stack.
constexpr int kStrip = 256;

// The two source rows or columns around an output position, and the weight of the second.
struct Tap {
    int first, second;
    uint16_t weight;
};

uint64_t step_between(int size, int out_size)
{
    // The size - 1 gaps between source rows are shared out among out_size outputs: 5 rows to 8
    // give 4 / 8, half a row, as 32768.
    return (uint64_t(size - 1) << kPositionBits) / uint64_t(out_size);
}

Tap tap_at(int index, uint64_t step, int size)
{
    const uint64_t position = step / 2 + uint64_t(index) * step;
    const int first = int(position >> kPositionBits);
    return {first, lesser(first + 1, size - 1),
            uint16_t((position >> (kPositionBits - kWeightBits)) % kFullWeight)};
}

// A source row resampled to a strip of output columns; neighbouring output rows share it.
struct Line {
    int source_row;
    // Pixels times 256, at most 255 * 256 = 65280, which still fits 16 bits.
    uint16_t values[kStrip];
};

// The lines are kept by the parity of their source row, so the two of an output row never evict each other.
const uint16_t *resampled_line(Line *lines, const uint8_t *pixels, int cols, int row, const Tap *taps,
                               int width)
{
    Line &line = lines[row % 2];
    if (line.source_row != row) {
        const uint8_t *in = row_at(pixels, cols, row);
        for (int k = 0; k < width; ++k)
            line.values[k] = uint16_t(in[taps[k].first] * (kFullWeight - taps[k].weight) +
                                      in[taps[k].second] * taps[k].weight);
        line.source_row = row;
    }
    return line.values;
}

inline void blend_span(const uint16_t *__restrict upper, const uint16_t *__restrict lower, uint16_t weight,
                       uint8_t *__restrict out, int length)
{
    // The two weights add up to 256 and the lines carry another factor of 256, hence the shift by
    // 16. Pixels 100 and 200 with weight 64 give (25600 * 192 + 51200 * 64) >> 16 = 125.
    const uint16_t upper_weight = uint16_t(kFullWeight - weight);
    SPAN_LOOP
    for (int k = 0; k < length; ++k)
        out[k] =
            uint8_t((uint32_t(upper[k]) * upper_weight + uint32_t(lower[k]) * weight) >> (2 * kWeightBits));
}

void resample(const uint8_t *pixels, int rows, int cols, uint8_t *out, int out_rows, int out_cols)
{
    const uint64_t row_step = step_between(rows, out_rows);
    const uint64_t col_step = step_between(cols, out_cols);
    for (int left = 0; left < out_cols; left += kStrip) {
        const int width = lesser(kStrip, out_cols - left);
        Tap taps[kStrip];
        for (int k = 0; k < width; ++k)
            taps[k] = tap_at(left + k, col_step, cols);

        // Cleared for every strip: the values belong to the strip's columns, and the source row
        // number alone would not show that they are stale.
        Line lines[2] = {{-1, {}}, {-1, {}}};
        for (int row = 0; row < out_rows; ++row) {
            const Tap tap = tap_at(row, row_step, rows);
            const uint16_t *upper = resampled_line(lines, pixels, cols, tap.first, taps, width);
            // Fetching lower leaves upper intact, since the two rows differ in parity, or are the
            // same row when the source has just one.
            const uint16_t *lower = resampled_line(lines, pixels, cols, tap.second, taps, width);
            uint8_t *to = row_at(out, out_cols, row) + left;
            for_each_span(width, [&](int start, int length) {
                blend_span(upper + start, lower + start, tap.weight, to + start, length);
            });
        }
    }
}

// Bilinear sampling alone would skip source pixels of such a reduction, and alias the ridges.
bool shrinks_below_half(int rows, int cols, int out_rows, int out_cols)
{
    // Written as differences because doubling the output size could overflow.
    return rows - out_rows > out_rows && cols - out_cols > out_cols;
}

void reduce_and_resample(const uint8_t *pixels, int rows, int cols, uint8_t *out, int out_rows, int out_cols)
{
    uint8_t *reduced =
        shrinks_below_half(rows, cols, out_rows, out_cols) ? allocate<uint8_t>(rows / 2, cols / 2) : nullptr;
    // From the second pass on, source and output are the same buffer, which smooth_and_halve has
    // to allow. 1000 x 1000 to 200 x 200 goes to 500 and then 250, which is no longer above 400.
    // Without the buffer, resample works on the full image.
    while (reduced && shrinks_below_half(rows, cols, out_rows, out_cols)) {
        smooth_and_halve(pixels, rows, cols, reduced);
        pixels = reduced;
        rows /= 2;
        cols /= 2;
    }
    resample(pixels, rows, cols, out, out_rows, out_cols);
    free(reduced);
}

bool fits(int size, int offset, int out_size)
{
    return size >= 0 && offset >= 0 && int64_t(size) + offset <= out_size;
}

} // namespace

void bal_scale_down_bilinear_2_uint8(const uint8_t *pixels, int rows, int cols, uint8_t *out)
{
    smooth_and_halve(pixels, rows, cols, out);
}

void bal_scale_down_bilinear_2_uint16(const uint16_t *pixels, int rows, int cols, uint16_t *out)
{
    smooth_and_halve(pixels, rows, cols, out);
}

void bal_scale_down_bilinear_2_int8(const int8_t *pixels, int rows, int cols, int8_t *out)
{
    smooth_and_halve(pixels, rows, cols, out);
}

void bal_scale_down_bilinear_2_int16(const int16_t *pixels, int rows, int cols, int16_t *out)
{
    smooth_and_halve(pixels, rows, cols, out);
}

void scale_down_bilinear_2(const uint8_t *pixels, int rows, int cols, uint8_t *out)
{
    bal_scale_down_bilinear_2_uint8(pixels, rows, cols, out);
}

void bal_scale_bilinear(const uint8_t *pixels, int rows, int cols, uint8_t *out, int out_rows, int out_cols)
{
    if (is_empty(rows, cols) || is_empty(out_rows, out_cols))
        return;
    // Equal sizes are copied because resample would still blend: 4 rows to 4 lie 0.75 of a row
    // apart. Exactly half in both directions needs no weights, just the mean of 2x2 pixels.
    if (out_rows == rows && out_cols == cols)
        copy_image(pixels, rows, cols, out);
    else if (rows - out_rows == out_rows && cols - out_cols == out_cols)
        halve(pixels, rows, cols, out);
    else
        reduce_and_resample(pixels, rows, cols, out, out_rows, out_cols);
}

// The caller owns the returned buffer. Null comes back for a factor below 1 or when the allocation
// fails, and the two sizes are then left unset; either size pointer may be null.
uint8_t *bal_scale_up_blocks(const uint8_t *pixels, int rows, int cols, int factor, int *out_rows,
                             int *out_cols)
{
    uint8_t *out = factor < 1 ? nullptr : allocate<uint8_t>(int64_t(rows) * factor, int64_t(cols) * factor);
    if (!out)
        return nullptr;
    const int width = cols * factor;
    for (int row = 0; row < rows; ++row) {
        uint8_t *first = row_at(out, width, row * factor);
        for (int col = 0; col < cols; ++col)
            memset(first + col * factor, row_at(pixels, cols, row)[col], size_t(factor));
        for (int copy = 1; copy < factor; ++copy)
            memcpy(row_at(first, width, copy), first, size_t(width));
    }
    if (out_rows)
        *out_rows = rows * factor;
    if (out_cols)
        *out_cols = width;
    return out;
}

qzi_rc bal_increase_image_size(const uint8_t *pixels, int rows, int cols, uint8_t *out, int out_rows,
                               int out_cols, int row_offset, int col_offset, uint8_t fill)
{
    // Checked before anything is written, so a refusal leaves out as it was.
    if (!fits(rows, row_offset, out_rows) || !fits(cols, col_offset, out_cols))
        return QZI_RC_INVALID_ARGUMENT;
    if (is_empty(out_rows, out_cols))
        return QZ_RC_OK;
    // The fill covers the whole output and the image then goes over it, so out must not overlap
    // pixels.
    memset(out, fill, pixel_count(out_rows, out_cols));
    for (int row = 0; row < rows; ++row)
        copy_image(row_at(pixels, cols, row), 1, cols, row_at(out, out_cols, row + row_offset) + col_offset);
    return QZ_RC_OK;
}
