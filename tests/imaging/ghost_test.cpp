#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "imaging/thinning.h"
#include "tests/imaging/test_image.h"
#include "tests/support/failing_allocation.h"

namespace
{

// A value around the centre, roughly bell-shaped over +-spread.
uint8_t around(std::mt19937 &random, int centre, int spread)
{
    int sum = 0;
    for (int i = 0; i < 4; i++)
        sum += int(random() % unsigned(2 * spread + 1)) - spread;
    return uint8_t(centre + sum / 4);
}

// The finger's ridges on the left, on the right the faint grey of a residue print with patches of the
// light background, and one white pixel: the finger, the residue and the background make three peaks in
// the histogram of the blocks, the last one at its end when the background is white.
Grey ghosted(int rows = 96, int cols = 96, int background = 228)
{
    std::mt19937 random(11);
    Grey image = make_image<uint8_t>(rows, cols, [&](int row, int col) {
        if (col < cols / 2)
            return around(random, 40, 10);
        if ((row / 6 + col / 6) % 3 == 0)
            return background == 255 ? uint8_t(255) : around(random, background, 8);
        return around(random, 160, 10);
    });
    image(0, 0) = 255;
    return image;
}

TEST(GhostRemove, WhitensTheResidueBeyondTheFingersValley)
{
    for (int background : {228, 255}) {
        SCOPED_TRACE(background);
        const Grey in = ghosted(96, 96, background);
        Grey out(in.rows, in.cols, kUnwritten);
        ASSERT_EQ(bal_ghost_remove(in.data(), in.rows, in.cols, out.data()), 1);
        for (int row = 1; row < in.rows - 1; row++) {
            for (int col = 1; col < in.cols - 1; col++) {
                if (col > in.cols / 2) {
                    ASSERT_EQ(out(row, col), 255) << row << ", " << col;
                } else if (col < in.cols / 2 - 1 && in(row, col) <= 40) {
                    ASSERT_EQ(out(row, col), in(row, col)) << row << ", " << col;
                }
            }
        }
        // In place the same.
        Grey in_place = in;
        EXPECT_EQ(bal_ghost_remove_bs(in_place.data(), in.rows, in.cols, in_place.data(), 12), 1);
        EXPECT_TRUE(same(in_place, out));
    }
}

TEST(GhostRemove, CopiesImagesWithoutAGhost)
{
    std::mt19937 random(5);
    struct Case {
        const char *name;
        Grey image;
        int block_size;
    };
    const Case cases[] = {
        {"finger alone", make_image<uint8_t>(96, 96, [&](int, int) { return around(random, 60, 30); }), 12},
        {"flat", Grey(96, 96, 200), 12},
        {"smaller than a block", ghosted(10, 10), 12},
        {"block size 0", ghosted(), 0},
        {"no pixels", Grey(0, 5), 12},
    };
    for (const Case &c : cases) {
        Grey out(c.image.rows, c.image.cols, kUnwritten);
        EXPECT_EQ(bal_ghost_remove_bs(c.image.data(), c.image.rows, c.image.cols, out.data(), c.block_size),
                  0)
            << c.name;
        EXPECT_TRUE(same(out, c.image)) << c.name;
    }
}

TEST(GhostRemove, CopiesTheImageWhenMemoryRunsOut)
{
    const Grey in = ghosted();
    Grey out(in.rows, in.cols, kUnwritten);
    const FailingAllocation failing;
    EXPECT_EQ(bal_ghost_remove(in.data(), in.rows, in.cols, out.data()), 0);
    EXPECT_TRUE(same(out, in));
}

TEST(FilterGhost, RaisesPixelsByTheirNeighboursAboveTheThreshold)
{
    struct Case {
        const char *name;
        Grey in;
        int threshold;
        Grey expected;
    };
    const Case cases[] = {
        // The centre has four neighbours above 50: 100 + (155 * 4 >> 3).
        {"centre",
         {{10, 90, 10}, {90, 100, 90}, {10, 90, 10}},
         50,
         {{10, 255, 10}, {255, 177, 255}, {10, 255, 10}}},
        {"all above", {{60, 60, 60}, {60, 60, 60}, {60, 60, 60}}, 50, Grey(3, 3, 255)},
        {"at the threshold stays",
         {{50, 50, 50}, {50, 51, 50}, {50, 50, 50}},
         50,
         {{50, 50, 50}, {50, 51, 50}, {50, 50, 50}}},
        {"threshold 0",
         {{0, 0, 0, 0}, {0, 8, 200, 0}, {0, 0, 0, 0}},
         0,
         {{0, 0, 0, 0}, {0, 8 + (247 >> 3), 200 + (55 >> 3), 0}, {0, 0, 0, 0}}},
        {"one row", {{1, 200, 3}}, 100, {{1, 255, 3}}},
    };
    for (const Case &c : cases) {
        Grey image = c.in;
        bal_filter_ghost(image.data(), image.rows, image.cols, c.threshold);
        EXPECT_TRUE(same(image, c.expected)) << c.name;
    }
}

} // namespace

namespace
{

// The same bytes on every platform: this digest was taken on x86-64 and holds on armhf.
TEST(GhostRemove, SameBytesEverywhere)
{
    const Grey in = ghosted(100, 110);
    Grey out(in.rows, in.cols);
    EXPECT_EQ(bal_ghost_remove(in.data(), in.rows, in.cols, out.data()), 1);
    uint64_t hash = 14695981039346656037ull;
    for (uint8_t value : out.pixels)
        hash = (hash ^ value) * 1099511628211ull;
    EXPECT_EQ(hash, 7105342320702986529ull);
}

} // namespace
