#include "algorithm/match/moc_geometry.h"

#include <stdlib.h>

namespace
{

// Closer minutiae have no reliable direction; beyond 11 mm the skin distorts too much.
constexpr int MIN_NEIGHBOUR_SQUARED_DISTANCE = 31;
constexpr int MAX_NEIGHBOUR_SQUARED_DISTANCE = 12209;
static_assert(MAX_NEIGHBOUR_SQUARED_DISTANCE < 1 << 14, "sqrt_16 rounds to nearest only below 2^14");

constexpr int EIGHTH_TURN = 32;

// For 0 <= numerator <= denominator.
int rounded_atan(int numerator, int denominator)
{
    return atan_((128 * numerator + denominator / 2) / denominator);
}

// A Shell sort. The order in which it leaves equal keys decides ties between links, and so shows in scores.
void sort_neighbours(moc_neighbours *neighbours, uint8_t moc_neighbour::*key)
{
    moc_neighbour *at = neighbours->at;
    const int count = neighbours->count;
    for (int gap = count / 2; gap > 0; gap /= 2) {
        for (int i = gap; i < count; i++) {
            const moc_neighbour moving = at[i];
            int j = i;
            for (; j >= gap && at[j - gap].*key > moving.*key; j -= gap)
                at[j] = at[j - gap];
            at[j] = moving;
        }
    }
}

// Fills in only the distance and the index.
void select_nearest(const moc_minutiae &minutiae, int centre, moc_neighbours *neighbours)
{
    const lc_minutia from = minutiae.at[centre];
    moc_neighbour *at = neighbours->at;
    moc_neighbour *farthest = nullptr;
    int count = 0;
    for (int i = 0; i < minutiae.count; i++) {
        const int squared = moc_squared_distance(minutiae.at[i], from.x, from.y);
        if (squared < MIN_NEIGHBOUR_SQUARED_DISTANCE || squared > MAX_NEIGHBOUR_SQUARED_DISTANCE)
            continue;
        if (count < MOC_MAX_NEIGHBOURS) {
            at[count++] = {uint8_t(sqrt_16(squared)), 0, 0, uint8_t(i)};
            continue;
        }
        if (!farthest)
            farthest = std::max_element(at, at + count, [](const moc_neighbour &a, const moc_neighbour &b) {
                return a.distance < b.distance;
            });
        // The same as comparing the rounded distances, without finding a root that is not kept: below
        // 2^14 the root of a square rounds to at most d exactly when the square is at most d^2 + d.
        const int farthest_distance = farthest->distance;
        if (squared <= farthest_distance * farthest_distance + farthest_distance) {
            *farthest = {uint8_t(sqrt_16(squared)), 0, 0, uint8_t(i)};
            farthest = nullptr;
        }
    }
    neighbours->count = uint8_t(count);
}

} // namespace

uint8_t atan2f_(int16_t y, int16_t x)
{
    if (x == 0 && y == 0)
        return 0;
    const int height = abs(y);
    const int width = abs(x);
    // Steep points are first turned back by an eighth, which keeps the ratio within the table.
    int angle = height < width ? rounded_atan(height, width)
                               : EIGHTH_TURN + rounded_atan(height - width, height + width);
    if (x < 0)
        angle = MOC_HALF_TURN - angle;
    return uint8_t(y < 0 ? -angle : angle);
}

uint8_t moc_angle_of_sums(int32_t sine_sum, int32_t cosine_sum)
{
    const int32_t largest = std::max(abs(sine_sum), abs(cosine_sum));
    if (largest > UINT8_MAX) {
        sine_sum = (sine_sum * UINT8_MAX + largest / 2) / largest;
        cosine_sum = (cosine_sum * UINT8_MAX + largest / 2) / largest;
    }
    return atan2f_(int16_t(sine_sum), int16_t(cosine_sum));
}

void moc_collect_neighbours(const moc_minutiae &minutiae, int centre, uint8_t moc_neighbour::*key,
                            moc_neighbours *neighbours)
{
    select_nearest(minutiae, centre, neighbours);
    const lc_minutia &from = minutiae.at[centre];
    for (int i = 0; i < neighbours->count; i++) {
        moc_neighbour &neighbour = neighbours->at[i];
        const lc_minutia &to = minutiae.at[neighbour.index];
        neighbour.direction = uint8_t(from.angle - moc_bearing(from, to));
        neighbour.angle_difference = uint8_t(from.angle - to.angle);
    }
    sort_neighbours(neighbours, key);
}
