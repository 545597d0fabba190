/*
 * Does roots, logarithms and trigonometry in integers. Angles come in three units: 8-bit with 256
 * to the turn, 16-bit with 65536 to the turn, and Q16 radians. Sines and cosines are Q14, so one
 * is 16384. The trigonometric functions fold their argument into a quarter or an eighth of a turn,
 * look it up in a table and restore sign and quadrant, while the roots share one digit-by-digit
 * routine.
 */
#include "qz/math.h"

#include <stdlib.h>

#include <algorithm>

namespace
{

// 8-bit angles.
constexpr int QUARTER_TURN = 64;
constexpr int HALF_TURN = 128;

// Q16 radians.
constexpr uint32_t HALF_PI = 102943;
constexpr uint32_t PI = 205887;

// 16-bit angles.
constexpr uint32_t FINE_QUARTER_TURN = 16384;
constexpr uint32_t FINE_HALF_TURN = 32768;
// A quarter turn holds 256 of these steps, yet the table ends at index 255, hence the cap in
// sine_of_fine_angle.
constexpr uint32_t FINE_STEP = 64;

// Ratios count in 128ths: 128 is a slope of one, an eighth of a turn.
constexpr uint32_t RATIO_ONE = 128;
constexpr uint32_t FINE_LAST = 255;

// round(atan(i / 128) * 256 / (2 pi))
constexpr uint8_t ARCTANGENT[RATIO_ONE + 1] = {
    0,  0,  1,  1,  1,  2,  2,  2,  3,  3,  3,  3,  4,  4,  4,  5,  5,  5,  6,  6,  6,  7,  7,  7,  8,  8,
    8,  8,  9,  9,  9,  10, 10, 10, 11, 11, 11, 11, 12, 12, 12, 13, 13, 13, 13, 14, 14, 14, 15, 15, 15, 15,
    16, 16, 16, 17, 17, 17, 17, 18, 18, 18, 18, 19, 19, 19, 19, 20, 20, 20, 20, 21, 21, 21, 21, 22, 22, 22,
    22, 23, 23, 23, 23, 23, 24, 24, 24, 24, 25, 25, 25, 25, 25, 26, 26, 26, 26, 26, 27, 27, 27, 27, 27, 28,
    28, 28, 28, 28, 29, 29, 29, 29, 29, 29, 30, 30, 30, 30, 30, 31, 31, 31, 31, 31, 31, 32, 32, 32, 32};

// floor(16384 * sin(2 pi * i / 256))
constexpr int16_t QUARTER_SINE[QUARTER_TURN + 1] = {
    0,     402,   803,   1205,  1605,  2005,  2404,  2801,  3196,  3589,  3980,  4369,  4756,
    5139,  5519,  5896,  6269,  6639,  7005,  7366,  7723,  8075,  8423,  8765,  9102,  9434,
    9759,  10079, 10393, 10701, 11002, 11297, 11585, 11866, 12139, 12406, 12665, 12916, 13159,
    13395, 13622, 13842, 14053, 14255, 14449, 14634, 14810, 14978, 15136, 15286, 15426, 15557,
    15678, 15790, 15892, 15985, 16069, 16142, 16206, 16260, 16305, 16339, 16364, 16379, 16384};

// floor(16384 * sin(i * 1.5707963 / 255)), except that the last entry is exactly one.
constexpr int16_t FINE_QUARTER_SINE[FINE_LAST + 1] = {
    0,     100,   201,   302,   403,   504,   605,   706,   807,   907,   1008,  1109,  1209,  1310,  1411,
    1511,  1612,  1712,  1812,  1913,  2013,  2113,  2213,  2313,  2413,  2513,  2612,  2712,  2811,  2911,
    3010,  3109,  3208,  3307,  3406,  3505,  3603,  3701,  3800,  3898,  3996,  4094,  4191,  4289,  4386,
    4483,  4580,  4677,  4774,  4870,  4966,  5062,  5158,  5254,  5350,  5445,  5540,  5635,  5729,  5824,
    5918,  6012,  6106,  6199,  6293,  6386,  6479,  6571,  6663,  6756,  6847,  6939,  7030,  7121,  7212,
    7302,  7393,  7483,  7572,  7662,  7751,  7839,  7928,  8016,  8104,  8191,  8279,  8366,  8452,  8539,
    8625,  8710,  8796,  8881,  8965,  9049,  9133,  9217,  9300,  9383,  9466,  9548,  9630,  9711,  9792,
    9873,  9953,  10033, 10113, 10192, 10271, 10349, 10427, 10505, 10582, 10659, 10736, 10812, 10887, 10963,
    11037, 11112, 11186, 11259, 11332, 11405, 11477, 11549, 11620, 11691, 11762, 11832, 11901, 11971, 12039,
    12107, 12175, 12242, 12309, 12376, 12442, 12507, 12572, 12636, 12700, 12764, 12827, 12890, 12952, 13013,
    13074, 13135, 13195, 13254, 13314, 13372, 13430, 13488, 13545, 13601, 13657, 13713, 13768, 13822, 13876,
    13929, 13982, 14035, 14086, 14138, 14188, 14239, 14288, 14337, 14386, 14434, 14481, 14528, 14575, 14621,
    14666, 14711, 14755, 14798, 14841, 14884, 14926, 14967, 15008, 15048, 15088, 15127, 15165, 15203, 15240,
    15277, 15313, 15349, 15384, 15418, 15452, 15485, 15518, 15550, 15582, 15613, 15643, 15673, 15702, 15730,
    15758, 15785, 15812, 15838, 15864, 15889, 15913, 15937, 15960, 15982, 16004, 16025, 16046, 16066, 16086,
    16105, 16123, 16140, 16157, 16174, 16190, 16205, 16219, 16233, 16247, 16259, 16271, 16283, 16294, 16304,
    16314, 16323, 16331, 16339, 16346, 16352, 16358, 16364, 16368, 16372, 16376, 16379, 16381, 16382, 16383,
    16384};

// For an input below 4^DIGITS, root * root + remainder equals the input, and root is the floor of
// its square root.
struct square_root {
    uint32_t root;
    uint32_t remainder;
};

// Restoring digit-by-digit root. The digits are unpredictable, so they select by mask, not by branch.
template <int DIGITS>
square_root restoring_root(uint32_t x)
{
    uint32_t root = 0;
#pragma GCC unroll 16
    for (int digit = DIGITS - 1; digit >= 0; digit--) {
        const uint32_t bit = 1u << (2 * digit);
        const uint32_t trial = root + bit;
        // All ones when the digit fits and zero when not. For 10 with two digits, 4 fits and
        // leaves 6, then 5 fits and leaves 1: root 3, remainder 1.
        const uint32_t fits = 0u - (x >= trial);
        x -= trial & fits;
        root = (root >> 1) + (bit & fits);
    }
    return {root, x};
}

// x lies above (root + 1/2)^2 exactly when the remainder exceeds the root.
uint32_t nearest(square_root r)
{
    return r.root + (r.remainder > r.root);
}

uint32_t magnitude(int64_t value)
{
    // Negating in 64 bits keeps the lowest 32-bit value valid; it becomes 2^31.
    return static_cast<uint32_t>(value < 0 ? -value : value);
}

// The angle, 0..32, of the slope low / high, where low <= high and high > 0.
int octant_angle(uint32_t low, uint32_t high)
{
    // Below 2^24 the product with 128 fits 32 bits. From there on high is divided first, and is
    // large enough that the quotient stays within the table's last index, 128. A slope of 1 / 2
    // reads entry 64, which is 19.
    return ARCTANGENT[low < (1u << 24) ? RATIO_ONE * low / high : low / (high / RATIO_ONE)];
}

int16_t sine_of_angle(uint8_t angle)
{
    const int in_half = angle % HALF_TURN;
    // The sine mirrors about the quarter turn and changes sign in the second half. Angle 200 is 72
    // into its half, mirrors to 56 and gives -16069.
    const int16_t sine = QUARTER_SINE[std::min(in_half, HALF_TURN - in_half)];
    return angle < HALF_TURN ? sine : -sine;
}

int16_t sine_of_radians(int64_t radians)
{
    // Works on the magnitude, folds it into the first quarter, and leaves the sign to the end.
    uint32_t angle = magnitude(radians) % (2 * PI);
    const bool second_half = angle > PI;
    if (second_half)
        angle -= PI;
    if (angle > HALF_PI)
        angle = PI - angle;
    const int16_t sine = FINE_QUARTER_SINE[(FINE_LAST * angle + 128) / HALF_PI];
    // The sine is odd, so a negative input and the second half each flip the sign, and together
    // they cancel.
    return (radians < 0) == second_half ? sine : -sine;
}

int16_t sine_of_fine_angle(uint32_t angle)
{
    // Adds half a step to round to the nearest one, and the narrowing to 16 bits drops whole
    // turns, which also takes care of negative angles.
    const uint16_t rounded = angle + FINE_STEP / 2;
    const uint32_t in_half = rounded % FINE_HALF_TURN;
    const uint32_t index = std::min(in_half, FINE_HALF_TURN - in_half) / FINE_STEP;
    // A rounded angle of exactly 16384 gives index 256, one past the table, and is capped to the
    // last entry.
    const int16_t sine = FINE_QUARTER_SINE[std::min(index, FINE_LAST)];
    return rounded < FINE_HALF_TURN ? sine : -sine;
}

} // namespace

