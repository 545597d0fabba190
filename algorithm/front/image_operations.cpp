// Image operations through the image functions: in-painting, drawing, rotation, enhancement, and the
// encoded-image template.
#include "qz/image_operations.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "algorithm/core/image.h"
#include "imaging/filters.h"
#include "imaging/normalize.h"
#include "imaging/quality.h"
#include "imaging/resample.h"
#include "imaging/segment.h"
#include "imaging/utilities.h"
#include "qz/fusion.h"

namespace
{

constexpr int kInpaintBlock = 8;
constexpr int kEnhanceBlock = 8;
constexpr uint8_t kEnhanceMean = 150;
constexpr uint16_t kEnhanceSpread = 120;
constexpr int kEnhanceRounds = 8;
constexpr int kEnhanceStretchPercent = 33;
constexpr uint8_t kEnhanceCeiling = 254;

uint8_t *allocate_bytes(size_t count)
{
    // malloc(0) may answer null, which would read as a failure.
    return static_cast<uint8_t *>(malloc(count ? count : 1));
}

// 1 when any of the eight neighbours of the interior pixel at (y, x) is invalid (valid = 0) or valid.
bool neighbour_is(const uint8_t *mask, size_t cols, size_t y, size_t x, bool valid)
{
    for (size_t ny = y - 1; ny <= y + 1; ny++)
        for (size_t nx = x - 1; nx <= x + 1; nx++)
            if ((ny != y || nx != x) && (mask[ny * cols + nx] != 0) == valid)
                return true;
    return false;
}

// Each block takes the brightest valid pixel that borders an invalid one; a 0 pixel seeds nothing.
void seed_blocks(const uint8_t *pixels, const uint8_t *mask, size_t rows, size_t cols, size_t block_cols,
                 uint8_t *grid)
{
    for (size_t y = 1; y + 1 < rows; y++)
        for (size_t x = 1; x + 1 < cols; x++) {
            const size_t at = y * cols + x;
            if (mask[at] == 0 || pixels[at] == 0 || !neighbour_is(mask, cols, y, x, false))
                continue;
            uint8_t &seed = grid[(y / kInpaintBlock) * block_cols + x / kInpaintBlock];
            seed = std::max(seed, pixels[at]);
        }
}

// Fills the empty blocks from their filled neighbours, pass by pass, until a pass fills none.
void grow_blocks(uint8_t *grid, uint8_t *before, size_t block_rows, size_t block_cols)
{
    const size_t count = block_rows * block_cols;
    for (bool filled = true; filled;) {
        filled = false;
        memcpy(before, grid, count);
        for (size_t by = 0; by < block_rows; by++)
            for (size_t bx = 0; bx < block_cols; bx++) {
                if (before[by * block_cols + bx] != 0)
                    continue;
                uint8_t best = 0;
                for (size_t ny = by ? by - 1 : 0; ny <= by + 1 && ny < block_rows; ny++)
                    for (size_t nx = bx ? bx - 1 : 0; nx <= bx + 1 && nx < block_cols; nx++)
                        best = std::max(best, before[ny * block_cols + nx]);
                if (best != 0) {
                    grid[by * block_cols + bx] = best;
                    filled = true;
                }
            }
    }
}

void inpaint(const uint8_t *pixels, const uint8_t *mask, size_t rows, size_t cols, uint8_t *grid,
             uint8_t *smoothed, uint8_t *enlarged, uint8_t *out, uint8_t *blurred)
{
    const size_t block_rows = (rows + kInpaintBlock - 1) / kInpaintBlock;
    const size_t block_cols = (cols + kInpaintBlock - 1) / kInpaintBlock;
    const size_t enlarged_cols = block_cols * kInpaintBlock;
    memset(grid, 0, block_rows * block_cols);
    seed_blocks(pixels, mask, rows, cols, block_cols, grid);
    grow_blocks(grid, smoothed, block_rows, block_cols);
    bal_blur_uint8(grid, int(block_rows), int(block_cols), smoothed);
    scale_up_bilinear_uint8(smoothed, int(block_rows), int(block_cols), kInpaintBlock, enlarged,
                            int(block_rows * kInpaintBlock), int(enlarged_cols));

    for (size_t y = 0; y < rows; y++)
        for (size_t x = 0; x < cols; x++)
            out[y * cols + x] = mask[y * cols + x] ? pixels[y * cols + x] : enlarged[y * enlarged_cols + x];

    // Soften the seam: the painted pixels next to valid ones take the blurred value.
    bal_blur_uint8(out, int(rows), int(cols), blurred);
    for (size_t y = 1; y + 1 < rows; y++)
        for (size_t x = 1; x + 1 < cols; x++)
            if (mask[y * cols + x] == 0 && neighbour_is(mask, cols, y, x, true))
                out[y * cols + x] = blurred[y * cols + x];
}

const uint8_t *pixels_of(qz_image *image)
{
    return image ? qz_image_get_pixels(image) : nullptr;
}

} // namespace

