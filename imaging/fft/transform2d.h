// The real 2-D transforms. Each kernel call takes as many row pairs or columns as V has lanes.
#pragma once

#include "imaging/fft/backend.h"
#include "imaging/fft/generated/kernel128.h"
#include "imaging/fft/generated/kernel256.h"
#include "imaging/fft/generated/kernel32.h"
#include "imaging/fft/lanes.h"

namespace fft
{

// Columns of a half spectrum.
template <int N>
constexpr int half_width = N / 2 + 1;

// The kernel's arguments, on the stack: 16 KB for 256 points in four lanes.
template <int N, typename V>
struct Scratch {
    V in_re[N], in_im[N], out_re[N], out_im[N];
};

template <int N, typename V>
void run_kernel(Scratch<N, V> &s)
{
    const Split<const V> in = {s.in_re, s.in_im};
    const Split<V> out = {s.out_re, s.out_im};
    if constexpr (N == 32)
        kernel32(in, out);
    else if constexpr (N == 128)
        kernel128(in, out);
    else
        kernel256(in, out);
}

// Where frequency -k is kept.
template <int N>
static constexpr int mirror(int k)
{
    return (N - k) & (N - 1);
}

// Transforms each pair of real rows as z = a + i b, then tells the spectra A and B apart by their
// symmetry.
template <int N, typename V>
void forward_rows(Scratch<N, V> &s, const int32_t *image, int32_t *re, int32_t *im)
{
    constexpr int width = half_width<N>;
    load_rows<N>(s.in_re, image, 2 * N);
    load_rows<N>(s.in_im, image + N, 2 * N);
    run_kernel(s);

    // A replaces the lower half of Z; B goes to the spent input.
    for (int k = 0; k < width; k++) {
        const Complex<V> z = {s.out_re[k], s.out_im[k]};
        const Complex<V> m = {s.out_re[mirror<N>(k)], s.out_im[mirror<N>(k)]};
        s.out_re[k] = (z.re + m.re) / 2;
        s.out_im[k] = (z.im - m.im) / 2;
        s.in_re[k] = (z.im + m.im) / 2;
        s.in_im[k] = (m.re - z.re) / 2;
    }
    store_rows<width>(s.out_re, re, 2 * width);
    store_rows<width>(s.out_im, im, 2 * width);
    store_rows<width>(s.in_re, re + width, 2 * width);
    store_rows<width>(s.in_im, im + width, 2 * width);
}

template <int Count, int N, typename V>
void forward_columns(Scratch<N, V> &s, int32_t *re, int32_t *im)
{
    constexpr int width = half_width<N>;
    for (int v = 0; v < N; v++) {
        s.in_re[v] = load<V, Count>(re + v * width);
        s.in_im[v] = load<V, Count>(im + v * width);
    }
    run_kernel(s);
    for (int v = 0; v < N; v++) {
        store<V, Count>(re + v * width, s.out_re[v]);
        store<V, Count>(im + v * width, s.out_im[v]);
    }
}

template <int N, typename V>
void forward(const int32_t *image, int32_t *re, int32_t *im)
{
    constexpr int lanes = lane_count<V>, width = half_width<N>;
    Scratch<N, V> s;
    for (int y = 0; y < N; y += 2 * lanes)
        forward_rows(s, image + y * N, re + y * width, im + y * width);
    for (int u = 0; u < N / 2; u += lanes)
        forward_columns<lanes>(s, re + u, im + u);
    forward_columns<1>(s, re + N / 2, im + N / 2);
}

// The forward kernel computes the inverse transform when its input is mirrored. The columns are read
// whole before any is written, so `work` may be `im`.
template <int Count, int N, typename V>
void inverse_columns(Scratch<N, V> &s, const int32_t *re, const int32_t *im, int32_t *image, int32_t *work)
{
    constexpr int width = half_width<N>;
    for (int v = 0; v < N; v++) {
        s.in_re[mirror<N>(v)] = load<V, Count>(re + v * width);
        s.in_im[mirror<N>(v)] = load<V, Count>(im + v * width);
    }
    run_kernel(s);
    for (int y = 0; y < N; y++) {
        store<V, Count>(image + y * N, s.out_re[y]);
        store<V, Count>(work + y * width, s.out_im[y]);
    }
}

// Joins the half spectra A and B of each pair of rows into Z = A + i B, whose inverse holds one row in
// its real part and the other in its imaginary part.
template <int N, typename V>
void inverse_rows(Scratch<N, V> &s, int32_t *image, const int32_t *work)
{
    constexpr int width = half_width<N>;
    load_rows<width>(s.in_re, image, 2 * N);
    load_rows<width>(s.in_im, work, 2 * width);
    load_rows<width>(s.out_re, image + N, 2 * N);
    load_rows<width>(s.out_im, work + width, 2 * width);

    // Z[-k] first: columns 0 and N/2 are their own mirrors and must end up as Z[k].
    for (int k = 0; k < width; k++) {
        const Complex<V> a = {s.in_re[k], s.in_im[k]};
        const Complex<V> b = {s.out_re[k], s.out_im[k]};
        s.in_re[k] = a.re + b.im;
        s.in_im[k] = b.re - a.im;
        s.in_re[mirror<N>(k)] = a.re - b.im;
        s.in_im[mirror<N>(k)] = a.im + b.re;
    }
    run_kernel(s);
    store_rows<N>(s.out_re, image, 2 * N);
    store_rows<N>(s.out_im, image + N, 2 * N);
}

template <int N, typename V>
void inverse(const int32_t *re, const int32_t *im, int32_t *image, int32_t *work)
{
    constexpr int lanes = lane_count<V>, width = half_width<N>;
    Scratch<N, V> s;
    for (int u = 0; u < N / 2; u += lanes)
        inverse_columns<lanes>(s, re + u, im + u, image + u, work + u);
    inverse_columns<1>(s, re + N / 2, im + N / 2, image + N / 2, work + N / 2);
    for (int y = 0; y < N; y += 2 * lanes)
        inverse_rows(s, image + y * N, work + y * width);
}

template <typename V>
constexpr Backend make_backend()
{
    return {{forward<32, V>, inverse<32, V>},
            {forward<128, V>, inverse<128, V>},
            {forward<256, V>, inverse<256, V>}};
}

} // namespace fft
