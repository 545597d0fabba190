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

// The samples around each pixel of a span.
template <int Pairs>
using Samples = uint8_t[2 * Pairs][kSpan];

// A filter's samples are the centre, the offsets of its table, and their mirror images through the centre.
struct LineMedian {
    static constexpr int kReach = 2;
    static constexpr int kPairs = 2;
    static constexpr Offset kOffsets[kDirections][kPairs] = {
        {{-2, 0}, {-1, 0}}, {{-2, 1}, {-1, 0}}, {{-2, 2}, {-1, 1}}, {{-1, 2}, {0, 1}},
        {{0, 2}, {0, 1}},   {{1, 2}, {0, 1}},   {{2, 2}, {1, 1}},   {{2, 1}, {1, 0}},
    };

    static uint8_t combine(uint8_t centre, const Samples<kPairs> &others, int k)
    {
        return median_of_5(others[0][k], others[1][k], others[2][k], others[3][k], centre);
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

    static uint8_t combine(uint8_t centre, const Samples<kPairs> &others, int k)
    {
        uint16_t sum = centre;
        for (const auto &sample : others)
            sum = uint16_t(sum + sample[k]);
        return uint8_t(sum / (2 * kPairs + 1));
    }
};

template <typename Filter>
using Distances = ptrdiff_t[kDirections][Filter::kPairs];

// The samples can only be gathered pixel by pixel, but they are combined as vectors.
template <typename Filter>
inline void filter_span(const uint8_t *pixels, const uint8_t *angles, const Distances<Filter> &distances,
                        uint8_t *__restrict out, int length)
{
    Samples<Filter::kPairs> others;
    for (int k = 0; k < length; ++k) {
        const int direction = (angles[k] + kAnglesPerDirection / 2) / kAnglesPerDirection % kDirections;
        for (int pair = 0; pair < Filter::kPairs; ++pair) {
            others[2 * pair][k] = pixels[k + distances[direction][pair]];
            others[2 * pair + 1][k] = pixels[k - distances[direction][pair]];
        }
    }
    SPAN_LOOP
    for (int k = 0; k < length; ++k)
        out[k] = Filter::combine(pixels[k], others, k);
}

template <typename Filter>
void filter_run(const uint8_t *pixels, const uint8_t *angles, int count, const Distances<Filter> &distances,
                uint8_t *out)
{
    for_each_span(count, [&](int start, int length) {
        filter_span<Filter>(pixels + start, angles + start, distances, out + start, length);
    });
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
