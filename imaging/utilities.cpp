// Rotation, drawing, pasting and masks.
#include "imaging/utilities.h"

#include <utility>

#include "imaging/filters.h"
#include "imaging/pixels.h"
#include "imaging/resample.h"
#include "qz/math.h"

using namespace imaging;

namespace
{

// Sines, cosines and source positions are fixed-point numbers with 14 fraction bits, kOneQ
// standing for 1.
constexpr int kQ = 14;
constexpr int64_t kOneQ = int64_t(1) << kQ;
constexpr int kMaskBlock = 8;

// The size of a rotated image, and the row and column in it where the source's pixel (0, 0) lands.
struct Frame {
    int rows, cols, row_offset, col_offset;
};

// Where the rotated corners of the image land, 0 included.
Frame frame_of(int rows, int cols, uint8_t angle)
{
    const int64_t c = cos_(angle), s = sin_(angle);
    int64_t min_x = 0, max_x = 0, min_y = 0, max_y = 0;
    const int64_t corners[4][2] = {{0, 0}, {cols, 0}, {0, rows}, {cols, rows}};
    for (const auto &corner : corners) {
        // With c = 0 and s = kOneQ, an image of 3 rows and 4 columns spans x from -3 to 0 and y
        // from 0 to 4. The frame is then 5 rows by 4 columns, with a column offset of 3 to make
        // every x non-negative.
        const int64_t x = (c * corner[0] - s * corner[1]) / kOneQ, y = (s * corner[0] + c * corner[1]) / kOneQ;
        min_x = lesser(min_x, x);
        max_x = greater(max_x, x);
        min_y = lesser(min_y, y);
        max_y = greater(max_y, y);
    }
    return {int(max_y - min_y + 1), int(max_x - min_x + 1), int(-min_y), int(-min_x)};
}

template <typename Pixel>
struct Bilinear {
    // Takes a fixed-point source position. When it returns false, *out is left unwritten and the
    // caller must fill it.
    static bool sample(const Pixel *pixels, int rows, int cols, int64_t sx, int64_t sy, Pixel *out)
    {
        // The shift rounds down for negative positions too, so a point just left of the image gets
        // x0 = -1 and is refused; a division would round it to column 0.
        const int64_t x0 = sx >> kQ, y0 = sy >> kQ;
        // The blend reads the pixels to the right and below as well, so positions in the last row
        // or column are refused.
        if (x0 < 0 || x0 + 1 >= cols || y0 < 0 || y0 + 1 >= rows)
            return false;
        const int64_t fx = sx - kOneQ * x0, fy = sy - kOneQ * y0;
        const Pixel *top = pixels + y0 * cols + x0, *bottom = top + cols;
        // The four weights add up to kOneQ squared, or 2 to the 28th, which is divided out below.
        // A grey level times that needs more than 32 bits. Halfway between 10 and 20 on one row,
        // the result is 15.
        const int64_t value = (kOneQ - fy) * ((kOneQ - fx) * top[0] + fx * top[1]) +
                              fy * ((kOneQ - fx) * bottom[0] + fx * bottom[1]);
        // The unsigned value is never negative, so the shift and the division agree.
        *out = Pixel(value / (kOneQ * kOneQ));
        return true;
    }
};

struct Nearest {
    static bool sample(const int8_t *pixels, int rows, int cols, int64_t sx, int64_t sy, int8_t *out)
    {
        // Rounds down, so each pixel covers the unit square that starts at its own position: x =
        // 2.9 still reads column 2.
        const int64_t x = sx >> kQ, y = sy >> kQ;
        if (x < 0 || x >= cols || y < 0 || y >= rows)
            return false;
        // INT8_MIN is the background that bal_image_rotate_int8_nn passes in. Raising such source
        // pixels to -127 keeps the two apart in the result.
        const int8_t value = pixels[y * cols + x];
        *out = value == INT8_MIN ? int8_t(INT8_MIN + 1) : value;
        return true;
    }
};

// Leaves *out null and the sizes and offsets 0 when the image is empty or memory runs out.
// Otherwise the caller owns the new image.
template <typename Pixel, typename Sampler>
void rotate(const Pixel *pixels, int rows, int cols, uint8_t angle, Pixel background, Pixel **out,
            int *out_rows, int *out_cols, int *row_offset, int *col_offset)
{
    *out = nullptr;
    *out_rows = *out_cols = *row_offset = *col_offset = 0;
    if (is_empty(rows, cols))
        return;
    const Frame frame = frame_of(rows, cols, angle);
    Pixel *rotated = allocate<Pixel>(frame.rows, frame.cols);
    if (!rotated)
        return;
    // Each output pixel is turned back to find its source position, so that every one gets a
    // value; turning source pixels forward would leave holes. The negated angle wraps within the
    // byte: 64 becomes 192.
    const uint8_t back = uint8_t(-angle);
    const int64_t c = cos_(back), s = sin_(back);
    for (int r = 0; r < frame.rows; ++r) {
        Pixel *line = row_at(rotated, frame.cols, r);
        const int64_t y = r - frame.row_offset;
        for (int k = 0; k < frame.cols; ++k) {
            const int64_t x = k - frame.col_offset;
            if (!Sampler::sample(pixels, rows, cols, c * x - s * y, c * y + s * x, &line[k]))
                line[k] = background;
        }
    }
    *out = rotated;
    *out_rows = frame.rows;
    *out_cols = frame.cols;
    *row_offset = frame.row_offset;
    *col_offset = frame.col_offset;
}

// Silently drops positions outside the image, which lets the drawing code run past the borders.
// Coordinates are 64-bit so that sums of int positions cannot wrap before the test.
void set_inside(uint8_t *pixels, int rows, int cols, int64_t x, int64_t y, uint8_t value)
{
    if (x >= 0 && x < cols && y >= 0 && y < rows)
        pixels[y * cols + x] = value;
}

template <typename Combine>
void paste(uint8_t *target, int rows, int cols, const uint8_t *source, int source_rows, int source_cols, int x,
           int y, uint16_t transparent, Combine combine)
{
    // Clips the source to the part that lands on the target, so the loops need no test per pixel.
    // With y = -3 the first source row is 3; with y = 8 on a target of 10 rows, only rows 0 and 1
    // remain. Without overlap the ranges are empty.
    const int64_t first_row = greater<int64_t>(0, -int64_t(y));
    const int64_t last_row = lesser<int64_t>(source_rows, int64_t(rows) - y);
    const int64_t first_col = greater<int64_t>(0, -int64_t(x));
    const int64_t last_col = lesser<int64_t>(source_cols, int64_t(cols) - x);
    for (int64_t r = first_row; r < last_row; ++r) {
        for (int64_t k = first_col; k < last_col; ++k) {
            const uint8_t value = source[r * source_cols + k];
            // A transparent value above 255 matches no pixel, so everything is pasted.
            if (transparent <= 255 && value == transparent)
                continue;
            uint8_t &at = target[(r + y) * cols + (k + x)];
            at = combine(at, value);
        }
    }
}

// Tells whether one of the eight neighbours is inside the mask, or outside it when inside is
// false. It does not check bounds: r and k must be at least one pixel away from every border.
bool outside_with_neighbour(const uint8_t *mask, int cols, int r, int k, bool inside)
{
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            if ((dy || dx) && (mask[(r + dy) * cols + k + dx] != 0) == inside)
                return true;
    return false;
}

// Every empty block takes the largest of its eight neighbours, pass by pass, until none is empty.
bool grow(uint8_t *blocks, int block_rows, int block_cols)
{
    uint8_t *before = allocate<uint8_t>(block_rows, block_cols);
    if (!before)
        return false;
    for (bool changed = true; changed;) {
        changed = false;
        // Each pass reads the state before it, so values spread by one block per pass whatever the
        // scan order. A row of 5 0 0 0 becomes 5 5 0 0, then 5 5 5 0, then 5 5 5 5, and a fourth
        // pass finds nothing to change. If all blocks are empty, the first pass ends the loop.
        copy_image(blocks, block_rows, block_cols, before);
        for (int r = 0; r < block_rows; ++r) {
            for (int k = 0; k < block_cols; ++k) {
                if (before[r * block_cols + k])
                    continue;
                uint8_t largest = 0;
                for (int y = greater(r - 1, 0); y <= lesser(r + 1, block_rows - 1); ++y)
                    for (int x = greater(k - 1, 0); x <= lesser(k + 1, block_cols - 1); ++x)
                        largest = greater(largest, before[y * block_cols + x]);
                if (largest) {
                    blocks[r * block_cols + k] = largest;
                    changed = true;
                }
            }
        }
    }
    free(before);
    return true;
}

} // namespace

