/*
 * Pins how alignments round, wrap and combine, because a pose is a 16-bit translation with an
 * 8-bit rotation in which 64 is a quarter turn. Small helpers turn results into poses and points
 * that compare by value. Most tests use literal expected numbers; one compares random poses at all
 * 256 angles with floating-point results.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "tests/support/failing_allocation.h"
#include "tests/support/pose.h"

namespace
{

using Point = std::array<int16_t, 2>;

// Takes ownership: the temporary wrapper releases the alignment after its pose was read.
Pose take(qz_alignment *alignment)
{
    return pose_of(Alignment(alignment).get());
}

Point forward(const Alignment &alignment, Point point)
{
    qz_alignment_transform_point(alignment.get(), point[0], point[1], &point[0], &point[1]);
    return point;
}

Point backward(const Alignment &alignment, Point point)
{
    qz_alignment_transform_point_inverse(alignment.get(), point[0], point[1], &point[0], &point[1]);
    return point;
}

// The larger of the two axis distances. The subtraction is done in int, so it cannot wrap.
int pixels_apart(Point a, Point b)
{
    return std::max(std::abs(a[0] - b[0]), std::abs(a[1] - b[1]));
}

TEST(Alignment, KeepsSixteenBitsOfTranslationAndEightOfRotation)
{
    // 70000 - 65536 = 4464 and 300 - 256 = 44, while -5 fits as it is.
    const Alignment alignment = make_alignment({70000, -5, 300});
    int16_t dx, dy;
    uint8_t rotation;
    qz_alignment_get(alignment.get(), &dx, &dy, &rotation);
    EXPECT_EQ((Pose{dx, dy, rotation}), (Pose{4464, -5, 44}));
    EXPECT_EQ(take(qz_alignment_copy(alignment.get())), (Pose{4464, -5, 44}));
}

// Stored multitemplates hold the results of this rounding, so it is pinned. sin 45 degrees is 0.7071.
TEST(Alignment, RoundsDownForwardsAndToNearestBackwards)
{
    // Forwards, 2.83 becomes 2 and -2.12 becomes -3. Backwards, 2.83 becomes 3 and -2.12 becomes
    // -2.
    const Alignment eighth = make_alignment({0, 0, 32});
    EXPECT_EQ(forward(eighth, {4, 0}), (Point{2, 2}));
    EXPECT_EQ(forward(eighth, {-3, 0}), (Point{-3, -3}));
    EXPECT_EQ(backward(eighth, {4, 0}), (Point{3, -3}));
    EXPECT_EQ(backward(eighth, {-3, 0}), (Point{-2, 2}));

    // The prims are the translation turned back by 45 degrees and rounded down: 7.07 gives 7 and
    // -7.07 gives -8. The inverse negates them and turns by 256 - 32 = 224. The backward point
    // subtracts them after its own turn: 2.83 - 7 rounds to -4, and -2.83 + 8 to 5.
    const Alignment shifted = make_alignment({10, 0, 32});
    EXPECT_EQ(qz_alignment_get_dx_prim(shifted.get()), 7);
    EXPECT_EQ(qz_alignment_get_dy_prim(shifted.get()), -8);
    EXPECT_EQ(backward(shifted, {4, 0}), (Point{-4, 5}));
    EXPECT_EQ(take(qz_alignment_inverse(shifted.get())), (Pose{-7, 8, 224}));
}

TEST(Alignment, CombineAndDifferenceApplyTheirArgumentsInOrder)
{
    const Alignment a = make_alignment({10, 0, 192});
    const Alignment b = make_alignment({1, 2, 128});
    // The first argument acts first: b's half turn takes (10, 0) to (-10, 0), and adding (1, 2)
    // gives (-9, 2). The rotations add up to 320, which wraps to 64.
    EXPECT_EQ(take(qz_alignment_combine(a.get(), b.get())), (Pose{-9, 2, 64}));
    EXPECT_EQ(take(qz_alignment_combine(b.get(), a.get())), (Pose{12, -1, 64}));
    // A difference undoes its second argument, then applies the first. Here b is its own inverse,
    // so the result equals combining b with a.
    EXPECT_EQ(take(qz_alignment_difference(a.get(), b.get())), (Pose{12, -1, 64}));
    EXPECT_EQ(take(qz_alignment_difference(b.get(), a.get())), (Pose{1, 12, 192}));
}

TEST(Alignment, BehavesAsARigidMotionAtEveryAngle)
{
    std::mt19937 random(1);
    // The seed is fixed, so a failure repeats. The subtraction is unsigned and wraps; the cast to
    // 16 bits restores values from -300 to 300.
    const auto coordinate = [&] { return static_cast<int16_t>(random() % 601 - 300); };
    for (int rotation = 0; rotation < 256; rotation++) {
        SCOPED_TRACE(rotation);
        const Pose pose = {coordinate(), coordinate(), rotation};
        const Alignment a = make_alignment(pose);
        const Alignment b = make_alignment({coordinate(), coordinate(), coordinate()});
        const Point point = {coordinate(), coordinate()};

        const double angle = rotation * M_PI / 128;
        const Point moved = forward(a, point);
        // Rounding down lands up to one below the exact value, so the allowed band is centred half
        // a pixel lower. The last 0.05 leaves room for inexact sines.
        EXPECT_NEAR(moved[0], pose[0] + point[0] * cos(angle) - point[1] * sin(angle) - 0.5, 0.55);
        EXPECT_NEAR(moved[1], pose[1] + point[0] * sin(angle) + point[1] * cos(angle) - 0.5, 0.55);
        EXPECT_LE(pixels_apart(backward(a, moved), point), 2);

        const Alignment inverse(qz_alignment_inverse(a.get()));
        EXPECT_EQ(take(qz_alignment_combine(a.get(), inverse.get())), (Pose{0, 0, 0}));
        const Alignment both(qz_alignment_combine(a.get(), b.get()));
        // Each side rounds down twice.
        EXPECT_LE(pixels_apart(forward(both, point), forward(b, moved)), 3);
    }
}

// -46340 alone does not fit in 16 bits, but its sum with 32767, -13573, does and must come out
// exact.
TEST(Alignment, ExtremeCoordinatesWrapToSixteenBits)
{
    // The turned point is (0, -46340): the largest product sum there is.
    EXPECT_EQ(forward(make_alignment({INT16_MIN, INT16_MAX, 32}), {INT16_MIN, INT16_MIN}),
              (Point{INT16_MIN, 32767 - 46340}));
}

TEST(Alignment, RectangleExtremesBoundTheCornersTransformedBack)
{
    using Box = std::array<int16_t, 4>; // min x, max x, min y, max y
    // At 45 degrees the far corner (64, 144) goes back to x = 208 * 0.7071 = 147, while (64, 0)
    // gives the lowest y, -45.
    const std::pair<Pose, Box> cases[] = {
        {{0, 0, 0}, {0, 64, 0, 144}},
        {{100, -200, 0}, {-100, -36, 200, 344}},
        {{0, 0, 64}, {0, 144, -64, 0}},
        {{0, 0, 32}, {0, 147, -45, 102}},
    };
    for (const auto &[pose, expected] : cases) {
        Box box;
        qz_alignment_get_rectangle_extremes(make_alignment(pose).get(), 64, 144, &box[0], &box[1], &box[2],
                                            &box[3]);
        EXPECT_EQ(box, expected);
    }
}

TEST(Alignment, LimitsAreInclusiveCircularAndDoNotWrap)
{
    // The first pair is 3 and 4 apart, hence 5, and 250 reaches 6 in 12 steps through zero. The
    // third distance is 1.41, so the whole number 2 is the tightest limit.
    const struct {
        Pose a, b;
        uint32_t distance, rotation; // the tightest limits that hold
    } cases[] = {
        {{4, 6, 250}, {1, 2, 6}, 5, 12},
        {{-6, 8, 200}, {0, 0, 0}, 10, 56},
        {{1, 1, 128}, {0, 0, 0}, 2, 128},
        {{INT16_MAX, 363, 1}, {INT16_MIN, 0, 0}, 65537, 1}, // the sum of squares is 2^32 + 698
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.distance);
        const Alignment a = make_alignment(c.a), b = make_alignment(c.b);
        const auto within = [&](uint32_t distance, uint32_t rotation) {
            // A zero b selects the function with one alignment, which must measure as if against
            // the zero pose.
            return c.b == Pose{} ? qz_alignment_within_limits_single(a.get(), distance, rotation)
                                 : qz_alignment_within_limits(a.get(), b.get(), distance, rotation);
        };
        EXPECT_TRUE(within(c.distance, c.rotation));
        EXPECT_TRUE(within(UINT32_MAX, UINT32_MAX));
        EXPECT_FALSE(within(c.distance - 1, c.rotation));
        // Half the limit exposes sums cut to 32 bits. In the last case 65536 squared would wrap to
        // 0 and still refuse 698, but 32768 squared is 2^30 and would accept it.
        EXPECT_FALSE(within(c.distance / 2, c.rotation));
        EXPECT_FALSE(within(c.distance, c.rotation - 1));
    }
}

TEST(Alignment, AnswersNothingWhenMemoryRunsOut)
{
    const Alignment a = make_alignment({1, 2, 3});
    expect_survives_out_of_memory([&] { return !!Alignment(qz_alignment_difference(a.get(), a.get())); });
}

} // namespace
