/*
 * Checks the kernels that cut a weighted window out of an image and transform it. The reference
 * for the spectrum is the whole transform fftn2d32, and for the fill a plain formula written out
 * here. Results are integers and must be equal to the last bit, in every variant that the
 * processor can run. A final digest covers ridge_wavelengths_fft as a whole, and the tests on real
 * prints are skipped when the shared images are absent.
 */
#include "imaging/enhance.h"
#include "imaging/enhance/wavelength_spectrum.h"
#include "imaging/fft.h"
#include "tests/support/shared_data.h"
#include "tests/support/pgm.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace
{

using wavelength::kSize;
using wavelength::kWidth;

// The name appears in failure messages to tell the variants apart; the kernels are only referred
// to, not owned.
struct Variant {
    const char *name;
    const wavelength::Kernels *kernels;
};

std::vector<Variant> variants()
{
    std::vector<Variant> all = {{"portable", &wavelength::portable_kernels}};
#ifdef __x86_64__
    // A build for x86-64 can run on a processor without AVX2, where these kernels would stop the
    // program with an illegal instruction.
    if (__builtin_cpu_supports("avx2"))
        all.push_back({"avx2", &wavelength::avx2_kernels});
#endif
    return all;
}

// The near columns must hold exactly what the whole transform gives, and the others stay untouched.
void expect_same_spectrum(const std::vector<int32_t> &window, const char *what)
{
    std::vector<int32_t> re(kSize * kWidth), im(kSize * kWidth);
    fftn2d32(window.data(), re.data(), im.data());
    for (const Variant &variant : variants()) {
        // The filler makes writes beyond the near columns visible, as those places must still hold
        // it afterwards.
        std::vector<int32_t> near_re(kSize * kWidth, 0x5A5A5A5A), near_im(kSize * kWidth, 0x5A5A5A5A);
        variant.kernels->spectrum(window.data(), near_re.data(), near_im.data());
        for (int v = 0; v < kSize; v++) {
            for (int u = 0; u < kWidth; u++) {
                const size_t at = size_t(v * kWidth + u);
                const bool near = u < wavelength::kNearColumns;
                ASSERT_EQ(near_re[at], near ? re[at] : 0x5A5A5A5A) << what << ' ' << variant.name << ' ' << v << ' ' << u;
                ASSERT_EQ(near_im[at], near ? im[at] : 0x5A5A5A5A) << what << ' ' << variant.name << ' ' << v << ' ' << u;
            }
        }
    }
}

TEST(WavelengthSpectrum, MatchesTheWholeTransformOnRandomWindows)
{
    std::mt19937 random(11);
    // Up to the largest window values: 248 * 248 * 255 / 16.
    for (int32_t reach : {1, 100, 5000, 980000}) {
        // Libraries may draw different numbers here, which does no harm: the reference is computed
        // from the same window.
        std::uniform_int_distribution<int32_t> value(-reach, reach);
        for (int trial = 0; trial < 200; trial++) {
            std::vector<int32_t> window(kSize * kSize);
            for (int32_t &w : window)
                w = value(random);
            expect_same_spectrum(window, "random");
        }
    }
    // Equal values all add up with the same sign in the zero-frequency term, which gives the
    // largest sums and so tests the integer range at both ends.
    expect_same_spectrum(std::vector<int32_t>(kSize * kSize, 980000), "constant");
    expect_same_spectrum(std::vector<int32_t>(kSize * kSize, -980000), "constant");
}

// The fill against the plain formula, cut at every image edge.
TEST(WavelengthSpectrum, FillsWindowsAsTheFormulaSays)
{
    std::mt19937 random(5);
    const int rows = 40, cols = 36;
    std::vector<uint8_t> pixels(rows * cols);
    for (uint8_t &p : pixels)
        p = uint8_t(random());
    // Negative positions cut the window at the top and left; the largest ones place it near the
    // bottom and right edges.
    for (int top : {-20, -8, 0, 3, 8, 20})
        for (int left : {-31, -8, 0, 4, 9, 30})
            for (int32_t mean : {0, 97, 255}) {
                const wavelength::Cut cut = {pixels.data(), rows, cols, top, left, mean};
                // Starts at zero, which is the expected value wherever the window lies outside the
                // image.
                std::vector<int32_t> expected(kSize * kSize);
                for (int y = 0; y < kSize; y++)
                    for (int x = 0; x < kSize; x++) {
                        const int row = top + y, col = left + x;
                        // Pixels darker than the mean give negative products, and the division by
                        // 16 truncates toward zero: -17 becomes -1, whereas an arithmetic shift
                        // would give -2. Every variant has to round in this way.
                        if (row >= 0 && row < rows && col >= 0 && col < cols)
                            expected[size_t(y * kSize + x)] =
                                ridge_window[y] * ridge_window[x] * (pixels[size_t(row * cols + col)] - mean) / 16;
                    }
                for (const Variant &variant : variants()) {
                    // Filled with 77 so that fill must write the zeros outside the image itself.
                    std::vector<int32_t> window(kSize * kSize, 77);
                    variant.kernels->fill(cut, ridge_window, window.data());
                    ASSERT_EQ(window, expected) << variant.name << ' ' << top << ' ' << left << ' ' << mean;
                }
            }
}

TEST(WavelengthSpectrum, MatchesTheWholeTransformOnWindowsOfRealPrints)
{
    SKIP_WITHOUT_SHARED_FINGERS();
    const auto print = load_pgm(shared_finger_path("a001_03p.pgm"));
    ASSERT_TRUE(print);
    // One buffer serves all positions, which works because fill writes every element.
    std::vector<int32_t> window(kSize * kSize);
    for (int top = 0; top + kSize <= print->rows; top += 23) {
        for (int left = 0; left + kSize <= print->cols; left += 29) {
            uint32_t sum = 0;
            for (int y = 0; y < kSize; y++)
                for (int x = 0; x < kSize; x++)
                    sum += print->at(top + y, left + x);
            // The mean rounded to the nearest integer: a sum of 1535 gives 1 and 1536 gives 2. The
            // divisor must equal kSize * kSize.
            const wavelength::Cut cut = {print->pixels.data(), print->rows, print->cols, top, left,
                                         int32_t((sum + 512) / 1024)};
            wavelength::portable_kernels.fill(cut, ridge_window, window.data());
            expect_same_spectrum(window, "print");
        }
    }
}

// Whole fine-grid maps of sensor-sized crops; the digest was taken with the whole transform and the
// window sums added pixel by pixel.
TEST(WavelengthSpectrum, KeepsTheMapsOfRealPrints)
{
    SKIP_WITHOUT_SHARED_FINGERS();
    const auto print = load_pgm(shared_finger_path("a001_03p.pgm"));
    ASSERT_TRUE(print);
    // The block grid is the crop divided by the 4 passed below: 192 / 4 = 48 and 84 / 4 = 21.
    const int rows = 192, cols = 84, block_rows = 48, block_cols = 21;
    uint64_t digest = 1469598103934665603ull;
    for (int oy = 0; oy < 3; oy++) {
        for (int ox = 0; ox < 3; ox++) {
            const grey_image crop = print->crop(100 + oy * 37, 120 + ox * 41, rows, cols);
            // The directions start at 7 rather than 0, so cells that the function leaves alone
            // still enter the digest with a fixed value.
            std::vector<uint8_t> wavelengths(block_rows * block_cols), frequencies(wavelengths.size()),
                directions(wavelengths.size(), 7);
            ASSERT_EQ(ridge_wavelengths_fft(crop.pixels.data(), rows, cols, 4, 18, 5, nullptr, block_rows,
                                            block_cols, nullptr, wavelengths.data(), frequencies.data(),
                                            directions.data()),
                      0u);
            // The order of the maps, like that of the crops, is part of the digest.
            for (const auto *map : {&wavelengths, &frequencies, &directions}) {
                for (uint8_t b : *map) {
                    digest ^= b;
                    digest *= 1099511628211ull;
                }
            }
        }
    }
    EXPECT_EQ(digest, 0xb27361ac30489987ull);
}

} // namespace
