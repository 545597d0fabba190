// Polygons, hulls and clipping on 16-bit points.
#include "imaging/geometry.h"

#include <cstdlib>
#include <cstring>

#include "qz/math.h"
#include "qz/sort.h"

namespace
{

constexpr uint32_t kLeastCapacity = 4;
// Room for more corners than this could not be counted in bytes on a 32-bit phone.
constexpr uint32_t kMostCorners = uint32_t(PTRDIFF_MAX / sizeof(bal_point)) > UINT32_MAX / 2
                                      ? UINT32_MAX / 2
                                      : uint32_t(PTRDIFF_MAX / sizeof(bal_point));
constexpr int kFractionBits = 12;
constexpr int64_t kOne = int64_t(1) << kFractionBits;

bool operator==(bal_point a, bal_point b)
{
    return a.x == b.x && a.y == b.y;
}

int sign_of(int64_t value)
{
    return (value > 0) - (value < 0);
}

// (b - a) x (p - b).
int64_t turn(bal_point a, bal_point b, bal_point p)
{
    return (int64_t(b.x) - a.x) * (int64_t(p.y) - b.y) - (int64_t(b.y) - a.y) * (int64_t(p.x) - b.x);
}

int64_t triangle_area(bal_point a, bal_point b, bal_point c)
{
    const bal_point corners[3] = {a, b, c};
    return bal_polygon_area_corners_signed(corners, 3);
}

// Makes room for `more` corners. The former array, to be freed once the new points are in (they may come
// from it), goes to `former`.
bool reserve(bal_polygon *polygon, uint32_t more, bal_point **former)
{
    *former = nullptr;
    if (more > kMostCorners - polygon->count)
        return false;
    if (polygon->count + more < polygon->capacity)
        return true;
    uint32_t capacity = polygon->capacity < kMostCorners / 2 ? 2 * polygon->capacity : kMostCorners;
    if (capacity < kLeastCapacity)
        capacity = kLeastCapacity;
    if (capacity < polygon->capacity + more)
        capacity = polygon->capacity + more;
    auto *corners = static_cast<bal_point *>(malloc(size_t(capacity) * sizeof(bal_point)));
    if (!corners)
        return false;
    if (polygon->count)
        memcpy(corners, polygon->corners, polygon->count * sizeof(bal_point));
    *former = polygon->corners;
    polygon->corners = corners;
    polygon->capacity = capacity;
    return true;
}

// Appends one corner; false when memory runs out.
bool push(bal_polygon *polygon, bal_point point)
{
    const uint32_t before = polygon->count;
    bal_polygon_append_point(polygon, point);
    return polygon->count != before;
}

struct HullPoint {
    uint32_t index;
    uint8_t angle;
    uint64_t distance;
};

int convex_hull_compare_points(const void *a, const void *b)
{
    const auto *p = static_cast<const HullPoint *>(a);
    const auto *q = static_cast<const HullPoint *>(b);
    if (p->angle != q->angle)
        return p->angle > q->angle ? 1 : -1;
    return (p->distance > q->distance) - (p->distance < q->distance);
}

void replace_corners(bal_polygon *polygon, bal_point *corners, uint32_t count, uint32_t capacity)
{
    free(polygon->corners);
    polygon->corners = corners;
    polygon->count = count;
    polygon->capacity = capacity;
}

// One pass of the clipping: the part of `subject` that the edge (a, b) accepts. False when memory runs out.
bool clip(const bal_polygon *subject, bal_point a, bal_point b, int side, bal_polygon *out)
{
    const auto accepted = [&](bal_point p) {
        const int s = sign_of(turn(a, b, p));
        return s == 0 || s == side;
    };
    const int64_t dx = int64_t(b.x) - a.x, dy = int64_t(b.y) - a.y;
    const uint32_t n = subject->count;
    bal_point prev = subject->corners[n - 1];
    if (accepted(prev) && !push(out, prev))
        return false;
    for (uint32_t i = 0; i < n; ++i) {
        const bal_point cur = subject->corners[i];
        if (sign_of(turn(a, b, prev)) * sign_of(turn(a, b, cur)) < 0) {
            const int64_t across = dy * (int64_t(a.x) - prev.x) - dx * (int64_t(a.y) - prev.y);
            const int64_t along = dy * (int64_t(cur.x) - prev.x) - dx * (int64_t(cur.y) - prev.y);
            // Strictly opposite sides put t in 0..4095. A crossing within 1/4096 of prev truncates to 0 but
            // is still a corner of the result: leaving it out would cut the polygon short there.
            const int64_t t = across * kOne / along;
            if (t >= 0 && t < kOne) {
                const bal_point crossing = {
                    int16_t(prev.x + ((t * (int64_t(cur.x) - prev.x)) >> kFractionBits)),
                    int16_t(prev.y + ((t * (int64_t(cur.y) - prev.y)) >> kFractionBits))};
                if (!push(out, crossing))
                    return false;
            }
        }
        if (i + 1 < n && accepted(cur) && !push(out, cur))
            return false;
        prev = cur;
    }
    return true;
}

} // namespace

