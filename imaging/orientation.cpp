// Block orientations from the structure tensor of the Sobel gradient.
#include "imaging/orientation.h"

#include "imaging/filters.h"
#include "imaging/pixels.h"
#include "imaging/resample.h"
#include "qz/math.h"

using namespace imaging;

namespace
{

constexpr int kLargestBlock = 255;
constexpr int32_t kEnergyFloor = 255;
constexpr uint32_t kRetryBit = 128;
constexpr uint8_t kHalfTurn = 128;
constexpr int kOrientationBase = 64;

// The coherence limits up to which a block takes the once and the twice blurred vector.
constexpr uint8_t bro_smooth_thresholds[2] = {255, 95};

// Border flags: the sides of a block that touch a background block.
enum : uint8_t { kNoLeft = 1, kNoRight = 2, kNoTop = 4, kNoBottom = 8 };

bool is_grid(int block_rows, int block_cols, int block_size)
{
    return block_rows > 0 && block_cols > 0 && block_size > 0 && block_size <= kLargestBlock;
}

struct Tensor {
    int32_t *xy, *xx, *yy;
    uint16_t *count;
};

void mark_borders(const uint8_t *mask, int block_rows, int block_cols, uint8_t *flags)
{
    memset(flags, 0, pixel_count(block_rows, block_cols));
    for (int r = 0; r < block_rows; ++r) {
        for (int k = 0; k < block_cols; ++k) {
            if (mask[r * block_cols + k])
                continue;
            if (k > 0)
                flags[r * block_cols + k - 1] |= kNoRight;
            if (k + 1 < block_cols)
                flags[r * block_cols + k + 1] |= kNoLeft;
            if (r > 0)
                flags[(r - 1) * block_cols + k] |= kNoBottom;
            if (r + 1 < block_rows)
                flags[(r + 1) * block_cols + k] |= kNoTop;
        }
    }
}

qzi_rc tensor_of(const uint8_t *pixels, int rows, int cols, const uint8_t *mask, int block_rows,
                 int block_cols, int block_size, Tensor tensor, int blur)
{
    if (!is_grid(block_rows, block_cols, block_size) || is_empty(rows, cols))
        return QZI_RC_INVALID_ARGUMENT;
    const size_t blocks = pixel_count(block_rows, block_cols);
    uint8_t *smooth = allocate<uint8_t>(rows, cols);
    int8_t *gx = allocate<int8_t>(rows, cols);
    int8_t *gy = allocate<int8_t>(rows, cols);
    uint8_t *flags = allocate<uint8_t>(block_rows, block_cols);
    if (lib_memory_check(smooth, gx, gy, flags, nullptr, nullptr, nullptr, 4) != 0)
        return QZ_RC_OUT_OF_MEMORY;

    if (blur == 1)
        bal_blur_uint8(pixels, rows, cols, smooth);
    else
        copy_image(pixels, rows, cols, smooth);
    sobel_2(smooth, rows, cols, gx, gy);
    mark_borders(mask, block_rows, block_cols, flags);

    for (size_t b = 0; b < blocks; ++b) {
        const int r = int(b / size_t(block_cols)), k = int(b % size_t(block_cols));
        const int top = r * block_size + (flags[b] & kNoTop ? 1 : 0);
        const int bottom = lesser(r * block_size + block_size - (flags[b] & kNoBottom ? 1 : 0), rows);
        const int left = k * block_size + (flags[b] & kNoLeft ? 1 : 0);
        const int right = lesser(k * block_size + block_size - (flags[b] & kNoRight ? 1 : 0), cols);
        int32_t xy = 0, xx = 0, yy = 0;
        uint16_t count = 0;
        for (int y = top; y < bottom; ++y) {
            for (int x = left; x < right; ++x) {
                const int32_t dx = row_at(gx, cols, y)[x], dy = row_at(gy, cols, y)[x];
                if (dx * dx + dy * dy <= kEnergyFloor)
                    continue;
                xy += dx * dy;
                xx += dx * dx;
                yy += dy * dy;
                ++count;
            }
        }
        tensor.xy[b] = count ? xy / count : 0;
        tensor.xx[b] = count ? xx / count : 0;
        tensor.yy[b] = count ? yy / count : 0;
        tensor.count[b] = count;
    }
    free(smooth);
    free(gx);
    free(gy);
    free(flags);
    return QZ_RC_OK;
}

// 255 * |(a, b)| / (sxx + syy). The means of squared bytes keep a^2 + b^2 below 2^30.
uint32_t coherence_ratio(int32_t xx, int32_t yy, int32_t xy)
{
    const int64_t a = int64_t(xx) - yy, b = 2 * int64_t(xy);
    return sqrt_(uint32_t(a * a + b * b)) * 255u / uint32_t(xx + yy);
}

// The truncated means reach 383, which would wrap in a byte.
uint8_t coherence_byte(uint32_t ratio)
{
    return uint8_t(lesser<uint32_t>(ratio, 255));
}

bool is_measured(const Tensor &tensor, size_t b, int block_size)
{
    const int32_t least = 5 * block_size * block_size / 100;
    return tensor.xx[b] + tensor.yy[b] > 0 && tensor.count[b] > least;
}

struct Means {
    int32_t xy, xx, yy;
};

// Over the 3 x 3 blocks around (r, k) that lie in the grid, background ones too.
Means neighbourhood(const Tensor &tensor, int block_rows, int block_cols, int r, int k)
{
    int32_t xy = 0, xx = 0, yy = 0, n = 0;
    for (int y = greater(r - 1, 0); y <= lesser(r + 1, block_rows - 1); ++y) {
        for (int x = greater(k - 1, 0); x <= lesser(k + 1, block_cols - 1); ++x) {
            const size_t b = size_t(y) * size_t(block_cols) + size_t(x);
            xy += tensor.xy[b];
            xx += tensor.xx[b];
            yy += tensor.yy[b];
            ++n;
        }
    }
    return {xy / n, xx / n, yy / n};
}

struct Fields {
    Tensor tensor;
    int16_t *cosine, *sine, *cosine_2, *sine_2;
    uint8_t *coherence_blurred;
};

void free_fields(Fields &f)
{
    free(f.tensor.xy);
    free(f.tensor.xx);
    free(f.tensor.yy);
    free(f.tensor.count);
    free(f.cosine);
    free(f.sine);
    free(f.cosine_2);
    free(f.sine_2);
    free(f.coherence_blurred);
}

bool allocate_tensor(Tensor &t, int block_rows, int block_cols)
{
    t.xy = allocate<int32_t>(block_rows, block_cols);
    t.xx = allocate<int32_t>(block_rows, block_cols);
    t.yy = allocate<int32_t>(block_rows, block_cols);
    t.count = allocate<uint16_t>(block_rows, block_cols);
    return lib_memory_check(t.xy, t.xx, t.yy, t.count, nullptr, nullptr, nullptr, 4) == 0;
}

} // namespace

