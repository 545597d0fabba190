// The minutiae finder and its clean-up steps on drawn skeletons.
#include <string.h>

#include <vector>

#include <gtest/gtest.h>

#include "qz/extractor.h"
#include "qz/math.h"

namespace
{

constexpr int ROWS = 80;
constexpr int COLS = 100;

// A skeleton image: 1 is background, 0 the skeleton.
struct skeleton {
    std::vector<uint8_t> pixels = std::vector<uint8_t>(ROWS * COLS, 1);
    std::vector<uint8_t> quality = std::vector<uint8_t>(ROWS * COLS, 70);
    std::vector<uint8_t> counts = std::vector<uint8_t>(ROWS * COLS, 0);

    // `length` pixels from (row, col), each one step of (dr, dc) from the last; the start excluded.
    void ray(int row, int col, int dr, int dc, int length)
    {
        for (int i = 1; i <= length; i++)
            pixels[(row + i * dr) * COLS + col + i * dc] = 0;
    }
    void dot(int row, int col) { pixels[row * COLS + col] = 0; }
    void horizontal(int row, int from, int to)
    {
        for (int c = from; c <= to; c++)
            dot(row, c);
    }

    std::vector<qz_minutia> find(int type_flag)
    {
        std::vector<qz_minutia> found(QZ_MAX_MINUTIAE);
        int32_t count = 0;
        bal_extract_bifurcations(pixels.data(), ROWS, COLS, type_flag, quality.data(), found.data(), &count,
                                 counts.data(), 1);
        found.resize(static_cast<size_t>(count));
        return found;
    }
};

// A fork at (40, 50): a branch from the left and two that leave up-right and down-right.
skeleton fork(int left, int up_right, int down_right, uint8_t quality)
{
    skeleton s;
    s.dot(40, 50);
    s.ray(40, 50, 0, -1, left);
    s.ray(40, 50, -1, 1, up_right);
    s.ray(40, 50, 1, 1, down_right);
    std::fill(s.quality.begin(), s.quality.end(), quality);
    return s;
}

qz_minutia minutia(int y, int x, uint8_t angle, uint8_t type, uint8_t quality = 50)
{
    return {static_cast<uint16_t>(y), static_cast<uint16_t>(x), angle, type, quality, 0};
}

TEST(SkeletonNeighbours, ListsInTheirOrderWithTheirCodes)
{
    skeleton s;
    const int p = 10 * COLS + 10;
    for (int d : {-COLS - 1, -COLS, -COLS + 1, -1, 1, COLS - 1, COLS, COLS + 1})
        s.pixels[p + d] = 0;
    int32_t positions[8];
    uint8_t codes[8];
    ASSERT_EQ(bal_skeleton_neighbours(s.pixels.data(), COLS, p, positions, codes), 8);
    const uint8_t expected_codes[8] = {5, 1, 6, 3, 4, 7, 2, 8};
    const int expected_offsets[8] = {-COLS - 1, -COLS, -COLS + 1, -1, 1, COLS - 1, COLS, COLS + 1};
    for (int i = 0; i < 8; i++) {
        EXPECT_EQ(codes[i], expected_codes[i]);
        EXPECT_EQ(positions[i], p + expected_offsets[i]);
    }
    s.pixels[p - COLS] = 1;
    s.pixels[p + 1] = 1;
    EXPECT_EQ(bal_skeleton_neighbours(s.pixels.data(), COLS, p, positions, codes), 6);
    EXPECT_EQ(codes[1], 6);
}

TEST(ExtractBifurcations, FindsAForkWithTheDirectionBetweenItsClosestBranches)
{
    skeleton s = fork(20, 20, 20, 70);
    const auto found = s.find(0);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].y, 40);
    EXPECT_EQ(found[0].x, 50);
    EXPECT_EQ(found[0].type, QZ_MINUTIA_BIFURCATION);
    EXPECT_EQ(found[0].quality, 70);
    EXPECT_EQ(found[0].angle, 0); // between the branches at 32 and 224
    EXPECT_EQ(s.counts[40 * COLS + 50], 3);
    EXPECT_EQ(s.counts[40 * COLS + 30], 1); // the left branch's end point

    skeleton endings = fork(20, 20, 20, 70);
    const auto ending = endings.find(1);
    ASSERT_EQ(ending.size(), 1u);
    EXPECT_EQ(ending[0].type, QZ_MINUTIA_ENDING);
}