bal_polygon *bal_polygon_create(void)
{
    return static_cast<bal_polygon *>(calloc(1, sizeof(bal_polygon)));
}

void bal_polygon_delete(bal_polygon *polygon)
{
    if (!polygon)
        return;
    free(polygon->corners);
    free(polygon);
}

void bal_polygon_append_points(bal_polygon *polygon, const bal_point *points, uint32_t count)
{
    bal_point *former;
    if (!polygon || !reserve(polygon, count, &former))
        return;
    if (count)
        memcpy(polygon->corners + polygon->count, points, count * sizeof(bal_point));
    polygon->count += count;
    free(former);
}

void bal_polygon_append_point(bal_polygon *polygon, bal_point point)
{
    bal_polygon_append_points(polygon, &point, 1);
}

void bal_polygon_remove_corner(bal_polygon *polygon, uint32_t index)
{
    if (!polygon || index >= polygon->count)
        return;
    memmove(polygon->corners + index, polygon->corners + index + 1,
            (polygon->count - index - 1) * sizeof(bal_point));
    --polygon->count;
}

int32_t bal_point_area_signed(bal_point a, bal_point b)
{
    return int32_t((int64_t(a.x) * b.y - int64_t(b.x) * a.y) / 2);
}

int64_t bal_polygon_area_corners_signed(const bal_point *corners, uint32_t count)
{
    if (count < 3)
        return 0;
    int64_t area = bal_point_area_signed(corners[count - 1], corners[0]);
    for (uint32_t i = 1; i < count; ++i)
        area += bal_point_area_signed(corners[i - 1], corners[i]);
    return area;
}

int64_t bal_polygon_area_signed(const bal_polygon *polygon)
{
    return bal_polygon_area_corners_signed(polygon->corners, polygon->count);
}

int64_t bal_polygon_area(const bal_polygon *polygon)
{
    const int64_t area = bal_polygon_area_signed(polygon);
    return area < 0 ? -area : area;
}

uint32_t bal_polygon_center(const bal_polygon *polygon)
{
    if (polygon->count == 0)
        return 0;
    int64_t x = 0, y = 0;
    for (uint32_t i = 0; i < polygon->count; ++i) {
        x += polygon->corners[i].x;
        y += polygon->corners[i].y;
    }
    const auto mean_x = uint16_t(int16_t(x / int64_t(polygon->count)));
    const auto mean_y = uint16_t(int16_t(y / int64_t(polygon->count)));
    return uint32_t(mean_x) | uint32_t(mean_y) << 16;
}

int bal_line_on_same_side(const bal_line *line, bal_point p, bal_point q)
{
    const int64_t a = triangle_area(line->start, line->end, p);
    const int64_t b = triangle_area(line->start, line->end, q);
    return a == 0 || (a < 0 && b <= 0) || (a > 0 && b >= 0);
}

int bal_lines_intersect(const bal_line *a, const bal_line *b)
{
    return !bal_line_on_same_side(a, b->start, b->end) && !bal_line_on_same_side(b, a->start, a->end);
}

