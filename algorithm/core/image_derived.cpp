// New images made from old ones: cropping, flipping, blending and inversion (imaging scales them).
#include <string.h>

#include <algorithm>

#include "algorithm/core/image.h"

namespace
{

// Along one axis, the stretch that a window has in common with the image it is laid on.
struct Span {
    // Index of the first shared row or column, counted from the start of the image.
    uint16_t in_image;
    // The same place counted from the start of the window; above zero when the window begins
    // before the image does.
    uint16_t in_window;
    uint16_t length;
};

Span common_span(uint16_t image_length, int64_t window_start, uint16_t window_length)
{
    // In 64 bits a 32-bit start plus a length cannot overflow. An image of 100 with a window of 50
    // starting at -10 gives begin 0 and end 40, hence in_image 0, in_window 10 and length 40. No
    // overlap gives length 0.
    const int64_t begin = std::max<int64_t>(window_start, 0);
    const int64_t end = std::min<int64_t>(window_start + window_length, image_length);
    if (begin >= end)
        return {};
    return {static_cast<uint16_t>(begin), static_cast<uint16_t>(begin - window_start),
            static_cast<uint16_t>(end - begin)};
}

uint8_t *pixel_at(const qz_image *image, size_t row, size_t col)
{
    // Rows are packed without padding, so the column count is also the stride.
    return image->pixels + row * image->cols + col;
}

// Gives qz_image_delete the signature of a release callback.
void release_parent(void *parent)
{
    qz_image_delete(static_cast<qz_image *>(parent));
}

qz_image *share_rows(qz_image *image, uint16_t first_row, uint16_t rows)
{
    // The band points into the parent's buffer and is marked const, so cropping the band in turn
    // copies instead of sharing again.
    qz_image *band =
        qz_image_create_mre(rows, image->cols, image->vres, image->hres, pixel_at(image, first_row, 0),
                            image->impression, 0, 1, release_parent, image);
    // The band's release callback gives this reference back, so it is taken only once a band
    // exists. While the band lives, the extra reference also makes qz_image_mr_release refuse to
    // release the parent's pixels.
    if (band)
        qz_image_retain(image);
    return band;
}

void copy_window(const qz_image *image, Span rows, Span cols, qz_image *window)
{
    // With nothing in common the window keeps its background, and the renderer is not asked for an
    // empty area.
    if (rows.length == 0 || cols.length == 0)
        return;
    // Renders just the shared area straight into the window, with the window's width as stride.
    // The source stays unrendered.
    if (image->render_ops) {
        image->render_ops->render(image->render_ctx, rows.in_image, cols.in_image, rows.length, cols.length,
                                  window->cols, pixel_at(window, rows.in_window, cols.in_window));
        return;
    }
    for (int i = 0; i < rows.length; i++)
        memcpy(pixel_at(window, rows.in_window + i, cols.in_window),
               pixel_at(image, rows.in_image + i, cols.in_image), cols.length);
}

// How a flip reads its source: the rows and the columns each forwards or backwards, perhaps transposed.
struct Flip {
    bool rows_backwards;
    bool cols_backwards;
    bool transposed;
};

Flip flip_of(uint32_t code)
{
    switch (code) {
    case QZ_IMAGE_FLIP_LEFT_RIGHT:
        return {false, true, false};
    case QZ_IMAGE_FLIP_UPSIDE_DOWN:
        return {true, false, false};
    case QZ_IMAGE_FLIP_HALF_TURN:
        return {true, true, false};
    case QZ_IMAGE_FLIP_CLOCKWISE:
        return {true, false, true};
    case QZ_IMAGE_FLIP_COUNTER_CLOCKWISE:
        return {false, true, true};
    default:
        // An unknown code yields a plain copy.
        return {};
    }
}

void flip_pixels(const uint8_t *pixels, size_t rows, size_t cols, Flip flip, uint8_t *out)
{
    // Steps in the output for one source row and one source column. Clockwise, the rows abc, def
    // are read last row first: d, e, f land at 0, 2, 4 and a, b, c at 1, 3, 5, giving the rows da,
    // eb, fc.
    const size_t row_step = flip.transposed ? 1 : cols;
    const size_t col_step = flip.transposed ? rows : 1;
    for (size_t y = 0; y < rows; y++) {
        const uint8_t *row = pixels + (flip.rows_backwards ? rows - 1 - y : y) * cols;
        for (size_t x = 0; x < cols; x++)
            out[y * row_step + x * col_step] = row[flip.cols_backwards ? cols - 1 - x : x];
    }
}

void blend_row(const uint8_t *over, size_t length, uint8_t *under)
{
    for (size_t i = 0; i < length; i++) {
        // Background gives way to the other image. Where both have content, each is halved before
        // adding so the sum stays within a byte: 101 and 51 give 50 + 25 = 75.
        if (under[i] == QZ_IMAGE_BACKGROUND)
            under[i] = over[i];
        else if (over[i] != QZ_IMAGE_BACKGROUND)
            under[i] = (over[i] >> 1) + (under[i] >> 1);
    }
}

} // namespace