void bal_image_rotate(const uint8_t *pixels, int rows, int cols, uint8_t angle, uint8_t **out, int *out_rows,
                      int *out_cols, int *row_offset, int *col_offset)
{
    rotate<uint8_t, Bilinear<uint8_t>>(pixels, rows, cols, angle, kWhite, out, out_rows, out_cols, row_offset,
                                       col_offset);
}

void bal_image_rotate_int8(const int8_t *pixels, int rows, int cols, uint8_t angle, int8_t **out,
                           int *out_rows, int *out_cols, int *row_offset, int *col_offset)
{
    rotate<int8_t, Bilinear<int8_t>>(pixels, rows, cols, angle, 0, out, out_rows, out_cols, row_offset,
                                     col_offset);
}

void bal_image_rotate_int8_nn(const int8_t *pixels, int rows, int cols, uint8_t angle, int8_t **out,
                              int *out_rows, int *out_cols, int *row_offset, int *col_offset)
{
    rotate<int8_t, Nearest>(pixels, rows, cols, angle, INT8_MIN, out, out_rows, out_cols, row_offset,
                            col_offset);
}

void bal_image_brighten(const uint8_t *pixels, int rows, int cols, uint32_t percent, uint8_t *out)
{
    // Capping at 100 keeps the result within a byte: 100 percent gives exactly 255, and 50 percent
    // takes 55 to 155.
    const uint32_t p = lesser<uint32_t>(percent, 100);
    for (size_t i = 0; i < pixel_count(rows, cols); ++i)
        out[i] = uint8_t(pixels[i] + p * (255u - pixels[i]) / 100);
}