int bal_point_inside_polygon_corners(bal_point point, const bal_point *corners, uint32_t count)
{
    if (count < 3)
        return 0;
    const bal_line ray = {point, {INT16_MAX, point.y}};
    uint32_t crossings = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const bal_point from = corners[i], to = corners[i + 1 < count ? i + 1 : 0];
        if (from == point)
            return 1;
        const bal_line edge = {from, to};
        if (bal_lines_intersect(&ray, &edge)) {
            ++crossings;
            continue;
        }
        // A corner on the ray counts for each edge that it tops. A level edge along the ray counts nothing:
        // counting its later end would flip the answer for every point left of it.
        if (from.y == to.y)
            continue;
        const bal_point high = from.y > to.y ? from : to;
        if (high.y == point.y && high.x > point.x && high.x < INT16_MAX)
            ++crossings;
    }
    return int(crossings & 1);
}

int bal_point_inside_polygon(bal_point point, const bal_polygon *polygon)
{
    return bal_point_inside_polygon_corners(point, polygon->corners, polygon->count);
}

int bal_point_inside_circle(bal_point point, const bal_circle *circle)
{
    const int64_t dx = int64_t(point.x) - circle->x, dy = int64_t(point.y) - circle->y;
    return dx * dx + dy * dy < int64_t(circle->radius) * circle->radius;
}

bal_polygon *bal_convex_hull_from_points(bal_polygon *hull, const bal_point *points, uint32_t count)
{
    if (count == 0 || count > kMostCorners) {
        replace_corners(hull, nullptr, 0, 0);
        return hull;
    }
    auto *corners = static_cast<bal_point *>(malloc(size_t(count) * sizeof(bal_point)));
    auto *order = static_cast<HullPoint *>(malloc(size_t(count) * sizeof(HullPoint)));
    if (!corners || !order) {
        free(corners);
        free(order);
        replace_corners(hull, nullptr, 0, 0);
        return hull;
    }
    uint32_t pivot = 0;
    for (uint32_t i = 1; i < count; ++i)
        if (points[i].y < points[pivot].y || (points[i].y == points[pivot].y && points[i].x < points[pivot].x))
            pivot = i;
    const bal_point base = points[pivot];
    uint32_t others = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (i == pivot)
            continue;
        const int32_t dx = int32_t(points[i].x) - base.x, dy = int32_t(points[i].y) - base.y;
        order[others++] = {i, atan2_(dy, dx), uint64_t(int64_t(dx) * dx + int64_t(dy) * dy)};
    }
    qz_sort(order, others, sizeof(HullPoint), convex_hull_compare_points);

    uint32_t n = 0;
    corners[n++] = base;
    for (uint32_t i = 0; i < others; ++i) {
        const bal_point p = points[order[i].index];
        while (n > 2 && triangle_area(corners[n - 2], corners[n - 1], p) < 0)
            --n;
        corners[n++] = p;
    }
    free(order);
    // The points may be the record's own corners, which go only now.
    replace_corners(hull, corners, n, count);
    return hull;
}

bal_polygon *bal_convex_hull_intersection(const bal_polygon *polygon, const bal_polygon *convex)
{
    bal_polygon *result = bal_polygon_create();
    if (!result || polygon->count == 0 || convex->count < 3)
        return result;
    const bal_point *c = convex->corners;
    const int side = sign_of(turn(c[0], c[1], c[2]));
    bal_polygon_append_points(result, polygon->corners, polygon->count);
    if (result->count != polygon->count) {
        bal_polygon_delete(result);
        return nullptr;
    }
    const uint32_t n = convex->count;
    for (uint32_t e = 0; e < n && result->count; ++e) {
        bal_polygon *next = bal_polygon_create();
        const bool clipped = next && clip(result, c[e == 0 ? n - 1 : e - 1], c[e], side, next);
        bal_polygon_delete(result);
        if (!clipped) {
            bal_polygon_delete(next);
            return nullptr;
        }
        result = next;
    }
    for (uint32_t i = 1; i < result->count;)
        if (result->corners[i] == result->corners[i - 1])
            bal_polygon_remove_corner(result, i);
        else
            ++i;
    while (result->count > 1 && result->corners[0] == result->corners[result->count - 1])
        bal_polygon_remove_corner(result, result->count - 1);
    return result;
}