qz_image *qz_image_create_mask(uint16_t rows, uint16_t cols, uint16_t vres, uint16_t hres, const uint8_t *pixels,
                               uint32_t impression, const uint8_t *mask)
{
    if (!mask || !pixels)
        return qz_image_create(rows, cols, vres, hres, pixels, impression);
    const size_t count = size_t{rows} * cols;
    const uint64_t block_rows = (rows + kInpaintBlock - 1) / kInpaintBlock;
    const uint64_t block_cols = (cols + kInpaintBlock - 1) / kInpaintBlock;
    // The enlarged grid of a 65535-pixel side has 65536 rows: too many to count in 32 bits.
    if (block_rows * block_cols * kInpaintBlock * kInpaintBlock > SIZE_MAX)
        return nullptr;
    const size_t blocks = size_t(block_rows * block_cols);
    uint8_t *grid = allocate_bytes(blocks);
    uint8_t *smoothed = allocate_bytes(blocks);
    uint8_t *enlarged = allocate_bytes(blocks * kInpaintBlock * kInpaintBlock);
    uint8_t *out = allocate_bytes(count);
    uint8_t *blurred = allocate_bytes(count);
    if (lib_memory_check(grid, smoothed, enlarged, out, blurred, nullptr, nullptr, 5) != QZ_RC_OK)
        return nullptr;
    inpaint(pixels, mask, rows, cols, grid, smoothed, enlarged, out, blurred);
    qz_image *image = qz_image_create(rows, cols, vres, hres, out, impression);
    free(grid);
    free(smoothed);
    free(enlarged);
    free(out);
    free(blurred);
    return image;
}

qz_image *qz_image_draw(qz_image *a, qz_image *b, int32_t dx, int32_t dy)
{
    const uint8_t *over = pixels_of(b);
    qz_image *drawn = over && a ? image_copy_pixels(a) : nullptr;
    if (drawn)
        bal_image_draw_image(drawn->pixels, drawn->rows, drawn->cols, over, b->rows, b->cols, dx, dy,
                             QZ_IMAGE_BACKGROUND);
    return drawn;
}

qz_image *qz_image_rotate(qz_image *image, uint8_t angle, int32_t *col_offset, int32_t *row_offset)
{
    if (col_offset)
        *col_offset = 0;
    if (row_offset)
        *row_offset = 0;
    const uint8_t *pixels = pixels_of(image);
    if (!pixels)
        return nullptr;
    uint8_t *canvas = nullptr;
    int rows = 0, cols = 0, top = 0, left = 0;
    bal_image_rotate(pixels, image->rows, image->cols, angle, &canvas, &rows, &cols, &top, &left);
    qz_image *turned = nullptr;
    if (canvas && rows > 0 && cols > 0 && rows <= UINT16_MAX && cols <= UINT16_MAX)
        turned = qz_image_create(uint16_t(rows), uint16_t(cols), image->vres, image->hres, canvas,
                                 image->impression);
    free(canvas);
    if (turned) {
        if (col_offset)
            *col_offset = left;
        if (row_offset)
            *row_offset = top;
    }
    return turned;
}

qz_image *qz_image_mask(qz_image *image, uint8_t background)
{
    const uint8_t *pixels = pixels_of(image);
    if (!pixels)
        return nullptr;
    uint8_t *mask = allocate_bytes(qz_image_get_nbr_of_pixels(image));
    if (!mask)
        return nullptr;
    bal_get_mask(pixels, image->rows, image->cols, background, mask);
    qz_image *masked = qz_image_create_mask(image->rows, image->cols, image->vres, image->hres, pixels,
                                            image->impression, mask);
    free(mask);
    return masked;
}