qz_image *qz_image_crop(qz_image *image, uint16_t rows, uint16_t cols, int32_t top, int32_t left)
{
    // Neither pixels nor a renderer means the pixels have been released.
    if (!image->pixels && !image->render_ops)
        return nullptr;
    // Full-width rows are contiguous in memory and can be shared. A window taller than the image
    // makes the right side negative, which no top of 0 or more satisfies.
    const bool whole_rows = cols == image->cols && left == 0 && top >= 0 && top <= image->rows - rows;
    if (whole_rows && image->mr_writable && image->pixels)
        return share_rows(image, top, rows);

    // Starts as background, so whatever part of the window lies outside the image stays
    // background.
    qz_image *window = qz_image_create(rows, cols, image->vres, image->hres, nullptr, image->impression);
    if (window)
        copy_window(image, common_span(image->rows, top, rows), common_span(image->cols, left, cols), window);
    return window;
}

qz_image *qz_image_crop_centered(qz_image *image, uint16_t rows, uint16_t cols)
{
    // The differences are signed: a window of 140 on an image of 100 starts at -20, leaving equal
    // margins.
    return qz_image_crop(image, rows, cols, (image->rows - rows) / 2, (image->cols - cols) / 2);
}

qz_image *qz_image_create_flip(uint16_t rows, uint16_t cols, uint16_t vres, uint16_t hres,
                               const uint8_t *pixels, uint32_t impression, uint32_t code)
{
    const Flip flip = flip_of(code);
    // A quarter turn swaps the sides, and the two resolutions have to swap with them.
    qz_image *image = flip.transposed ? qz_image_create(cols, rows, hres, vres, nullptr, impression)
                                      : qz_image_create(rows, cols, vres, hres, nullptr, impression);
    if (image && pixels)
        flip_pixels(pixels, rows, cols, flip, image->pixels);
    return image;
}

qz_image *qz_image_flip(qz_image *image, uint32_t code)
{
    if (!qz_image_get_pixels(image))
        return nullptr;
    return qz_image_create_flip(image->rows, image->cols, image->vres, image->hres, image->pixels,
                                image->impression, code);
}

qz_image *qz_image_blend(qz_image *a, qz_image *b, int32_t dx, int32_t dy)
{
    // Fetching the pixels of b first renders them if need be, since the loop below reads its
    // buffer directly.
    qz_image *blended = qz_image_get_pixels(b) ? image_copy_pixels(a) : nullptr;
    if (!blended)
        return nullptr;
    // The result has the size of a, and b is laid on it shifted by dx and dy; what falls outside a
    // is ignored.
    const Span rows = common_span(a->rows, dy, b->rows);
    const Span cols = common_span(a->cols, dx, b->cols);
    for (int i = 0; i < rows.length; i++)
        blend_row(pixel_at(b, rows.in_window + i, cols.in_window), cols.length,
                  pixel_at(blended, rows.in_image + i, cols.in_image));
    return blended;
}

qz_image *qz_image_invert(qz_image *image)
{
    qz_image *inverted = image_copy_pixels(image);
    if (inverted)
        std::transform(inverted->pixels, inverted->pixels + inverted->buffer_size, inverted->pixels,
                       [](uint8_t pixel) { return UINT8_MAX - pixel; });
    return inverted;
}
