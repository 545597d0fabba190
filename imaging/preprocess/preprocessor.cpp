/*
 * Turns a grey image into a contrast-enhanced one, rescaling it first when its resolution is not
 * close to 500. qz_preprocessor_process checks the input, calls rescale if needed and hands the
 * pixels to enhance, which grows them to whole 8-pixel blocks, runs band_pass and cuts the result
 * back. The steps after the growth overwrite one shared buffer, so their order matters: the block
 * mask is made first and then steers normalising, masking and the flattening of the background.
 * The filtering is done on the spectrum in integers, over a square whose side is a power of two.
 */
#include "imaging/preprocessor.h"

#include "imaging/crop.h"
#include "imaging/fft.h"
#include "imaging/normalize.h"
#include "imaging/pixels.h"
#include "imaging/resample.h"
#include "imaging/segment.h"
#include "imaging/utilities.h"
#include "qz/math.h"

using namespace imaging;

namespace
{

constexpr int kResolution = 500, kResolutionTolerance = 8;
// A rescaled image's shorter side becomes a multiple of this, up to kLongestRescaledSide.
constexpr int kRescaleStep = 24, kLongestRescaledSide = 264;
// The largest side that the transforms take, checked again before resampling so that a tiny resolution
// cannot ask for a huge buffer.
constexpr int kLargestSide = 256;
constexpr int kBlock = 8;
constexpr uint8_t kNormalMean = 96;
constexpr uint16_t kNormalSpread = 96;
// Pixels enter the transform as (p - 128) x 2^13, within the +-2^20 that it takes.
constexpr int kInputShift = 13;
// The filtered spectrum is renormalised so that its largest part has this bit length.
constexpr int kSpectrumBits = 20;
// The stretch to 0..255 is a fixed-point product: an input of at most 16 bits times a factor with
// 23 fractional bits. 255 x 2^23 is still below 2^31, so the product fits an unsigned 32-bit
// value.
constexpr int kStretchBits = 23, kStretchInputBits = 16;

int bit_length(uint32_t value)
{
    return 32 - int(clz32(value));
}

// The shorter side of a rescale, rounded up to a whole step; 0 and the longest go to the largest.
int rounded_side(int64_t side)
{
    // The upper test is made before rounding: 240 stays 240, while 241 would round to 264 anyway.
    // Within the range, 100 gives (100 + 23) / 24 = 5 steps, so 120.
    if (side <= 0 || side > kLongestRescaledSide - kRescaleStep)
        return kLongestRescaledSide;
    return int((side + kRescaleStep - 1) / kRescaleStep * kRescaleStep);
}

// The working image: owned pixels and their size.
struct Work {
    // Stays null until rescale has allocated it; qz_preprocessor_process reads null as "no rescale
    // was made" and goes on with the caller's pixels.
    uint8_t *pixels = nullptr;
    int rows = 0, cols = 0;
};

// Only the shorter side is rounded to a step; the longer one follows from the input's own
// proportions. 300 x 200 at resolution 1000 scales to 150 x 100, the 100 columns become 120, and
// the rows become 300 x 120 / 200 = 180. The resolution must not be 0, and neither must the sides.
qzi_rc rescale(const uint8_t *pixels, int rows, int cols, int resolution, Work *out)
{
    const int64_t scaled_rows = int64_t(kResolution) * rows / resolution;
    const int64_t scaled_cols = int64_t(kResolution) * cols / resolution;
    int64_t new_rows, new_cols;
    if (scaled_cols <= scaled_rows) {
        new_cols = rounded_side(scaled_cols);
        new_rows = int64_t(rows) * new_cols / cols;
    } else {
        new_rows = rounded_side(scaled_rows);
        new_cols = int64_t(cols) * new_rows / rows;
    }
    // Checked while the sizes are still 64-bit and before anything is allocated. A long image can
    // fail on its longer side: 150 x 100 at resolution 250 rounds to 216 columns, which asks for
    // 324 rows. A very thin one can fail by reaching 0.
    if (new_rows > kLargestSide || new_cols > kLargestSide || new_rows < 1 || new_cols < 1)
        return QZI_RC_INVALID_ARGUMENT;
    out->pixels = allocate<uint8_t>(new_rows, new_cols);
    if (!out->pixels)
        return QZ_RC_OUT_OF_MEMORY;
    out->rows = int(new_rows);
    out->cols = int(new_cols);
    bal_scale_bilinear(pixels, rows, cols, out->pixels, out->rows, out->cols);
    return QZ_RC_OK;
}

// Copies the columns from width on as mirror images of those before, the edge column repeated, doubling
// the width until it reaches n; then the rows the same way.
void mirror_fill(int32_t *spatial, int rows, int cols, int n)
{
    // With 40 columns and n = 128, the first pass fills 40..79 from 39..0 and the second fills
    // 80..127 from 79..32. The width must start at 1 or more, since doubling 0 would never reach
    // n.
    for (int width = cols; width < n; width = lesser(2 * width, n)) {
        for (int row = 0; row < rows; ++row) {
            int32_t *line = spatial + size_t(row) * size_t(n);
            for (int col = width; col < lesser(2 * width, n); ++col)
                line[col] = line[2 * width - 1 - col];
        }
    }
    // Runs after the columns, because it copies whole lines of n values and so needs the image's
    // rows to be filled to their full width.
    for (int height = rows; height < n; height = lesser(2 * height, n))
        for (int row = height; row < lesser(2 * height, n); ++row)
            memcpy(spatial + size_t(row) * size_t(n), spatial + size_t(2 * height - 1 - row) * size_t(n),
                   size_t(n) * sizeof *spatial);
}

// value x 2^shift for shift > 0, value / 2^-shift rounded down otherwise, without shifting negative values.
int32_t scale_by_power_of_two(int32_t value, int shift)
{
    if (shift >= 0)
        return int32_t(int64_t(value) * (int64_t(1) << shift));
    const int right = -shift;
    // A negative value is mapped to the non-negative -1 - value, shifted and mapped back, which
    // rounds towards minus infinity: -5 with shift -1 gives -1 - (4 >> 1) = -3.
    return value >= 0 ? value >> right : -1 - ((-1 - value) >> right);
}

// Steps 8 to 14: the band-pass filter of the image, whose sides are at most n, written back over it.
qzi_rc band_pass(uint8_t *pixels, int rows, int cols, int log2_size)
{
    // The spectrum of real input is symmetric, so n / 2 + 1 columns hold it in full. The caller
    // must have checked that both transforms and the gains exist for log2_size, as the tables are
    // indexed here without a test.
    const int n = 1 << log2_size, half = n / 2 + 1;
    auto *spatial = allocate<int32_t>(n, n);
    auto *re = allocate<int32_t>(n, half);
    auto *im = allocate<int32_t>(n, half);
    auto *work = allocate<int32_t>(n, half);
    if (lib_memory_check(spatial, re, im, work, nullptr, nullptr, nullptr, 4) != QZ_RC_OK)
        return QZ_RC_OUT_OF_MEMORY;

    for (int row = 0; row < rows; ++row)
        for (int col = 0; col < cols; ++col)
            spatial[size_t(row) * size_t(n) + size_t(col)] =
                (int32_t(row_at(pixels, cols, row)[col]) - 128) * (1 << kInputShift);
    mirror_fill(spatial, rows, cols, n);
    fftn2d_by_log2[log2_size](spatial, re, im);

    const uint8_t *gains = preprocessor_band_filters[log2_size];
    const size_t coefficients = size_t(n) * size_t(half);
    uint32_t largest = 0;
    for (size_t k = 0; k < coefficients; ++k) {
        re[k] *= gains[k];
        im[k] *= gains[k];
        // Magnitudes are taken in 64 bits because negating INT32_MIN would overflow 32.
        largest = greater(largest, greater(uint32_t(re[k] < 0 ? -int64_t(re[k]) : re[k]),
                                           uint32_t(im[k] < 0 ? -int64_t(im[k]) : im[k])));
    }
    // A largest part of 3000000 has 22 bits, so the shift is -2 and it becomes 750000, which has
    // 20. Scaling the whole spectrum by one factor does no harm to the result, since the stretch
    // below depends only on the span between the least and the most. A zero spectrum has nothing
    // to scale.
    if (largest != 0) {
        // Keeps the inverse transform's products inside 32 bits.
        const int shift = kSpectrumBits - bit_length(largest);
        for (size_t k = 0; k < coefficients; ++k) {
            re[k] = scale_by_power_of_two(re[k], shift);
            im[k] = scale_by_power_of_two(im[k], shift);
        }
    }
    fftni2d_by_log2[log2_size](re, im, spatial, work);

    // The extremes are taken over the image's own rows and columns; the mirrored padding plays no
    // part in the stretch.
    int32_t least = INT32_MAX, most = INT32_MIN;
    for (int row = 0; row < rows; ++row) {
        for (int col = 0; col < cols; ++col) {
            const int32_t value = spatial[size_t(row) * size_t(n) + size_t(col)];
            least = lesser(least, value);
            most = greater(most, value);
        }
    }
    // A flat result would divide by 0, so the pixels then keep the values they came in with.
    if (least != most) {
        const uint32_t range = uint32_t(most) - uint32_t(least);
        const int shift = greater(bit_length(range) - kStretchInputBits, 0);
        // A range of 1000000 has 20 bits, so the shift is 4 and the factor is 255 x 2^23 / 62500 =
        // 34225. A value 500000 above the least gives 31250 x 34225 >> 23 = 127. Both divisions
        // round down, so the brightest pixel can come out as 254.
        const uint32_t factor = (255u << kStretchBits) / (range >> shift);
        for (int row = 0; row < rows; ++row) {
            for (int col = 0; col < cols; ++col) {
                const uint32_t above = uint32_t(spatial[size_t(row) * size_t(n) + size_t(col)]) - uint32_t(least);
                row_at(pixels, cols, row)[col] = uint8_t(lesser(255u, ((above >> shift) * factor) >> kStretchBits));
            }
        }
    }
    free(spatial);
    free(re);
    free(im);
    free(work);
    return QZ_RC_OK;
}

// Gives every background block the truncated mean of its own pixels.
void flatten_background(uint8_t *pixels, int cols, const uint8_t *mask, int block_rows, int block_cols)
{
    // Walks whole blocks without clipping, so the image must measure exact multiples of kBlock, as
    // the expanded one does. A block's sum is at most 64 x 255; a sum of 6500 fills the block with
    // 101.
    for (int block_row = 0; block_row < block_rows; ++block_row) {
        for (int block_col = 0; block_col < block_cols; ++block_col) {
            if (mask[size_t(block_row) * size_t(block_cols) + size_t(block_col)])
                continue;
            uint8_t *block = row_at(pixels, cols, block_row * kBlock) + block_col * kBlock;
            uint32_t sum = 0;
            for (int y = 0; y < kBlock; ++y)
                for (int x = 0; x < kBlock; ++x)
                    sum += row_at(block, cols, y)[x];
            for (int y = 0; y < kBlock; ++y)
                memset(row_at(block, cols, y), int(sum / (kBlock * kBlock)), kBlock);
        }
    }
}

// Steps 2 to 16 over the (rescaled) image; *out receives the enhanced pixels of its size.
qzi_rc enhance(const uint8_t *pixels, int rows, int cols, uint8_t **out)
{
    uint8_t *expanded = nullptr;
    int expanded_rows = 0, expanded_cols = 0, row_offset = 0, col_offset = 0;
    qzi_rc rc = bal_expand_block_size(pixels, rows, cols, kBlock, BAL_EXPAND_BACKGROUND, &expanded,
                                      &expanded_rows, &expanded_cols, &row_offset, &col_offset);
    if (rc != QZ_RC_OK)
        return rc;
    const int larger = greater(expanded_rows, expanded_cols);
    // The bit length gives a power of two strictly above the larger side: 248 gives 8 and n = 256,
    // while 256 itself gives 9 and n = 512.
    const int log2_size = bit_length(uint32_t(larger));
    if (larger > kLargestSide) {
        // The slot count is tested before the tables are indexed. From here on a failure is
        // carried in rc, so that the allocations and steps below are skipped and the frees at the
        // end serve success and failure alike.
        rc = QZI_RC_INVALID_ARGUMENT;
    } else if (log2_size >= FFT_LOG2_SLOTS || !fftn2d_by_log2[log2_size] || !fftni2d_by_log2[log2_size] ||
               !preprocessor_band_filters[log2_size]) {
        rc = QZI_RC_INVALID_INPUT;
    }
    const int block_rows = expanded_rows / kBlock, block_cols = expanded_cols / kBlock;
    uint8_t *blocks = rc == QZ_RC_OK ? allocate<uint8_t>(block_rows, block_cols) : nullptr;
    uint8_t *inside = rc == QZ_RC_OK ? allocate<uint8_t>(expanded_rows, expanded_cols) : nullptr;
    // A side grown by one pixel keeps an offset of 0: the sizes tell whether to cut back.
    const bool grown = expanded_rows != rows || expanded_cols != cols;
    uint8_t *cropped = rc == QZ_RC_OK && grown ? allocate<uint8_t>(rows, cols) : nullptr;
    if (rc == QZ_RC_OK && (!blocks || !inside || (grown && !cropped)))
        rc = QZ_RC_OUT_OF_MEMORY;
    if (rc == QZ_RC_OK)
        rc = bal_segment_image(expanded, expanded_rows, expanded_cols, block_rows, block_cols, kBlock, blocks);
    if (rc == QZ_RC_OK)
        rc = bal_normalize_locally_edgefix(expanded, expanded_rows, expanded_cols, blocks, kBlock, block_rows,
                                           block_cols, kNormalMean, kNormalSpread, expanded);
    if (rc == QZ_RC_OK) {
        // Spreads the block mask out to one 0 or 1 for each pixel, the form passed to
        // bal_mask_image.
        for (int row = 0; row < expanded_rows; ++row)
            for (int col = 0; col < expanded_cols; ++col)
                row_at(inside, expanded_cols, row)[col] =
                    blocks[size_t(row / kBlock) * size_t(block_cols) + size_t(col / kBlock)] != 0;
        bal_mask_image(expanded, expanded_rows, expanded_cols, inside, expanded);
        rc = band_pass(expanded, expanded_rows, expanded_cols, log2_size);
    }
    if (rc == QZ_RC_OK) {
        // Has to follow band_pass, which rewrites background pixels along with the rest.
        flatten_background(expanded, expanded_cols, blocks, block_rows, block_cols);
        if (cropped) {
            // The offsets reported by the expansion are negated to give the crop's origin inside
            // the expanded image. The cropped buffer then takes the place of expanded, and its own
            // pointer is cleared so that it is not freed twice.
            bal_crop_image(expanded, expanded_rows, expanded_cols, rows, cols, -row_offset, -col_offset, cropped);
            free(expanded);
            expanded = cropped;
            cropped = nullptr;
        }
        *out = expanded;
        // Ownership has passed to the caller through *out, so the free below must find null.
        expanded = nullptr;
    }
    free(expanded);
    free(blocks);
    free(inside);
    free(cropped);
    return rc;
}

} // namespace

