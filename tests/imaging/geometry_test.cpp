/*
 * Checks integer polygon, line, circle, hull and clipping functions in two ways: tables of worked
 * cases, and random input compared with a second computation written here. An owning wrapper
 * passes polygons to the C functions and hands corners back as vectors that gtest can compare and
 * print. The hull model has to agree corner by corner, while the clipping model works in doubles
 * and only bounds the error of the area. Tests that make allocations fail build their input
 * beforehand and confine the failing object to a scope.
 */
#include "imaging/geometry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <random>
#include <set>
#include <vector>

#include "qz/math.h"
#include "tests/support/failing_allocation.h"

// Found by argument lookup, so beside the type.
bool operator==(bal_point a, bal_point b)
{
    return a.x == b.x && a.y == b.y;
}

// gtest finds this operator too, so a failed comparison of points or vectors of points prints
// coordinates instead of raw bytes.
std::ostream &operator<<(std::ostream &out, bal_point p)
{
    return out << "(" << p.x << ", " << p.y << ")";
}

namespace
{

using Points = std::vector<bal_point>;

// Owns a polygon for the length of a test.
struct Polygon {
    bal_polygon *p;
    // Takes ownership of the record passed in, such as the result of an intersection; the default
    // argument is evaluated at each call, so every default-built wrapper gets a record of its own.
    explicit Polygon(bal_polygon *p = bal_polygon_create()) : p(p) {}
    Polygon(const Points &points) : p(bal_polygon_create()) { append(points); }
    ~Polygon() { bal_polygon_delete(p); }
    // A copy would hold the same pointer, and the record would be deleted twice.
    Polygon(const Polygon &) = delete;
    void append(const Points &points) { bal_polygon_append_points(p, points.data(), uint32_t(points.size())); }
    // Returns a copy that later changes to the record do not touch. A null array with count 0
    // gives an empty vector.
    Points corners() const { return Points(p->corners, p->corners + p->count); }
};

// Starts at its lowest, leftmost corner and runs by increasing angle, so its hull has the same
// corners in the same order; the hull tests rely on that.
const Points kSquare = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};

TEST(Polygon, GrowsAndRemovesCorners)
{
    Polygon polygon;
    EXPECT_EQ(polygon.p->count, 0u);
    Points expected;
    for (int16_t i = 0; i < 40; ++i) {
        // Negation promotes to int, and braces reject narrowing, hence the cast back.
        bal_polygon_append_point(polygon.p, {i, int16_t(-i)});
        expected.push_back({i, int16_t(-i)});
        // Strictly greater: after each single append at least one slot must still be free.
        ASSERT_GT(polygon.p->capacity, polygon.p->count);
    }
    polygon.append(kSquare);
    expected.insert(expected.end(), kSquare.begin(), kSquare.end());
    EXPECT_EQ(polygon.corners(), expected);
    bal_polygon_remove_corner(polygon.p, 0);
    // Indices shift after each removal. The first one leaves 43 corners, 39 from the loop and then
    // the square, so index 40 is now the square's second corner, {10, 0}. Index 1000 is past the
    // end and must change nothing.
    bal_polygon_remove_corner(polygon.p, 40);
    bal_polygon_remove_corner(polygon.p, 1000);
    expected.erase(expected.begin());
    expected.erase(expected.begin() + 40);
    EXPECT_EQ(polygon.corners(), expected);
    // The points may come from the polygon itself, across a growth of its array.
    const uint32_t count = polygon.p->count;
    bal_polygon_append_points(polygon.p, polygon.p->corners, count);
    ASSERT_EQ(polygon.p->count, 2 * count);
    EXPECT_TRUE(std::equal(polygon.p->corners, polygon.p->corners + count, polygon.p->corners + count));
}

TEST(Polygon, KeepsItsCornersWhenMemoryRunsOut)
{
    Polygon polygon(kSquare);
    {
        // The inner block ends the failing object's life before the corners are copied out and
        // compared.
        const FailingAllocation failing;
        bal_polygon_append_points(polygon.p, kSquare.data(), 4);
    }
    EXPECT_EQ(polygon.corners(), kSquare);
    const FailingAllocation failing;
    EXPECT_EQ(bal_polygon_create(), nullptr);
}