qzi_rc ridge_orientation_tensor(const uint8_t *pixels, int rows, int cols, const uint8_t *mask, int block_rows,
                                int block_cols, int block_size, int32_t *sum_xy, int32_t *sum_xx,
                                int32_t *sum_yy, uint16_t *count, int blur)
{
    return tensor_of(pixels, rows, cols, mask, block_rows, block_cols, block_size,
                     {sum_xy, sum_xx, sum_yy, count}, blur);
}

qzi_rc ridge_orientations_scale(const uint8_t *pixels, int rows, int cols, const uint8_t *mask,
                                uint8_t *orientation, uint8_t *coherence, int block_rows, int block_cols,
                                int block_size, uint8_t *direction, int blur)
{
    if (!is_grid(block_rows, block_cols, block_size) || is_empty(rows, cols))
        return QZI_RC_INVALID_ARGUMENT;
    Fields f{};
    if (!allocate_tensor(f.tensor, block_rows, block_cols))
        return QZ_RC_OUT_OF_MEMORY;
    f.cosine = allocate<int16_t>(block_rows, block_cols);
    f.sine = allocate<int16_t>(block_rows, block_cols);
    f.cosine_2 = allocate<int16_t>(block_rows, block_cols);
    f.sine_2 = allocate<int16_t>(block_rows, block_cols);
    f.coherence_blurred = allocate<uint8_t>(block_rows, block_cols);
    if (!f.cosine || !f.sine || !f.cosine_2 || !f.sine_2 || !f.coherence_blurred) {
        free_fields(f);
        return QZ_RC_OUT_OF_MEMORY;
    }
    if (const qzi_rc rc =
            tensor_of(pixels, rows, cols, mask, block_rows, block_cols, block_size, f.tensor, blur)) {
        free_fields(f);
        return rc;
    }

    const Tensor &t = f.tensor;
    const size_t blocks = pixel_count(block_rows, block_cols);
    for (size_t b = 0; b < blocks; ++b) {
        if (!mask[b]) {
            coherence[b] = 0;
            f.cosine[b] = f.sine[b] = 0;
            if (direction)
                direction[b] = 0;
            continue;
        }
        int64_t a = int64_t(t.xx[b]) - t.yy[b], twice_xy = 2 * int64_t(t.xy[b]);
        coherence[b] = 0;
        if (is_measured(t, b, block_size)) {
            const uint32_t ratio = coherence_ratio(t.xx[b], t.yy[b], t.xy[b]);
            coherence[b] = coherence_byte(ratio);
            // The retry looks at bit 7 of the unclamped ratio, so 256..383 retries like 0..127.
            if (!(ratio & kRetryBit)) {
                const Means m = neighbourhood(t, block_rows, block_cols, int(b / size_t(block_cols)),
                                              int(b % size_t(block_cols)));
                a = int64_t(m.xx) - m.yy;
                twice_xy = 2 * int64_t(m.xy);
                coherence[b] = m.xx + m.yy > 0 ? coherence_byte(coherence_ratio(m.xx, m.yy, m.xy)) : 0;
            }
        }
        const uint8_t doubled = atan2_(int32_t(twice_xy), int32_t(a));
        const uint8_t across = uint8_t(doubled - kHalfTurn);
        f.cosine[b] = cos_(across);
        f.sine[b] = sin_(across);
        if (direction)
            direction[b] = doubled;
    }

    bal_blur_int16(f.cosine, block_rows, block_cols, f.cosine);
    bal_blur_int16(f.sine, block_rows, block_cols, f.sine);
    // Every coherence lies within the first limit, so every block takes the once blurred vector.
    bal_blur_uint8(coherence, block_rows, block_cols, f.coherence_blurred);
    bal_blur_int16(f.cosine, block_rows, block_cols, f.cosine_2);
    bal_blur_int16(f.sine, block_rows, block_cols, f.sine_2);
    for (size_t b = 0; b < blocks; ++b) {
        int32_t c = f.cosine[b], s = f.sine[b];
        if (f.coherence_blurred[b] <= bro_smooth_thresholds[1]) {
            c = f.cosine_2[b];
            s = f.sine_2[b];
        }
        orientation[b] = uint8_t((atan2_(s, c) >> 1) + kOrientationBase);
    }
    bal_blur_uint8(coherence, block_rows, block_cols, coherence);
    free_fields(f);
    return QZ_RC_OK;
}

