// What all image operations share: sum types, buffer arithmetic and vector-sized loops.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace imaging
{

constexpr uint8_t kWhite = 255;

// The integer of twice a pixel's width and the same sign: holds the sum of at least 256 pixels.
template <typename Pixel>
using Sum = std::conditional_t<
    std::is_signed_v<Pixel>,
    std::conditional_t<sizeof(Pixel) == 1, int16_t, std::conditional_t<sizeof(Pixel) == 2, int32_t, int64_t>>,
    std::conditional_t<sizeof(Pixel) == 1, uint16_t,
                       std::conditional_t<sizeof(Pixel) == 2, uint32_t, uint64_t>>>;

// By value, unlike std::min and std::max, whose choice between two references often compiles to a branch.
template <typename Value>
inline Value lesser(Value a, Value b)
{
    return a < b ? a : b;
}

template <typename Value>
inline Value greater(Value a, Value b)
{
    return a > b ? a : b;
}

inline bool is_empty(int rows, int cols)
{
    return rows <= 0 || cols <= 0;
}

inline size_t pixel_count(int rows, int cols)
{
    return is_empty(rows, cols) ? 0 : size_t(rows) * size_t(cols);
}

template <typename Pixel>
inline Pixel *row_at(Pixel *pixels, int cols, int row)
{
    return pixels + ptrdiff_t(row) * cols;
}

// Room for rows x cols values, to be freed; null also when there are none or a side does not fit an int.
template <typename Value>
Value *allocate(int64_t rows, int64_t cols)
{
    if (rows <= 0 || cols <= 0 || rows > INT32_MAX || cols > INT32_MAX ||
        uint64_t(rows * cols) > PTRDIFF_MAX / sizeof(Value))
        return nullptr;
    return static_cast<Value *>(malloc(size_t(rows * cols) * sizeof(Value)));
}

// The output may be the input.
template <typename Pixel>
void copy_image(const Pixel *pixels, int rows, int cols, Pixel *out)
{
    if (out != pixels && !is_empty(rows, cols))
        memcpy(out, pixels, pixel_count(rows, cols) * sizeof(Pixel));
}

// Bytes in an SSE2 or NEON register.
constexpr int kSpan = 16;

// Calls visit(start, length) for spans that cover 0..count-1. From kSpan on, length is a compile-time
// constant and the last span overlaps the one before, so a loop over a span becomes straight vector code
// with no scalar tail, which on rows as short as the sensor's would cost more than all the rest.
template <typename Visit>
inline void for_each_span(int count, Visit visit)
{
    if (count < kSpan) {
        visit(0, count);
        return;
    }
    for (int start = 0; start < count; start += kSpan)
        visit(lesser(start, count - kSpan), kSpan);
}

// Goes before a loop over a span: GCC would otherwise unroll it before trying to vectorise it.
#ifdef __clang__
#define SPAN_LOOP
#else
#define SPAN_LOOP _Pragma("GCC unroll 1")
#endif

} // namespace imaging
