/*
 * Checks the fixed-point transforms of 32, 128 and 256 points in two ways: word for word against
 * the loops in reference.h, and within an error bound against sums in double precision. The
 * fixture takes one Size, makes seeded input within the limit and runs the two-dimensional
 * transforms into buffers prefilled with garbage. A spectrum holds n rows of n / 2 + 1 columns,
 * and forward and inverse each divide by n * n. The comparisons with the two-dimensional reference
 * and the tests of buffer use cover both the exported functions and the portable backend.
 */
#include "imaging/fft.h"

#include "imaging/fft/backend.h"
#include "tests/imaging/fft/reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>

namespace
{

using reference::Parts;
using reference::Words;
using Exact = std::complex<double>;

// What a black pixel is scaled to, and the most that any caller passes.
constexpr int32_t limit = 1 << 20;
// Far outside the limit, so an output word that a transform leaves unwritten shows up in the
// comparison.
constexpr int32_t garbage = 0x5a5a5a5a;

// n must be a power of two and log2 its exponent: root() masks with n - 1, and the error bound and
// the expected shifts count layers by log2.
struct Size {
    int n, log2;
    decltype(&fftn32) kernel;
    fft::TransformPair exported;
    // A member pointer, so a test can pick the same size out of whichever Backend object it names.
    fft::TransformPair fft::Backend::*in_backend;
};

// FftTables takes entries 1 and 2 as the two large sizes, so the order matters.
const Size sizes[] = {
    {32, 5, fftn32, {fftn2d32, fftni2d32}, &fft::Backend::size32},
    {128, 7, fftn128, {fftn2d128, fftni2d128}, &fft::Backend::size128},
    {256, 8, fftn256, {fftn2d256, fftni2d256}, &fft::Backend::size256},
};

// Expected must be at least as long as actual, because only the end of actual bounds the search.
testing::AssertionResult same(const Words &actual, const Words &expected)
{
    const auto [a, e] = std::mismatch(actual.begin(), actual.end(), expected.begin());
    if (a == actual.end())
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "word " << a - actual.begin() << " is " << *a << ", not " << *e;
}

testing::AssertionResult same(const Parts &actual, const Parts &expected)
{
    auto real = same(actual.re, expected.re);
    return real ? same(actual.im, expected.im) << " (imaginary part)" : real << " (real part)";
}

// Zero counts as positive, so the result is at full scale for every sign.
int32_t full_scale(double sign)
{
    return sign < 0 ? -limit : limit;
}

class Fft : public testing::TestWithParam<Size>
{
protected:
    // Stores one turn in n steps. root() masks its index, which wraps negative ones too: for n =
    // 32, -3 & 31 is 29, the conjugate of root 3.
    Fft()
    {
        for (int k = 0; k < n; k++)
            roots.push_back(std::polar(1.0, 2 * M_PI * k / n));
    }

    // e^(2 pi i k / n)
    Exact root(int k) const { return roots[k & (n - 1)]; }

    // Q10 twiddles cost about 1/1024 of the peak, and each layer rounds a product and a sum.
    double error_bound(double peak, int dimensions) const
    {
        // For n = 32, a peak of 1024 and one dimension this gives 1 + 10 = 11.
        return dimensions * (peak / 1024 + 2 * GetParam().log2);
    }

    // Draws from -amplitude to amplitude, both included; 2 * amplitude + 1 must fit 32 bits. The
    // generator runs on from call to call, so the order of calls decides the data, which the fixed
    // seed repeats in every run.
    Words noise(int count, int32_t amplitude)
    {
        Words words(count);
        for (int32_t &word : words)
            word = int32_t(random() % (2 * amplitude + 1)) - amplitude;
        return words;
    }

    Parts complex_noise(int count, int32_t amplitude)
    {
        Parts parts(count);
        parts.re = noise(count, amplitude);
        parts.im = noise(count, amplitude);
        return parts;
    }

