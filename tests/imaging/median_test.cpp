/*
 * Compares median and mean filters with slow reference values worked out pixel by pixel. The plain
 * filters are checked against the median of a square or cross window, the oriented ones against
 * samples read from drawn patterns, one for each direction. Further tests use synthetic ridges to
 * show that smoothing along the angle keeps them, and check that an oriented filter writes nothing
 * when memory runs out.
 */
#include "imaging/median.h"

#include <cmath>

#include "tests/imaging/test_image.h"
#include "tests/support/failing_allocation.h"

namespace
{

template <typename Pixel>
void expect_median(PlainFilter<Pixel> filter, const Shape &shape)
{
    // The unary plus promotes 8-bit limits to int, so they print as numbers and not as characters.
    SCOPED_TRACE(testing::Message() << "pixels up to " << +std::numeric_limits<Pixel>::max());
    // An image with a single row or column is expected to come through unchanged. The last
    // argument is not needed here, unlike in the oriented check.
    expect_filter<Pixel>(filter, [&](const Image<Pixel> &in, int row, int col, Pixel) {
        return in.rows == 1 || in.cols == 1 ? in(row, col) : median_of(window(in, row, col, shape));
    });
}

TEST(Median, SquareMatchesTheSortedWindow)
{
    expect_median(bal_median_uint8, kSquare);
    expect_median(bal_median_uint16, kSquare);
    expect_median(bal_median_uint32, kSquare);
    expect_median(bal_median_int8, kSquare);
    expect_median(bal_median_int16, kSquare);
    expect_median(bal_median_int32, kSquare);
    expect_median(median, kSquare);
}

TEST(Median, CrossMatchesTheSortedWindow)
{
    expect_median(bal_median_small_uint8, kCross);
    expect_median(bal_median_small_uint16, kCross);
    expect_median(bal_median_small_uint32, kCross);
    expect_median(bal_median_small_int8, kCross);
    expect_median(bal_median_small_int16, kCross);
    expect_median(bal_median_small_int32, kCross);
}

TEST(Median, OfOnePixelWritesThatPixelUnlessOnTheBorder)
{
    const Grey in = noise<uint8_t>(6, 9);
    // Runs one step past the image on each side, so positions outside it are tried as well.
    for (int row = -1; row <= in.rows; ++row) {
        for (int col = -1; col <= in.cols; ++col) {
            // Both images start with the same filler, so comparing them whole also exposes a write
            // to any other pixel.
            Grey out(in.rows, in.cols, kUnwritten), expected = out;
            if (in.inset(row, col) > 0)
                expected(row, col) = uint8_t(median_of(window(in, row, col, kSquare)));
            bal_median_pixel(in.data(), in.rows, in.cols, row, col, out.data());
            ASSERT_TRUE(same(out, expected));
        }
    }
}

using Oriented = qzi_rc (*)(const uint8_t *, int, int, const uint8_t *, uint8_t *);

// The samples of the eight directions, side by side. They are the same from the opposite direction.
const std::vector<std::string> kMedianSamples = {
    "..#.. ...#. ....# ..... ..... ..... #.... .#...", "..#.. ..#.. ...#. ....# ..... #.... .#... ..#..",
    "..#.. ..#.. ..#.. .###. ##### .###. ..#.. ..#..", "..#.. ..#.. .#... #.... ..... ....# ...#. ..#..",
    "..#.. .#... #.... ..... ..... ..... ....# ...#.",
};
// Seven rows of blocks seven wide, so these samples reach 3 pixels from the centre and the
// median's only 2. Direction 0 is a vertical line of seven, with one more sample on either side of
// the centre.
const std::vector<std::string> kMeanSamples = {
    "...#... ....#.. ....... ....... ....... ....... ....... ..#....",
    "...#... ....#.. .....#. ....... ....... ....... .#..... ..#....",
    "...#... ...##.. ...##.. ....### ...#... ###.... ..##... ..##...",
    "..###.. ...#... ..###.. ..###.. ####### ..###.. ..###.. ...#...",
    "...#... ..##... ..##... ###.... ...#... ....### ...##.. ...##..",
    "...#... ..#.... .#..... ....... ....... ....... .....#. ....#..",
    "...#... ..#.... ....... ....... ....... ....... ....... ....#..",
};

// Every angle occurs, and neighbours differ.
uint8_t angle_at(int row, int col)
{
    // The sum wraps at 256. Both factors are odd, so steps along a row or a column pass through
    // all 256 values before one repeats.
    return uint8_t(row * 59 + col * 37);
}

template <typename Reduce>
void expect_oriented(Oriented filter, const std::vector<std::string> &samples, Reduce reduce)
{
    const int side = int(samples.size()), reach = side / 2;
    expect_filter<uint8_t>(
        [=](const uint8_t *pixels, int rows, int cols, uint8_t *out) {
            EXPECT_EQ(filter(pixels, rows, cols, make_image<uint8_t>(rows, cols, angle_at).data(), out),
                      QZ_RC_OK);
        },
        [&](const Grey &in, int row, int col, uint8_t before) -> int64_t {
            // Where the pattern would stick out of the image, the output must keep its earlier
            // value.
            if (in.inset(row, col) < reach)
                return before;
            // A full turn is 256 units, or 16 steps of 22.5 degrees, and the remainder folds
            // opposite directions together. Angle 200 is 12.5 steps, rounds to 13 and gives
            // direction 5; angle 250 rounds to 16 and gives 0.
            const long direction = std::lround(angle_at(row, col) * 360.0 / 256 / 22.5) % 8;
            Values values;
            // Blocks are one space apart: with side 5, direction 3 occupies characters 18 to 22.
            for (int y = 0; y < side; ++y)
                for (int x = 0; x < side; ++x)
                    if (samples[size_t(y)][size_t(direction * (side + 1) + x)] == '#')
                        values.push_back(in(row + y - reach, col + x - reach));
            return reduce(values);
        });
}

TEST(Oriented, FiltersUseTheSamplesOfTheNearestDirection)
{
    expect_oriented(oriented_median, kMedianSamples, median_of);
    expect_oriented(oriented_mean, kMeanSamples, mean_of);
}

// Ridges nine pixels apart that run along the angle.
Grey ridges(int angle, int noise_amplitude)
{
    const double turn = 2 * M_PI, radians = angle * turn / 256;
    std::mt19937 random(7);
    return make_image<uint8_t>(64, 64, [&](int row, int col) {
        // Distance at right angles to the ridges. For angle 0 it is the column, so the ridges run
        // vertically, like the samples of direction 0.
        const double across = col * std::cos(radians) + row * std::sin(radians);
        const int disturbance = int(random() % unsigned(2 * noise_amplitude + 1)) - noise_amplitude;
        return std::lround(128 + 80 * std::sin(across * turn / 9)) + disturbance;
    });
}

double rms_error(const Grey &image, const Grey &truth)
{
    Values squares;
    // Leaves out the 3-pixel border that the wider pattern cannot filter.
    for (int row = 3; row < image.rows - 3; ++row)
        for (int col = 3; col < image.cols - 3; ++col)
            squares.push_back((image(row, col) - truth(row, col)) * (image(row, col) - truth(row, col)));
    return std::sqrt(double(mean_of(squares)));
}

TEST(Oriented, FiltersKeepRidgesAndRemoveNoise)
{
    for (Oriented filter : {oriented_median, oriented_mean}) {
        // The image is a copy, filtered in place; the temporary angle image lives until the call
        // has returned.
        const auto smoothed = [=](Grey image, int angle) {
            filter(image.data(), 64, 64, Grey(64, 64, uint8_t(angle)).data(), image.data());
            return image;
        };
        // Steps of 16 units are 22.5 degrees, so the eight angles select each direction exactly
        // once.
        for (int angle = 64; angle < 192; angle += 16) {
            SCOPED_TRACE(angle);
            const Grey clean = ridges(angle, 0), noisy = ridges(angle, 40);
            EXPECT_LT(rms_error(smoothed(clean, angle), clean), 5);
            EXPECT_LT(rms_error(smoothed(noisy, angle), clean), 0.75 * rms_error(noisy, clean));
            // Adding 64 is a quarter turn: smoothing across the ridges must blur them, which shows
            // that the angle is really used.
            EXPECT_GT(rms_error(smoothed(clean, angle + 64), clean), 8) << "across the ridges";
        }
    }
}

TEST(Oriented, FiltersWriteNothingWhenMemoryRunsOut)
{
    const Grey in = noise<uint8_t>(9, 9), untouched(9, 9, kUnwritten);
    for (Oriented filter : {oriented_median, oriented_mean}) {
        Grey out = untouched;
        const FailingAllocation failing;
        EXPECT_EQ(filter(in.data(), 9, 9, in.data(), out.data()), QZ_RC_OUT_OF_MEMORY);
        EXPECT_TRUE(same(out, untouched));
    }
}

} // namespace