TEST(Polygon, AreasAndCentre)
{
    const struct {
        Points corners;
        // Each edge's cross product is halved and truncated before the sum. The fourth case has
        // products 6, -2 and 0, so 3 - 1 + 0 = 2. Reversing the order of the corners flips the
        // sign, as the first two cases show.
        int64_t signed_area;
        // The mean of the corners, truncated toward zero: in the fourth case -5/3 gives -1 and
        // -7/3 gives -2. No corners give {0, 0}, so the division by the count must be avoided
        // there.
        bal_point centre;
    } cases[] = {
        {kSquare, 100, {5, 5}},
        {{{0, 10}, {10, 10}, {10, 0}, {0, 0}}, -100, {5, 5}},
        {{{0, 0}, {3, 0}, {0, 3}}, 4, {1, 1}}, // the term 9/2 is truncated
        {{{-3, -3}, {-1, -3}, {-1, -1}}, 2, {-1, -2}},
        {{{0, 0}, {5, 5}}, 0, {2, 2}},
        {{}, 0, {0, 0}},
        // Beyond 32 bits: a 60000-wide square.
        {{{-30000, -30000}, {30000, -30000}, {30000, 30000}, {-30000, 30000}}, 3600000000, {0, 0}},
    };
    for (const auto &c : cases) {
        Polygon polygon(c.corners);
        EXPECT_EQ(bal_polygon_area_signed(polygon.p), c.signed_area);
        EXPECT_EQ(bal_polygon_area(polygon.p), std::abs(c.signed_area));
        // x sits in the low 16 bits and y in the high 16. The casts to int16_t bring back the
        // sign: a y of -2 is stored as 0xFFFE.
        const uint32_t packed = bal_polygon_center(polygon.p);
        EXPECT_EQ(int16_t(packed & 0xFFFF), c.centre.x);
        EXPECT_EQ(int16_t(packed >> 16), c.centre.y);
    }
    // The difference of the products is -65535, and dividing by 2 truncates it to -32767, where an
    // arithmetic right shift would give -32768.
    EXPECT_EQ(bal_point_area_signed({32767, -32768}, {-32768, 32767}), (32767LL * 32767 - 32768LL * 32768) / 2);
    EXPECT_EQ(bal_point_area_signed({-32768, -32768}, {32767, 32767}), 0);
}

TEST(Lines, SidesAndIntersections)
{
    const bal_line diagonal = {{0, 0}, {10, 10}};
    const struct {
        bal_point p, q;
        // A point on the line counts as being on the same side as any other point. In the last
        // case the two cross products are 655350 and -655350, so multiplying them to compare signs
        // would need more than 32 bits.
        int same;
    } sides[] = {
        {{0, 5}, {1, 7}, 1}, {{5, 0}, {9, 1}, 1}, {{0, 5}, {5, 0}, 0},
        {{5, 5}, {9, 1}, 1}, // p on the line
        {{0, 5}, {3, 3}, 1}, // q on the line
        {{-32768, 32767}, {32767, -32768}, 0},
    };
    for (const auto &c : sides)
        EXPECT_EQ(bal_line_on_same_side(&diagonal, c.p, c.q), c.same) << c.p << " " << c.q;

    const struct {
        bal_line other;
        // Only a crossing strictly inside both segments counts; touching at an end point does not.
        int crosses;
    } crossings[] = {
        {{{0, 10}, {10, 0}}, 1},
        {{{10, 10}, {20, 0}}, 0}, // a shared end point
        {{{5, 5}, {20, 0}}, 0},   // an end point on the other segment
        {{{0, 10}, {4, 6}}, 0},   // stops short
        {{{1, 0}, {11, 10}}, 0},  // parallel
        {{{-32000, 32010}, {32010, -32000}}, 1}, // cross products beyond 32 bits
    };
    // Each pair is asked both ways round, since the answer must not depend on which segment comes
    // first.
    for (const auto &c : crossings) {
        EXPECT_EQ(bal_lines_intersect(&diagonal, &c.other), c.crosses) << c.other.start << c.other.end;
        EXPECT_EQ(bal_lines_intersect(&c.other, &diagonal), c.crosses);
    }
}

