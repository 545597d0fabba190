// The 3x3 means and gradients.
#include "imaging/filters.h"

#include "imaging/mean_filter.h"

using namespace imaging;

namespace
{

// The weights on either side of a gradient add up to 4, so with 8-bit pixels the sum stays within
// -1020 to 1020, and a division by 8 gives -127 to 127, which fits int8_t without clamping.
constexpr int kSobelDivisor = 8;

// The three rows start one column left of the outputs.
inline void sobel_span(const uint8_t *__restrict above, const uint8_t *__restrict at,
                       const uint8_t *__restrict below, int8_t *__restrict gx, int8_t *__restrict gy,
                       int length)
{
    SPAN_LOOP
    for (int k = 0; k < length; ++k) {
        // These are the differences along the two diagonals. Their sum is the right corners minus
        // the left ones, and their difference the bottom corners minus the top ones, so one pair
        // of subtractions serves both gradients.
        const int16_t falling = int16_t(below[k + 2] - above[k]);
        const int16_t rising = int16_t(above[k + 2] - below[k]);
        gx[k] = int8_t(int16_t(falling + rising + 2 * (at[k + 2] - at[k])) / kSobelDivisor);
        gy[k] = int8_t(int16_t(falling - rising + 2 * (below[k + 1] - above[k + 1])) / kSobelDivisor);
    }
}

} // namespace

void sobel_2(const uint8_t *pixels, int rows, int cols, int8_t *gx, int8_t *gy)
{
    if (is_empty(rows, cols))
        return;
    // The one-pixel border has no full neighbourhood and is not written below, so it keeps these
    // zeros.
    memset(gx, 0, pixel_count(rows, cols));
    memset(gy, 0, pixel_count(rows, cols));
    for (int row = 1; row < rows - 1; ++row) {
        for_each_span(cols - 2, [=](int start, int length) {
            const uint8_t *at = row_at(pixels, cols, row) + start;
            // Output k of a span lies in column start + k + 1, the centre of the source columns
            // start + k to start + k + 2. With 10 columns, columns 1 to 8 are written.
            sobel_span(at - cols, at, at + cols, row_at(gx, cols, row) + start + 1,
                       row_at(gy, cols, row) + start + 1, length);
        });
    }
}

void bal_blur_uint8(const uint8_t *pixels, int rows, int cols, uint8_t *out)
{
    filter_image<BoxMean<uint8_t>>(pixels, rows, cols, out);
}

void bal_blur_uint16(const uint16_t *pixels, int rows, int cols, uint16_t *out)
{
    filter_image<BoxMean<uint16_t>>(pixels, rows, cols, out);
}

void bal_blur_int8(const int8_t *pixels, int rows, int cols, int8_t *out)
{
    filter_image<BoxMean<int8_t>>(pixels, rows, cols, out);
}

void bal_blur_int16(const int16_t *pixels, int rows, int cols, int16_t *out)
{
    filter_image<BoxMean<int16_t>>(pixels, rows, cols, out);
}

void bal_blur_int32(const int32_t *pixels, int rows, int cols, int32_t *out)
{
    filter_image<BoxMean<int32_t>>(pixels, rows, cols, out);
}

// The background expansion passes one buffer as both pixels and out, so this filter has to keep
// working in place.
void bal_blur_weighted_uint8(const uint8_t *pixels, int rows, int cols, uint8_t *out)
{
    filter_image<WeightedMean<uint8_t>>(pixels, rows, cols, out);
}

void bal_blur_weighted_uint16(const uint16_t *pixels, int rows, int cols, uint16_t *out)
{
    filter_image<WeightedMean<uint16_t>>(pixels, rows, cols, out);
}

void bal_blur_weighted_int8(const int8_t *pixels, int rows, int cols, int8_t *out)
{
    filter_image<WeightedMean<int8_t>>(pixels, rows, cols, out);
}