TEST(ExtractBifurcations, ErasesAShortSpurAndFindsNothing)
{
    skeleton s = fork(20, 20, 2, 70);
    EXPECT_TRUE(s.find(0).empty());
    EXPECT_EQ(s.pixels[41 * COLS + 51], 1);
    EXPECT_EQ(s.pixels[42 * COLS + 52], 1);
    EXPECT_EQ(s.pixels[39 * COLS + 51], 0); // the other branches stay
    EXPECT_EQ(s.counts[40 * COLS + 50], 2);
}

TEST(ExtractBifurcations, BranchLengthAndPenaltyFollowTheJunctionQuality)
{
    struct row {
        int short_branch; // diagonal pixels of the down-right branch
        uint8_t quality;
        int expected; // quality of the minutia, 0 for none
    };
    const row table[] = {
        {6, 70, 70},  // 2 pixels would do; 72 px^2 is beyond the penalty's reach (64)
        {6, 10, 0},   // a quality of 10 needs 10 pixels
        {4, 70, 23},  // 70 * (100 / (9 - 6)) / 100
        {5, 70, 35},  // 50 px^2 is still within the penalty's reach: 70 * (100 / (9 - 7)) / 100
        {5, 60, 19},  // 60 * (100 / (10 - 7)) / 100
        {7, 40, 0},   // 40 * (100 / (16 - 10)) / 100 = 6: not above 9
        {9, 30, 0},   // 30 * (100 / (16 - 13)) / 100 = 9: not above 9 either
        {9, 31, 10},  // 31 * 33 / 100
        {12, 10, 10}, // 288 px^2: no penalty
    };
    for (const row &r : table) {
        skeleton s = fork(20, 20, r.short_branch, r.quality);
        const auto found = s.find(0);
        if (r.expected == 0) {
            EXPECT_TRUE(found.empty()) << r.short_branch << " " << int(r.quality);
        } else {
            ASSERT_EQ(found.size(), 1u) << r.short_branch << " " << int(r.quality);
            EXPECT_EQ(found[0].quality, r.expected) << r.short_branch << " " << int(r.quality);
        }
    }
}

// Two forks joined by one pixel, each the other's branch end: a branch of d^2 = 4 = L^2 at a quality above
// 60 is long enough, and its penalty leaves q * (100 / (9 - 2)) / 100.
TEST(ExtractBifurcations, TwoForksTwoPixelsApartKeepBothWhenTheirQualityStaysAboveNine)
{
    const struct {
        uint8_t quality;
        int expected; // quality of both minutiae, 0 for none
    } table[] = {
        {80, 11},
        {72, 10},
        {71, 0}, // 71 * 14 / 100 = 9: not above 9
        {60, 0}, // a quality of 60 needs branches of 3 pixels
    };
    for (const auto &r : table) {
        skeleton s;
        s.horizontal(40, 50, 52);
        s.ray(40, 50, -1, -1, 20);
        s.ray(40, 50, 1, -1, 20);
        s.ray(40, 52, -1, 1, 20);
        s.ray(40, 52, 1, 1, 20);
        std::fill(s.quality.begin(), s.quality.end(), r.quality);
        const auto found = s.find(0);
        if (r.expected == 0) {
            EXPECT_TRUE(found.empty()) << int(r.quality);
            continue;
        }
        ASSERT_EQ(found.size(), 2u) << int(r.quality);
        for (size_t i = 0; i < 2; i++) {
            EXPECT_EQ(found[i].y, 40);
            EXPECT_EQ(found[i].x, 50 + 2 * i);
            EXPECT_EQ(found[i].quality, r.expected) << int(r.quality);
        }
    }
}

