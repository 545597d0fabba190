// The part of a window's spectrum that the wavelength estimate reads: columns 0..8 of the half
// spectrum. It runs the kernels of fftn2d32 on the same values in the same order, so each entry it
// gives is the one fftn2d32 gives; the columns right of them are skipped.
#pragma once

#include "imaging/fft/transform2d.h"

namespace wavelength
{

constexpr int kSize = 32, kWidth = kSize / 2 + 1;
constexpr int kNearColumns = 9;

// The window of one block: ridge_window[y] * ridge_window[x] * (pixel - mean) / 16, 0 off the image.
struct Cut {
    const uint8_t *pixels;
    int rows, cols, top, left;
    int32_t mean;
};

// Power (re^2 + im^2) >> 10 cut to 32 bits, for |v| <= kReach and -kLeft <= u <= kReach, at
// power[(v + kReach) * kPowerCols + u + kLeft]; columns left of 0 are the mirrors of those right of it.
constexpr int kReach = 8, kLeft = 2;
constexpr int kPowerRows = 2 * kReach + 1, kPowerCols = kReach + kLeft + 1;

typedef void (*fill_fn)(const Cut &cut, const uint8_t *weights, int32_t *window);
typedef void (*power_fn)(const int32_t *re, const int32_t *im, uint32_t *power);
// Writes columns 0..kNearColumns-1 of re and im (row stride kWidth), leaving the others as they were.
typedef void (*spectrum_fn)(const int32_t *window, int32_t *re, int32_t *im);

struct Kernels {
    fill_fn fill;
    spectrum_fn spectrum;
    power_fn power;
};

extern const Kernels portable_kernels;
#ifdef __x86_64__
extern const Kernels avx2_kernels;
#endif

// fft::forward_rows for the near columns only.
template <typename V>
static void near_rows(fft::Scratch<kSize, V> &s, const int32_t *image, int32_t *re, int32_t *im)
{
    using namespace fft;
    load_rows<kSize>(s.in_re, image, 2 * kSize);
    load_rows<kSize>(s.in_im, image + kSize, 2 * kSize);
    run_kernel(s);
    for (int k = 0; k < kNearColumns; k++) {
        const Complex<V> z = {s.out_re[k], s.out_im[k]};
        const Complex<V> m = {s.out_re[mirror<kSize>(k)], s.out_im[mirror<kSize>(k)]};
        s.out_re[k] = (z.re + m.re) / 2;
        s.out_im[k] = (z.im - m.im) / 2;
        s.in_re[k] = (z.im + m.im) / 2;
        s.in_im[k] = (m.re - z.re) / 2;
    }
    store_rows<kNearColumns>(s.out_re, re, 2 * kWidth);
    store_rows<kNearColumns>(s.out_im, im, 2 * kWidth);
    store_rows<kNearColumns>(s.in_re, re + kWidth, 2 * kWidth);
    store_rows<kNearColumns>(s.in_im, im + kWidth, 2 * kWidth);
}

template <typename V>
static void near_spectrum(const int32_t *window, int32_t *re, int32_t *im)
{
    using namespace fft;
    constexpr int lanes = lane_count<V>;
    Scratch<kSize, V> s;
    for (int y = 0; y < kSize; y += 2 * lanes)
        near_rows(s, window + y * kSize, re + y * kWidth, im + y * kWidth);
    int u = 0;
    for (; u + lanes <= kNearColumns; u += lanes)
        forward_columns<lanes>(s, re + u, im + u);
    for (; u < kNearColumns; u++)
        forward_columns<1>(s, re + u, im + u);
}

// A whole row: a fixed count and no aliasing let the compiler use whole vectors.
static inline void fill_row(const uint8_t *__restrict source, const uint8_t *__restrict weights, int32_t weight,
                            int32_t mean, int32_t *__restrict line)
{
    for (int x = 0; x < kSize; x++)
        line[x] = weight * weights[x] * (source[x] - mean) / 16;
}

// Columns off the image get the weight 0, which makes their values 0 whatever pixel stands there.
template <typename V>
static void fill_window(const Cut &c, const uint8_t *weights, int32_t *window)
{
    const int first = c.left < 0 ? -c.left : 0;
    const int last = c.cols - c.left < kSize ? c.cols - c.left : kSize;
    uint8_t masked[kSize], padded[kSize] = {};
    for (int x = 0; x < kSize; x++)
        masked[x] = x >= first && x < last ? weights[x] : 0;
    for (int y = 0; y < kSize; y++) {
        int32_t *line = window + y * kSize;
        const int row = c.top + y;
        if (row < 0 || row >= c.rows || first >= last) {
            memset(line, 0, kSize * sizeof *line);
            continue;
        }
        const uint8_t *source = c.pixels + ptrdiff_t(row) * c.cols;
        if (first == 0 && last == kSize) {
            fill_row(source + c.left, masked, weights[y], c.mean, line);
        } else {
            memcpy(padded + first, source + (c.left + first), size_t(last - first));
            fill_row(padded, masked, weights[y], c.mean, line);
        }
    }
}

static inline void power_row(const int32_t *__restrict re, const int32_t *__restrict im, uint32_t *__restrict out)
{
    for (int u = 0; u <= kReach; u++) {
        const int64_t a = re[u], b = im[u];
        out[u] = uint32_t(uint64_t(a * a + b * b) >> 10);
    }
}

template <typename V>
static void near_power(const int32_t *re, const int32_t *im, uint32_t *power)
{
    for (int v = -kReach; v <= kReach; v++) {
        const int row = (v + kSize) % kSize;
        power_row(re + row * kWidth, im + row * kWidth, power + (v + kReach) * kPowerCols + kLeft);
    }
    for (int v = -kReach; v <= kReach; v++)
        for (int u = 1; u <= kLeft; u++)
            power[(v + kReach) * kPowerCols + kLeft - u] = power[(kReach - v) * kPowerCols + kLeft + u];
}

template <typename V>
constexpr Kernels make_kernels()
{
    return {fill_window<V>, near_spectrum<V>, near_power<V>};
}

} // namespace wavelength
