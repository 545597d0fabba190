// Image quality, finger presence, near-equality, quality maps and the noise residual.
#include "imaging/quality.h"

#include <utility>

#include "imaging/crop.h"
#include "imaging/filters.h"
#include "imaging/median.h"
#include "imaging/normalize.h"
#include "imaging/orientation.h"
#include "imaging/pixels.h"
#include "imaging/resample.h"
#include "imaging/segment.h"
#include "imaging/statistics.h"
#include "qz/math.h"

using namespace imaging;

namespace
{

// Block and window sizes are given for scale 1 and divided by the scale, so at scale 2 a block of
// 6 pixels covers the same stretch of finger as 12 do at twice the resolution.
constexpr int kQualityBlock = 12;
constexpr int kPresenceBlock = 16;
constexpr int kPresenceRows = 256;
constexpr int kPresenceCols = 192;
// The average block variance has to exceed this for a finger to count as present.
constexpr uint32_t kPresenceVariance = 20;
constexpr uint8_t kNormalMean = 150;
constexpr uint16_t kQualitySpread = 120;
constexpr uint16_t kCompareSpread = 100;
constexpr uint16_t kDisplaySpread = 300;
constexpr int kStretchPercent = 5;
constexpr uint8_t kBright = 128;
// The smallest grey-level gap, after both images are normalised, that counts a pixel as different.
constexpr int kDifferent = 33;
// The grid's rows and columns are stored in 8 bits each.
constexpr int kLargestGrid = 255;

// Scale 1 stands for images near 500 and scale 2 for images near 250. The functions below divide
// by the scale, so they test it here before doing so.
bool is_scale(int scale)
{
    return scale == 1 || scale == 2;
}

// Coherence 0..255 as a quality term 1..99.
uint8_t quality_term(uint8_t value)
{
    // 0 gives 1, 128 gives 50 and 255 gives 99. As the result is never 0, a map can use 0 for
    // background.
    return uint8_t(((value * 99) >> 8) + 1);
}

// Calls visit with the row-major index of each pixel in block (r, k), clipped to the image: with
// 20 columns and blocks of 12, block column 1 covers only columns 12 to 19. A block wholly outside
// the image visits nothing, so a grid that overhangs the image is allowed.
template <typename Visit>
void for_each_block_pixel(int rows, int cols, int block_size, int r, int k, Visit visit)
{
    const int64_t bottom = lesser<int64_t>(int64_t(r + 1) * block_size, rows);
    const int64_t right = lesser<int64_t>(int64_t(k + 1) * block_size, cols);
    for (int64_t y = int64_t(r) * block_size; y < bottom; ++y)
        for (int64_t x = int64_t(k) * block_size; x < right; ++x)
            visit(size_t(y * cols + x));
}

// The resolution that a rating works at, how far from it an image may be and still be rated
// unscaled, and the scale handed to the measuring functions. The nominal value and the scale
// belong together: 500 with 1, 250 with 2.
struct Estimator {
    uint16_t nominal, tolerance;
    int scale;
};
constexpr Estimator kFull = {500, 8, 1};
constexpr Estimator kHalf = {250, 4, 2};

// Prefers the image as it is, then half or double its resolution, and falls back to the nominal
// value. With kFull, 504 stays 504, 1010 gives 505, 250 gives 500 and 300 gives 500. The answer is
// within the tolerance of the nominal value in each case, so it is never 0 and compute can divide
// by it.
uint16_t working_resolution(uint16_t r, Estimator e)
{
    const auto near = [&](uint32_t t) { return (t > e.nominal ? t - e.nominal : e.nominal - t) <= e.tolerance; };
    if (near(r))
        return r;
    if (near(r / 2u))
        return uint16_t(r / 2u);
    if (near(2u * r))
        return uint16_t(2u * r);
    return e.nominal;
}

// Rates the image at its working resolution, through a temporary scaled copy if that differs from
// its own. Images whose two resolutions differ, or are 0, are not supported. *quality is null
// after any failure past the first check, and the values are attached to the caller's image, not
// to the copy.
qz_rc compute(qz_image *image, qz_quality_value **quality, Estimator e)
{
    if (!image || !quality)
        return QZ_RC_INVALID_ARGUMENT;
    *quality = nullptr;
    const uint16_t r = qz_image_get_vertical_resolution(image);
    if (r == 0 || r != qz_image_get_horizontal_resolution(image))
        return QZ_RC_NOT_SUPPORTED;
    const uint16_t t = working_resolution(r, e);
    qz_image *rated = image;
    if (t != r) {
        rated = qz_image_scale_res(image, t, t);
        if (!rated)
            return QZ_RC_OUT_OF_MEMORY;
    }
    const uint8_t *pixels = qz_image_get_pixels(rated);
    const int rows = qz_image_get_rows(rated), cols = qz_image_get_cols(rated);
    uint8_t value = 0, condition = 0;
    uint32_t area = 0;
    const qzi_rc rc = pixels ? bal_image_quality_scale(pixels, rows, cols, &value, &area, &condition, e.scale)
                             : QZI_RC_INVALID_ARGUMENT;
    // The copy can go only after the rating, which reads its pixels, and goes before the error
    // returns so that none of them leaks it.
    if (rated != image)
        qz_image_delete(rated);
    if (!pixels)
        return QZ_RC_INVALID_ARGUMENT;
    if (rc)
        return qz_rc_convert_from_qzi(rc);

    // 388 pixels make a square millimetre at 500 dpi. Worked in 64 bits and kept to 16, for images too
    // large to rate in 32.
    const uint64_t p = lesser<uint64_t>(uint64_t(rows) * uint64_t(cols), area);
    // At t = 500, 77600 pixels give 500 x 77600 / 388 / 500 = 200. At scale 2 a pixel covers four
    // times the surface, hence the factor 4: at t = 250, 19400 pixels give 1000 x 19400 / 388 /
    // 250 = 200 as well.
    const uint64_t mm2 = e.scale == 1 ? (250000u / t) * p / 388u / t : p * ((62500u / t) * 4u) / 388u / t;
    *quality = qz_quality_create(value, uint16_t(lesser<uint64_t>(mm2, UINT16_MAX)), condition);
    if (!*quality)
        return QZ_RC_OUT_OF_MEMORY;
    qz_image_set_quality_values(image, *quality);
    return QZ_RC_OK;
}

// Calls two images the same when at most a tenth of their pixels differ: up to 4000 for 200 x 200.
// *same is cleared before the other checks, so an error also reads as "not the same". The sizes
// must match exactly.
qz_rc compare(qz_image *a, qz_image *b, uint32_t *same, bool at_half_resolution)
{
    if (!same)
        return QZ_RC_INVALID_ARGUMENT;
    *same = 0;
    if (!a || !b)
        return QZ_RC_INVALID_ARGUMENT;
    const int rows = qz_image_get_rows(b), cols = qz_image_get_cols(b);
    if (qz_image_get_rows(a) != rows || qz_image_get_cols(a) != cols)
        return QZ_RC_INVALID_ARGUMENT;
    const uint8_t *pa = qz_image_get_pixels(a), *pb = qz_image_get_pixels(b);
    if (!pa || !pb)
        return QZ_RC_INVALID_ARGUMENT;
    const uint16_t res = qz_image_get_vertical_resolution(b);
    // Scale 2 compares the images at their own size, which suits only those already near 250;
    // otherwise scale 1 has them halved first. The resolution of b decides for both.
    const int scale = at_half_resolution && res >= 241 && res <= 259 ? 2 : 1;
    const int32_t d = bal_image_difference_scale(pa, pb, rows, cols, scale);
    // A difference that could not be measured does not make the images equal.
    *same = d >= 0 && uint32_t(d) <= uint32_t(rows) * uint32_t(cols) / 10u;
    return QZ_RC_OK;
}

} // namespace

