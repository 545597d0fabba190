/*
 * Erodes and dilates 8-bit images by taking the least or greatest pixel of a 3 x 3 square or of a
 * cross. The two policy types take the comparison as a template argument, so that one body serves
 * both operations, and filter_image applies them. Opening and closing chain the two square
 * operations, the second pass working in place on out.
 */
#include "imaging/morphology.h"

#include "imaging/separable.h"

using namespace imaging;

namespace
{

using Choice = uint8_t (*)(uint8_t, uint8_t);

template <Choice pick>
struct SquareExtreme {
    using Pixel = uint8_t;
    using Summary = std::array<Pixel, 1>;

    static Summary summarise(Pixel a, Pixel b, Pixel c) { return {pick(pick(a, b), c)}; }
    static Pixel inner(Summary a, Summary b, Summary c) { return pick(pick(a[0], b[0]), c[0]); }
    static Pixel edge(Summary a, Summary b) { return pick(a[0], b[0]); }
    static Pixel corner(Pixel a, Pixel b, Pixel c, Pixel d) { return pick(pick(a, b), pick(c, d)); }
};

template <Choice pick>
struct CrossExtreme {
    using Pixel = uint8_t;
    using Summary = std::array<Pixel, 2>;
    enum { kRun, kAt };

    static Summary summarise(Pixel before, Pixel at, Pixel after)
    {
        // The middle pixel is kept beside the run's extreme because a neighbouring run adds just
        // that pixel to the cross; using its extreme would turn the cross into a square.
        return {pick(pick(before, after), at), at};
    }
    static Pixel inner(Summary before, Summary at, Summary after)
    {
        return pick(pick(before[kAt], after[kAt]), at[kRun]);
    }
    static Pixel edge(Summary outer, Summary next) { return pick(outer[kRun], next[kAt]); }
    static Pixel corner(Pixel at, Pixel beside, Pixel below, Pixel) { return pick(pick(at, beside), below); }
};

} // namespace

void bal_erode_uint8(const uint8_t *pixels, int rows, int cols, uint8_t *out)
{
    filter_image<SquareExtreme<lesser>>(pixels, rows, cols, out);
}

void bal_dilate_uint8(const uint8_t *pixels, int rows, int cols, uint8_t *out)
{
    filter_image<SquareExtreme<greater>>(pixels, rows, cols, out);
}

void bal_erode_small_uint8(const uint8_t *pixels, int rows, int cols, uint8_t *out)
{
    filter_image<CrossExtreme<lesser>>(pixels, rows, cols, out);
}

void bal_dilate_small_uint8(const uint8_t *pixels, int rows, int cols, uint8_t *out)
{
    filter_image<CrossExtreme<greater>>(pixels, rows, cols, out);
}

void bal_open_uint8(const uint8_t *pixels, int rows, int cols, uint8_t *out)
{
    bal_erode_uint8(pixels, rows, cols, out);
    // The order matters: away from the border, a bright spot that holds no whole 3 x 3 square is
    // gone after the erosion, so the dilation cannot bring it back. Closing reverses the order and
    // fills dark spots instead.
    bal_dilate_uint8(out, rows, cols, out);
}

void bal_close_uint8(const uint8_t *pixels, int rows, int cols, uint8_t *out)
{
    bal_dilate_uint8(pixels, rows, cols, out);
    bal_erode_uint8(out, rows, cols, out);
}
