// Smoothing along the local ridge direction.
#include "imaging/median.h"

#include "imaging/rank.h"

using namespace imaging;

namespace
{

constexpr int kDirections = 8;
constexpr int kAnglesPerDirection = 128 / kDirections;

struct Offset {
    int8_t row, col;
};

// A filter's samples are the centre, the offsets of its table, and their mirror images through the centre.
struct LineMedian {
    static constexpr int kReach = 2;
    static constexpr int kPairs = 2;
    static constexpr Offset kOffsets[kDirections][kPairs] = {
        {{-2, 0}, {-1, 0}}, {{-2, 1}, {-1, 0}}, {{-2, 2}, {-1, 1}}, {{-1, 2}, {0, 1}},
        {{0, 2}, {0, 1}},   {{1, 2}, {0, 1}},   {{2, 2}, {1, 1}},   {{2, 1}, {1, 0}},
    };

    static uint8_t combine(int centre, const int *others)
    {
        return uint8_t(median_of_5(others[0], others[1], others[2], others[3], centre));
    }
};

struct LineMean {
    static constexpr int kReach = 3;
    static constexpr int kPairs = 4;
    static constexpr Offset kOffsets[kDirections][kPairs] = {
        {{-3, 0}, {-2, 0}, {-1, 0}, {0, -1}},   {{-3, 1}, {-2, 1}, {-1, 0}, {-1, 1}},
        {{-2, 2}, {-1, 0}, {-1, 1}, {0, -1}},   {{-1, 1}, {-1, 2}, {-1, 3}, {0, -1}},
        {{-1, 0}, {0, -3}, {0, -2}, {0, -1}},   {{-1, -3}, {-1, -2}, {-1, -1}, {0, -1}},
        {{-2, -2}, {-1, -1}, {-1, 0}, {0, -1}}, {{-3, -1}, {-2, -1}, {-1, -1}, {-1, 0}},
    };

    static uint8_t combine(int centre, const int *others)
    {
        unsigned sum = unsigned(centre);
        for (int k = 0; k < 2 * kPairs; ++k)
            sum += unsigned(others[k]);
        return uint8_t(sum / (2 * kPairs + 1));
    }
};

template <typename Filter>
using Distances = ptrdiff_t[kDirections][Filter::kPairs];

template <typename Filter>
void filter_run(const uint8_t *pixels, const uint8_t *angles, int count, const Distances<Filter> &distances,
                uint8_t *out)
{
    for (int k = 0; k < count; ++k) {
        const int direction = (angles[k] + kAnglesPerDirection / 2) / kAnglesPerDirection % kDirections;
        int others[2 * Filter::kPairs];
        for (int pair = 0; pair < Filter::kPairs; ++pair) {
            others[2 * pair] = pixels[k + distances[direction][pair]];
            others[2 * pair + 1] = pixels[k - distances[direction][pair]];
        }
        out[k] = Filter::combine(pixels[k], others);
    }
}

// Finished rows wait in a ring until no window reaches them any more, so the output may be the input.
template <typename Filter>
qzi_rc filter_oriented(const uint8_t *pixels, int rows, int cols, const uint8_t *orientation, uint8_t *out)
{
    constexpr int kReach = Filter::kReach;
    constexpr int kWaiting = kReach + 1;
    if (rows <= 2 * kReach || cols <= 2 * kReach)
        return QZ_RC_OK;
    const int width = cols - 2 * kReach;
    uint8_t *ring = allocate<uint8_t>(kWaiting, width);
    if (!ring)
        return QZ_RC_OUT_OF_MEMORY;

    Distances<Filter> distances;
    for (int direction = 0; direction < kDirections; ++direction) {
        for (int pair = 0; pair < Filter::kPairs; ++pair) {
            const Offset offset = Filter::kOffsets[direction][pair];
            distances[direction][pair] = ptrdiff_t(offset.row) * cols + offset.col;
        }
    }
    for (int row = kReach; row < rows; ++row) {
        if (row < rows - kReach)
            filter_run<Filter>(row_at(pixels, cols, row) + kReach, row_at(orientation, cols, row) + kReach,
                               width, distances, row_at(ring, width, row % kWaiting));
        const int passed = row - kReach;
        if (passed >= kReach)
            copy_image(row_at(ring, width, passed % kWaiting), 1, width, row_at(out, cols, passed) + kReach);
    }
    free(ring);
    return QZ_RC_OK;
}

} // namespace

qzi_rc oriented_median(const uint8_t *pixels, int rows, int cols, const uint8_t *orientation, uint8_t *out)
{
    return filter_oriented<LineMedian>(pixels, rows, cols, orientation, out);
}

qzi_rc oriented_mean(const uint8_t *pixels, int rows, int cols, const uint8_t *orientation, uint8_t *out)
{
    return filter_oriented<LineMean>(pixels, rows, cols, orientation, out);
}
