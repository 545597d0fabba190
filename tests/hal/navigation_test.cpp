/*
 * Drives the gesture recogniser with synthetic touches and checks the finger detection and stretch
 * that go with it. For a covered frame the position is computed first and the navigation step is
 * called after it; for an empty frame only the navigation step runs, and a gesture is reported
 * during such a sequence at most once. The recogniser keeps its state between calls, so the
 * touches run back to back and a leftover from one would spoil the next.
 */
#include "hal/tarq_navigation.h"

#include "tests/hal/sensor_bench.h"

using testing::ElementsAre;
using testing::IsEmpty;

namespace
{

// Feeds one frame per row, each with a single covered pixel, and then five empty frames.
std::vector<int> results_of(const std::vector<int> &rows, int sideways = 1)
{
    // Every result other than none is collected, so a gesture reported twice fails as well as a
    // wrong one.
    std::vector<int> results;
    for (size_t i = 0; i < rows.size() + 5; i++) {
        if (i < rows.size()) {
            std::vector<uint16_t> image(kPixels);
            // Only the first frame lies in column 0, so the touch moves across by the given number
            // of columns in a single step.
            image[rows[i] * kCols + (i == 0 ? 0 : sideways)] = 255;
            CalculateGravity(image.data(), 128);
        }
        const int result = CalculateNavigation(i < rows.size());
        if (result != NAVIGATION_NONE)
            results.push_back(result);
    }
    return results;
}

std::vector<int> moving(int frames, int dy)
{
    // The last row is exactly 70 + dy, and the steps between are cut to integers. The lower bound
    // of 1 keeps a single frame from dividing by zero.
    std::vector<int> rows(frames);
    for (int i = 0; i < frames; i++)
        rows[i] = 70 + dy * i / std::max(frames - 1, 1);
    return rows;
}

} // namespace

TEST(Navigation, GestureByDurationAndDistance)
{
    constexpr int kNone = NAVIGATION_NONE, kTap = NAVIGATION_TAP, kHold = NAVIGATION_LONGPRESS;
    constexpr int kLeft = NAVIGATION_LEFT, kRight = NAVIGATION_RIGHT;
    // Up to 10 frames a nearly still touch is a tap, from 12 frames a long press, and from 23
    // frames a long press whatever the distance. A stroke needs 15 rows one way but 40 the other,
    // and the distances between tap and stroke give nothing. A first step of 26 rows is dropped
    // while 25 counts; for the last step the limit lies between 20 and 21.
    const std::pair<std::vector<int>, int> cases[] = {
        {moving(1, 0), kNone},
        {moving(2, 0), kTap},
        {moving(10, 7), kTap},
        {moving(10, -29), kTap},
        {moving(10, 8), kNone},
        {moving(10, 14), kNone},
        {moving(10, 15), kLeft},
        {moving(10, -30), kNone},
        {moving(10, -39), kNone},
        {moving(10, -40), kRight},
        {moving(11, 0), kNone},
        {moving(11, 15), kLeft},
        {moving(12, 0), kHold},
        {moving(12, 20), kLeft},
        {moving(12, -45), kRight},
        {moving(22, 15), kLeft},
        {moving(23, 60), kHold},
        {moving(300, 60), kHold},
        // Jumps while landing or lifting are no strokes.
        {{20, 46, 47, 48}, kTap},
        {{20, 45, 47, 48}, kLeft},
        {{100, 58, 57, 56}, kTap},
        {{60, 61, 62, 83}, kTap},
        {{60, 61, 62, 82}, kLeft},
        {{60, 61, 62, 10}, kTap},
    };
    LogCapture log;
    // One reset for all: no touch may leave anything behind for the next.
    ResetGestureFlag();
    for (const auto &[rows, expected] : cases)
        EXPECT_EQ(results_of(rows), expected == kNone ? std::vector<int>{} : std::vector{expected})
            << testing::PrintToString(rows);
    EXPECT_THAT(results_of(moving(6, 20), 19), ElementsAre(kLeft));
    EXPECT_THAT(results_of(moving(6, 20), 20), IsEmpty()) << "as far across as along";
}

TEST(Navigation, StretchSpansTheFingerAndNotTheEmptySensor)
{
    // The covered levels fall by one from 11000, so rank r holds 11000 - r; the top is rank 183.
    const std::vector<uint16_t> base(kPixels, 2000);
    // The top stays at rank 183 however much is covered, while the bottom follows the covered
    // pixels, from 9030 to 989. Uncovered pixels lie 100 below the base, and the last one must
    // still come out as 1.
    for (const auto &[covered, bottom] : {std::pair{kPixels, 9030}, {1010, 989}}) {
        std::vector<uint16_t> image(kPixels, 1900);
        for (int p = 0; p < covered; p++)
            image[p] = uint16_t(2000 + 11000 - p);
        ASSERT_TRUE(Normalization(image.data(), base.data(), 0.02f, 0.98f));
        // With 1010 covered pixels this is rank 586, halfway down: 1 + 254 * 403 / 806 = 128.
        const int middle = (183 + bottom) / 2;
        EXPECT_THAT(
            (std::vector{image[0], image[183], image[184], image[middle], image[bottom], image.back()}),
            ElementsAre(255, 255, 254, 128, 1, 1))
            << covered;
    }
}

TEST(Navigation, FingerNeedsEnoughCoveredPixelsAndSomeRelief)
{
    LogCapture log;
    std::fill_n(imageInfo.base, kPixels, 5000);
    std::vector<uint16_t> raw(kPixels, 5800);
    std::fill_n(raw.begin(), 150, 6000);
    EXPECT_EQ(NavigationFingerDetect(raw.data()), 750);

    ResetGestureFlag();
    // Thirty frames are more than the 23 after which a touch counts as a long press whatever its
    // movement, so only the missing relief can hold the result back.
    for (int frame = 0; frame < 30; frame++) {
        raw.assign(kPixels, 6500);
        ASSERT_EQ(NavigationProcessing(raw.data()), NAVIGATION_NONE) << "a flat frame is no long press";
    }
}
