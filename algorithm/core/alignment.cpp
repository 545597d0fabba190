/*
 * Moves points of the plane by a turn about the origin followed by a shift, held in a
 * reference-counted record. Angles are 8-bit, 256 to the turn, so they wrap in plain byte
 * arithmetic. Inverting, combining and comparing build on one rotation helper that works with Q14
 * sines. Intermediate inverses live on the stack, while results handed to the caller are newly
 * created, and null when creation fails.
 */
#include "qz/alignment.h"

#include <algorithm>

#include "algorithm/core/object.h"
#include "qz/math.h"

struct qz_alignment {
    uint32_t refs;
    int16_t dx;
    int16_t dy;
    uint8_t rotation;
    void (*destroy)(qz_alignment *);
};

namespace
{

constexpr int kSineBits = 14;
// Half a unit in Q14. Added before the shift, it turns flooring into rounding to nearest.
constexpr int32_t kRoundToNearest = 1 << (kSineBits - 1);
constexpr qz_alignment kIdentity = {};

struct Point {
    int32_t x;
    int32_t y;
};

// 16-bit coordinates times Q14 sines: the sums stay below 2^31.
Point rotate(int16_t x, int16_t y, uint8_t angle, int32_t rounding = 0)
{
    const int32_t sine = sin_(angle);
    const int32_t cosine = cos_(angle);
    // With no rounding term the shift floors, so -0.5 becomes -1. A quarter turn, angle 64, has
    // sine 16384 and cosine 0, and takes (10, 0) to (0, 10).
    return {(x * cosine - y * sine + rounding) >> kSineBits, (x * sine + y * cosine + rounding) >> kSineBits};
}

Point translation_turned_back(const qz_alignment *alignment)
{
    // The negated angle wraps to 8 bits: a rotation of 64 is undone by one of 192.
    return rotate(alignment->dx, alignment->dy, -alignment->rotation);
}

// An uncounted value, for intermediate results.
qz_alignment inverse_of(const qz_alignment *alignment)
{
    const Point back = translation_turned_back(alignment);
    qz_alignment inverse = {};
    inverse.dx = -back.x;
    inverse.dy = -back.y;
    inverse.rotation = -alignment->rotation;
    return inverse;
}

} // namespace

qz_alignment *qz_alignment_create(int32_t dx, int32_t dy, int32_t rotation)
{
    auto *alignment = object_create<qz_alignment>();
    if (!alignment)
        return nullptr;
    alignment->dx = dx;
    alignment->dy = dy;
    // Keeps the low eight bits, so the sum passed by qz_alignment_combine wraps past a full turn:
    // 200 + 100 is stored as 44.
    alignment->rotation = rotation;
    return alignment;
}

qz_alignment *qz_alignment_retain(qz_alignment *alignment)
{
    return object_retain(alignment);
}

void qz_alignment_delete(qz_alignment *alignment)
{
    object_delete(alignment);
}

qz_alignment *qz_alignment_copy(const qz_alignment *alignment)
{
    return qz_alignment_create(alignment->dx, alignment->dy, alignment->rotation);
}

int16_t qz_alignment_get_dx(const qz_alignment *alignment)
{
    return alignment->dx;
}

int16_t qz_alignment_get_dy(const qz_alignment *alignment)
{
    return alignment->dy;
}

uint8_t qz_alignment_get_rotation(const qz_alignment *alignment)
{
    return alignment->rotation;
}

void qz_alignment_get(const qz_alignment *alignment, int16_t *dx, int16_t *dy, uint8_t *rotation)
{
    *dx = alignment->dx;
    *dy = alignment->dy;
    *rotation = alignment->rotation;
}

int16_t qz_alignment_get_dx_prim(const qz_alignment *alignment)
{
    return translation_turned_back(alignment).x;
}

int16_t qz_alignment_get_dy_prim(const qz_alignment *alignment)
{
    return translation_turned_back(alignment).y;
}

void qz_alignment_transform_point(const qz_alignment *alignment, int16_t x, int16_t y, int16_t *out_x,
                                  int16_t *out_y)
{
    const Point turned = rotate(x, y, alignment->rotation);
    *out_x = alignment->dx + turned.x;
    *out_y = alignment->dy + turned.y;
}

void qz_alignment_transform_point_inverse(const qz_alignment *alignment, int16_t x, int16_t y, int16_t *out_x,
                                          int16_t *out_y)
{
    // Undoes turn and shift by turning point and shift back separately and subtracting. With shift
    // (10, 0) and rotation 64, the point (10, 5) turns back to (5, -10), the shift to (0, -10),
    // and the result is (5, 0).
    const Point turned = rotate(x, y, -alignment->rotation, kRoundToNearest);
    const Point back = translation_turned_back(alignment);
    *out_x = turned.x - back.x;
    *out_y = turned.y - back.y;
}

void qz_alignment_get_rectangle_extremes(const qz_alignment *alignment, int16_t width, int16_t height,
                                         int16_t *min_x, int16_t *max_x, int16_t *min_y, int16_t *max_y)
{
    *min_x = *min_y = INT16_MAX;
    *max_x = *max_y = INT16_MIN;
    // A turned rectangle has its extremes at its corners, so four points settle the box.
    const Point corners[] = {{0, 0}, {0, height}, {width, 0}, {width, height}};
    for (const Point &corner : corners) {
        int16_t x, y;
        qz_alignment_transform_point_inverse(alignment, corner.x, corner.y, &x, &y);
        *min_x = std::min(*min_x, x);
        *max_x = std::max(*max_x, x);
        *min_y = std::min(*min_y, y);
        *max_y = std::max(*max_y, y);
    }
}

int qz_alignment_within_limits(const qz_alignment *a, const qz_alignment *b, uint32_t max_distance,
                               uint32_t max_rotation)
{
    if (angle_difference(a->rotation, b->rotation) > max_rotation)
        return 0;
    // Two 16-bit shifts can differ by 65535, and the sum of two such squares needs more than 32
    // bits. Comparing squares also avoids a root.
    const int64_t dx = a->dx - b->dx;
    const int64_t dy = a->dy - b->dy;
    return static_cast<uint64_t>(dx * dx + dy * dy) <= uint64_t{max_distance} * max_distance;
}

int qz_alignment_within_limits_single(const qz_alignment *alignment, uint32_t max_distance,
                                      uint32_t max_rotation)
{
    return qz_alignment_within_limits(alignment, &kIdentity, max_distance, max_rotation);
}

qz_alignment *qz_alignment_combine(const qz_alignment *a, const qz_alignment *b)
{
    int16_t dx, dy;
    // The result applies a first and b second: b moves the shift of a, and the rotations add up.
    qz_alignment_transform_point(b, a->dx, a->dy, &dx, &dy);
    return qz_alignment_create(dx, dy, a->rotation + b->rotation);
}

qz_alignment *qz_alignment_inverse(const qz_alignment *alignment)
{
    const qz_alignment inverse = inverse_of(alignment);
    return qz_alignment_copy(&inverse);
}

qz_alignment *qz_alignment_difference(const qz_alignment *a, const qz_alignment *b)
{
    // Undoing b and then applying a gives the move that, combined after b, leads back to a, up to
    // rounding.
    const qz_alignment undo_b = inverse_of(b);
    return qz_alignment_combine(&undo_b, a);
}