qz_rc qz_quality_compute(qz_session *, qz_image *image, qz_quality_value **quality)
{
    return compute(image, quality, kFull);
}

qz_rc qz_quality_speedmem_compute(qz_session *, qz_image *image, qz_quality_value **quality)
{
    return compute(image, quality, kHalf);
}

qz_rc qz_quality_compare(qz_session *, qz_image *a, qz_image *b, uint32_t *same)
{
    return compare(a, b, same, false);
}

qz_rc qz_quality_speedmem_compare(qz_session *, qz_image *a, qz_image *b, uint32_t *same)
{
    return compare(a, b, same, true);
}

const qz_quality_estimator qz_quality = {qz_quality_compute, qz_quality_compare};
const qz_quality_estimator qz_quality_speedmem = {qz_quality_speedmem_compute, qz_quality_speedmem_compare};

// Crops the image to whole blocks, looks for a finger, segments, and then measures the condition
// and the quality on the crop. No finger, or an image under 2 blocks a side, is a success with the
// three outputs at 0. The crop is normalised in place, so the order of the steps cannot be changed
// freely.
qzi_rc bal_image_quality_scale(const uint8_t *pixels, int rows, int cols, uint8_t *quality, uint32_t *area,
                               uint8_t *condition, int scale)
{
    *quality = *condition = 0;
    *area = 0;
    // Any other scale would divide by 0, leave no block or mis-size the steps below.
    if (!is_scale(scale))
        return QZI_RC_INVALID_ARGUMENT;
    const int b = kQualityBlock / scale;
    // Segmentation and the condition need 2 blocks a side; a single block would be read beyond.
    if (rows / b < 2 || cols / b < 2)
        return QZ_RC_OK;
    uint8_t *crop = nullptr;
    int crop_rows, crop_cols, top, left;
    if (const qzi_rc rc = bal_crop_block_size(pixels, rows, cols, b, &crop, &crop_rows, &crop_cols, &top, &left))
        return rc;
    if (!bal_finger_is_present_scale(crop, crop_rows, crop_cols, scale)) {
        free(crop);
        return QZ_RC_OK;
    }
    const int block_rows = rows / b, block_cols = cols / b;
    uint8_t *mask = allocate<uint8_t>(block_rows, block_cols);
    if (!mask) {
        free(crop);
        return QZ_RC_OUT_OF_MEMORY;
    }
    qzi_rc rc = bal_segment_image_scale(crop, crop_rows, crop_cols, block_rows, block_cols, b, mask, scale);
    if (rc == QZ_RC_OK) {
        // Has to run before the normalisation, which overwrites the grey levels that the condition
        // is measured on.
        bal_image_quality_cond(crop, crop_rows, crop_cols, block_rows, block_cols, b, mask, condition);
        rc = bal_normalize_locally(crop, crop_rows, crop_cols, mask, b, block_rows, block_cols, kNormalMean,
                                   kQualitySpread, crop);
    }
    // The size of the uncropped image goes in too, so that the area is given for the whole image
    // and not just the crop. If an earlier step failed, the condition already measured is taken
    // back, leaving the three outputs at 0.
    if (rc == QZ_RC_OK)
        bal_image_quality_qual(crop, crop_rows, crop_cols, block_rows, block_cols, b, mask, nullptr, rows, cols,
                               quality, area, scale);
    else
        *condition = 0;
    free(mask);
    free(crop);
    return rc;
}