TEST(Containment, PointsInPolygons)
{
    // A ray to the right from {-5, 0} passes exactly through {10, 0}, where two edges meet.
    // Counting that corner once for each edge would make two crossings and put the point outside.
    const Points diamond = {{0, -10}, {10, 0}, {0, 10}, {-10, 0}};
    // Concave at {5, 5}: {5, 7} lies in the notch and is outside, while {2, 7} is in the left
    // prong, whose slanted edge is at height 8 there.
    const Points notched = {{0, 0}, {10, 0}, {10, 10}, {5, 5}, {0, 10}};
    const struct {
        const Points &corners;
        bal_point point;
        int inside;
    } cases[] = {
        {kSquare, {5, 5}, 1},     {kSquare, {15, 5}, 0},    {kSquare, {-5, 5}, 0},
        {kSquare, {0, 0}, 1},     {kSquare, {10, 10}, 1}, // corners
        {kSquare, {-5, 0}, 0},    {kSquare, {-5, 10}, 0}, // on the lines of the level edges
        {kSquare, {5, 10}, 1},    {kSquare, {5, -1}, 0},
        {diamond, {-20, 0}, 0},   {diamond, {-5, 0}, 1},  // through the side corners
        {diamond, {-5, 10}, 0},   {diamond, {-5, -10}, 0}, // level with the top and bottom corners
        {diamond, {0, 0}, 1},     {diamond, {8, 8}, 0},
        {notched, {5, 7}, 0},     {notched, {2, 5}, 1},   {notched, {-1, 5}, 0}, {notched, {2, 7}, 1},
        {notched, {-3, 10}, 0}, // level with two tops
    };
    for (const auto &c : cases) {
        EXPECT_EQ(bal_point_inside_polygon_corners(c.point, c.corners.data(), uint32_t(c.corners.size())), c.inside)
            << c.point;
        const Polygon polygon(c.corners);
        EXPECT_EQ(bal_point_inside_polygon(c.point, polygon.p), c.inside);
    }
    // With a count of 2 there is no area, so even a point equal to one of the corners is outside.
    EXPECT_EQ(bal_point_inside_polygon_corners({0, 0}, kSquare.data(), 2), 0);
}

