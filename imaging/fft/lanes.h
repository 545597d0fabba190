// Vectors of int32_t (NEON on the phone), and moving image rows into and out of their lanes.
#pragma once

#include <stdint.h>
#include <string.h>

namespace fft
{

template <typename V>
constexpr int lane_count = sizeof(V) / sizeof(int32_t);

typedef int32_t Lanes4 __attribute__((vector_size(16)));

// Two rounds of interleaving, the shuffle that NEON has an instruction for.
static inline void transpose(Lanes4 (&tile)[4])
{
    for (int round = 0; round < 2; round++) {
        const Lanes4 a = tile[0], b = tile[1], c = tile[2], d = tile[3];
        tile[0] = __builtin_shufflevector(a, c, 0, 4, 1, 5);
        tile[1] = __builtin_shufflevector(a, c, 2, 6, 3, 7);
        tile[2] = __builtin_shufflevector(b, d, 0, 4, 1, 5);
        tile[3] = __builtin_shufflevector(b, d, 2, 6, 3, 7);
    }
}

#ifdef __AVX2__
typedef int32_t Lanes8 __attribute__((vector_size(32)));

// Transposes the left and the right 4 x 4 block of four rows, each in its place.
static inline void transpose_halves(Lanes8 *rows)
{
    const Lanes8 low01 = __builtin_shufflevector(rows[0], rows[1], 0, 8, 1, 9, 4, 12, 5, 13);
    const Lanes8 high01 = __builtin_shufflevector(rows[0], rows[1], 2, 10, 3, 11, 6, 14, 7, 15);
    const Lanes8 low23 = __builtin_shufflevector(rows[2], rows[3], 0, 8, 1, 9, 4, 12, 5, 13);
    const Lanes8 high23 = __builtin_shufflevector(rows[2], rows[3], 2, 10, 3, 11, 6, 14, 7, 15);
    rows[0] = __builtin_shufflevector(low01, low23, 0, 1, 8, 9, 4, 5, 12, 13);
    rows[1] = __builtin_shufflevector(low01, low23, 2, 3, 10, 11, 6, 7, 14, 15);
    rows[2] = __builtin_shufflevector(high01, high23, 0, 1, 8, 9, 4, 5, 12, 13);
    rows[3] = __builtin_shufflevector(high01, high23, 2, 3, 10, 11, 6, 7, 14, 15);
}

static inline void transpose(Lanes8 (&tile)[8])
{
    transpose_halves(tile);
    transpose_halves(tile + 4);
    for (int i = 0; i < 4; i++) {
        const Lanes8 top = tile[i], bottom = tile[i + 4];
        tile[i] = __builtin_shufflevector(top, bottom, 0, 1, 2, 3, 8, 9, 10, 11);
        tile[i + 4] = __builtin_shufflevector(top, bottom, 4, 5, 6, 7, 12, 13, 14, 15);
    }
}
#endif

// Reads `Count` neighbouring words: a whole vector, or one word into lane 0.
template <typename V, int Count = lane_count<V>>
inline V load(const int32_t *words)
{
    static_assert(Count == 1 || Count == lane_count<V>);
    V lanes = {words[0]};
    if constexpr (Count > 1)
        memcpy(&lanes, words, sizeof lanes);
    return lanes;
}

template <typename V, int Count = lane_count<V>>
inline void store(int32_t *words, V lanes)
{
    memcpy(words, &lanes, Count * sizeof(int32_t));
}

// One row per lane: columns[x][lane] = rows[lane * stride + x] for x below Width.
template <int Width, typename V>
void load_rows(V *columns, const int32_t *rows, int stride)
{
    constexpr int lanes = lane_count<V>, tiled = Width - Width % lanes;
    for (int x = 0; x < tiled; x += lanes) {
        V tile[lanes];
        for (int i = 0; i < lanes; i++)
            tile[i] = load<V>(rows + i * stride + x);
        transpose(tile);
        for (int i = 0; i < lanes; i++)
            columns[x + i] = tile[i];
    }
    for (int x = tiled; x < Width; x++) {
        for (int lane = 0; lane < lanes; lane++)
            columns[x][lane] = rows[lane * stride + x];
    }
}

// The reverse of load_rows.
template <int Width, typename V>
void store_rows(const V *columns, int32_t *rows, int stride)
{
    constexpr int lanes = lane_count<V>, tiled = Width - Width % lanes;
    for (int x = 0; x < tiled; x += lanes) {
        V tile[lanes];
        for (int i = 0; i < lanes; i++)
            tile[i] = columns[x + i];
        transpose(tile);
        for (int i = 0; i < lanes; i++)
            store(rows + i * stride + x, tile[i]);
    }
    for (int x = tiled; x < Width; x++) {
        for (int lane = 0; lane < lanes; lane++)
            rows[lane * stride + x] = columns[x][lane];
    }
}

} // namespace fft