qzi_rc bal_image_quality(const uint8_t *pixels, int rows, int cols, uint8_t *quality, uint32_t *area,
                         uint8_t *condition)
{
    return bal_image_quality_scale(pixels, rows, cols, quality, area, condition, 1);
}

// Judges by texture: the middle of the image is cropped out, smoothed and cut into blocks, and the
// mean of the block variances is compared with a threshold. An image smaller than one block on a
// side, a wrong scale or a failed allocation all answer 0, the same as an absent finger.
int bal_finger_is_present_scale(const uint8_t *pixels, int rows, int cols, int scale)
{
    if (!is_scale(scale) || is_empty(rows, cols))
        return 0;
    const int s = kPresenceBlock / scale;
    const int window_rows = lesser(kPresenceRows / scale, rows), window_cols = lesser(kPresenceCols / scale, cols);
    const int block_rows = window_rows / s, block_cols = window_cols / s;
    if (block_rows == 0 || block_cols == 0)
        return 0;
    uint8_t *window = allocate<uint8_t>(window_rows, window_cols);
    uint8_t *means = allocate<uint8_t>(block_rows, block_cols);
    uint16_t *variances = allocate<uint16_t>(block_rows, block_cols);
    if (lib_memory_check(window, means, variances, nullptr, nullptr, nullptr, nullptr, 3) != 0)
        return 0;
    bal_crop_image(pixels, rows, cols, window_rows, window_cols, (rows - window_rows) / 2, (cols - window_cols) / 2,
                   window);
    median(window, window_rows, window_cols, window);
    // The extra blurring is kept to full resolution; at scale 2 the median alone smooths the
    // window.
    if (scale == 1) {
        bal_blur_uint8(window, window_rows, window_cols, window);
        bal_blur_uint8(window, window_rows, window_cols, window);
    }
    bal_mean_blockwise_uint8(window, window_rows, window_cols, s, block_rows, block_cols, means);
    bal_var_blockwise_uint8(window, window_rows, window_cols, means, s, block_rows, block_cols, variances);
    uint32_t sum = 0;
    for (size_t i = 0; i < pixel_count(block_rows, block_cols); ++i)
        sum += variances[i];
    free(window);
    free(means);
    free(variances);
    // The mean is rounded down before the comparison. A full window has 16 x 12 = 192 blocks, so
    // the variances must add up to at least 192 x 21 = 4032.
    return sum / uint32_t(block_rows * block_cols) > kPresenceVariance;
}

