// Distances, directions and neighbourhoods of matcher minutiae.
#pragma once

#include <algorithm>

#include "qz/math.h"
#include "qz/moc.h"

constexpr int MOC_MAX_NEIGHBOURS = 24;
constexpr uint8_t MOC_HALF_TURN = 128;

// The minutiae of one side. This is also the header of a stored reference.
struct moc_minutiae {
    uint8_t count;
    lc_minutia at[QZ_MOC_MAX_MINUTIAE];
    uint8_t has_proprietary;
};

// A neighbour as its centre minutia sees it; nothing here changes when the finger shifts or turns.
struct moc_neighbour {
    uint8_t distance;
    uint8_t direction;
    uint8_t angle_difference;
    uint8_t index;
};

struct moc_neighbours {
    uint8_t count;
    moc_neighbour at[MOC_MAX_NEIGHBOURS];
};

// Collects the nearest neighbours of a minutia in increasing order of the member `key`.
void moc_collect_neighbours(const moc_minutiae &minutiae, int centre, uint8_t moc_neighbour::*key,
                            moc_neighbours *neighbours);

// The angle of a sum of sines and cosines of any magnitude.
uint8_t moc_angle_of_sums(int32_t sine_sum, int32_t cosine_sum);

// A set of minutia indices.
using moc_index_set = uint64_t;

constexpr moc_index_set moc_bit(int index)
{
    return moc_index_set(1) << index;
}

constexpr int moc_square(int value)
{
    return value * value;
}

inline int moc_limited_sqrt(uint32_t value)
{
    return int(sqrt_16(std::min<uint32_t>(value, UINT16_MAX)));
}

// The components of a step of `length` along `angle`, with y upwards.
inline int moc_times_cos(int length, uint8_t angle)
{
    return (length * cos_(angle)) >> 14;
}

inline int moc_times_sin(int length, uint8_t angle)
{
    return (length * sin_(angle)) >> 14;
}

inline int moc_squared_distance(const lc_minutia &minutia, int x, int y)
{
    return moc_square(minutia.x - x) + moc_square(minutia.y - y);
}

inline int moc_distance(const lc_minutia &a, const lc_minutia &b)
{
    const uint32_t squared = moc_squared_distance(a, b.x, b.y);
    return int(squared <= UINT16_MAX ? sqrt_16(squared) : 2 * sqrt_16(squared / 4));
}

// The direction of the line from b to a. x and y trade places because y runs downwards: this way the
// result turns with the minutia angles.
inline uint8_t moc_bearing(const lc_minutia &a, const lc_minutia &b)
{
    return atan2f_(int16_t(a.x - b.x), int16_t(a.y - b.y));
}