    // Noise of all sizes, and for every output the square wave that drives it, and the products on the
    // way to it, highest.
    std::vector<Parts> sequences()
    {
        std::vector<Parts> all;
        // Doubling from 1 to 2^20 gives 21 amplitudes, so 84 noise sequences come before the n
        // waves.
        for (int32_t amplitude = 1; amplitude <= limit; amplitude *= 2) {
            for (int i = 0; i < 4; i++)
                all.push_back(complex_noise(n, amplitude));
        }
        for (int k = 0; k < n; k++) {
            Parts &wave = all.emplace_back(n);
            for (int i = 0; i < n; i++) {
                // Output k multiplies word i by the conjugate of root(k * i). With the signs of
                // that root as input, each product has the real part |cos| + |sin| times the
                // limit, so the terms add up and none cancel.
                wave.re[i] = full_scale(root(k * i).real());
                wave.im[i] = full_scale(root(k * i).imag());
            }
        }
        return all;
    }

    // Black and white ridges of frequency (v, u).
    Words ridges(int v, int u) const
    {
        // The extra step of phase keeps ridges of frequency n / 8 off the zeros of the cosine,
        // where rounding would decide the sign.
        Words image(n * n);
        for (int i = 0; i < n * n; i++)
            image[i] = full_scale(root(v * (i / n) + u * (i % n) + 1).real());
        return image;
    }

    // Piles every column's energy into one pair of rows, whose sum A + i B then far exceeds the limit.
    Parts spectrum_of_two_bright_rows() const
    {
        Parts spectrum(n * width);
        for (int i = 0; i < n * width; i++) {
            // The factor with which spectrum row v enters A + i B for image rows 0 and 1. Input
            // with the signs of its conjugate makes each product's real part |re| + |im|, which
            // averages about 1 + 2 / pi, or 1.64 limits.
            const Exact gain = 1.0 + Exact(0, 1) * root(i / width);
            spectrum.re[i] = full_scale(gain.real());
            spectrum.im[i] = full_scale(-gain.imag());
        }
        return spectrum;
    }

    Parts transform(const Parts &x) const
    {
        Parts y(n);
        GetParam().kernel(x.re.data(), x.im.data(), y.re.data(), y.im.data());
        return y;
    }

    Parts forward(const Words &image, fft::TransformPair pair = GetParam().exported) const
    {
        Parts spectrum(n * width);
        spectrum.re = spectrum.im = Words(n * width, garbage);
        pair.forward(image.data(), spectrum.re.data(), spectrum.im.data());
        return spectrum;
    }

    Words inverse(const Parts &spectrum, fft::TransformPair pair = GetParam().exported) const
    {
        // The work array starts as garbage as well, so a result that depends on its old contents
        // differs from the reference.
        Words image(n * n, garbage), work(n * width, garbage);
        pair.inverse(spectrum.re.data(), spectrum.im.data(), image.data(), work.data());
        return image;
    }

    // On a host with AVX2 the exported functions never reach the phone's four-lane code.
    std::vector<std::pair<const char *, fft::TransformPair>> implementations() const
    {
        return {{"exported", GetParam().exported},
                {"portable", fft::portable_backend.*GetParam().in_backend}};
    }