TEST(ExtractBifurcations, ALongBranchEndsOnceItLiesFarEnoughAway)
{
    // The up-right branch runs 22 pixels diagonally and then bends to the right: it is measured where it
    // first lies more than 30 pixels away, before the bend, so its direction stays 32.
    skeleton s = fork(20, 22, 20, 70);
    s.ray(18, 72, 0, 1, 25);
    const auto found = s.find(0);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].angle, 0); // between 32 and 224
}

TEST(ExtractBifurcations, IgnoresTheBorderAndAppendsToWhatIsThere)
{
    skeleton s = fork(20, 20, 20, 70);
    s.horizontal(0, 0, COLS - 1); // a line along the top row is never looked at
    std::vector<qz_minutia> found(QZ_MAX_MINUTIAE);
    found[0] = minutia(5, 5, 0, QZ_MINUTIA_ENDING);
    int32_t count = 1;
    bal_extract_bifurcations(s.pixels.data(), ROWS, COLS, 0, s.quality.data(), found.data(), &count,
                             s.counts.data(), 1);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(found[0].y, 5);
    EXPECT_EQ(found[1].y, 40);
    EXPECT_EQ(s.counts[5], 0);
}

TEST(RemoveDuplicateMinutiae, MergesAnEndingAndANearBifurcationOnly)
{
    struct row {
        int dx;
        uint8_t angle;
        int expected_count;
    };
    const row table[] = {{7, 13, 1}, {8, 13, 2}, {7, 14, 2}, {0, 0, 1}};
    for (const row &r : table) {
        qz_minutia m[2] = {minutia(20, 20, 100, QZ_MINUTIA_ENDING),
                           minutia(20, 20 + r.dx, static_cast<uint8_t>(100 + r.angle), QZ_MINUTIA_BIFURCATION)};
        ASSERT_EQ(bal_remove_duplicate_minutiae(m, 2, 1), r.expected_count) << r.dx << " " << int(r.angle);
        if (r.expected_count == 1) {
            EXPECT_EQ(m[0].x, 20 + r.dx / 2);
            EXPECT_EQ(m[0].type, QZ_MINUTIA_BIFURCATION);
            EXPECT_EQ(m[0].angle, angle_average(100, static_cast<uint8_t>(100 + r.angle)));
        }
    }
}

TEST(RemoveDuplicateMinutiae, EachLaterMinutiaMergesOnceAndTheRestMoveUp)
{
    qz_minutia m[5] = {
        minutia(20, 20, 0, QZ_MINUTIA_ENDING), minutia(60, 60, 0, QZ_MINUTIA_ENDING),
        minutia(20, 24, 2, QZ_MINUTIA_BIFURCATION), minutia(60, 62, 4, QZ_MINUTIA_BIFURCATION),
        minutia(40, 40, 0, QZ_MINUTIA_BIFURCATION),
    };
    ASSERT_EQ(bal_remove_duplicate_minutiae(m, 5, 1), 3);
    EXPECT_EQ(m[0].x, 22);
    EXPECT_EQ(m[1].x, 61);
    EXPECT_EQ(m[2].x, 40);
    // Bifurcations are only compared with the leading endings, not with each other.
    qz_minutia pair[2] = {minutia(20, 20, 0, QZ_MINUTIA_BIFURCATION), minutia(20, 21, 0, QZ_MINUTIA_BIFURCATION)};
    EXPECT_EQ(bal_remove_duplicate_minutiae(pair, 2, 1), 2);
}

struct ridges {
    skeleton s;
    std::vector<uint8_t> wavelength = std::vector<uint8_t>(ROWS * COLS, 10);

    ridges()
    {
        // Across the whole image: border pixels are never counted, so no ridge has an end point.
        for (int row : {20, 30, 40, 50, 60})
            s.horizontal(row, 0, COLS - 1);
    }
    void count()
    {
        std::vector<qz_minutia> unused(QZ_MAX_MINUTIAE);
        int32_t n = 0;
        bal_extract_bifurcations(s.pixels.data(), ROWS, COLS, 0, s.quality.data(), unused.data(), &n,
                                 s.counts.data(), 1);
    }
};