void bal_image_darken(const uint8_t *pixels, int rows, int cols, uint32_t percent, uint8_t *out)
{
    const uint32_t p = lesser<uint32_t>(percent, 100);
    // The amount taken off is truncated: 50 percent of 55 removes 27 and leaves 28.
    for (size_t i = 0; i < pixel_count(rows, cols); ++i)
        out[i] = uint8_t(pixels[i] - p * pixels[i] / 100);
}

void bal_image_draw_line(uint8_t *pixels, int rows, int cols, int x1, int y1, int x2, int y2, uint8_t value)
{
    // The ends are drawn here, and the loops below fill only the points between them.
    set_inside(pixels, rows, cols, x1, y1, value);
    set_inside(pixels, rows, cols, x2, y2, value);
    int64_t xa = x1, ya = y1, xb = x2, yb = y2;
    // Ordering the ends by y makes dy non-negative, so only dx can have either sign.
    if (ya > yb) {
        std::swap(xa, xb);
        std::swap(ya, yb);
    }
    const int64_t dx = xb - xa, dy = yb - ya;
    if (dx == 0 && dy == 0)
        return;
    // Steps along the longer axis so that the line has no gaps, and the divisor is then never 0.
    // From (0, 0) to (2, 5) the rows 1 to 4 get x = 0, 0, 1, 1. A dx of 0 always ends up in this
    // branch, as dy is then positive.
    if (dy > (dx < 0 ? -dx : dx)) {
        for (int64_t k = 1; k < dy; ++k)
            set_inside(pixels, rows, cols, xa + k * dx / dy, ya + k, value);
    } else if (dx <= 0) {
        for (int64_t k = 1; k < -dx; ++k)
            set_inside(pixels, rows, cols, xa - k, ya + k * dy / -dx, value);
    } else {
        for (int64_t k = 1; k < dx; ++k)
            set_inside(pixels, rows, cols, xa + k, ya + k * dy / dx, value);
    }
}

void bal_image_draw_circle(uint8_t *pixels, int rows, int cols, int diameter, int x, int y, uint8_t value)
{
    const int64_t d = diameter;
    if (d <= 0)
        return;
    // Too small for an outline, so a filled square is drawn. This also keeps the table index below
    // from going negative.
    if (d <= 2) {
        for (int64_t r = 0; r < d; ++r)
            for (int64_t k = 0; k < d; ++k)
                set_inside(pixels, rows, cols, x + k, y + r, value);
        return;
    }
    static constexpr int kSideChange[4] = {0, 0, 1, -1};
    // An even diameter has no middle pixel, so it reaches one further right and down: 8 spans x -
    // 3 to x + 4.
    const int64_t h = d / 2, even = d % 2 == 0;
    const int64_t left = x - h + even, top = y - h + even, right = left + d - 1, bottom = top + d - 1;
    // The outline is an octagon: four straight sides of this length joined by diagonals. The table
    // gives side the parity of d, so that the corners cut off are equal: diameters 5, 6, 7 and 8
    // get sides of 3, 2, 3 and 4.
    const int64_t side = h + kSideChange[(d - 3) % 4];
    const int64_t s = x - side / 2 + (side % 2 == 0), t = y - side / 2 + (side % 2 == 0);
    for (int64_t k = 0; k < side; ++k) {
        set_inside(pixels, rows, cols, s + k, top, value);
        set_inside(pixels, rows, cols, s + k, bottom, value);
        set_inside(pixels, rows, cols, left, t + k, value);
        set_inside(pixels, rows, cols, right, t + k, value);
    }
    const int64_t n = (d + 2 - side) / 2;
    // Counting both ends, a diagonal has n pixels, but the ends already belong to the straight
    // sides. Diameter 7 has n = 3 and adds one pixel per corner.
    for (int64_t k = 1; k <= n - 2; ++k) {
        set_inside(pixels, rows, cols, left + k, t - k, value);
        set_inside(pixels, rows, cols, right - k, t - k, value);
        set_inside(pixels, rows, cols, left + k, t + side - 1 + k, value);
        set_inside(pixels, rows, cols, right - k, t + side - 1 + k, value);
    }
}