qz_rc qz_preprocessor_process(qz_session *, qz_image *image, qz_image **out)
{
    // The session is not used. *out is written only on success, so a caller sees its old value
    // after an error.
    if (!image || !out)
        return QZ_RC_INVALID_ARGUMENT;
    const int rows = qz_image_get_rows(image), cols = qz_image_get_cols(image);
    const uint16_t resolution = qz_image_get_vertical_resolution(image);
    const uint8_t *pixels = qz_image_get_pixels(image);
    if (resolution == 0 || is_empty(rows, cols) || !pixels)
        return QZ_RC_INVALID_ARGUMENT;

    Work rescaled;
    uint16_t result_resolution = resolution;
    // Resolutions from 492 to 508 are taken as they are and passed on unchanged to the result;
    // others are rescaled and the result is labelled 500.
    if (resolution < kResolution - kResolutionTolerance || resolution > kResolution + kResolutionTolerance) {
        const qzi_rc rc = rescale(pixels, rows, cols, resolution, &rescaled);
        if (rc != QZ_RC_OK)
            return qz_rc_convert_from_qzi(rc);
        result_resolution = kResolution;
    }
    const int work_rows = rescaled.pixels ? rescaled.rows : rows, work_cols = rescaled.pixels ? rescaled.cols : cols;
    uint8_t *enhanced = nullptr;
    const qzi_rc rc = enhance(rescaled.pixels ? rescaled.pixels : pixels, work_rows, work_cols, &enhanced);
    // The rescaled copy is released before rc is looked at, so both outcomes free it; without a
    // rescale the pointer is null and this does nothing.
    free(rescaled.pixels);
    if (rc != QZ_RC_OK)
        return qz_rc_convert_from_qzi(rc);
    qz_image *result = qz_image_create(uint16_t(work_rows), uint16_t(work_cols), result_resolution,
                                       result_resolution, enhanced, qz_image_get_impression_type(image));
    free(enhanced);
    if (!result)
        return QZ_RC_OUT_OF_MEMORY;
    *out = result;
    return QZ_RC_OK;
}

const qz_image_preprocessor qz_preprocessor = {qz_preprocessor_process};