TEST(RemoveEdgeEndpoints, KeepsEndingsBetweenRidgesAndDropsThoseAtTheEdgeOfThePrint)
{
    ridges r;
    for (int c = 61; c < COLS; c++) {
        r.s.pixels[40 * COLS + c] = 1; // the middle ridge ends at column 60
        r.s.pixels[20 * COLS + c] = 1; // so does the topmost, with no ridge above it
    }
    r.count();
    qz_minutia m[3] = {minutia(40, 58, 0, QZ_MINUTIA_ENDING), minutia(20, 58, 0, QZ_MINUTIA_ENDING),
                       minutia(20, 58, 0, QZ_MINUTIA_BIFURCATION)};
    ASSERT_EQ(bal_remove_edge_endpoints(m, 3, r.s.pixels.data(), r.s.counts.data(), r.wavelength.data(), ROWS, COLS,
                                        1),
              2);
    EXPECT_EQ(m[0].y, 40);
    EXPECT_EQ(m[1].type, QZ_MINUTIA_BIFURCATION); // only endings are judged
}

TEST(RemoveEdgeEndpoints, KeepsAnEndingWithNoEndPointNearAndDropsOneWithARidgeOnOneSideOnly)
{
    ridges r;
    r.count();
    qz_minutia far_away[1] = {minutia(70, 40, 64, QZ_MINUTIA_ENDING)};
    EXPECT_EQ(bal_remove_edge_endpoints(far_away, 1, r.s.pixels.data(), r.s.counts.data(), r.wavelength.data(),
                                        ROWS, COLS, 1),
              1);
    // At the lowest ridge's end, with nothing below it, no probe finds ridges on both sides.
    skeleton s;
    s.horizontal(75, 60, 90);
    s.horizontal(65, 60, 95);
    std::vector<qz_minutia> unused(QZ_MAX_MINUTIAE);
    int32_t n = 0;
    bal_extract_bifurcations(s.pixels.data(), ROWS, COLS, 0, s.quality.data(), unused.data(), &n, s.counts.data(), 1);
    std::vector<uint8_t> w(ROWS * COLS, 10);
    qz_minutia edge[1] = {minutia(75, 62, 128, QZ_MINUTIA_ENDING)}; // points left: the probes go right
    EXPECT_EQ(bal_remove_edge_endpoints(edge, 1, s.pixels.data(), s.counts.data(), w.data(), ROWS, COLS, 1), 0);
}

TEST(RemoveEdgeEndpoints, LooksForRidgesBesideTheEndAndTenAndThirtyPixelsBack)
{
    // A ridge ending at (40, 60), pointing right; short ridge pieces above and below it at one place.
    struct row {
        int distance; // rows from the ending's ridge
        int from_col, to_col;
        bool kept;
    };
    const row table[] = {
        {12, 59, 61, true},  // beside the end point
        {12, 49, 51, true},  // ten pixels back
        {12, 29, 31, true},  // thirty pixels back
        {12, 39, 41, false}, // between the probes
        {12, 19, 21, false}, // beyond the last probe
        {30, 59, 61, true},  // three wavelengths away
        {31, 59, 61, false}, // farther
        {12, 59, 59, true},  // only the left neighbour of the probed pixel
        {12, 61, 62, false}, // only to its right
    };
    for (const row &r : table) {
        skeleton s;
        s.horizontal(40, 5, 60);
        s.horizontal(40 - r.distance, r.from_col, r.to_col);
        s.horizontal(40 + r.distance, r.from_col, r.to_col);
        std::vector<qz_minutia> unused(QZ_MAX_MINUTIAE);
        int32_t n = 0;
        bal_extract_bifurcations(s.pixels.data(), ROWS, COLS, 0, s.quality.data(), unused.data(), &n,
                                 s.counts.data(), 1);
        std::vector<uint8_t> w(ROWS * COLS, 10);
        qz_minutia m[1] = {minutia(40, 58, 0, QZ_MINUTIA_ENDING)};
        EXPECT_EQ(bal_remove_edge_endpoints(m, 1, s.pixels.data(), s.counts.data(), w.data(), ROWS, COLS, 1),
                  r.kept ? 1 : 0)
            << r.distance << " " << r.from_col << ".." << r.to_col;
    }
}

