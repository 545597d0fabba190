#include "imaging/orientation.h"

#include "qz/math.h"
#include "tests/imaging/ridges.h"
#include "tests/support/failing_allocation.h"

namespace
{

constexpr int kBlock = 12;

struct Field {
    int block_rows, block_cols;
    std::vector<uint8_t> mask, orientation, coherence, direction;

    Field(int block_rows, int block_cols, uint8_t mask_value = 1)
        : block_rows(block_rows), block_cols(block_cols), mask(size_t(block_rows * block_cols), mask_value),
          orientation(mask.size(), kUnwritten), coherence(mask.size(), kUnwritten),
          direction(mask.size(), kUnwritten)
    {
    }
    size_t at(int r, int k) const { return size_t(r * block_cols + k); }
    qzi_rc measure(const Grey &image, int block = kBlock, int blur = 1)
    {
        return ridge_orientations_scale(image.data(), image.rows, image.cols, mask.data(), orientation.data(),
                                        coherence.data(), block_rows, block_cols, block, direction.data(),
                                        blur);
    }
};

TEST(RidgeOrientation, FollowsStraightRidgesAtEveryAngle)
{
    for (int angle = 0; angle < 256; angle += 5) {
        SCOPED_TRACE(testing::Message() << "gradient angle " << angle);
        const Grey image = straight_ridges(96, 96, angle);
        Field field(8, 8);
        ASSERT_EQ(field.measure(image), 0u);
        for (int r = 1; r < 7; ++r) {
            for (int k = 1; k < 7; ++k) {
                const size_t b = field.at(r, k);
                EXPECT_GE(field.orientation[b], 64);
                EXPECT_LE(field.orientation[b], 191);
                EXPECT_LE(orientation_distance(field.orientation[b], orientation_of(angle)), 2)
                    << "block " << r << ", " << k << ": " << +field.orientation[b];
                EXPECT_LE(angle_difference(field.direction[b], uint8_t(2 * angle)), 4);
                EXPECT_GE(field.coherence[b], 240);
            }
        }
    }
}

// At half resolution: 6-pixel blocks, ridges 5 pixels apart, no smoothing.
TEST(RidgeOrientation, FollowsFineRidgesInSmallBlocks)
{
    for (int angle = 0; angle < 256; angle += 7) {
        SCOPED_TRACE(testing::Message() << "gradient angle " << angle);
        const Grey image = straight_ridges(72, 48, angle, 5);
        Field field(12, 8);
        ASSERT_EQ(field.measure(image, 6, 0), 0u);
        for (int r = 1; r < 11; ++r)
            for (int k = 1; k < 7; ++k)
                EXPECT_LE(orientation_distance(field.orientation[field.at(r, k)], orientation_of(angle)), 2)
                    << "block " << r << ", " << k;
    }
}

TEST(RidgeOrientation, IsTheSameWithoutTheBlur)
{
    const Grey image = straight_ridges(96, 72, 40, 11);
    Field field(8, 6);
    ASSERT_EQ(field.measure(image, kBlock, 0), 0u);
    for (size_t b = 0; b < field.mask.size(); ++b)
        EXPECT_LE(orientation_distance(field.orientation[b], orientation_of(40)), 2);
}

TEST(RidgeOrientation, NoiseHasLowCoherence)
{
    const Grey image = grey_noise(96, 96);
    Field field(8, 8);
    ASSERT_EQ(field.measure(image), 0u);
    uint32_t sum = 0;
    for (uint8_t c : field.coherence)
        sum += c;
    EXPECT_LT(sum / field.coherence.size(), 60u);

    std::vector<uint8_t> coherence(field.mask.size(), kUnwritten);
    bal_ridge_orientation_coherence(image.data(), 96, 96, coherence.data(), field.mask.data(), 8, 8, kBlock);
    sum = 0;
    for (uint8_t c : coherence)
        sum += c;
    EXPECT_LT(sum / coherence.size(), 60u);
}

TEST(RidgeOrientation, BackgroundBlocksTakeTheirNeighboursDirection)
{
    const Grey image = straight_ridges(96, 96, 20);
    Field field(8, 8);
    field.mask[field.at(4, 4)] = 0;
    ASSERT_EQ(field.measure(image), 0u);
    EXPECT_EQ(field.direction[field.at(4, 4)], 0);
    EXPECT_LE(orientation_distance(field.orientation[field.at(4, 4)], orientation_of(20)), 2);
    // Its own coherence is 0, raised only by the final smoothing with its neighbours.
    EXPECT_LT(field.coherence[field.at(4, 4)], field.coherence[field.at(2, 2)]);
}

TEST(RidgeOrientation, AnAllBackgroundGridPointsAt64)
{
    const Grey image = straight_ridges(48, 36, 100);
    Field field(4, 3, 0);
    ASSERT_EQ(field.measure(image), 0u);
    for (size_t b = 0; b < field.mask.size(); ++b) {
        EXPECT_EQ(field.orientation[b], 64);
        EXPECT_EQ(field.coherence[b], 0);
        EXPECT_EQ(field.direction[b], 0);
    }
}

// A block without counted pixels keeps a = b = 0, whose direction atan2_(0, 0) = 0 reads as ridges along
// the columns.
TEST(RidgeOrientation, AFlatImageHasNoCoherence)
{
    const Grey flat(48, 48, 128);
    Field field(4, 4);
    ASSERT_EQ(field.measure(flat), 0u);
    EXPECT_EQ(field.coherence, std::vector<uint8_t>(16, 0));
    EXPECT_EQ(field.orientation, std::vector<uint8_t>(16, 128));
}

// Faint ridges under heavy noise (integers only, so that every platform draws the same image) give
// coherences around the smoothing limit. The block at (2, 1), whose blurred coherence is the limit itself,
// takes the twice blurred vector: 145, where the once blurred one gives 147.
TEST(RidgeOrientation, ABlockAtTheSmoothingLimitTakesTheTwiceBlurredVector)
{
    Grey image(72, 72);
    std::mt19937 random(6);
    for (int r = 0; r < 72; ++r) {
        for (int k = 0; k < 72; ++k) {
            const int ridge = 28 + 20 * std::abs((2 * k + r) % 20 - 10);
            image(r, k) = uint8_t((25 * ridge + 75 * int(random() % 256)) / 100);
        }
    }
    Field field(6, 6);
    ASSERT_EQ(field.measure(image), 0u);
    // The coherence output is the blurred coherence that the smoothing compares.
    ASSERT_EQ(field.coherence[field.at(2, 1)], 95);
    const std::vector<int> expected = {
        144, 143, 144, 150, 151, 153, //
        145, 145, 144, 147, 149, 151, //
        146, 145, 144, 145, 147, 148, //
        145, 144, 143, 143, 144, 145, //
        141, 141, 141, 142, 143, 143, //
        138, 139, 140, 141, 142, 142,
    };
    EXPECT_EQ(std::vector<int>(field.orientation.begin(), field.orientation.end()), expected);
}

TEST(RidgeOrientation, TensorLeavesOutThePixelsNextToTheBackground)
{
    // A ramp of 16 grey levels a column: every pixel off the image border has the gradient (16, 0).
    constexpr int kSmall = 5;
    const Grey image = make_image<uint8_t>(15, 15, [](int, int col) { return 5 + 16 * col; });
    std::vector<uint8_t> mask(9, 1);
    std::vector<int32_t> xy(9), xx(9), yy(9);
    std::vector<uint16_t> count(9), next_to_background(9);
    ASSERT_EQ(ridge_orientation_tensor(image.data(), 15, 15, mask.data(), 3, 3, kSmall, xy.data(), xx.data(),
                                       yy.data(), count.data(), 0),
              0u);
    EXPECT_EQ(count[4], kSmall * kSmall);
    EXPECT_EQ(count[0], (kSmall - 1) * (kSmall - 1));
    EXPECT_EQ(xx[4], 16 * 16);
    EXPECT_EQ(yy[4], 0);
    EXPECT_EQ(xy[4], 0);
    mask[1] = mask[3] = mask[5] = mask[7] = 0;
    ASSERT_EQ(ridge_orientation_tensor(image.data(), 15, 15, mask.data(), 3, 3, kSmall, xy.data(), xx.data(),
                                       yy.data(), next_to_background.data(), 0),
              0u);
    EXPECT_EQ(next_to_background[4], (kSmall - 2) * (kSmall - 2));
    // The corner block loses its column next to block 1 and its row next to block 3.
    EXPECT_EQ(next_to_background[0], (kSmall - 2) * (kSmall - 2));
    EXPECT_EQ(next_to_background[1], count[1]);
}

// The truncated means of this block give 256 * |(a, b)| / (sxx + syy) = 256: a near-perfect block that a
// byte would have wrapped to 0.
TEST(RidgeOrientation, CoherenceSaturatesInsteadOfWrapping)
{
    const Grey block = {{102, 123, 141, 160, 178, 197}, {106, 122, 146, 162, 181, 201},
                        {111, 126, 148, 166, 183, 202}, {110, 131, 148, 169, 185, 209},
                        {114, 133, 152, 171, 189, 207}, {118, 134, 154, 175, 191, 210}};
    const uint8_t mask = 1;
    int32_t xy, xx, yy;
    uint16_t count;
    ASSERT_EQ(ridge_orientation_tensor(block.data(), 6, 6, &mask, 1, 1, 6, &xy, &xx, &yy, &count, 0), 0u);
    const int64_t a = xx - yy, b = 2 * int64_t(xy);
    ASSERT_GT(sqrt_(uint32_t(a * a + b * b)) * 255u / uint32_t(xx + yy), 255u);

    Field field(1, 1);
    ASSERT_EQ(field.measure(block, 6, 0), 0u);
    EXPECT_EQ(field.coherence[0], 255);
    uint8_t coherence = 0;
    bal_ridge_orientation_coherence_scale(block.data(), 6, 6, &coherence, &mask, 1, 1, 6, 0);
    EXPECT_EQ(coherence, 255);
}

TEST(RidgeOrientation, CoherenceBlursOnlyForFlagOne)
{
    const Grey image = grey_noise(48, 48, 7);
    std::vector<uint8_t> mask(16, 1), flag_one(16), flag_two(16), unblurred(16);
    bal_ridge_orientation_coherence_scale(image.data(), 48, 48, flag_one.data(), mask.data(), 4, 4, 12, 1);
    bal_ridge_orientation_coherence_scale(image.data(), 48, 48, flag_two.data(), mask.data(), 4, 4, 12, 2);
    bal_ridge_orientation_coherence_scale(image.data(), 48, 48, unblurred.data(), mask.data(), 4, 4, 12, 0);
    EXPECT_EQ(flag_two, unblurred);
    EXPECT_NE(flag_one, unblurred);
}

TEST(RidgeOrientation, RefusesGridsWithoutBlocks)
{
    const Grey image = straight_ridges(24, 24, 0);
    const struct {
        int block_rows, block_cols, block;
    } cases[] = {{0, 2, 12}, {2, 0, 12}, {2, 2, 0}, {2, 2, 256}, {-1, 2, 12}};
    for (const auto &c : cases) {
        Field field(2, 2);
        EXPECT_EQ(ridge_orientations_scale(image.data(), 24, 24, field.mask.data(), field.orientation.data(),
                                           field.coherence.data(), c.block_rows, c.block_cols, c.block,
                                           nullptr, 1),
                  QZI_RC_INVALID_ARGUMENT);
        EXPECT_EQ(field.orientation, std::vector<uint8_t>(4, kUnwritten));
    }
    // A grid that runs past the image counts only the pixels inside it.
    Field beyond(3, 3);
    EXPECT_EQ(beyond.measure(image), 0u);
}

TEST(RidgeOrientation, SurvivesOutOfMemory)
{
    const Grey image = straight_ridges(48, 48, 30);
    // The smoothing filters carry on unfiltered without memory; the other buffers fail the call.
    for (size_t allocation = 0;; ++allocation) {
        Field field(4, 4);
        const FailingAllocation failing(allocation);
        const qzi_rc rc = field.measure(image);
        if (!failing.happened()) {
            EXPECT_EQ(rc, 0u);
            break;
        }
        if (rc != 0) {
            EXPECT_EQ(rc, QZ_RC_OUT_OF_MEMORY);
            EXPECT_EQ(field.orientation, std::vector<uint8_t>(16, kUnwritten)) << "allocation " << allocation;
        }
    }
    const FailingAllocation failing;
    std::vector<uint8_t> mask(16, 1), coherence(16, kUnwritten);
    bal_ridge_orientation_coherence(image.data(), 48, 48, coherence.data(), mask.data(), 4, 4, 12);
    EXPECT_EQ(coherence, std::vector<uint8_t>(16, 0));
}

TEST(ScaleUpOrientation, InterpolatesAcrossTheHalfTurn)
{
    // 190 and 66 lie 4 units apart through 191/64: the pixels between them stay near the seam.
    const uint8_t blocks[2] = {190, 66};
    Grey out(8, 16, kUnwritten);
    scale_up_orientation(blocks, 1, 2, 8, out.data(), 8, 16);
    for (int col = 0; col < 16; ++col) {
        const int value = out(4, col);
        EXPECT_TRUE(value >= 190 || value <= 66) << col << ": " << value;
        EXPECT_GE(value, 64);
        EXPECT_LE(value, 191);
    }
    EXPECT_EQ(out(0, 0), 190);
    EXPECT_LE(orientation_distance(out(0, 15), 66), 1);

    const uint8_t flat[4] = {100, 100, 100, 100};
    scale_up_orientation(flat, 2, 2, 12, out.data(), 8, 16);
    EXPECT_TRUE(same(out, Grey(8, 16, 100)));
}

TEST(ScaleUpOrientation, WithoutMemoryEachPixelTakesItsBlock)
{
    const uint8_t blocks[4] = {70, 90, 110, 130};
    Grey out(4, 4, kUnwritten);
    const FailingAllocation failing;
    scale_up_orientation(blocks, 2, 2, 2, out.data(), 4, 4);
    EXPECT_TRUE(same(out, Grey{{70, 70, 90, 90}, {70, 70, 90, 90}, {110, 110, 130, 130}, {110, 110, 130, 130}}));
}

} // namespace