    // width reads n, so n has to be declared first. A real image needs only columns 0 to n / 2, 17
    // of them for n = 32; the others are conjugates of these.
    const int n = GetParam().n, width = n / 2 + 1;
    std::vector<Exact> roots;
    std::mt19937 random{1};
};

TEST_P(Fft, KernelMatchesTheLoopReference)
{
    for (const Parts &x : sequences())
        ASSERT_TRUE(same(transform(x), reference::kernel(x)));
}

TEST_P(Fft, KernelIsCloseToTheExactTransform)
{
    for (const Parts &x : sequences()) {
        const Parts y = transform(x);
        double peak = 0, error = 0;
        for (int k = 0; k < n; k++) {
            Exact exact;
            for (int i = 0; i < n; i++)
                exact += Exact(x.re[i], x.im[i]) * root(-k * i);
            // The kernel's shifts add up to log2 n, so its output is the sum divided by n.
            exact /= n;
            peak = std::max(peak, std::abs(exact));
            error = std::max({error, std::abs(y.re[k] - exact.real()), std::abs(y.im[k] - exact.imag())});
        }
        ASSERT_LE(error, error_bound(peak, 1));
    }
}

TEST_P(Fft, ForwardMatchesTheLoopReference)
{
    for (const Words &image : {noise(n * n, 100), noise(n * n, limit), ridges(0, n / 8), ridges(n / 8, 0),
                               ridges(-3, 5), ridges(n / 2, n / 2)}) {
        const Parts expected = reference::forward(n, image);
        for (const auto &[name, pair] : implementations())
            EXPECT_TRUE(same(forward(image, pair), expected)) << name;
    }
}

TEST_P(Fft, InverseMatchesTheLoopReference)
{
    for (const Parts &spectrum :
         {complex_noise(n * width, 10000), complex_noise(n * width, limit), spectrum_of_two_bright_rows()}) {
        const Words expected = reference::inverse(n, spectrum);
        for (const auto &[name, pair] : implementations())
            EXPECT_TRUE(same(inverse(spectrum, pair), expected)) << name;
    }
}

TEST_P(Fft, InverseMayUseTheImaginaryPartAsItsWorkArray)
{
    const Parts spectrum = complex_noise(n * width, limit);
    for (const auto &[name, pair] : implementations()) {
        // The inverse writes its work into this array, so each implementation needs a fresh copy.
        Words im = spectrum.im, image(n * n);
        pair.inverse(spectrum.re.data(), im.data(), image.data(), im.data());
        EXPECT_TRUE(same(image, inverse(spectrum))) << name;
    }
}

TEST_P(Fft, BuffersNeedNoVectorAlignment)
{
    const Words image = noise(n * n, limit);
    const Parts expected = forward(image);
    for (const auto &[name, pair] : implementations()) {
        // Each buffer starts one word into its allocation.
        Words shifted(1 + n * n), re(1 + n * width), im(re), work(re);
        std::copy(image.begin(), image.end(), &shifted[1]);
        pair.forward(&shifted[1], &re[1], &im[1]);
        pair.inverse(&re[1], &im[1], &shifted[1], &work[1]);
        // Checked after the inverse has run, so this also shows that the inverse left its real
        // input as it was.
        EXPECT_TRUE(same(Words(re.begin() + 1, re.end()), expected.re)) << name;
        EXPECT_TRUE(same(Words(shifted.begin() + 1, shifted.end()), inverse(expected))) << name;
    }
}

TEST_P(Fft, ForwardIsCloseToTheExactTransform)
{
    // Ridges give a few large coefficients, and the noise makes all the others differ.
    Words image = noise(n * n, limit / 2);
    // Half of each amplitude keeps the sum within the limit.
    const Words pattern = ridges(-3, 5);
    for (int i = 0; i < n * n; i++)
        image[i] += pattern[i] / 2;
    const Parts spectrum = forward(image);
    // A square wave of amplitude limit / 2 has two main coefficients of 2 / pi times that, which
    // is limit / pi. For n = 256 the bound comes to about 684.
    const double bound = error_bound(limit / M_PI, 2);

    // The ridges (-3, 5) peak in row n - 3, column 5, and their third harmonic (-9, 15) lies in
    // row n - 9, column 15. Each coefficient costs n * n terms, so only a sample is checked.
    for (int v : {0, 1, 3, n / 2, n - 9, n - 3}) {
        for (int u : {0, 1, 5, 15, n / 2}) {
            Exact exact;
            for (int i = 0; i < n * n; i++)
                exact += double(image[i]) * root(-v * (i / n) - u * (i % n));
            exact /= n * n;
            EXPECT_NEAR(spectrum.re[v * width + u], exact.real(), bound) << v << ", " << u;
            EXPECT_NEAR(spectrum.im[v * width + u], exact.imag(), bound) << v << ", " << u;
        }
    }
}

// As the filters use it: scaling the spectrum up keeps the bits that a plain round trip drops.
TEST_P(Fft, InverseOfAScaledSpectrumRestoresTheImage)
{
    const Words image = noise(n * n, limit);
    Parts spectrum = forward(image);
    const int gain = n / 4;
    for (Words *part : {&spectrum.re, &spectrum.im}) {
        for (int32_t &word : *part) {
            word *= gain;
            // The inverse takes input up to the limit, so the gain must not push a coefficient
            // past it.
            ASSERT_LE(std::abs(word), limit);
        }
    }
    const Words result = inverse(spectrum);
    // The two transforms divide by n^4 together and the sums give back n^2, which leaves gain /
    // n^2. For n = 32 that is 8 / 1024, so a full-scale pixel comes back as 8192.
    const double scale = double(gain) / (n * n);
    // Rounding down lowers every coefficient by up to a unit, which the gain scales up.
    const double bound = error_bound(limit * scale, 2) + gain;
    for (int i = 0; i < n * n; i++)
        ASSERT_NEAR(result[i], image[i] * scale, bound) << i;
}

TEST_P(Fft, RoundTripDividesTheImageByItsArea)
{
    for (const Words &image : {noise(n * n, limit), ridges(-3, 5)}) {
        const Words result = inverse(forward(image));
        for (int i = 0; i < n * n; i++)
            ASSERT_NEAR(result[i], double(image[i]) / (n * n), 8) << i;
    }
}

TEST_P(Fft, AConstantHasOnlyItsMean)
{
    for (int32_t value : {0, 1, -1, 123457, limit - 1, -limit}) {
        SCOPED_TRACE(value);
        Parts expected(n * width);
        expected.re[0] = value;
        EXPECT_TRUE(same(forward(Words(n * n, value)), expected));
        // The layers' shifts round down one after another, which equals a single shift: 123457 >>
        // 10 is 120, and -1 stays -1.
        EXPECT_TRUE(same(inverse(expected), Words(n * n, value >> 2 * GetParam().log2)));
    }
}

TEST_P(Fft, TheEdgeColumnsAreHermitian)
{
    const Parts spectrum = forward(noise(n * n, limit));
    // The twiddles are symmetric, so only the rounding tells the two halves apart.
    const double bound = error_bound(0, 1);
    // In a real image's spectrum (v, u) mirrors (-v, -u), and only columns 0 and n / 2 are their
    // own mirrors.
    for (int u : {0, n / 2}) {
        for (int v = 0; v < n; v++) {
            // The remainder sends row 0 to itself, where the imaginary part must then be near
            // zero.
            const int here = v * width + u, mirrored = (n - v) % n * width + u;
            ASSERT_NEAR(spectrum.re[here], spectrum.re[mirrored], bound) << v << ", " << u;
            ASSERT_NEAR(spectrum.im[here], -spectrum.im[mirrored], bound) << v << ", " << u;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Points, Fft, testing::ValuesIn(sizes),
                         [](const auto &test) { return std::to_string(test.param.n); });

TEST(FftTables, OfferTheTwoLargeSizesAndLieBackToBack)
{
    // The tables are indexed by log2 n, and 32 points, index 5, has no entry although the
    // functions exist.
    for (int log2 = 0; log2 < 7; log2++)
        EXPECT_TRUE(!fftn2d_by_log2[log2] && !fftni2d_by_log2[log2]) << log2;
    for (const Size &size : {sizes[1], sizes[2]}) {
        EXPECT_EQ(fftn2d_by_log2[size.log2], size.exported.forward);
        EXPECT_EQ(fftni2d_by_log2[size.log2], size.exported.inverse);
    }
    // Nine entries, for log2 from 0 to 8, separate the tables. The addresses are subtracted as
    // integers because pointers into different arrays may not be.
    EXPECT_EQ(uintptr_t(fftni2d_by_log2) - uintptr_t(fftn2d_by_log2), 9 * sizeof(fftn2d_fn));
}

} // namespace
