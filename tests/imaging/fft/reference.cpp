/*
 * Computes the fixed-point transforms with plain loops, where each rounding is part of the
 * expected result. kernel() puts its input into bit-reversed order and merges ever longer
 * sub-transforms, with shifts that divide by n in total. forward() and inverse() send two real
 * rows through one complex kernel call and treat the columns one at a time. Moving a shift, or
 * merging two of them around a sum, changes output words.
 */
#include "tests/imaging/fft/reference.h"

#include <cmath>

namespace reference
{
namespace
{

// The shift rounds down, so -3 >> 1 is -2. Sums are kept in 32 bits, so a layer must scale before
// they outgrow that.
struct Point {
    int32_t re, im;

    Point operator+(Point other) const { return {re + other.re, im + other.im}; }
    Point operator-(Point other) const { return {re - other.re, im - other.im}; }
    Point operator>>(int shift) const { return {re >> shift, im >> shift}; }
    Point times_i() const { return {-im, re}; }
    Point conjugate() const { return {re, -im}; }
};
using Points = std::vector<Point>;

Point get(const Parts &parts, int index)
{
    return {parts.re[index], parts.im[index]};
}

void set(Parts &parts, int index, Point z)
{
    parts.re[index] = z.re;
    parts.im[index] = z.im;
}

// z * e^(-2 pi i k / span)
Point rotate(Point z, int k, int span)
{
    // The second layer of 256 points sees unscaled sums, too large to multiply; it needs only 1 and -i.
    if (span <= 4)
        return k == 0 ? z : Point{z.im, -z.re};

    constexpr int steps = 256;
    // Q10 cosines and sines, built on the first call; an eighth of a turn, entry 32, is {724,
    // 724}.
    static const Points circle = [] {
        Points points;
        for (int i = 0; i < steps; i++) {
            const double angle = 2 * M_PI * i / steps;
            points.push_back({int32_t(lround(1024 * cos(angle))), int32_t(lround(1024 * sin(angle)))});
        }
        return points;
    }();
    // Exact as long as span divides 256: k = 3 and span = 16 give entry 48.
    const auto [wc, ws] = circle[k * steps / span];
    // Multiplies by wc - i ws. The sum of products must fit 32 bits, so |z| has to stay below
    // about 2^21.
    return {(z.re * wc + z.im * ws) >> 10, (z.im * wc - z.re * ws) >> 10};
}

// Count must be a power of two. Index 3 of 32 is 00011 and becomes 11000, which is 24.
int bit_reversed(int index, int count)
{
    int reversed = 0;
    for (int bit = 1; bit < count; bit *= 2)
        reversed = 2 * reversed + ((index & bit) != 0);
    return reversed;
}

void radix2_layer(Points &y, int half, int shift)
{
    for (size_t group = 0; group < y.size(); group += 2 * half) {
        for (int k = 0; k < half; k++) {
            Point *x = &y[group + k];
            const Point a = x[0], b = rotate(x[half], k, 2 * half);
            x[0] = (a + b) >> shift;
            x[half] = (a - b) >> shift;
        }
    }
}

// Merges four transforms of size / 4 points at once. Bit reversal leaves the quarters in the order
// 0, 2, 1, 3, so the second turns by 2k steps, the third by k and the fourth by 3k. Each is
// rotated and rounded once, so two radix2_layer calls would give other low bits.
void radix4_stage(Points &y, int size, int inner_shift, int outer_shift)
{
    for (size_t group = 0; group < y.size(); group += size) {
        for (int k = 0; k < size / 4; k++) {
            Point *x = &y[group + k];
            const Point p = x[0], q = rotate(x[size / 4], k, size / 2);
            const Point r = rotate(x[size / 2], k, size), s = rotate(x[3 * size / 4], 3 * k, size);
            const Point u = (p + q) >> inner_shift, v = (p - q) >> inner_shift;
            const Point g = (r + s) >> inner_shift, h = (r - s) >> inner_shift;
            x[0] = (u + g) >> outer_shift;
            x[size / 2] = (u - g) >> outer_shift;
            x[size / 4] = (v - h.times_i()) >> outer_shift;
            x[3 * size / 4] = (v + h.times_i()) >> outer_shift;
        }
    }
}

} // namespace

// The shifts add up to log2 n, as 2 + 2 + 1 for 32 points. Shifts of 0 and 2 round once after the
// four-way sum; 1 and 1 round twice but keep the sums smaller. Any count other than 32 and 128
// takes the path for 256.
Parts kernel(const Parts &x)
{
    const int n = x.re.size();
    Points y(n);
    for (int i = 0; i < n; i++)
        y[i] = get(x, bit_reversed(i, n));

    if (n == 32) {
        radix4_stage(y, 4, 0, 2);
        radix4_stage(y, 16, 0, 2);
        radix2_layer(y, 16, 1);
    } else if (n == 128) {
        radix4_stage(y, 4, 0, 2);
        radix4_stage(y, 16, 1, 1);
        radix4_stage(y, 64, 1, 1);
        radix2_layer(y, 64, 1);
    } else {
        radix2_layer(y, 1, 0);
        radix2_layer(y, 2, 2);
        for (int half = 4; half < n; half *= 2)
            radix2_layer(y, half, 1);
    }

    Parts result(n);
    for (int i = 0; i < n; i++)
        set(result, i, y[i]);
    return result;
}

Parts forward(int n, const Words &image)
{
    const int width = n / 2 + 1;
    Parts spectrum(n * width), line(n);
    for (int y = 0; y < n; y += 2) {
        for (int x = 0; x < n; x++)
            set(line, x, {image[y * n + x], image[(y + 1) * n + x]});
        // Row y went in as the real part and row y + 1 as the imaginary part. Entry 0 is its own
        // mirror, so its two parts are the two rows' sums; the other entries are separated by
        // adding and subtracting entry n - k. These halvings truncate toward zero, unlike the
        // shifts.
        const Parts z = kernel(line);
        set(spectrum, y * width, {z.re[0], 0});
        set(spectrum, (y + 1) * width, {z.im[0], 0});
        for (int k = 1; k < width; k++) {
            set(spectrum, y * width + k, {(z.re[k] + z.re[n - k]) / 2, (z.im[k] - z.im[n - k]) / 2});
            set(spectrum, (y + 1) * width + k, {(z.im[k] + z.im[n - k]) / 2, (z.re[n - k] - z.re[k]) / 2});
        }
    }
    for (int u = 0; u < width; u++) {
        for (int v = 0; v < n; v++)
            set(line, v, get(spectrum, v * width + u));
        const Parts column = kernel(line);
        for (int v = 0; v < n; v++)
            set(spectrum, v * width + u, get(column, v));
    }
    return spectrum;
}

Words inverse(int n, const Parts &spectrum)
{
    const int width = n / 2 + 1;
    Parts rows(n * width), line(n);
    for (int u = 0; u < width; u++) {
        // Reading the rows backwards, with row 0 in place, turns the forward kernel into an
        // inverse.
        for (int v = 0; v < n; v++)
            set(line, v, get(spectrum, (n - v) % n * width + u));
        const Parts column = kernel(line);
        for (int y = 0; y < n; y++)
            set(rows, y * width + u, get(column, y));
    }
    Words image;
    for (int y = 0; y < n; y += 2) {
        for (int k = 0; k < n; k++) {
            // Columns past n / 2 are not stored and come from conjugates: for n = 32, k = 20 reads
            // column 12. The result goes to slot n - k, the same reversal as for the columns.
            const int u = k < width ? k : n - k;
            const Point a = get(rows, y * width + u), b = get(rows, (y + 1) * width + u);
            set(line, (n - k) % n, k < width ? a + b.times_i() : a.conjugate() + b.conjugate().times_i());
        }
        // The real part is image row y and the imaginary part row y + 1, so appending them in this
        // order keeps the rows in sequence.
        const Parts pair = kernel(line);
        image.insert(image.end(), pair.re.begin(), pair.re.end());
        image.insert(image.end(), pair.im.begin(), pair.im.end());
    }
    return image;
}

} // namespace reference
