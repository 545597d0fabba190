/*
 * Checks the integer roots, logarithm, arctangents and sines of qz/math.h against the standard
 * library's floating-point functions, with literal cases for extreme inputs. Two helpers state the
 * expected rounding: one truncates a root, the other rebuilds an entry of a quarter-wave sine
 * table. The expectations fix the units: angles of 256 or 65536 to a turn or radians times 65536,
 * and sines where 16384 stands for 1.0. The tests share no state, so their order does not matter.
 */
#include "qz/math.h"

#include <cmath>
#include <random>

#include <gtest/gtest.h>

namespace
{

// Arguments here stay below 2^34, so the double holds them exactly and the cast truncates the true
// root.
uint32_t floor_root(uint64_t x)
{
    return static_cast<uint32_t>(std::sqrt(static_cast<double>(x)));
}

int fine_sine(int index)
{
    // 1.5707963 lies just under a quarter turn, so the formula would truncate the last entry to
    // 16383. Index 256, which t = 16384 produces below, uses the same entry.
    return index >= 255 ? 16384 : static_cast<int>(16384 * std::sin(index * 1.5707963 / 255));
}

TEST(Math, RootsAreExactAtEveryStep)
{
    // A root's result changes only beside a square or, when it rounds, beside r * (r + 1).
    for (uint32_t r = 0; r <= UINT16_MAX; r++) {
        // For r = 0 the first value wraps to UINT32_MAX, which brings in the largest input. For r
        // = 65535 the last one still fits 32 bits.
        for (const uint32_t x : {r * r - 1, r * r, r * r + r, r * r + r + 1}) {
            ASSERT_EQ(sqrt_32(x), floor_root(x)) << x;
            ASSERT_EQ(sqrt_24_5(x), floor_root(x >> 14)) << x;
            // The root is taken in quarters and rounded to the nearest whole, and the top two bits
            // of x are ignored. For x = 6 the root of 96 is 9 and (9 + 2) >> 2 = 2; for x = 7 the
            // root of 112 is 10, which gives 3.
            ASSERT_EQ(sqrt_(x), (floor_root(16ull * (x % (1u << 30))) + 2) >> 2) << x;
        }
        // Below 16384 the result rounds to the nearest, from there on it truncates: 7 gives 3, but
        // 16513, whose root is about 128.502, gives 128.
        ASSERT_EQ(sqrt_16(r), r < 16384 ? (floor_root(4 * r) + 1) >> 1 : floor_root(r)) << r;
    }
}

TEST(Math, LogarithmAndLeadingZeros)
{
    EXPECT_EQ(log2_32(0), 0u);
    EXPECT_EQ(clz32(0), 32u);
    for (uint32_t bit = 0; bit < 32; bit++) {
        // These are the smallest and the largest number with this top bit. For bit 31 the shift
        // drops out to 0, and subtracting 1 wraps to UINT32_MAX.
        for (const uint32_t x : {1u << bit, (2u << bit) - 1}) {
            EXPECT_EQ(log2_32(x), bit);
            EXPECT_EQ(clz32(x), 31 - bit);
        }
    }
}

TEST(Math, ArctangentRoundsTheTruncatedRatio)
{
    const auto rounded = [](int ratio) { return std::lround(std::atan(ratio / 128.0) * 128 / M_PI); };
    for (int r = 0; r <= 17000; r++) {
        // Above a ratio of 1.0 (128) the angle is 64 minus that of the truncated reciprocal. For r
        // = 256 this is 16384 / 256 = 64, angle 19, so 45. Past 16384 the reciprocal is 0 and the
        // angle stays 64.
        const int angle = r <= 128 ? rounded(r) : 64 - rounded(16384 / r);
        ASSERT_EQ(atan_(r), angle) << r;
        ASSERT_EQ(atan_(-r), uint8_t(-angle)) << r;
    }
    // INT32_MIN has no positive counterpart in 32 bits, yet must give minus a quarter turn, 256 -
    // 64.
    EXPECT_EQ(atan_(INT32_MIN), 192);
}

TEST(Math, AngleOfAPointOnAxesDiagonalsAndExtremes)
{
    const struct {
        int32_t y, x, angle;
    } cases[] = {{0, 0, 0},
                 {0, 5, 0},
                 {5, 0, 64},
                 {0, -5, 128},
                 {-5, 0, 192},
                 {1, 1, 32},
                 {1, -1, 96},
                 {-1, -1, 160},
                 {-1, 1, 224},
                 {INT32_MIN, INT32_MIN, 160},
                 {INT32_MAX, INT32_MIN, 96},
                 {INT32_MIN, 1, 192},
                 {1 << 24, 1 << 24, 32}};
    for (const auto &c : cases)
        EXPECT_EQ(atan2_(c.y, c.x), c.angle) << c.y << ", " << c.x;
}

TEST(Math, AngleOfAPointIsWithinOneUnitAtEveryMagnitude)
{
    std::mt19937 random(1);
    for (int i = 0; i < 100000; i++) {
        // Both coordinates get the same shift, so the magnitudes run from full 32-bit values down
        // to 0 and -1.
        const int32_t y = static_cast<int32_t>(random()) >> i % 32;
        const int32_t x = static_cast<int32_t>(random()) >> i % 32;
        // Half a unit of rounding plus 1/128 of ratio, which is up to 0.32 units.
        ASSERT_LE(std::abs(std::remainder(atan2_(y, x) - std::atan2(y, x) * 128 / M_PI, 256)), 0.82)
            << y << ", " << x;
    }
}

// The bound above leaves room for other roundings, which would change every stored template.
TEST(Math, AngleOfAPointTruncatesTheLesserCoordinateOverTheGreater)
{
    for (int32_t high = 2; high <= 200; high++) {
        for (int32_t low = 1; low < high; low++) {
            // For 2 / 3 the ratio is 256 / 3 = 85, angle 24. Swapping the coordinates gives 64 -
            // 24 = 40, negating both gives 128 + 24 = 152.
            const int angle = atan_(128 * low / high);
            ASSERT_EQ(atan2_(low, high), angle) << low << " / " << high;
            ASSERT_EQ(atan2_(high, low), 64 - angle) << low << " / " << high;
            ASSERT_EQ(atan2_(-low, -high), 128 + angle) << low << " / " << high;
        }
    }
    // From 2^24 on the divisor loses its low bits first: here the ratio is 2, not 1.
    EXPECT_EQ(atan2_(1 << 24, (1 << 30) + 127), 1);
}

TEST(Math, SinesOfByteAnglesTruncate)
{
    for (int a = 0; a < 256; a++) {
        EXPECT_EQ(sin_(a), static_cast<int>(16384 * std::sin(a * M_PI / 128))) << a;
        EXPECT_EQ(cos_(a), static_cast<int>(16384 * std::cos(a * M_PI / 128))) << a;
    }
}

TEST(Math, SinesOfFineAnglesFollowTheTableInEveryQuarter)
{
    for (int t = 0; t < 65536; t++) {
        // The index runs up in odd quarters and down in even ones, and the second half turn
        // negates the entry.
        const int expected = t <= 16384   ? fine_sine(t >> 6)
                             : t <= 32768 ? fine_sine((32768 - t) >> 6)
                             : t <= 49152 ? -fine_sine((t - 32768) >> 6)
                                          : -fine_sine((65536 - t) >> 6);
        // Taking off 32, half of a 64-unit table step, shows that the function rounds to the
        // nearest entry.
        const int angle = t - 32;
        ASSERT_EQ(sin14_(angle), expected) << angle;
        ASSERT_EQ(sin14_(angle - 65536), expected) << angle;
        ASSERT_EQ(cos14_(16384 - angle), expected) << angle;
    }
    // An eighth of a turn selects entry 128 of 255, slightly past the middle, hence 11620 instead
    // of 11585.
    EXPECT_EQ(sin14_(8192), 11620);
    EXPECT_EQ(sin14_(INT32_MAX), 0);
    EXPECT_EQ(cos14_(INT32_MIN), 16384);
}

TEST(Math, SinesOfRadiansAreWithinOneTableStep)
{
    // One table step changes the sine by at most about 101; the 2 covers truncation.
    const double step = 16384 * M_PI / 2 / 255 + 2;
    for (int32_t v = -900000; v <= 900000; v += 37) {
        ASSERT_NEAR(sin_14(v), 16384 * std::sin(v / 65536.0), step) << v;
        ASSERT_NEAR(cos_14(v), 16384 * std::cos(v / 65536.0), step) << v;
    }
    // Here the table index truncates: a step is about 403.7 units, so 403 still reads entry 0 and
    // 404 reads entry 1, which is 100.
    const struct {
        int32_t radians, sine;
    } cases[] = {{34315, 8191},   {403, 0},    {404, 100},       {102943, 16384},
                 {102944, 16384}, {205887, 0}, {308830, -16384}, {411774, 0}};
    for (const auto &c : cases) {
        EXPECT_EQ(sin_14(c.radians), c.sine) << c.radians;
        EXPECT_EQ(sin_14(-c.radians), -sin_14(c.radians)) << c.radians;
    }
    // 411774 is a full turn in these units, and the remainder keeps the sign of the dividend.
    EXPECT_EQ(sin_14(INT32_MIN), sin_14(INT32_MIN % 411774));
    EXPECT_EQ(cos_14(INT32_MIN), cos_14(INT32_MIN % 411774));
}

TEST(Math, AnglesAreComparedAndAveragedOnTheShorterArc)
{
    // The signed distance leads from a to b and lies in -128..127, so opposite angles give -128 in
    // both orders. Their average is 192 in both orders too, although 64 is equally near. Halves
    // round down: 0 and 127 give 63, 255 and 0 give 255.
    const struct {
        int a, b, distance, signed_distance, average;
    } cases[] = {{10, 250, 16, -16, 2},    {250, 10, 16, 16, 2},     {0, 127, 127, 127, 63},
                 {0, 128, 128, -128, 192}, {128, 0, 128, -128, 192}, {0, 129, 127, -127, 192},
                 {255, 255, 0, 0, 255},    {255, 0, 1, 1, 255}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << ", " << c.b);
        EXPECT_EQ(angle_difference(c.a, c.b), c.distance);
        EXPECT_EQ(angle_difference_signed(c.a, c.b), c.signed_distance);
        EXPECT_EQ(angle_average(c.a, c.b), c.average);
    }
}

} // namespace