int bal_finger_is_present(const uint8_t *pixels, int rows, int cols)
{
    return bal_finger_is_present_scale(pixels, rows, cols, 1);
}

// Gives the percentage of bright pixels, 0 to 100, inside the foreground: 300 bright and 100 dark
// give 75. It works on a filtered copy, so pixels stays unchanged for the caller's next step.
// Without a usable block the condition is 0.
qzi_rc bal_image_quality_cond(const uint8_t *pixels, int rows, int cols, int block_rows, int block_cols,
                              int block_size, const uint8_t *mask, uint8_t *condition)
{
    *condition = 0;
    if (block_rows < 3 || block_cols < 3 || block_size < 1 || is_empty(rows, cols))
        return QZ_RC_OK;
    uint8_t *work = allocate<uint8_t>(rows, cols);
    if (!work)
        return QZ_RC_OUT_OF_MEMORY;
    median(pixels, rows, cols, work);
    bal_stretch(work, rows, cols, kStretchPercent, work);
    uint32_t bright = 0, dark = 0;
    // The outermost blocks are left out, so the four neighbours can be read without leaving the
    // mask; this is why a grid needs 3 blocks a side.
    for (int r = 1; r < block_rows - 1; ++r) {
        for (int k = 1; k < block_cols - 1; ++k) {
            const uint8_t *at = mask + r * block_cols + k;
            // A block counts only if it and the blocks left, right, above and below are
            // foreground, which keeps the finger's outline out of the ratio.
            if (!at[0] || !at[-1] || !at[1] || !at[-block_cols] || !at[block_cols])
                continue;
            for_each_block_pixel(rows, cols, block_size, r, k, [&](size_t p) {
                if (work[p] >= kBright)
                    ++bright;
                else
                    ++dark;
            });
        }
    }
    free(work);
    if (bright + dark)
        *condition = uint8_t(100u * bright / (bright + dark));
    return QZ_RC_OK;
}

