// Images for tests, and the slow but obvious window arithmetic that the filters are held against.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tests/support/pgm.h"

template <typename Pixel>
struct Image {
    int rows, cols;
    std::vector<Pixel> pixels;

    Image(int rows, int cols, Pixel fill = 0) : rows(rows), cols(cols), pixels(size_t(rows * cols), fill) {}
    Image(std::initializer_list<std::initializer_list<Pixel>> lines)
        : rows(int(lines.size())), cols(int(lines.begin()->size()))
    {
        pixels.reserve(size_t(rows * cols));
        for (const auto &line : lines)
            for (Pixel value : line)
                pixels.push_back(value);
    }

    Pixel *data() { return pixels.data(); }
    const Pixel *data() const { return pixels.data(); }
    Pixel &operator()(int row, int col) { return pixels[size_t(row * cols + col)]; }
    Pixel operator()(int row, int col) const { return pixels[size_t(row * cols + col)]; }
    bool contains(int row, int col) const { return row >= 0 && row < rows && col >= 0 && col < cols; }
    Pixel at_or(int row, int col, Pixel outside) const
    {
        return contains(row, col) ? (*this)(row, col) : outside;
    }
    // 0 on the border.
    int inset(int row, int col) const { return std::min({row, col, rows - 1 - row, cols - 1 - col}); }
};
using Grey = Image<uint8_t>;

// A binary PGM file, as the shared prints come; nothing when it cannot be read.
inline std::optional<Grey> load_grey_pgm(const std::string &path)
{
    const std::optional<grey_image> file = load_pgm(path);
    if (!file)
        return std::nullopt;
    Grey image(file->rows, file->cols);
    std::copy(file->pixels.begin(), file->pixels.end(), image.data());
    return image;
}

// What outputs are filled with beforehand, to show the pixels that were not written.
constexpr uint8_t kUnwritten = 0x5A;

template <typename Pixel, typename Rule>
Image<Pixel> make_image(int rows, int cols, Rule rule)
{
    Image<Pixel> image(rows, cols);
    for (int row = 0; row < rows; ++row)
        for (int col = 0; col < cols; ++col)
            image(row, col) = Pixel(rule(row, col));
    return image;
}

// Noise over the type's whole range. Half of it is the two extremes, which brings out overflows and ties.
template <typename Pixel>
Image<Pixel> noise(int rows, int cols, unsigned seed = 1)
{
    using Limits = std::numeric_limits<Pixel>;
    std::mt19937 random(seed + unsigned(rows * 1000 + cols));
    return make_image<Pixel>(rows, cols, [&](int, int) {
        const auto kind = random() % 4;
        return kind == 0 ? Limits::min() : kind == 1 ? Limits::max() : Pixel(random());
    });
}

template <typename Pixel>
testing::AssertionResult same(const Image<Pixel> &actual, const Image<Pixel> &expected)
{
    if (actual.rows != expected.rows || actual.cols != expected.cols)
        return testing::AssertionFailure() << "sizes differ";
    const auto [a, e] = std::mismatch(actual.pixels.begin(), actual.pixels.end(), expected.pixels.begin());
    if (a == actual.pixels.end())
        return testing::AssertionSuccess();
    const auto index = a - actual.pixels.begin();
    return testing::AssertionFailure()
           << actual.rows << " x " << actual.cols << ", row " << index / actual.cols << ", column "
           << index % actual.cols << ": " << +*a << " instead of " << +*e;
}

struct Size {
    int rows, cols;
};

// Every size up to 7 x 7, the widths around one and two vectors, and the sensor's both ways round.
inline std::vector<Size> test_sizes()
{
    std::vector<Size> sizes = {{144, 64}, {64, 144}, {0, 0}, {0, 5}, {5, 0}};
    for (int rows = 1; rows <= 7; ++rows)
        for (int cols = 1; cols <= 7; ++cols)
            sizes.push_back({rows, cols});
    for (int cols : {15, 16, 17, 18, 19, 31, 32, 33, 34, 35})
        for (int rows : {1, 2, 3, 8})
            sizes.push_back({rows, cols});
    return sizes;
}

template <typename Pixel, typename Filter>
Image<Pixel> filtered(const Image<Pixel> &in, Filter filter)
{
    Image<Pixel> out(in.rows, in.cols, kUnwritten);
    filter(in.data(), in.rows, in.cols, out.data());
    return out;
}

// Holds filter(pixels, rows, cols, out) against reference(image, row, col, what the output held before), at
// every size, into a second buffer and in place.
template <typename Pixel, typename Filter, typename Reference>
void expect_filter(Filter filter, Reference reference)
{
    for (const Size size : test_sizes()) {
        const auto in = noise<Pixel>(size.rows, size.cols);
        const auto expected_over = [&](const Image<Pixel> &before) {
            return make_image<Pixel>(in.rows, in.cols, [&](int row, int col) {
                return reference(in, row, col, before(row, col));
            });
        };
        ASSERT_TRUE(same(filtered(in, filter), expected_over({in.rows, in.cols, kUnwritten})));
        auto in_place = in;
        filter(in_place.data(), in.rows, in.cols, in_place.data());
        ASSERT_TRUE(same(in_place, expected_over(in))) << "in place";
    }
}

// How often each position of a 3x3 window counts.
using Shape = int[3][3];
constexpr Shape kSquare = {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}};
constexpr Shape kCross = {{0, 1, 0}, {1, 1, 1}, {0, 1, 0}};
constexpr Shape kWeighted = {{1, 2, 1}, {2, 4, 2}, {1, 2, 1}};

using Values = std::vector<int64_t>;

// The pixels of a window that lie inside the image.
template <typename Pixel>
Values window(const Image<Pixel> &image, int row, int col, const Shape &shape)
{
    Values values;
    values.reserve(16);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x)
            if (image.contains(row + y - 1, col + x - 1))
                values.insert(values.end(), size_t(shape[y][x]), image(row + y - 1, col + x - 1));
    return values;
}

inline int64_t sum_of(const Values &values)
{
    int64_t sum = 0;
    for (int64_t value : values)
        sum += value;
    return sum;
}

inline int64_t mean_of(const Values &values)
{
    return sum_of(values) / int64_t(values.size());
}

inline int64_t median_of(Values values)
{
    std::sort(values.begin(), values.end());
    return (values[(values.size() - 1) / 2] + values[values.size() / 2]) / 2;
}

template <typename Pixel>
using PlainFilter = void (*)(const Pixel *, int, int, Pixel *);

// For a filter that reduces each window to one value.
template <typename Pixel>
void expect_window_filter(PlainFilter<Pixel> filter, const Shape &shape, int64_t (*reduce)(const Values &))
{
    SCOPED_TRACE(testing::Message() << "pixels from " << +std::numeric_limits<Pixel>::min() << " to "
                                    << +std::numeric_limits<Pixel>::max());
    expect_filter<Pixel>(filter, [&](const Image<Pixel> &in, int row, int col, Pixel) {
        return reduce(window(in, row, col, shape));
    });
}