uint32_t sqrt_32(uint32_t x)
{
    return restoring_root<16>(x).root;
}

uint32_t sqrt_24_5(uint32_t x)
{
    // Nine digits cover the 18 bits left by the shift. The result is the root in units of 128,
    // rounded down: 2^20 gives 8.
    return restoring_root<9>(x >> 14).root;
}

uint32_t sqrt_(uint32_t x)
{
    // Fifteen digits cover 30 bits, so the two highest bits of x are discarded first.
    return nearest(restoring_root<15>(x % (1u << 30)));
}

uint32_t sqrt_16(uint32_t x)
{
    const square_root r = restoring_root<8>(x);
    // Expects x below 2^16, as eight digits cover no more. Rounds to nearest below 16384, so 12
    // gives 3 and 13 gives 4, and rounds down from there on.
    return x < (1u << 14) ? nearest(r) : r.root;
}

uint32_t log2_32(uint32_t x)
{
    // Setting the lowest bit changes no other result and makes zero give 0, where __builtin_clz is
    // undefined.
    return 31 - __builtin_clz(x | 1);
}

uint32_t clz32(uint32_t x)
{
    return x ? __builtin_clz(x) : 32;
}

uint8_t atan_(int32_t ratio)
{
    const uint32_t size = magnitude(ratio);
    // Slopes above one use the reciprocal, taken from a quarter turn: 256, a slope of two, reads
    // entry 64 and gives 64 - 19 = 45.
    const int angle =
        size <= RATIO_ONE ? ARCTANGENT[size] : QUARTER_TURN - ARCTANGENT[RATIO_ONE * RATIO_ONE / size];
    return ratio < 0 ? -angle : angle;
}