// Rates the foreground by its mean coherence and estimates its area. A caller that already has the
// coherence can pass it in, and pixels is then not read; with null it is measured here and freed
// here. With no foreground block both outputs stay 0.
qzi_rc bal_image_quality_qual(const uint8_t *pixels, int rows, int cols, int block_rows, int block_cols,
                              int block_size, const uint8_t *mask, const uint8_t *coherence, int image_rows,
                              int image_cols, uint8_t *quality, uint32_t *area, int scale)
{
    *quality = 0;
    *area = 0;
    if (!is_scale(scale))
        return QZI_RC_INVALID_ARGUMENT;
    if (block_rows <= 0 || block_cols <= 0 || block_size <= 0)
        return QZ_RC_OK;
    uint8_t *measured = nullptr;
    if (!coherence) {
        measured = allocate<uint8_t>(block_rows, block_cols);
        if (!measured)
            return QZ_RC_OUT_OF_MEMORY;
        // The scale goes in as the blur flag: only images at full resolution are smoothed.
        bal_ridge_orientation_coherence_scale(pixels, rows, cols, measured, mask, block_rows, block_cols,
                                              block_size, scale);
        coherence = measured;
    }
    int32_t n = 0, s = 0;
    for (size_t b = 0; b < pixel_count(block_rows, block_cols); ++b) {
        if (mask[b]) {
            ++n;
            s += quality_term(coherence[b]);
        }
    }
    free(measured);
    if (n > 0) {
        // Maps a mean term of 30 to 0 and of 90 to 100: 10 blocks with a sum of 600 give (600 -
        // 300) x 100 / 60 / 10 = 50. Clamping to at least 1 keeps 0 for images without foreground.
        const int32_t q = (s - 30 * n) * 100 / 60 / n;
        *quality = uint8_t(greater(1, lesser(100, q)));
        // In 64 bits for grids too large for 32, then kept to 32.
        const uint64_t b = uint64_t(block_size);
        // Scales the foreground blocks' area by the ratio of the image to its block grid, so that
        // the strips cropped off count in proportion. For an image of 130 x 125 with 10 x 10
        // blocks of 12, 50 of them foreground, a = 50 x 125 x 144 / 120 = 7500 and the area is 130
        // x 7500 / 120 = 8125, half the image.
        const uint64_t a = uint64_t(n) * uint64_t(greater(image_cols, 0)) * b * b / (b * uint64_t(block_cols));
        *area = uint32_t(lesser<uint64_t>(uint64_t(greater(image_rows, 0)) * a / (b * uint64_t(block_rows)),
                                          UINT32_MAX));
    }
    return QZ_RC_OK;
}

// Counts the pixels that differ clearly between two images of one size. -1 means that it could not
// be measured, which callers must tell apart from 0, the answer for equal images and for those too
// small to compare.
int32_t bal_image_difference_scale(const uint8_t *a, const uint8_t *b, int rows, int cols, int scale)
{
    if (!is_scale(scale))
        return -1;
    // Scale 1 halves each side, rounding down, and scale 2 keeps it, so the comparison runs at
    // about the same resolution in either case.
    const int work_rows = int((uint32_t(greater(rows, 0)) * uint32_t(scale)) >> 1);
    const int work_cols = int((uint32_t(greater(cols, 0)) * uint32_t(scale)) >> 1);
    if (is_empty(work_rows, work_cols))
        return 0;
    uint8_t *wa = allocate<uint8_t>(work_rows, work_cols), *wb = allocate<uint8_t>(work_rows, work_cols);
    if (lib_memory_check(wa, wb, nullptr, nullptr, nullptr, nullptr, nullptr, 2) != 0)
        return -1;
    if (scale == 2) {
        copy_image(a, work_rows, work_cols, wa);
        copy_image(b, work_rows, work_cols, wb);
    } else {
        scale_down_bilinear_2(a, rows, cols, wa);
        scale_down_bilinear_2(b, rows, cols, wb);
    }
    // Bringing both images to one mean and spread keeps a mere change of brightness or contrast
    // from counting as a difference. It is done in place, which is why scale 2 also works on
    // copies.
    bal_normalize_image_simple(wa, work_rows, work_cols, kNormalMean, kCompareSpread, wa);
    bal_normalize_image_simple(wb, work_rows, work_cols, kNormalMean, kCompareSpread, wb);
    int64_t count = 0;
    for (size_t i = 0; i < pixel_count(work_rows, work_cols); ++i)
        count += (wa[i] > wb[i] ? wa[i] - wb[i] : wb[i] - wa[i]) >= kDifferent;
    free(wa);
    free(wb);
    // Turns the count into pixels of the input size: at scale 1 a compared pixel stands for four,
    // so 900 become 3600, and at scale 2 the count stays as it is.
    return int32_t(lesser<int64_t>(count * 4 / (scale * scale), INT32_MAX));
}

