// The steps that the generated kernels are written in. T is int32_t for one transform, or a vector
// of int32_t for one transform per lane; both give the same bits.
#pragma once

#include <stdint.h>
#include <type_traits>

// Inlining turns every index and twiddle into a constant. Debug builds keep the calls: instrumented
// straight-line code takes minutes to compile. The fuzz build, which must run fast, inlines them.
#if defined(NDEBUG) || defined(FFT_INLINE_STEPS)
#define FFT_STEP inline __attribute__((always_inline))
#else
#define FFT_STEP __attribute__((noinline))
#endif

// All groups of a stage share one copy of its code, which keeps a kernel near the size of the
// instruction cache.
#define FFT_STAGE __attribute__((noinline))

namespace fft
{

constexpr int twiddle_bits = 10;
constexpr int32_t twiddle_one = 1 << twiddle_bits;

// The factor e^(-i * angle), as the angle's cosine and sine in Q10.
struct Twiddle {
    int32_t cos, sin;
};

template <typename T>
struct Complex {
    T re, im;
};

// A complex sequence, its parts in separate arrays.
template <typename T>
struct Split {
    T *re, *im;
};

template <typename T>
inline Split<T> operator+(Split<T> x, int offset)
{
    return {x.re + offset, x.im + offset};
}

template <typename T>
FFT_STEP Complex<T> operator+(const Complex<T> &a, const Complex<T> &b)
{
    return {a.re + b.re, a.im + b.im};
}

template <typename T>
FFT_STEP Complex<T> operator-(const Complex<T> &a, const Complex<T> &b)
{
    return {a.re - b.re, a.im - b.im};
}

template <typename T>
FFT_STEP Complex<T> operator>>(const Complex<T> &z, int shift)
{
    return {z.re >> shift, z.im >> shift};
}

template <typename T>
FFT_STEP Complex<T> times_minus_i(const Complex<T> &z)
{
    return {z.im, -z.re};
}

template <typename T>
FFT_STEP Complex<T> operator*(const Complex<T> &z, Twiddle w)
{
    // The two short cuts equal the general product bit for bit.
    if (w.cos == twiddle_one && w.sin == 0)
        return z;
    if (w.cos == 0 && w.sin == twiddle_one)
        return times_minus_i(z);
    return Complex<T>{z.re * w.cos + z.im * w.sin, z.im * w.cos - z.re * w.sin} >> twiddle_bits;
}

template <typename T>
FFT_STEP auto get(Split<T> x, int k)
{
    return Complex<std::remove_const_t<T>>{x.re[k], x.im[k]};
}

template <typename T>
FFT_STEP void put(Split<T> y, int k, const Complex<T> &z)
{
    y.re[k] = z.re;
    y.im[k] = z.im;
}

// Stores the 4-point DFT of (p, r, q, s) at y[0], y[step], ..., shifting its two layers as given.
template <typename T>
FFT_STEP void put_dft4(Split<T> y, int step, const Complex<T> &p, const Complex<T> &q, const Complex<T> &r,
                       const Complex<T> &s, int first_shift, int second_shift)
{
    const Complex<T> u = (p + q) >> first_shift, v = (p - q) >> first_shift;
    const Complex<T> g = (r + s) >> first_shift, h = times_minus_i((r - s) >> first_shift);
    put(y, 0, (u + g) >> second_shift);
    put(y, step, (v + h) >> second_shift);
    put(y, 2 * step, (u - g) >> second_shift);
    put(y, 3 * step, (v - h) >> second_shift);
}

// Layers 1 and 2 of every kernel: x[0], x[step], ... into y[0..3].
template <typename T>
FFT_STEP void gather4(Split<const T> x, int step, Split<T> y)
{
    put_dft4(y, 1, get(x, 0), get(x, 2 * step), get(x, step), get(x, 3 * step), 0, 2);
}

// The butterflies below work in place on y[0], y[step], ... and differ in where they round.

// Two layers, shifted once at the end.
template <typename T>
FFT_STEP void radix4(Split<T> y, int step, Twiddle wq, Twiddle wr, Twiddle ws)
{
    put_dft4(y, step, get(y, 0), get(y, step) * wq, get(y, 2 * step) * wr, get(y, 3 * step) * ws, 0, 2);
}

// Two layers, each halved.
template <typename T>
FFT_STEP void radix4_halving(Split<T> y, int step, Twiddle wq, Twiddle wr, Twiddle ws)
{
    put_dft4(y, step, get(y, 0), get(y, step) * wq, get(y, 2 * step) * wr, get(y, 3 * step) * ws, 1, 1);
}

template <typename T>
FFT_STEP void put_radix2(Split<T> y, int step, const Complex<T> &a, const Complex<T> &b)
{
    put(y, 0, (a + b) >> 1);
    put(y, step, (a - b) >> 1);
}

// One layer.
template <typename T>
FFT_STEP void radix2(Split<T> y, int step, Twiddle w)
{
    put_radix2(y, step, get(y, 0), get(y, step) * w);
}

// Two plain radix-2 layers without the trip through memory between them.
template <typename T>
FFT_STEP void radix2_twice(Split<T> y, int step, Twiddle first, Twiddle second_even, Twiddle second_odd)
{
    const Complex<T> p = get(y, 0), q = get(y, step) * first;
    const Complex<T> r = get(y, 2 * step), s = get(y, 3 * step) * first;
    put_radix2(y, 2 * step, (p + q) >> 1, ((r + s) >> 1) * second_even);
    put_radix2(y + step, 2 * step, (p - q) >> 1, ((r - s) >> 1) * second_odd);
}

} // namespace fft
