/*
 * Replaces pixels by the median of their 3 x 3 square, or of the cross made by a pixel and its
 * four edge neighbours. The public functions fix the pixel type and hand one of two policy types
 * to filter_median, which passes it on to filter_image. A policy condenses a run of three pixels
 * in summarise and combines such summaries in inner and edge, while corner works on single pixels.
 * Where the border leaves four or six pixels, the two middle ones are averaged.
 */
#include "imaging/median.h"

#include "imaging/rank.h"
#include "imaging/separable.h"

using namespace imaging;

namespace
{

template <typename Pixel>
inline Pixel midway(Pixel a, Pixel b)
{
    // The sum is formed in Sum<Pixel> because two large pixels can add up to more than Pixel
    // holds. Division rounds toward zero: 3 and 6 give 4.
    return Pixel((Sum<Pixel>(a) + b) / 2);
}

template <typename Pixel>
inline Pixel median_of_4(Pixel a, Pixel b, Pixel c, Pixel d)
{
    const auto [first, second] = middle_two(a, b, c, d);
    return midway(first, second);
}

template <typename PixelType>
struct SquareMedian {
    using Pixel = PixelType;
    using Summary = std::array<Pixel, 3>;
    enum { kLow, kMiddle, kHigh };

    static Summary summarise(Pixel a, Pixel b, Pixel c)
    {
        // Sorts the run with three comparisons: 7, 3, 5 gives low 3, high 7 and rest 5, hence {3,
        // 5, 7}. Both inner and edge depend on this order.
        const Pixel low = lesser(a, b), high = greater(a, b);
        const Pixel rest = lesser(high, c);
        return {lesser(low, rest), greater(low, rest), greater(high, c)};
    }
    // Of three sorted runs only the greatest low, the middle middle and the least high can be the median.
    static Pixel inner(Summary a, Summary b, Summary c)
    {
        // A low other than the greatest has five of the eight other pixels at or above it, so it
        // can be left out; the highs mirror this. Runs {1, 2, 9}, {3, 4, 5}, {6, 7, 8} leave 6, 4
        // and 5, whose median 5 is that of all nine.
        return median_of_3(greater(greater(a[kLow], b[kLow]), c[kLow]),
                           median_of_3(a[kMiddle], b[kMiddle], c[kMiddle]),
                           lesser(lesser(a[kHigh], b[kHigh]), c[kHigh]));
    }
    // Dropping the least and the greatest of the six leaves the median as it is.
    static Pixel edge(Summary a, Summary b)
    {
        // Runs {1, 2, 9} and {3, 4, 5} lose 1 and 9; the middle two of 3, 5, 2, 4 are 3 and 4,
        // which average to 3.
        return median_of_4(greater(a[kLow], b[kLow]), lesser(a[kHigh], b[kHigh]), a[kMiddle], b[kMiddle]);
    }
    static Pixel corner(Pixel a, Pixel b, Pixel c, Pixel d) { return median_of_4(a, b, c, d); }
};

template <typename PixelType>
struct CrossMedian {
    using Pixel = PixelType;
    using Summary = std::array<Pixel, 3>;
    enum { kBefore, kAt, kAfter };

    // The run stays unsorted, since inner and edge need to tell its middle pixel from the outer
    // two.
    static Summary summarise(Pixel before, Pixel at, Pixel after) { return {before, at, after}; }
    static Pixel inner(Summary before, Summary at, Summary after)
    {
        return median_of_5(at[kBefore], at[kAfter], before[kAt], after[kAt], at[kAt]);
    }
    static Pixel edge(Summary outer, Summary next)
    {
        // The cross loses one arm at the border, which leaves the run along it and the one pixel
        // further in.
        return median_of_4(outer[kBefore], outer[kAt], outer[kAfter], next[kAt]);
    }
    static Pixel corner(Pixel at, Pixel beside, Pixel below, Pixel) { return median_of_3(at, beside, below); }
};

template <template <typename> class Median, typename Pixel>
void filter_median(const Pixel *pixels, int rows, int cols, Pixel *out)
{
    // The corner rule takes 2 x 2 pixels, which an image of a single row or column cannot supply,
    // so it is copied.
    if (rows < 2 || cols < 2)
        copy_image(pixels, rows, cols, out);
    else
        filter_image<Median<Pixel>>(pixels, rows, cols, out);
}

} // namespace

void bal_median_uint8(const uint8_t *pixels, int rows, int cols, uint8_t *out)
{
    filter_median<SquareMedian>(pixels, rows, cols, out);
}

void bal_median_uint16(const uint16_t *pixels, int rows, int cols, uint16_t *out)
{
    filter_median<SquareMedian>(pixels, rows, cols, out);
}

void bal_median_uint32(const uint32_t *pixels, int rows, int cols, uint32_t *out)
{
    filter_median<SquareMedian>(pixels, rows, cols, out);
}

void bal_median_int8(const int8_t *pixels, int rows, int cols, int8_t *out)
{
    filter_median<SquareMedian>(pixels, rows, cols, out);
}

void bal_median_int16(const int16_t *pixels, int rows, int cols, int16_t *out)
{
    filter_median<SquareMedian>(pixels, rows, cols, out);
}

void bal_median_int32(const int32_t *pixels, int rows, int cols, int32_t *out)
{
    filter_median<SquareMedian>(pixels, rows, cols, out);
}

void median(const uint8_t *pixels, int rows, int cols, uint8_t *out)
{
    bal_median_uint8(pixels, rows, cols, out);
}

void bal_median_pixel(const uint8_t *pixels, int rows, int cols, int row, int col, uint8_t *out)
{
    // Border pixels lack some of the eight neighbours that inner needs; for them out keeps what it
    // held.
    if (row < 1 || row >= rows - 1 || col < 1 || col >= cols - 1)
        return;
    using Median = SquareMedian<uint8_t>;
    const auto run = [](const uint8_t *at) { return Median::summarise(at[-1], at[0], at[1]); };
    const uint8_t *centre = row_at(pixels, cols, row) + col;
    row_at(out, cols, row)[col] = Median::inner(run(centre - cols), run(centre), run(centre + cols));
}

void bal_median_small_uint8(const uint8_t *pixels, int rows, int cols, uint8_t *out)
{
    filter_median<CrossMedian>(pixels, rows, cols, out);
}

void bal_median_small_uint16(const uint16_t *pixels, int rows, int cols, uint16_t *out)
{
    filter_median<CrossMedian>(pixels, rows, cols, out);
}

void bal_median_small_uint32(const uint32_t *pixels, int rows, int cols, uint32_t *out)
{
    filter_median<CrossMedian>(pixels, rows, cols, out);
}

void bal_median_small_int8(const int8_t *pixels, int rows, int cols, int8_t *out)
{
    filter_median<CrossMedian>(pixels, rows, cols, out);
}

void bal_median_small_int16(const int16_t *pixels, int rows, int cols, int16_t *out)
{
    filter_median<CrossMedian>(pixels, rows, cols, out);
}

void bal_median_small_int32(const int32_t *pixels, int rows, int cols, int32_t *out)
{
    filter_median<CrossMedian>(pixels, rows, cols, out);
}