int32_t bal_image_difference(const uint8_t *a, const uint8_t *b, int rows, int cols)
{
    return bal_image_difference_scale(a, b, rows, cols, 1);
}

// Turns reliability by block into a quality map by pixel: the grid is median filtered, enlarged by
// interpolation and mapped to 1..99, with 0 for background.
qzi_rc bal_quality_from_reliability(const uint8_t *reliability, const uint8_t *mask, int block_rows,
                                    int block_cols, int block_size, uint8_t *map, int rows, int cols)
{
    if (is_empty(rows, cols))
        return QZ_RC_OK;
    if (block_rows <= 0 || block_cols <= 0 || block_size <= 0)
        return QZI_RC_INVALID_ARGUMENT;
    uint8_t *work = allocate<uint8_t>(block_rows, block_cols);
    if (!work)
        return QZ_RC_OUT_OF_MEMORY;
    median(reliability, block_rows, block_cols, work);
    const qzi_rc rc = scale_up_bilinear_pad_uint8(work, block_rows, block_cols, block_size, 0, map, rows, cols);
    free(work);
    if (rc)
        return rc;
    for (size_t p = 0; p < pixel_count(rows, cols); ++p)
        map[p] = quality_term(map[p]);
    // Must come last. Interpolation carries values from neighbouring blocks into the background,
    // and quality_term would turn a 0 written earlier into 1.
    for (int r = 0; r < block_rows; ++r)
        for (int k = 0; k < block_cols; ++k)
            if (!mask[r * block_cols + k])
                for_each_block_pixel(rows, cols, block_size, r, k, [&](size_t p) { map[p] = 0; });
    return QZ_RC_OK;
}

// Samples a quality map, which lies at the given offset within a larger image, into a grid of
// cells over that image. A cell takes the single map value at its centre; cells whose centre falls
// outside the map keep 0.
qzi_rc bal_quality_image_to_field(const uint8_t *quality, int image_rows, int image_cols, uint16_t quality_rows,
                                  uint16_t quality_cols, uint16_t row_offset, uint16_t col_offset,
                                  uint8_t cell_height, uint8_t cell_width, qz_zonal_quality_block *zonal)
{
    if (cell_height == 0 || cell_width == 0 || image_rows < 0 || image_cols < 0)
        return QZI_RC_INVALID_ARGUMENT;
    // One cell more than the whole ones, so a partial cell at the end is covered: 300 rows with
    // cells of 4 give 76.
    const int64_t grid_rows = image_rows / cell_height + 1, grid_cols = image_cols / cell_width + 1;
    if (grid_rows > kLargestGrid || grid_cols > kLargestGrid)
        return QZI_RC_INVALID_ARGUMENT;
    const size_t cells = size_t(grid_rows * grid_cols);
    // An array made for a smaller grid would be written beyond.
    if (!zonal->cells || size_t(zonal->rows) * zonal->cols < cells) {
        auto *fresh = static_cast<uint8_t *>(malloc(cells));
        if (!fresh)
            return QZ_RC_OUT_OF_MEMORY;
        // The old array is released only once the new one exists, so a failed allocation leaves
        // zonal as it was. Since free is used on it, an array supplied by the caller must come
        // from malloc.
        free(zonal->cells);
        zonal->cells = fresh;
    }
    memset(zonal->cells, 0, cells);
    zonal->rows = uint8_t(grid_rows);
    zonal->cols = uint8_t(grid_cols);
    zonal->cell_height = cell_height;
    zonal->cell_width = cell_width;

    const int64_t h = cell_height / 2, w = cell_width / 2;
    // Finds the first cell whose centre reaches the map, and where that centre lies in the map.
    // For cells of 4 and an offset of 5, the first row is (5 + 2 - 1) / 4 = 1 and its centre is 2
    // - 5 + 4 = 1, which is row 6 of the image.
    int64_t first_row = (int64_t(row_offset) + h - 1) / cell_height;
    int64_t first_col = (int64_t(col_offset) + w - 1) / cell_width;
    int64_t centre_row = h - row_offset + int64_t(cell_height) * first_row;
    int64_t centre_col = w - col_offset + int64_t(cell_width) * first_col;
    // Odd cell sizes can start the walk a cell early, above or left of the quality image or of the grid.
    while (first_row < 0 || centre_row < 0) {
        ++first_row;
        centre_row += cell_height;
    }
    while (first_col < 0 || centre_col < 0) {
        ++first_col;
        centre_col += cell_width;
    }
    for (int64_t r = first_row, y = centre_row; r < grid_rows && y < quality_rows; ++r, y += cell_height)
        for (int64_t k = first_col, x = centre_col; k < grid_cols && x < quality_cols; ++k, x += cell_width)
            zonal->cells[r * grid_cols + k] = quality[y * quality_cols + x];
    return QZ_RC_OK;
}

