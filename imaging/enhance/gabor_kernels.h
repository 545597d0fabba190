// The per-class work of the Gabor filter, built once per vector width like the transforms it uses.
#pragma once

#include "imaging/fft/transform2d.h"

namespace gabor
{

constexpr int kSize = 32, kWidth = kSize / 2 + 1, kCoefficients = kSize * kWidth;
constexpr int kTile = 16, kMargin = (kSize - kTile) / 2;
constexpr int kQualityLevels = 3;

// Multiplies a spectrum by the gains, Level + 1 times. The products fit 32 bits: coefficients stay within
// 2^20 and gains below 2^8. Static, so that each file that builds a table keeps its own code.
template <int Level>
static void apply_gains(const int32_t *in, const uint8_t *gains, int32_t *out)
{
    for (int i = 0; i < kCoefficients; i++) {
        const int32_t gain = gains[i];
        int32_t value = in[i];
        for (int level = 0; level <= Level; level++)
            value = (value * gain) >> 8;
        out[i] = value;
    }
}

// The rows kMargin .. kMargin + kTile - 1 of the inverse transform, the same bits as fftni2d32 gives them.
// Bit u of `columns` is set where column u of the spectrum may hold a value other than 0; a group of
// columns without one is not transformed. `work` may be `im`.
template <typename V>
void inverse_middle_rows(const int32_t *re, const int32_t *im, int32_t *image, int32_t *work,
                         uint32_t columns)
{
    constexpr int lanes = fft::lane_count<V>;
    fft::Scratch<kSize, V> s;
    const auto clear = [&](int u, int count) {
        for (int y = kMargin; y < kMargin + kTile; y++) {
            memset(image + y * kSize + u, 0, size_t(count) * sizeof *image);
            memset(work + y * kWidth + u, 0, size_t(count) * sizeof *work);
        }
    };
    for (int u = 0; u < kSize / 2; u += lanes) {
        if (columns & (((1u << lanes) - 1) << u))
            fft::inverse_columns<lanes>(s, re + u, im + u, image + u, work + u);
        else
            clear(u, lanes);
    }
    if (columns & (1u << (kSize / 2)))
        fft::inverse_columns<1>(s, re + kSize / 2, im + kSize / 2, image + kSize / 2, work + kSize / 2);
    else
        clear(kSize / 2, 1);
    // Rows go in pairs, lanes pairs at a time; the middle rows start at an even row.
    for (int y = kMargin; y < kMargin + kTile; y += 2 * lanes)
        fft::inverse_rows(s, image + y * kSize, work + y * kWidth);
}

struct Kernels {
    void (*apply_gains[kQualityLevels])(const int32_t *in, const uint8_t *gains, int32_t *out);
    void (*inverse_middle_rows)(const int32_t *re, const int32_t *im, int32_t *image, int32_t *work,
                                uint32_t columns);
};

template <typename V>
constexpr Kernels make_kernels()
{
    return {{apply_gains<0>, apply_gains<1>, apply_gains<2>}, inverse_middle_rows<V>};
}

// Four lanes; runs on any processor.
extern const Kernels portable_kernels;

#ifdef __x86_64__
// Eight lanes, and 32-bit vector multiplication.
extern const Kernels avx2_kernels;
#endif

} // namespace gabor