qzi_rc ridge_orientations(const uint8_t *pixels, int rows, int cols, const uint8_t *mask, uint8_t *orientation,
                          uint8_t *coherence, int block_rows, int block_cols, int block_size,
                          uint8_t *direction)
{
    return ridge_orientations_scale(pixels, rows, cols, mask, orientation, coherence, block_rows, block_cols,
                                    block_size, direction, 1);
}

// The quality code hands its scale over as the blur flag; only 1 blurs, so half-resolution images are not
// smoothed again.
void bal_ridge_orientation_coherence_scale(const uint8_t *pixels, int rows, int cols, uint8_t *coherence,
                                           const uint8_t *mask, int block_rows, int block_cols, int block_size,
                                           int blur)
{
    if (block_rows <= 0 || block_cols <= 0)
        return;
    const size_t blocks = pixel_count(block_rows, block_cols);
    memset(coherence, 0, blocks);
    Tensor t{};
    if (!allocate_tensor(t, block_rows, block_cols))
        return;
    if (tensor_of(pixels, rows, cols, mask, block_rows, block_cols, block_size, t, blur) == QZ_RC_OK) {
        for (size_t b = 0; b < blocks; ++b)
            if (is_measured(t, b, block_size))
                coherence[b] = coherence_byte(coherence_ratio(t.xx[b], t.yy[b], t.xy[b]));
        bal_blur_uint8(coherence, block_rows, block_cols, coherence);
    }
    free(t.xy);
    free(t.xx);
    free(t.yy);
    free(t.count);
}

void bal_ridge_orientation_coherence(const uint8_t *pixels, int rows, int cols, uint8_t *coherence,
                                     const uint8_t *mask, int block_rows, int block_cols, int block_size)
{
    bal_ridge_orientation_coherence_scale(pixels, rows, cols, coherence, mask, block_rows, block_cols,
                                          block_size, 1);
}

void scale_up_orientation(const uint8_t *orientation, int block_rows, int block_cols, int factor, uint8_t *out,
                          int out_rows, int out_cols)
{
    if (is_empty(block_rows, block_cols) || is_empty(out_rows, out_cols) || factor < 1)
        return;
    uint8_t *doubled = allocate<uint8_t>(block_rows, block_cols);
    if (!doubled) {
        for (int y = 0; y < out_rows; ++y)
            for (int x = 0; x < out_cols; ++x)
                row_at(out, out_cols, y)[x] = row_at(orientation, block_cols, lesser(y / factor, block_rows - 1))
                    [lesser(x / factor, block_cols - 1)];
        return;
    }
    for (size_t b = 0; b < pixel_count(block_rows, block_cols); ++b)
        doubled[b] = uint8_t((orientation[b] - kOrientationBase) * 2);
    scale_up_bilinear_cyclic(doubled, block_rows, block_cols, factor, out, out_rows, out_cols);
    for (size_t p = 0; p < pixel_count(out_rows, out_cols); ++p)
        out[p] = uint8_t((out[p] >> 1) + kOrientationBase);
    free(doubled);
}