// Makes a smoothed and normalised picture for viewing, stretched to the size asked for. Without a
// finger the output is filled with white and the call still succeeds.
qzi_rc bal_enhance_quality(const uint8_t *pixels, int rows, int cols, int out_rows, int out_cols, uint8_t *out)
{
    uint8_t *crop = nullptr;
    int crop_rows, crop_cols, top, left;
    if (const qzi_rc rc =
            bal_crop_block_size(pixels, rows, cols, kQualityBlock, &crop, &crop_rows, &crop_cols, &top, &left))
        return rc;
    if (!bal_finger_is_present(crop, crop_rows, crop_cols)) {
        if (!is_empty(out_rows, out_cols))
            memset(out, kWhite, pixel_count(out_rows, out_cols));
        free(crop);
        return QZ_RC_OK;
    }
    const int block_rows = rows / kQualityBlock, block_cols = cols / kQualityBlock;
    uint8_t *mask = allocate<uint8_t>(block_rows, block_cols);
    if (!mask) {
        free(crop);
        return QZ_RC_OUT_OF_MEMORY;
    }
    // The mask is taken from the crop before it is blurred, and the blur and the normalisation
    // then overwrite the crop.
    qzi_rc rc = bal_segment_image(crop, crop_rows, crop_cols, block_rows, block_cols, kQualityBlock, mask);
    if (rc == QZ_RC_OK) {
        bal_blur_uint8(crop, crop_rows, crop_cols, crop);
        rc = bal_normalize_globally(crop, crop_rows, crop_cols, mask, kQualityBlock, block_rows, block_cols,
                                    kNormalMean, kDisplaySpread, crop);
    }
    if (rc == QZ_RC_OK)
        bal_scale_bilinear(crop, crop_rows, crop_cols, out, out_rows, out_cols);
    free(mask);
    free(crop);
    return rc;
}