TEST(Containment, PointsInCircles)
{
    const struct {
        bal_point point;
        bal_circle circle;
        // The comparison is strict: {3, 4} has squared distance 25, equal to 5 squared, and is
        // outside, and radius 0 excludes even the centre. In the last two cases the squared
        // distance is 8589672450; wrapped to unsigned 32 bits it would be 4294705154, below the
        // squared radius 4294836225, and the point would seem inside.
        int inside;
    } cases[] = {
        {{3, 4}, {0, 0, 5}, 0},
        {{3, 3}, {0, 0, 5}, 1},
        {{0, 0}, {0, 0, 0}, 0},
        {{0, 0}, {-32768, 0, 65535}, 1}, // squares beyond 32 bits
        {{32767, 32767}, {-32768, -32768, 65535}, 0},
        {{32767, -32768}, {-32768, 32767, 65535}, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(bal_point_inside_circle(c.point, &c.circle), c.inside) << c.point;
}

// The hull by the same rules, written apart: byte angles from the lowest point, ties by distance, and turns
// judged by areas whose three terms are truncated one by one.
int64_t model_area(bal_point a, bal_point b, bal_point c)
{
    // Halving each term, not the sum, can change the verdict on a turn: cross products of -1, -1
    // and 1 total -1, a right turn, yet each truncates to 0 and the corner is kept.
    const auto term = [](bal_point p, bal_point q) { return (int64_t(p.x) * q.y - int64_t(q.x) * p.y) / 2; };
    return term(c, a) + term(a, b) + term(b, c);
}

struct Ranked {
    // Only 256 values, so points in slightly different directions can tie, and distance then
    // decides their order.
    uint8_t angle;
    int64_t distance;
    bal_point point;
};

// Empty when two different points tie on angle and distance, whose order the rules leave open.
std::optional<Points> model_hull(const Points &points)
{
    // Needs at least one point, because the result is dereferenced. Of several equal lowest points
    // the first is taken.
    const auto lowest = std::min_element(points.begin(), points.end(), [](bal_point a, bal_point b) {
        return a.y != b.y ? a.y < b.y : a.x < b.x;
    });
    const bal_point pivot = *lowest;
    std::vector<Ranked> ranked;
    for (auto it = points.begin(); it != points.end(); ++it) {
        // Compares positions, not coordinates, so a duplicate of the pivot stays in the list with
        // distance 0.
        if (it == lowest)
            continue;
        const int dx = it->x - pivot.x, dy = it->y - pivot.y;
        ranked.push_back({atan2_(dy, dx), int64_t(dx) * dx + int64_t(dy) * dy, *it});
    }
    std::sort(ranked.begin(), ranked.end(), [](const Ranked &a, const Ranked &b) {
        return a.angle != b.angle ? a.angle < b.angle : a.distance < b.distance;
    });
    // Sorting has put ties next to each other, so comparing neighbours finds every one. Equal
    // points may tie, as swapping them changes nothing.
    for (size_t i = 1; i < ranked.size(); ++i)
        if (ranked[i].angle == ranked[i - 1].angle && ranked[i].distance == ranked[i - 1].distance &&
            !(ranked[i].point == ranked[i - 1].point))
            return std::nullopt;
    Points hull = {pivot};
    for (const Ranked &r : ranked) {
        // Drops the last corner while it makes a right turn. An area of 0 does not drop it, so
        // points along an edge stay; the size test protects the pivot and the first ranked point.
        while (hull.size() > 2 && model_area(hull[hull.size() - 2], hull.back(), r.point) < 0)
            hull.pop_back();
        hull.push_back(r.point);
    }
    return hull;
}

Points hull_of(const Points &points)
{
    Polygon hull;
    EXPECT_EQ(bal_convex_hull_from_points(hull.p, points.data(), uint32_t(points.size())), hull.p);
    // Capacity follows the number of input points, not of hull corners: five points with a
    // four-cornered hull leave a capacity of 5.
    EXPECT_EQ(hull.p->capacity, points.size());
    return hull.corners();
}

TEST(ConvexHull, SmallCases)
{
    const struct {
        Points points, hull;
    } cases[] = {
        {{{0, 0}, {10, 0}, {10, 5}, {0, 5}, {5, 2}}, {{0, 0}, {10, 0}, {10, 5}, {0, 5}}},
        {{{10, 5}, {5, 2}, {0, 5}, {10, 0}, {0, 0}}, {{0, 0}, {10, 0}, {10, 5}, {0, 5}}},
        // Points along an edge are kept.
        {{{0, 0}, {10, 0}, {5, 0}, {10, 10}, {0, 10}}, {{0, 0}, {5, 0}, {10, 0}, {10, 10}, {0, 10}}},
        {{{3, 1}, {1, 1}}, {{1, 1}, {3, 1}}},
        {{{4, 4}}, {{4, 4}}},
        {{}, {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(hull_of(c.points), c.hull);
}

TEST(ConvexHull, FollowsTheRulesOnRandomPoints)
{
    std::mt19937 random(5);
    int compared = 0;
    for (int trial = 0; trial < 400; ++trial) {
        // The narrow range, -30 to 30, makes duplicates, ties and collinear points likely; the
        // wide one produces large products.
        const int spread = trial % 2 ? 30 : 30000;
        Points points(static_cast<size_t>(3 + random() % 40));
        for (bal_point &p : points)
            p = {int16_t(int(random() % (2 * spread + 1)) - spread), int16_t(int(random() % (2 * spread + 1)) - spread)};
        const auto expected = model_hull(points);
        if (!expected)
            continue;
        ++compared;
        ASSERT_EQ(hull_of(points), *expected) << "trial " << trial;
    }
    // Trials with an undecided order are skipped, so this ensures that enough of the 400 were
    // really compared.
    EXPECT_GT(compared, 300);
}

TEST(ConvexHull, ReplacesTheCornersOfTheRecord)
{
    Polygon hull(kSquare);
    // Its own corners as the points; the former array is freed, which LeakSanitizer watches.
    bal_convex_hull_from_points(hull.p, hull.p->corners, hull.p->count);
    EXPECT_EQ(hull.corners(), kSquare);
    const Points more = {{0, 0}, {4, 0}, {2, 3}};
    bal_convex_hull_from_points(hull.p, more.data(), 3);
    EXPECT_EQ(hull.corners(), more);
    {
        const FailingAllocation failing;
        bal_convex_hull_from_points(hull.p, more.data(), 3);
    }
    // Unlike a failed append, a failed hull gives up the earlier corners and leaves the record
    // empty.
    EXPECT_EQ(hull.p->count, 0u);
    EXPECT_EQ(hull.p->corners, nullptr);
}

// The area of the subject inside the convex clip polygon, in doubles.
double exact_clip_area(const Points &subject, const Points &clip)
{
    using P = std::pair<double, double>;
    // Cuts the polygon by one clip edge after another, each pass working on the output of the
    // previous one (Sutherland-Hodgman).
    std::vector<P> polygon;
    for (bal_point p : subject)
        polygon.push_back({p.x, p.y});
    // Twice the clip's signed area. Only its sign matters: it makes the side value positive inside
    // for either direction of the clip.
    double orientation = 0;
    for (size_t i = 0; i < clip.size(); ++i) {
        const bal_point a = clip[i], b = clip[(i + 1) % clip.size()];
        orientation += double(a.x) * b.y - double(b.x) * a.y;
    }
    for (size_t i = 0; i < clip.size() && !polygon.empty(); ++i) {
        const P a{clip[i].x, clip[i].y}, b{clip[(i + 1) % clip.size()].x, clip[(i + 1) % clip.size()].y};
        const auto side = [&](P p) {
            return ((b.first - a.first) * (p.second - a.second) - (b.second - a.second) * (p.first - a.first)) *
                   (orientation > 0 ? 1 : -1);
        };
        std::vector<P> out;
        for (size_t j = 0; j < polygon.size(); ++j) {
            const P cur = polygon[j], prev = polygon[(j + polygon.size() - 1) % polygon.size()];
            const double sc = side(cur), sp = side(prev);
            if ((sc >= 0) != (sp >= 0)) {
                // One side value is negative and the other is not, so the divisor cannot be 0.
                // With sp = -30 and sc = 10, t is 0.75. The crossing goes in before the current
                // corner to keep the order.
                const double t = sp / (sp - sc);
                out.push_back({prev.first + t * (cur.first - prev.first), prev.second + t * (cur.second - prev.second)});
            }
            if (sc >= 0)
                out.push_back(cur);
        }
        polygon = out;
    }
    double area = 0;
    for (size_t i = 0; i < polygon.size(); ++i) {
        const P a = polygon[i], b = polygon[(i + 1) % polygon.size()];
        area += a.first * b.second - b.first * a.second;
    }
    return std::abs(area) / 2;
}

// Serves as the tolerance for clipped areas: moving a boundary by about a pixel changes the area
// by roughly its length.
double perimeter(const Points &corners)
{
    double length = 0;
    for (size_t i = 0; i < corners.size(); ++i) {
        const bal_point a = corners[i], b = corners[(i + 1) % corners.size()];
        length += std::hypot(a.x - b.x, a.y - b.y);
    }
    return length;
}

Points intersection(const Points &subject, const Points &clip)
{
    const Polygon s(subject), c(clip);
    const Polygon result(bal_convex_hull_intersection(s.p, c.p));
    // Shapes that do not meet must give an empty record, not null. This check does not stop the
    // function, so the return tests the pointer again.
    EXPECT_NE(result.p, nullptr);
    return result.p ? result.corners() : Points{};
}

// Lets results be compared whatever corner they start from. Order is lost by this, so the exact
// cases also compare one result unsorted.
Points sorted(Points points)
{
    std::sort(points.begin(), points.end(), [](bal_point a, bal_point b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });
    return points;
}

TEST(ConvexIntersection, ExactCases)
{
    const Points shifted = {{5, 5}, {15, 5}, {15, 15}, {5, 15}};
    const Points clockwise(shifted.rbegin(), shifted.rend());
    const Points inner = {{2, 2}, {8, 2}, {8, 8}, {2, 8}};
    const Points far = {{100, 100}, {110, 100}, {110, 110}};
    const Points overlap = {{5, 5}, {10, 5}, {10, 10}, {5, 10}};
    // The slanted edge runs along x + y = 20 and just touches the square's corner {10, 10}, so
    // clipping the square by it must change nothing.
    const Points triangle = {{0, 0}, {20, 0}, {0, 20}};
    const struct {
        Points subject, clip, corners;
    } cases[] = {
        {kSquare, shifted, overlap},
        {kSquare, clockwise, overlap},
        {inner, kSquare, inner},
        {kSquare, kSquare, kSquare},
        {kSquare, triangle, kSquare},
        {triangle, kSquare, {{0, 0}, {10, 0}, {10, 10}, {0, 10}}},
        {shifted, triangle, {{5, 5}, {15, 5}, {5, 15}}},
        {kSquare, far, {}},
        {{}, kSquare, {}},
        {kSquare, {{0, 0}, {5, 5}}, {}},
        {kSquare, {}, {}},
    };
    for (const auto &c : cases) {
        const Points corners = intersection(c.subject, c.clip);
        EXPECT_EQ(sorted(corners), sorted(c.corners)) << testing::PrintToString(c.subject) << " by "
                                                      << testing::PrintToString(c.clip);
        // Wraps round to compare the last corner with the first. With no corners the body does not
        // run, so there is no remainder by zero.
        for (size_t i = 0; i < corners.size(); ++i)
            EXPECT_FALSE(corners[i] == corners[(i + 1) % corners.size()]) << "repeated corner " << corners[i];
    }
    EXPECT_EQ(intersection(inner, kSquare), inner);
}

// Corners at increasing angles on an ellipse, far enough apart to stay convex once rounded.
Points convex_polygon(std::mt19937 &random, double x, double y, double radius, bool clockwise)
{
    Points corners;
    // Steps are 0.2 to 1.199 radians, which gives at least 6 corners, and stopping 0.2 short of a
    // full turn keeps the last corner away from the first.
    for (double angle = 0; angle < 2 * M_PI - 0.2;) {
        const double rx = radius, ry = radius * 0.6;
        corners.push_back({int16_t(std::lround(x + rx * std::cos(angle))), int16_t(std::lround(y + ry * std::sin(angle)))});
        angle += 0.2 + (random() % 1000) / 1000.0;
    }
    if (clockwise)
        std::reverse(corners.begin(), corners.end());
    return corners;
}

TEST(ConvexIntersection, AreaIsNearTheExactArea)
{
    std::mt19937 random(11);
    for (int trial = 0; trial < 200; ++trial) {
        const double scale = trial % 2 ? 1000 : 15000;
        const double dx = (int(random() % 200) - 100) / 100.0 * scale, dy = (int(random() % 200) - 100) / 100.0 * scale;
        // The remainders by 3 and 4 together produce all four combinations of directions. At the
        // larger scale, clip coordinates reach at most 15000 + 12000, which fits in 16 bits.
        const Points subject = convex_polygon(random, 0, 0, scale, trial % 3 == 0);
        const Points clip = convex_polygon(random, dx, dy, scale * 0.8, trial % 4 == 0);
        const double exact = exact_clip_area(subject, clip);
        const Polygon s(subject), c(clip);
        const Polygon result(bal_convex_hull_intersection(s.p, c.p));
        ASSERT_NE(result.p, nullptr);
        // Each crossing is truncated to whole pixels and each area term on its own.
        EXPECT_NEAR(double(bal_polygon_area(result.p)), exact, perimeter(subject) + perimeter(clip))
            << "trial " << trial;
    }
}

// The subject corner (-14466, 2380) lies a fraction of a pixel outside the third clip edge, so the crossing
// next to it truncates to t = 0; it is still a corner of the result, which would otherwise lose half its area.
TEST(ConvexIntersection, KeepsACrossingNextToAnOutsideCorner)
{
    const Points subject = {{14688, -1825}, {12310, -5142}, {7041, -7947}, {-1488, -8956},
                            {-6094, -8224}, {-14930, -866},  {-14466, 2380}, {-3408, 8765},
                            {10440, 6462},  {13387, 4060},   {15000, 0}};
    const Points clip = {{9048, 5135}, {-907, 636}, {-8087, 1560}, {-10653, 2750}, {-14044, 7107}};
    const Polygon s(subject), c(clip);
    const Polygon result(bal_convex_hull_intersection(s.p, c.p));
    // The tolerance is about 50000, while the clip polygon alone covers about 82 million, so
    // losing half the area could not pass.
    EXPECT_NEAR(double(bal_polygon_area(result.p)), exact_clip_area(subject, clip), perimeter(clip));
}

TEST(ConvexIntersection, SurvivesOutOfMemory)
{
    const Polygon subject(kSquare), clip(Points{{5, 5}, {15, 5}, {15, 15}, {5, 15}});
    const Points whole = intersection(kSquare, {{5, 5}, {15, 5}, {15, 15}, {5, 15}});
    expect_survives_out_of_memory([&] {
        bal_polygon *result = bal_convex_hull_intersection(subject.p, clip.p);
        // Copies the corners before the record is deleted below; a null result counts as not the
        // same.
        const bool same_corners = result && Points(result->corners, result->corners + result->count) == whole;
        bal_polygon_delete(result);
        return same_corners;
    });
}

} // namespace