TEST(OrientationDifference, ComparesWithTheFlowFifteenPixelsOnward)
{
    // Ridges run across until a column where they turn: a minutia 20 units off the first flow is kept
    // when the flow fifteen pixels on comes within 4 units of it, and dropped when that lies farther.
    struct row {
        int turn_col;
        int kept;
    };
    for (const row r : {row{55, 1}, row{56, 0}}) {
        std::vector<uint8_t> orientation(ROWS * COLS, 64);
        for (int y = 0; y < ROWS; y++)
            for (int x = r.turn_col; x < COLS; x++)
                orientation[y * COLS + x] = 168;
        qz_minutia m[1] = {minutia(40, 40, 20, QZ_MINUTIA_ENDING)};
        EXPECT_EQ(bal_orientation_difference(m, 1, orientation.data(), ROWS, COLS, 1), r.kept) << r.turn_col;
    }
}

TEST(OrientationDifference, DropsMinutiaeAcrossTheRidgeFlow)
{
    std::vector<uint8_t> orientation(ROWS * COLS, 64);
    qz_minutia m[4] = {minutia(40, 40, 0, QZ_MINUTIA_ENDING), minutia(40, 40, 64, QZ_MINUTIA_ENDING),
                       minutia(40, 40, 128, QZ_MINUTIA_BIFURCATION), minutia(40, 40, 12, QZ_MINUTIA_ENDING)};
    ASSERT_EQ(bal_orientation_difference(m, 4, orientation.data(), ROWS, COLS, 1), 3);
    EXPECT_EQ(m[0].angle, 0);
    EXPECT_EQ(m[1].angle, 128);
    EXPECT_EQ(m[2].angle, 12);
    qz_minutia off[1] = {minutia(40, 40, 13, QZ_MINUTIA_ENDING)};
    EXPECT_EQ(bal_orientation_difference(off, 1, orientation.data(), ROWS, COLS, 1), 0);
}

TEST(RemoveLowVarianceMinutiae, DropsThoseOnMaskedOutPixels)
{
    std::vector<uint8_t> mask(ROWS * COLS, 1);
    mask[10 * COLS + 10] = 0;
    qz_minutia m[3] = {minutia(10, 10, 0, 1), minutia(10, 11, 0, 1), minutia(10, 10, 5, 2)};
    ASSERT_EQ(bal_remove_low_variance_minutiae(m, 3, mask.data(), ROWS, COLS), 1);
    EXPECT_EQ(m[0].x, 11);
}

TEST(SortMinutiae, OrdersByEachKeyStablyAndLeavesOtherCodesAlone)
{
    minutiastruct record = {};
    record.count = 4;
    record.minutiae[0] = minutia(10, 30, 50, 1, 40);
    record.minutiae[1] = minutia(50, 10, 20, 1, 60);
    record.minutiae[2] = minutia(30, 10, 90, 2, 40);
    record.minutiae[3] = minutia(12, 31, 70, 2, 60);
    auto order = [&](uint8_t code) {
        minutiastruct copy = record;
        bal_sort_minutiae(&copy, code, 10, 30);
        std::vector<int> ys;
        for (int i = 0; i < copy.count; i++)
            ys.push_back(copy.minutiae[i].y);
        return ys;
    };
    EXPECT_EQ(order(1), (std::vector<int>{30, 50, 10, 12}));  // x, then y
    EXPECT_EQ(order(2), (std::vector<int>{10, 12, 30, 50}));  // y, then x
    EXPECT_EQ(order(3), (std::vector<int>{50, 10, 12, 30}));  // angle
    EXPECT_EQ(order(20), (std::vector<int>{50, 30, 12, 10})); // farthest from (10, 30) first
    EXPECT_EQ(order(21), (std::vector<int>{50, 12, 10, 30})); // best first, ties as found
    EXPECT_EQ(order(5), (std::vector<int>{10, 30, 50, 12}));
    for (uint8_t unchanged : {0, 6, 0x25, 0x11 + 0x20})
        EXPECT_EQ(order(unchanged), (std::vector<int>{10, 50, 30, 12})) << int(unchanged);
}

} // namespace