// Applies a second difference across and down, so flat areas and even slopes give 0 while isolated
// specks stand out: a pixel of 160 on a background of 0 gives 640 / 16 = 40 at its own place and
// -20 beside it. Images under 2 pixels a side, and a failed allocation, give a residual of zeros.
void bal_image_noise(const uint8_t *pixels, int rows, int cols, int8_t *residual)
{
    if (is_empty(rows, cols))
        return;
    if (rows < 2 || cols < 2) {
        memset(residual, 0, pixel_count(rows, cols));
        return;
    }
    // Copies of the rows above and at the one being written, which may be the input's.
    int16_t *above = allocate<int16_t>(1, cols), *at = allocate<int16_t>(1, cols);
    if (lib_memory_check(above, at, nullptr, nullptr, nullptr, nullptr, nullptr, 2) != 0) {
        memset(residual, 0, pixel_count(rows, cols));
        return;
    }
    const int c = cols;
    for (int i = 0; i < rows; ++i) {
        // Makes the row just finished the one above and reuses the older buffer for the current
        // row. On the first row, above holds nothing useful, and the branch for the edge rows does
        // not read it there.
        std::swap(above, at);
        for (int j = 0; j < c; ++j)
            at[j] = pixels[size_t(i) * c + j];
        const uint8_t *below = i + 1 < rows ? pixels + size_t(i + 1) * c : nullptr;
        int8_t *out = residual + size_t(i) * c;
        // The divisors 4, 12 and 16 are twice the sum of the positive weights in their formulas,
        // so the quotient stays within +-127 and fits int8_t. For the corners, 2 x 255 / 4 gives
        // 127.
        if (i == 0 || i == rows - 1) {
            // A one-sided second difference down the column, against the row inside.
            const int16_t *inner = i == 0 ? nullptr : above;
            const auto t = [&](int j) { return (i == 0 ? below[j] : inner[j]) - 2 * at[j]; };
            const auto other = [&](int j) { return i == 0 ? below[j] : inner[j]; };
            out[0] = int8_t((2 * at[0] - at[1] - other(0)) / 4);
            for (int j = 1; j < c - 1; ++j)
                out[j] = int8_t((t(j - 1) - 2 * t(j) + t(j + 1)) / 12);
            out[c - 1] = int8_t((2 * at[c - 1] - at[c - 2] - other(c - 1)) / 4);
            continue;
        }
        const auto v = [&](int j) { return above[j] - 2 * at[j] + below[j]; };
        out[0] = int8_t((v(1) - 2 * v(0)) / 12);
        for (int j = 1; j < c - 1; ++j)
            out[j] = int8_t((v(j - 1) - 2 * v(j) + v(j + 1)) / 16);
        out[c - 1] = int8_t((v(c - 2) - 2 * v(c - 1)) / 12);
    }
    free(above);
    free(at);
}

// Gives 32 times the root mean square of the residual over the foreground, cut off at 255:
// residuals of +-2 throughout give the root of 4 x 1024, which is 64. It is 0 without foreground,
// for unusable sizes and when memory runs out.
uint8_t bal_image_noise_value_5(const uint8_t *pixels, int rows, int cols, const uint8_t *mask, int block_rows,
                                int block_cols, int block_size)
{
    if (rows < 2 || cols < 2 || block_rows <= 0 || block_cols <= 0 || block_size <= 0)
        return 0;
    int8_t *residual = allocate<int8_t>(rows, cols);
    if (!residual)
        return 0;
    bal_image_noise(pixels, rows, cols, residual);
    uint64_t sum = 0, count = 0;
    for (int r = 0; r < block_rows; ++r) {
        for (int k = 0; k < block_cols; ++k) {
            if (!mask[r * block_cols + k])
                continue;
            for_each_block_pixel(rows, cols, block_size, r, k, [&](size_t p) {
                sum += uint64_t(residual[p] * residual[p]);
                ++count;
            });
        }
    }
    free(residual);
    if (count == 0)
        return 0;
    // The mean square is at most 127^2, so the scaled mean stays far below 2^30.
    return uint8_t(lesser<uint32_t>(sqrt_(uint32_t(sum * 1024 / count)), 255));
}

// Subtracts the residual from the image, clamped to 0..255: the lone pixel of 160 above drops to
// 120 and its direct neighbours rise from 0 to 20. The residual is complete before the first
// write, so out may be the input itself. If there is no memory for it, the image is copied
// unchanged.
void bal_image_denoise(const uint8_t *pixels, int rows, int cols, uint8_t *out)
{
    if (is_empty(rows, cols))
        return;
    int8_t *residual = allocate<int8_t>(rows, cols);
    if (!residual) {
        copy_image(pixels, rows, cols, out);
        return;
    }
    bal_image_noise(pixels, rows, cols, residual);
    for (size_t p = 0; p < pixel_count(rows, cols); ++p)
        out[p] = uint8_t(greater(0, lesser(255, pixels[p] - residual[p])));
    free(residual);
}
