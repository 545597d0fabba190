/*
 * Checks the ridge enhancement: the packed filter gains, the estimate and smoothing of ridge
 * wavelengths per block, and the Gabor filter that uses both gains and wavelengths. Most inputs
 * are cosine waves whose period and direction are known, so results can be compared with the
 * numbers that made them. The filter is also compared byte for byte with a slow reference written
 * out in the test, and digests pin the output across platforms. Further tests let allocations
 * fail, and the last one runs on crops of real prints when the shared data is present.
 */
#include "imaging/enhance.h"
#include "imaging/fft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tests/imaging/test_image.h"
#include "tests/support/failing_allocation.h"
#include "tests/support/shared_data.h"

namespace
{

// Unpacks a run-length stream that ends with a zero byte. A byte with its top bit set is followed
// by that many literal gains; any other byte stands for a run of that many zeros. The bytes 3,
// 0x82, 7, 9, 0 thus give 0, 0, 0, 7, 9.
std::vector<int> decode(const uint8_t *stream)
{
    std::vector<int> gains;
    for (; *stream != 0; stream++) {
        const int count = *stream & 0x7F;
        if (*stream & 0x80) {
            gains.insert(gains.end(), stream + 1, stream + 1 + count);
            // Stops on the last literal, and the loop's own step moves on to the next control
            // byte. A literal of 0 is therefore not mistaken for the end.
            stream += count;
        } else {
            gains.insert(gains.end(), size_t(count), 0);
        }
    }
    return gains;
}

// A table holds 32 rows of v with 17 columns of u, the half of the spectrum that a real image
// needs. The whole table is unpacked at each call, which is acceptable for the few entries looked
// up here.
int gain(int table, int v, int u)
{
    return decode(gabor_kernels[table])[size_t(v * 17 + u)];
}

TEST(GaborTables, HoldTheWindowAndEveryFilterWhole)
{
    // The window has 32 entries and is symmetric, so entry 31 - i repeats entry i and the two
    // largest, 248, stand side by side in the middle.
    const int half[16] = {0, 17, 33, 50, 66, 83, 99, 116, 132, 149, 165, 182, 198, 215, 231, 248};
    for (int i = 0; i < 16; i++) {
        EXPECT_EQ(ridge_window[i], half[i]) << i;
        EXPECT_EQ(ridge_window[31 - i], half[i]) << i;
    }
    // A table of the wrong length would shift the rows behind the fault, and the other tests index
    // the unpacked gains without checking bounds.
    for (int table = 0; table < GABOR_KERNEL_COUNT; table++)
        EXPECT_EQ(decode(gabor_kernels[table]).size(), size_t(GABOR_KERNEL_GAINS)) << table;
}

TEST(GaborTables, FollowTheSampleGainsWithinOne)
{
    // A run of expected gains that starts at (v, u) and moves by (dv, du) from one entry to the
    // next.
    struct Line {
        int table, v, u, dv, du;
        std::vector<int> gains;
    };
    // The second line goes down column 6 of table 0 and so starts with entry 6 of the first, 198.
    // That peak fits a wavelength of 5: 32 / 5 is about 6.4 bins. Table 90 is 9 * 10 + 0, a
    // wavelength of 15, with its peak near 32 / 15, at bin 2.
    const Line lines[] = {
        {0, 0, 0, 0, 1, {72, 79, 99, 128, 158, 184, 198, 196, 179, 150, 116, 82, 54, 32, 18, 9, 4}},
        {0, 0, 6, 1, 0, {198, 186, 155, 115, 75, 44, 23, 10, 4, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {90, 0, 0, 0, 1, {122, 158, 201, 164, 80, 23, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Line &line : lines)
        for (size_t i = 0; i < line.gains.size(); i++)
            EXPECT_NEAR(gain(line.table, line.v + line.dv * int(i), line.u + line.du * int(i)), line.gains[i],
                        1)
                << "table " << line.table << ", entry " << i;

    // Bin 4 points halfway from u towards positive v; rows past the middle stand for negative v.
    const int wavelength8_bin4 = 9 * 3 + 4; // lobes 4 bins from the centre, on the diagonal
    // Four bins along the diagonal are 4 / 1.41, about 2.8 in each direction, so (3, 3) is the
    // nearest entry to the lobe.
    EXPECT_GT(gain(wavelength8_bin4, 3, 3), 150);
    // Row 29 stands for v = -3. A low gain there shows that the lobe leans to the right side; a
    // table with v reversed would swap the two.
    EXPECT_LT(gain(wavelength8_bin4, 32 - 3, 3), gain(wavelength8_bin4, 3, 3) / 4);
}

TEST(RidgeWavelengthsSmooth, TrimsTheExtremesOfEachCross)
{
    struct Case {
        const char *name;
        int rows, cols;
        std::vector<uint16_t> map, expected;
    };
    // Zero means no estimate: it is not counted and stays zero. A value without neighbours is
    // dropped, a pair gives its truncated mean, and from three values on the smallest and largest
    // are left out. The centre of the cross must use the old neighbours: with arms already
    // smoothed to 200 and 250 it would become 316 and not 300.
    const Case cases[] = {
        {"alone", 3, 3, {0, 0, 0, 0, 900, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"pair", 1, 2, {1000, 1001}, {1000, 1000}},
        {"cross",
         3,
         3,
         {0, 100, 0, 200, 300, 400, 0, 1000, 0},
         // centre: (2000 - 100 - 1000) / 3; arms: a pair with the centre each
         {0, 200, 0, 250, 300, 350, 0, 650, 0}},
        {"three in a row", 1, 3, {10, 20, 60}, {15, 20, 40}},
        {"zeros stay", 2, 2, {0, 0, 0, 0}, {0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        std::vector<uint16_t> map = c.map;
        ASSERT_EQ(ridge_wavelengths_smooth(map.data(), c.rows, c.cols), 0u) << c.name;
        EXPECT_EQ(map, c.expected) << c.name;
    }
}

// 128 + amplitude * cos of the wave vector (cos angle, sin angle) / period, angle counted towards rows down.
Grey waves(int rows, int cols, double period, double angle, double amplitude = 100, int noise = 0)
{
    // A fixed seed and a plain remainder give the same noise with every standard library, which
    // the library's own distributions would not promise.
    std::mt19937 random(7);
    return make_image<uint8_t>(rows, cols, [&](int row, int col) {
        const double phase = 2 * M_PI * (col * std::cos(angle) + row * std::sin(angle)) / period;
        // The noise is a whole number from -noise to noise: for 40 the remainder is 0..80, less
        // 40.
        const double value =
            128 + amplitude * std::cos(phase) + (noise ? int(random() % (2 * noise + 1)) - noise : 0);
        // Values are clamped before they become bytes, so strong noise flattens at black or white
        // and does not wrap round.
        return std::lround(std::min(255.0, std::max(0.0, value)));
    });
}

// One byte per block for each of the three outputs, row by row.
struct Wavelengths {
    std::vector<uint8_t> wavelengths, frequencies, directions;
};

// These make test images of 120 x 120 pixels, covered by whole blocks without a rest.
constexpr int kBlock = 12, kBlockRows = 10, kBlockCols = 10;

// Runs the estimate with all three outputs. The directions can be given a start value of their
// own, since some blocks leave theirs unchanged and a test has to recognise that.
Wavelengths estimate(const Grey &image, uint8_t direction_fill = 0x5A)
{
    Wavelengths out{std::vector<uint8_t>(kBlockRows * kBlockCols, 0x5A),
                    std::vector<uint8_t>(kBlockRows * kBlockCols, 0x5A),
                    std::vector<uint8_t>(kBlockRows * kBlockCols, direction_fill)};
    // 18 and 5 are the longest and shortest wavelength taken, in pixels.
    EXPECT_EQ(ridge_wavelengths_fft(image.data(), image.rows, image.cols, kBlock, 18, 5, nullptr, kBlockRows,
                                    kBlockCols, nullptr, out.wavelengths.data(), out.frequencies.data(),
                                    out.directions.data()),
              0u);
    return out;
}

TEST(RidgeWavelengthsFft, MeasuresThePeriodOfWaves)
{
    struct Case {
        int period;
        std::vector<double> angles;
    };
    // A period of 5 lies on the shortest wavelength taken, where some directions refine to just below it.
    std::vector<Case> cases = {{5, {0.0, 0.75}}};
    // Starts at 6 because the period 5 above is tried with fewer angles.
    for (int period = 6; period <= 16; period++)
        cases.push_back({period, {0.0, 0.5, 1.2, 2.4}});
    for (const Case &c : cases) {
        for (double angle : c.angles) {
            SCOPED_TRACE(testing::Message() << "period " << c.period << ", angle " << angle);
            const Wavelengths out =
                estimate(waves(kBlockRows * kBlock, kBlockCols * kBlock, c.period, angle));
            // Every block is held to one pixel, also those at the border whose window reaches past
            // the image.
            for (uint8_t wavelength : out.wavelengths)
                ASSERT_NEAR(wavelength, c.period, 1);
            // Inner blocks see whole windows: their frequency code is 1024 / period, before any smoothing.
            const int inner = 5 * kBlockCols + 5;
            // A code of 0 means the block has no estimate of its own, and the next check divides
            // by it.
            ASSERT_NE(out.frequencies[inner], 0);
            // For a period of 16 the code is 64, and the tolerance admits codes from about 62 to
            // 66.
            EXPECT_NEAR(1024.0 / out.frequencies[inner], c.period, 0.5);
            EXPECT_EQ(out.wavelengths[inner], c.period);
            // The doubled angle of the wave vector; (u, v) is (column, row) frequency.
            const double doubled = std::fmod(2 * angle * 256 / (2 * M_PI), 256.0);
            // The remainder brings the difference into -128..128, so codes such as 255 and 0 on
            // either side of the wrap count as close.
            EXPECT_LE(std::abs(std::remainder(out.directions[inner] - doubled, 256.0)), 3);
        }
    }
}

TEST(RidgeWavelengthsFft, LongPeriodsScatterAFewTenths)
{
    // An estimate beyond 18 pixels is refused, and its block filled from its neighbours.
    for (int period : {17, 18}) {
        for (double angle : {0.0, 0.75}) {
            const Wavelengths out = estimate(waves(kBlockRows * kBlock, kBlockCols * kBlock, period, angle));
            // Frequencies are not checked here, because a block may be refused and take its
            // wavelength from others.
            for (uint8_t wavelength : out.wavelengths)
                ASSERT_NEAR(wavelength, period, 1) << "period " << period << ", angle " << angle;
        }
    }
}

TEST(RidgeWavelengthsFft, GivesTenPixelsWithoutAnyEstimate)
{
    struct Case {
        const char *name;
        Grey image;
    };
    // Three ways to have no estimate: no contrast at all, a period shorter than the 5 pixels
    // allowed, and a wave that moves just two levels around 128.
    const Case cases[] = {
        {"flat", Grey(kBlockRows * kBlock, kBlockCols * kBlock, 140)},
        {"period 4 lies beyond the peak search", waves(kBlockRows * kBlock, kBlockCols * kBlock, 4, 0)},
        {"faint", waves(kBlockRows * kBlock, kBlockCols * kBlock, 9, 0, 2)},
    };
    for (const Case &c : cases) {
        const Wavelengths out = estimate(c.image, 77);
        for (int i = 0; i < kBlockRows * kBlockCols; i++) {
            // With no neighbour to copy from either, the wavelength falls back to 10, while the
            // frequency 0 still tells that nothing was measured.
            ASSERT_EQ(out.wavelengths[size_t(i)], 10) << c.name << ", block " << i;
            ASSERT_EQ(out.frequencies[size_t(i)], 0) << c.name << ", block " << i;
        }
    }
    // A flat block leaves its direction as it was; a block without a peak clears it.
    EXPECT_EQ(estimate(cases[0].image, 77).directions, std::vector<uint8_t>(kBlockRows * kBlockCols, 77));
    // The start value 77 must be gone here and replaced by 0, whereas the flat image above keeps
    // it.
    EXPECT_EQ(estimate(cases[1].image, 77).directions, std::vector<uint8_t>(kBlockRows * kBlockCols, 0));
}

TEST(RidgeWavelengthsFft, FillsFlatBlocksFromTheirNeighbours)
{
    // The patch takes rows and columns 30..89, so waves remain in a band 30 pixels wide around it.
    Grey image = waves(kBlockRows * kBlock, kBlockCols * kBlock, 8, 0.7);
    // A flat patch wider than the window covers the blocks of the middle.
    for (int row = 30; row < 90; row++)
        for (int col = 30; col < 90; col++)
            image(row, col) = 128;
    const Wavelengths out = estimate(image);
    // Block (5, 5) covers pixels 60..71, well inside the patch. Its frequency is 0, so the
    // wavelength of 8 checked below has come in from the band; the fallback would have been 10.
    EXPECT_EQ(out.frequencies[size_t(5 * kBlockCols + 5)], 0);
    for (uint8_t wavelength : out.wavelengths)
        ASSERT_EQ(wavelength, 8);
}

TEST(RidgeWavelengthsFft, WritesOnlyTheOutputsAskedFor)
{
    const Grey image = waves(kBlockRows * kBlock, kBlockCols * kBlock, 7, 1.0);
    const Wavelengths all = estimate(image);
    std::vector<uint8_t> frequencies(kBlockRows * kBlockCols, 0x5A);
    EXPECT_EQ(ridge_wavelengths_fft(image.data(), image.rows, image.cols, kBlock, 18, 5, nullptr, kBlockRows,
                                    kBlockCols, nullptr, nullptr, frequencies.data(), nullptr),
              0u);
    // Leaving out two outputs must not change the third, so it is compared with the run that asked
    // for all of them.
    EXPECT_EQ(frequencies, all.frequencies);
    // No block rows and no outputs at all is a valid call that succeeds.
    EXPECT_EQ(ridge_wavelengths_fft(image.data(), image.rows, image.cols, kBlock, 18, 5, nullptr, 0,
                                    kBlockCols, nullptr, nullptr, nullptr, nullptr),
              0u);
}

TEST(RidgeWavelengthsFft, ReportsMissingMemory)
{
    const Grey image = waves(kBlockRows * kBlock, kBlockCols * kBlock, 7, 1.0);
    // The final blur hands its input on when it lacks memory; every other failure is reported.
    int handed_on = 0;
    // A later allocation fails in each round until one round passes without a failure. That last
    // round must succeed.
    for (size_t index = 0;; index++) {
        std::vector<uint8_t> wavelengths(kBlockRows * kBlockCols);
        const FailingAllocation failing(index);
        const qzi_rc rc =
            ridge_wavelengths_fft(image.data(), image.rows, image.cols, kBlock, 18, 5, nullptr, kBlockRows,
                                  kBlockCols, nullptr, wavelengths.data(), nullptr, nullptr);
        if (!failing.happened()) {
            EXPECT_EQ(rc, 0u);
            break;
        }
        // Counts rounds in which an allocation failed and the call still succeeded.
        handed_on += rc == 0;
        EXPECT_TRUE(rc == 0 || rc == QZ_RC_OUT_OF_MEMORY) << index;
    }
    // Exactly one allocation may be done without. A second would mean that a failure elsewhere
    // goes unreported.
    EXPECT_EQ(handed_on, 1);
    std::vector<uint16_t> map(4, 1000);
    const FailingAllocation failing;
    EXPECT_EQ(ridge_wavelengths_smooth(map.data(), 2, 2), QZ_RC_OUT_OF_MEMORY);
}

// Holds everything the filter reads. Wavelength, orientation and quality are constant over the
// image, one value per pixel, and the mask has one entry per block of 12, all set. Tests change
// single members before calling filter().
struct GaborInput {
    int rows, cols;
    Grey pixels, wavelengths, orientations, quality;
    std::vector<uint8_t> mask;
    // Passed on to the filter as it is. The mask size and the block counts are computed with 12,
    // so a new value here changes this one argument and not the grid.
    int block_size = 12;

    // The other members are built from rows and cols, which works because those two are declared
    // first; members are initialised in the order of their declaration.
    GaborInput(const Grey &image, int wavelength, uint8_t orientation, uint8_t q)
        : rows(image.rows), cols(image.cols), pixels(image), wavelengths(rows, cols, uint8_t(wavelength)),
          orientations(rows, cols, orientation), quality(rows, cols, q),
          mask(size_t((rows / 12) * (cols / 12)), 1)
    {
    }

    std::vector<int8_t> filter() const
    {
        // Starts from a nonzero value, so zeros in the result have been written by the filter and
        // were not there before.
        std::vector<int8_t> out(size_t(rows * cols), 0x5A);
        EXPECT_EQ(bal_gabor_filter_32(pixels.data(), rows, cols, wavelengths.data(), orientations.data(),
                                      mask.data(), quality.data(), rows / 12, cols / 12, block_size,
                                      out.data()),
                  0u);
        return out;
    }
};

// How well values follow the clean wave, as a correlation coefficient.
template <typename Values>
double correlation(const Values &values, const Grey &clean, int margin)
{
    // A correlation ignores scale and offset, so signed filter output can be compared directly
    // with grey levels around 128. The margin leaves out pixels near the border. Both inputs must
    // vary, as constant values would make the divisor zero.
    double sxy = 0, sxx = 0, syy = 0, sx = 0, sy = 0, n = 0;
    for (int row = margin; row < clean.rows - margin; row++) {
        for (int col = margin; col < clean.cols - margin; col++) {
            const double x = values[size_t(row * clean.cols + col)], y = clean(row, col);
            sx += x, sy += y, sxx += x * x, syy += y * y, sxy += x * y, n++;
        }
    }
    return (sxy - sx * sy / n) / std::sqrt((sxx - sx * sx / n) * (syy - sy * sy / n));
}

// Orientation bytes of ridges that run at the angle, half a turn to 256.
uint8_t ridge_orientation(double wave_angle)
{
    // Ridges run at right angles to the wave vector, hence the quarter turn of 64. The added 64 at
    // the end puts the result in 64..192. Angle 0 gives 128, which is the same direction as 0 and
    // selects bin 0; a quarter turn gives 64, bin 8.
    return uint8_t(std::lround(std::fmod(wave_angle * 128 / M_PI + 64 + 256, 128)) + 64);
}

TEST(GaborFilter, RaisesTheRidgeContrastOfANoisyPrint)
{
    for (double angle : {0.0, 0.4, 1.9}) {
        const Grey clean = waves(96, 96, 9, angle);
        // The wave has an amplitude of 40 under noise of up to 70 levels, while the clean image it
        // is compared with has 100 and no noise.
        GaborInput input(waves(96, 96, 9, angle, 40, 70), 9, ridge_orientation(angle), 90);
        const auto out = input.filter();
        const double before = correlation(input.pixels.pixels, clean, 8);
        const double after = correlation(out, clean, 8);
        EXPECT_LT(before, 0.6) << angle;
        EXPECT_GT(after, 0.9) << angle;
    }
}

TEST(GaborFilter, LowQualityTakesTheGainsAgain)
{
    const Grey clean = waves(64, 64, 8, 0.3);
    const double orientation = ridge_orientation(0.3);
    double amplitude[3];
    int i = 0;
    // The three qualities fall into the three classes: from 76 the gains are applied once, from 31
    // twice, and below that three times.
    for (uint8_t q : {100, 50, 10}) {
        const auto out = GaborInput(clean, 8, uint8_t(orientation), q).filter();
        double sum = 0;
        for (int8_t value : out)
            sum += std::abs(value);
        // The mean absolute value stands for the amplitude. The image is the same each time, so
        // the ratios below reflect the gains alone.
        amplitude[i++] = sum / double(out.size());
    }
    // The peak gain is about 200 / 256.
    EXPECT_NEAR(amplitude[1] / amplitude[0], 0.78, 0.08);
    EXPECT_NEAR(amplitude[2] / amplitude[1], 0.78, 0.08);
}

// The filter's response at window offset (y, x) to a unit at the origin, from its gains.
double impulse_response(const std::vector<int> &gains, int y, int x)
{
    double sum = 0;
    for (int v = 0; v < 32; v++) {
        for (int u = 0; u < 32; u++) {
            // Columns above 16 are not stored. The spectrum of a real filter is symmetric about
            // the origin, so v = 3, u = 30 is read from row 29, column 2. The remainder keeps row
            // 0 at row 0.
            const int g = u <= 16 ? gains[size_t(v * 17 + u)] : gains[size_t((32 - v) % 32 * 17 + 32 - u)];
            sum += g / 256.0 * std::cos(2 * M_PI * (v * y + u * x) / 32);
        }
    }
    // The inverse transform divides by its 32 x 32 points.
    return sum / 1024;
}

TEST(GaborFilter, SaturatesStrongCrests)
{
    // The pattern that drives one pixel furthest: the sign of the response, around it. Tile (16, 16) sees
    // rows and columns 8..39; its pixel (24, 24) lies in the middle of that window.
    const std::vector<int> gains = decode(gabor_kernels[9]); // 6 pixels, bin 0
    for (int sign : {1, -1}) {
        double reach = 0;
        Grey pattern = make_image<uint8_t>(48, 48, [&](int row, int col) {
            // Adding 64 keeps the offset positive before the remainder, since row and col go up to
            // 47.
            const double h = impulse_response(gains, (24 - row + 64) % 32, (24 - col + 64) % 32);
            if (row >= 8 && row < 40 && col >= 8 && col < 40)
                reach += std::abs(h) * 128;
            // White, +127 after the grey level 128 is taken off, where the response has the wanted
            // sign, and black, -128, elsewhere. All products then pull pixel (24, 24) the same
            // way.
            return h * sign > 0 ? 255 : 0;
        });
        // The reach adds up the absolute response times 128 over the window. The bound lies a
        // little above 127 because white contributes just 127 and the integer steps lose some
        // more.
        ASSERT_GT(reach, 132) << "no pattern reaches beyond a signed byte";
        const auto out = GaborInput(pattern, 6, ridge_orientation(0), 100).filter();
        EXPECT_EQ(out[24 * 48 + 24], sign > 0 ? 127 : -128);
    }
}

TEST(GaborFilter, LeavesTilesOutsideTheMaskAtZero)
{
    GaborInput input(waves(64, 80, 9, 0.5), 9, ridge_orientation(0.5), 90);
    // Only block (2, 3), rows 24..35 and columns 36..47, is in the mask. Of the tiles that hold its pixels,
    // (16, 32) samples it at its bottom right corner and (32, 32) at its top right one; (16, 48) and (32, 48)
    // sample none of them.
    std::fill(input.mask.begin(), input.mask.end(), 0);
    // The grid is 80 / 12 = 6 blocks wide, so block (2, 3) is entry 15.
    input.mask[size_t(2 * (80 / 12) + 3)] = 1;
    const auto out = input.filter();
    int nonzero = 0;
    for (int row = 0; row < 64; row++) {
        for (int col = 0; col < 80; col++) {
            // The two tiles that are filtered, rows 16..47 and columns 32..47. A tile is filtered
            // whole, also where its pixels lie outside the masked block.
            const bool filtered = row >= 16 && row < 48 && col >= 32 && col < 48;
            if (!filtered) {
                ASSERT_EQ(out[size_t(row * 80 + col)], 0) << row << ", " << col;
            }
            nonzero += out[size_t(row * 80 + col)] != 0;
        }
    }
    // The two tiles have 512 pixels; some may round to zero, but most must carry a response.
    EXPECT_GT(nonzero, 400);

    // Without a block size no pixel can be assigned to a block. The call still succeeds and clears
    // the output.
    input.block_size = 0;
    const auto none = input.filter();
    EXPECT_EQ(none, std::vector<int8_t>(none.size(), 0));
}

// The filter as plainly as it can be put: every tile, every class, whole transforms.
std::vector<int8_t> reference_gabor(const Grey &pixels, const Grey &wavelengths, const Grey &orientations,
                                    const Grey &quality, const std::vector<uint8_t> &mask, int block_rows,
                                    int block_cols, int block_size)
{
    const int rows = pixels.rows, cols = pixels.cols;
    std::vector<int8_t> out(size_t(rows * cols), 0);
    // A sample beyond the last whole block counts as outside the mask. With 45 rows and blocks of
    // 12 there are 3 block rows, so row 47 falls into block 3 and gives false.
    const auto masked = [&](int y, int x) {
        const int by = y / block_size, bx = x / block_size;
        return by < block_rows && bx < block_cols && mask[size_t(by * block_cols + bx)] != 0;
    };
    for (int top = 0; top < rows; top += 16) {
        for (int left = 0; left < cols; left += 16) {
            // A tile is judged by its four corners and its centre. If none is in the mask, the
            // tile keeps the zeros the output started with.
            if (!masked(top, left) && !masked(top + 15, left) && !masked(top, left + 15) &&
                !masked(top + 15, left + 15) && !masked(top + 8, left + 8))
                continue;
            // The window reaches 8 pixels beyond the tile on each side. Positions off the image
            // read as 128 and so become 0 once the middle grey is taken off. The factor 8192 keeps
            // fractions through the integer transforms.
            std::vector<int32_t> window(32 * 32), re(32 * 17), im(32 * 17), result(32 * 32);
            for (int y = 0; y < 32; y++)
                for (int x = 0; x < 32; x++)
                    window[size_t(y * 32 + x)] = (pixels.at_or(top - 8 + y, left - 8 + x, 128) - 128) * 8192;
            fftn2d32(window.data(), re.data(), im.data());
            // Each pixel gets a filtered spectrum and an inverse transform of its own, of which
            // one value is used. That is slow, but needs no grouping of pixels by class.
            for (int y = top; y < std::min(top + 16, rows); y++) {
                for (int x = left; x < std::min(left + 16, cols); x++) {
                    // Orientations repeat after 128, so 192 and 64 are the same direction.
                    const int o = orientations(y, x) <= 128 ? orientations(y, x) : orientations(y, x) - 128;
                    // Rounds to the nearest of 16 steps of 8. Values from 124 on give 16, which
                    // wraps to bin 0.
                    const int bin = ((o + 4) >> 3) % 16;
                    // Wavelengths are clamped to 5..15, giving the indices 0..10.
                    const int w = std::min(std::max(wavelengths(y, x) - 5, 0), 10);
                    const int level = quality(y, x) >= 76 ? 0 : quality(y, x) >= 31 ? 1 : 2;
                    // Tables exist for the bins 0 to 8. Bins 9 to 15 are mirror images: bin 12
                    // takes the table of bin 4 and reads its rows with v negated.
                    const auto gains = decode(gabor_kernels[9 * w + (bin <= 8 ? bin : 16 - bin)]);
                    std::vector<int32_t> fre(32 * 17), fim(32 * 17);
                    for (int v = 0; v < 32; v++) {
                        for (int u = 0; u < 17; u++) {
                            const int g = gains[size_t((bin <= 8 ? v : (32 - v) % 32) * 17 + u)];
                            int32_t a = re[size_t(v * 17 + u)], b = im[size_t(v * 17 + u)];
                            // Each pass rounds down on its own. Multiplying the gains together
                            // first and shifting once would give other low bits.
                            for (int i = 0; i <= level; i++)
                                a = (a * g) >> 8, b = (b * g) >> 8;
                            fre[size_t(v * 17 + u)] = a, fim[size_t(v * 17 + u)] = b;
                        }
                    }
                    fftni2d32(fre.data(), fim.data(), result.data(), fim.data());
                    // The 8 added moves from tile to window positions. The division truncates
                    // towards zero, so -15 gives -1 where a shift would give -2.
                    const int value = result[size_t((y - top + 8) * 32 + x - left + 8)] / 8;
                    out[size_t(y * cols + x)] = int8_t(std::min(std::max(value, -128), 127));
                }
            }
        }
    }
    return out;
}

TEST(GaborFilter, GivesTheBitsOfWholeTransformsForEveryClass)
{
    // Noise in every input, a ragged size and a patchy mask.
    const int rows = 45, cols = 70, block = 12;
    // 45 x 70 is a multiple of neither the tile nor the block size, so the last tiles are partial
    // and some pixels belong to no block.
    const Grey pixels = noise<uint8_t>(rows, cols, 4);
    // Wavelengths of 0..18 go past both ends of the clamped range.
    const Grey wavelengths =
        make_image<uint8_t>(rows, cols, [](int row, int col) { return (row * 7 + col) % 19; });
    const Grey orientations = noise<uint8_t>(rows, cols, 5);
    // Qualities of 0..100 reach all three classes.
    const Grey quality =
        make_image<uint8_t>(rows, cols, [](int row, int col) { return (row * 3 + col * 5) % 101; });
    // The mask has 3 x 5 blocks, with every third one left out.
    std::vector<uint8_t> mask(size_t((rows / block) * (cols / block)));
    for (size_t i = 0; i < mask.size(); i++)
        mask[i] = i % 3 != 1;
    std::vector<int8_t> out(size_t(rows * cols), 0x5A);
    ASSERT_EQ(bal_gabor_filter_32(pixels.data(), rows, cols, wavelengths.data(), orientations.data(),
                                  mask.data(), quality.data(), rows / block, cols / block, block, out.data()),
              0u);
    EXPECT_EQ(out, reference_gabor(pixels, wavelengths, orientations, quality, mask, rows / block,
                                   cols / block, block));
}

TEST(GaborFilter, ReportsMissingMemory)
{
    GaborInput input(waves(32, 32, 9, 0.5), 9, 64, 90);
    // With its memory refused, the filter must return the error code instead of a result.
    const FailingAllocation failing;
    std::vector<int8_t> out(32 * 32);
    EXPECT_EQ(bal_gabor_filter_32(input.pixels.data(), 32, 32, input.wavelengths.data(),
                                  input.orientations.data(), input.mask.data(), input.quality.data(), 2, 2,
                                  12, out.data()),
              QZ_RC_OUT_OF_MEMORY);
}

} // namespace

namespace
{

// Folds the values into a 64-bit FNV-1a hash, one byte each; signed values go in as their bit
// pattern. Passing an earlier hash continues it, so several arrays can share one digest.
template <typename Values>
uint64_t fnv1a(const Values &values, uint64_t hash = 14695981039346656037ull)
{
    for (auto value : values)
        hash = (hash ^ uint8_t(value)) * 1099511628211ull;
    return hash;
}

// The same bytes on every platform and with every vector width: these digests were taken on x86-64 and
// hold on armhf.
TEST(Enhancement, SameBytesEverywhere)
{
    // 100 x 90 pixels hold 8 x 7 whole blocks with a rest on both sides. The directions start at 0
    // because a flat block leaves its entry as it was, and the digest must not depend on that.
    const Grey image = waves(100, 90, 8.5, 0.7, 60, 40);
    std::vector<uint8_t> wavelengths(8 * 7), frequencies(8 * 7), directions(8 * 7, 0);
    ASSERT_EQ(ridge_wavelengths_fft(image.data(), image.rows, image.cols, 12, 18, 5, nullptr, 8, 7, nullptr,
                                    wavelengths.data(), frequencies.data(), directions.data()),
              0u);
    // The innermost call comes first: wavelengths, then frequencies, then directions. Another
    // order would give another digest.
    EXPECT_EQ(fnv1a(directions, fnv1a(frequencies, fnv1a(wavelengths))), 16116121254331562262ull);

    // Wavelengths run from 5 to 14 and the orientations below from 64 to 191, a full half turn.
    const Grey wavelength_image =
        make_image<uint8_t>(100, 90, [](int row, int col) { return 5 + (row + col) / 20; });
    const Grey orientations =
        make_image<uint8_t>(100, 90, [](int row, int col) { return 64 + (row * 2 + col) % 128; });
    // The quality equals the row number, so 0..99 passes through all three classes.
    const Grey quality = make_image<uint8_t>(100, 90, [](int row, int) { return row; });
    const std::vector<uint8_t> mask(8 * 7, 1);
    std::vector<int8_t> out(100 * 90);
    ASSERT_EQ(bal_gabor_filter_32(image.data(), 100, 90, wavelength_image.data(), orientations.data(),
                                  mask.data(), quality.data(), 8, 7, 12, out.data()),
              0u);
    EXPECT_EQ(fnv1a(out), 12981913857801888998ull);
}

} // namespace

namespace
{


// Ink prints at 500 dpi have ridges 8 to 11 pixels apart.
TEST(RidgeWavelengthsFft, FindsTheRidgesOfSensorSizedCropsOfRealPrints)
{
    // The prints are not part of every checkout, so the test is skipped without them.
    SKIP_WITHOUT_SHARED_FINGERS();
    for (const char *name :
         {"a001_03p.pgm", "a001_04p.pgm", "a001_05p.pgm", "a001_06p.pgm", "a001_07p.pgm"}) {
        const auto print = load_grey_pgm(shared_finger_path(name));
        ASSERT_TRUE(print) << name;
        Grey crop(144, 64);
        for (int row = 0; row < crop.rows; row++)
            for (int col = 0; col < crop.cols; col++)
                crop(row, col) = (*print)(150 + row, 150 + col);
        // 144 x 64 pixels give 12 x 5 blocks, 60 in all, and leave the last four columns
        // uncovered.
        const int block_rows = 12, block_cols = 5;
        std::vector<uint8_t> wavelengths(block_rows * block_cols), frequencies(wavelengths.size());
        ASSERT_EQ(ridge_wavelengths_fft(crop.data(), crop.rows, crop.cols, 12, 18, 5, nullptr, block_rows,
                                        block_cols, nullptr, wavelengths.data(), frequencies.data(), nullptr),
                  0u);
        int estimates = 0;
        for (size_t i = 0; i < wavelengths.size(); i++) {
            // The limits allow one pixel on either side of the 8 to 11 expected.
            EXPECT_GE(wavelengths[i], 7) << name << ", block " << i;
            EXPECT_LE(wavelengths[i], 12) << name << ", block " << i;
            estimates += frequencies[i] != 0;
        }
        // At least nine tenths of the 60 blocks must have an estimate of their own; wavelengths
        // copied from neighbours could otherwise pass the limits above unnoticed.
        EXPECT_GE(estimates, 54) << name;
    }
}

} // namespace