qz_image *qz_image_enhance_quality(qz_image *image)
{
    const uint8_t *pixels = pixels_of(image);
    qz_image *enhanced =
        pixels ? image_allocate(image->rows, image->cols, image->vres, image->hres, image->impression) : nullptr;
    if (enhanced && bal_enhance_quality(pixels, image->rows, image->cols, image->rows, image->cols,
                                        enhanced->pixels) != QZ_RC_OK) {
        qz_image_delete(enhanced);
        return nullptr;
    }
    return enhanced;
}

qz_image *qz_image_enhance_quality_advanced(qz_image *image)
{
    const uint8_t *pixels = pixels_of(image);
    if (!pixels)
        return nullptr;
    const int rows = image->rows, cols = image->cols;
    if (!bal_finger_is_present(pixels, rows, cols)) {
        qz_image *blank = image_allocate(image->rows, image->cols, image->vres, image->hres, image->impression);
        if (blank)
            memset(blank->pixels, kEnhanceCeiling, blank->buffer_size);
        return blank;
    }
    const int block_rows = rows / kEnhanceBlock, block_cols = cols / kEnhanceBlock;
    uint8_t *mask = allocate_bytes(size_t(block_rows) * size_t(block_cols));
    qz_image *enhanced = image_copy_pixels(image);
    if (!mask || !enhanced) {
        free(mask);
        qz_image_delete(enhanced);
        return nullptr;
    }
    // Without a segmentation every block counts as print.
    if (bal_segment_image(pixels, rows, cols, block_rows, block_cols, kEnhanceBlock, mask) != QZ_RC_OK)
        memset(mask, 1, size_t(block_rows) * size_t(block_cols));
    uint8_t *out = enhanced->pixels;
    qzi_rc rc = bal_normalize_locally(out, rows, cols, mask, kEnhanceBlock, block_rows, block_cols, kEnhanceMean,
                                      kEnhanceSpread, out);
    for (int round = 0; rc == QZ_RC_OK && round < kEnhanceRounds; round++) {
        bal_blur_uint8(out, rows, cols, out);
        bal_stretch_segmented(out, rows, cols, kEnhanceStretchPercent, mask, uint16_t(block_rows),
                              uint16_t(block_cols), kEnhanceBlock, out);
    }
    free(mask);
    if (rc != QZ_RC_OK) {
        qz_image_delete(enhanced);
        return nullptr;
    }
    std::transform(out, out + enhanced->buffer_size, out,
                   [](uint8_t pixel) { return std::min(pixel, kEnhanceCeiling); });
    return enhanced;
}

qz_rc qz_image_encode(qz_image *image, qz_template **out)
{
    if (out)
        *out = nullptr;
    if (!image || !out)
        return QZ_RC_INVALID_ARGUMENT;
    if (qz_image_get_nbr_of_pixels(image) == 0)
        return QZ_RC_INVALID_DATA;
    const uint8_t *pixels = qz_image_get_pixels(image);
    if (!pixels)
        return image->render_ops ? QZ_RC_OUT_OF_MEMORY : QZ_RC_INVALID_ARGUMENT;
    uint8_t *data = nullptr;
    uint32_t size = 0;
    if (qz_fusion_qzimage_encode(pixels, image->rows, image->cols, image->hres, image->vres,
                                 uint8_t(image->impression), &data, &size) != QZ_RC_OK)
        return QZ_RC_OUT_OF_MEMORY;
    *out = qz_template_create(QZ_TEMPLATE_TYPE_IMAGE, data, size);
    free(data);
    return *out ? QZ_RC_OK : QZ_RC_OUT_OF_MEMORY;
}

qz_rc qz_image_decode(qz_template *templ, qz_image **out)
{
    if (out)
        *out = nullptr;
    if (!templ || !out)
        return QZ_RC_INVALID_ARGUMENT;
    if (qz_template_get_type(templ) != QZ_TEMPLATE_TYPE_IMAGE)
        return QZ_RC_NOT_SUPPORTED;
    const uint8_t *pixels = nullptr;
    uint16_t rows = 0, cols = 0, hres = 0, vres = 0;
    uint8_t impression = 0;
    if (qz_fusion_qzimage_to_parts(qz_template_get_data(templ), qz_template_get_data_size(templ), &pixels, &rows,
                                   &cols, &hres, &vres, &impression) != QZ_RC_OK)
        return QZ_RC_INVALID_DATA;
    *out = qz_image_create(rows, cols, vres, hres, pixels, impression);
    return *out ? QZ_RC_OK : QZ_RC_OUT_OF_MEMORY;
}