uint8_t atan2_(int32_t y, int32_t x)
{
    if (x == 0 && y == 0)
        return 0;
    const uint32_t rise = magnitude(y);
    const uint32_t run = magnitude(x);
    // Dividing the smaller by the larger keeps the slope at one or less. For y = 1, x = -1 this
    // gives 32, mirrored below to 96; with y = -1 it becomes -96, which wraps to 160.
    int angle = run >= rise ? octant_angle(rise, run) : QUARTER_TURN - octant_angle(run, rise);
    if (x < 0)
        angle = HALF_TURN - angle;
    return y < 0 ? -angle : angle;
}

int16_t sin_(uint8_t angle)
{
    return sine_of_angle(angle);
}

int16_t cos_(uint8_t angle)
{
    return sine_of_angle(QUARTER_TURN - angle);
}

uint8_t angle_difference(uint8_t a, uint8_t b)
{
    // The cast to eight signed bits picks the shorter way round: 250 and 10 are 16 apart, and
    // opposite angles 128.
    return abs(static_cast<int8_t>(b - a));
}

int8_t angle_difference_signed(uint8_t a, uint8_t b)
{
    // Positive when b lies ahead of a by less than half a turn; exactly opposite angles give -128.
    return static_cast<int8_t>(b - a);
}

uint8_t angle_average(uint8_t a, uint8_t b)
{
    const int mean = (a + b) / 2;
    // When the angles lie half a turn or more apart as numbers, the plain mean points the opposite
    // way and is flipped: 250 and 10 average to 130, which becomes 2.
    return abs(a - b) < HALF_TURN ? mean : mean ^ HALF_TURN;
}

int16_t sin_14(int32_t radians)
{
    return sine_of_radians(radians);
}

int16_t cos_14(int32_t radians)
{
    // Subtracts in 64 bits, since the most negative input would overflow 32.
    return sine_of_radians(int64_t{HALF_PI} - radians);
}

int16_t sin14_(int32_t angle)
{
    return sine_of_fine_angle(angle);
}

int16_t cos14_(int32_t angle)
{
    // The subtraction is unsigned and wraps, which is harmless because whole turns are dropped
    // afterwards.
    return sine_of_fine_angle(FINE_QUARTER_TURN - angle);
}