void bal_image_draw_image(uint8_t *target, int rows, int cols, const uint8_t *source, uint16_t source_rows,
                          uint16_t source_cols, int x, int y, uint16_t transparent)
{
    paste(target, rows, cols, source, source_rows, source_cols, x, y, transparent,
          [](uint8_t, uint8_t value) { return value; });
}

void bal_image_blend_image(uint8_t *target, int rows, int cols, const uint8_t *source, uint16_t source_rows,
                           uint16_t source_cols, int x, int y, uint16_t transparent)
{
    // The sum is formed in int, so it does not wrap, and the half is dropped: 100 and 51 give 75.
    paste(target, rows, cols, source, source_rows, source_cols, x, y, transparent,
          [](uint8_t at, uint8_t value) { return uint8_t((at + value) >> 1); });
}

void bal_images_1D_to_2D(uint8_t *first_row, int rows, int stride, uint8_t **table)
{
    // The table points into the caller's pixels and copies nothing. Widening before the
    // multiplication keeps large offsets from wrapping in 32 bits.
    for (int i = 0; i < rows; ++i)
        table[i] = first_row + ptrdiff_t(i) * stride;
}

// Negative positions are refused too: only row < rows was once checked, and they wrote before the image.
void bal_set_pixel(uint8_t *pixels, int rows, int cols, int16_t row, int16_t col, uint8_t value)
{
    set_inside(pixels, rows, cols, col, row, value);
}

void bal_get_mask(const uint8_t *pixels, int rows, int cols, uint8_t background, uint8_t *mask)
{
    for (size_t i = 0; i < pixel_count(rows, cols); ++i)
        mask[i] = pixels[i] != background;
}

// Keeps the pixels where mask is non-zero and replaces the rest with a smooth background,
// estimated from the brightest pixels along the mask's edge.
void bal_mask_image(const uint8_t *pixels, int rows, int cols, const uint8_t *mask, uint8_t *out)
{
    copy_image(pixels, rows, cols, out);
    if (rows < 3 || cols < 3)
        return;
    // Rounded up to cover a partial last block: 20 columns make 3 blocks, so the background is 24
    // wide and needs its own stride.
    const int block_rows = (rows + kMaskBlock - 1) / kMaskBlock, block_cols = (cols + kMaskBlock - 1) / kMaskBlock;
    // Must start as zeros, since grow takes 0 to mean an empty block.
    uint8_t *blocks = static_cast<uint8_t *>(calloc(pixel_count(block_rows, block_cols), 1));
    uint8_t *background = allocate<uint8_t>(int64_t(block_rows) * kMaskBlock, int64_t(block_cols) * kMaskBlock);
    uint8_t *blurred = allocate<uint8_t>(rows, cols);
    // When memory runs out, here or in grow, out remains the plain copy made above.
    if (lib_memory_check(blocks, background, blurred, nullptr, nullptr, nullptr, nullptr, 3) != 0)
        return;

    bool edge = false;
    for (int r = 1; r < rows - 1; ++r) {
        for (int k = 1; k < cols - 1; ++k) {
            // Picks mask pixels that touch the outside. The loops skip the border because all
            // eight neighbours are read.
            if (!mask[r * cols + k] || !outside_with_neighbour(mask, cols, r, k, false))
                continue;
            uint8_t &block = blocks[(r / kMaskBlock) * block_cols + k / kMaskBlock];
            block = greater(block, out[r * cols + k]);
            edge = true;
        }
    }
    // Nothing to grow a background from: an empty mask would otherwise turn the image black.
    if (edge && grow(blocks, block_rows, block_cols)) {
        // Softens the steps between neighbouring blocks before they are enlarged.
        bal_blur_uint8(blocks, block_rows, block_cols, blocks);
        const int stride = block_cols * kMaskBlock;
        scale_up_bilinear_uint8(blocks, block_rows, block_cols, kMaskBlock, background, block_rows * kMaskBlock,
                                stride);
        for (int r = 0; r < rows; ++r)
            for (int k = 0; k < cols; ++k)
                if (!mask[r * cols + k])
                    out[r * cols + k] = background[r * stride + k];
        // Must follow the background fill, so that the blur mixes kept pixels with the new
        // background. Only outside pixels that touch the mask take the blurred value, which hides
        // the seam and leaves the kept pixels unchanged.
        bal_blur_uint8(out, rows, cols, blurred);
        for (int r = 1; r < rows - 1; ++r)
            for (int k = 1; k < cols - 1; ++k)
                if (!mask[r * cols + k] && outside_with_neighbour(mask, cols, r, k, true))
                    out[r * cols + k] = blurred[r * cols + k];
    }
    free(blocks);
    free(background);
    free(blurred);
}
