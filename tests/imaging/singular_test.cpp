#include "imaging/singular.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/imaging/test_image.h"
#include "tests/support/failing_allocation.h"

namespace
{

struct Point {
    double y, x, turns; // half turns of the ridges around the point
};

// Orientation bytes of ridges that turn around each point, angles counted with rows down, all rotated by
// `rotation` of a turn.
Grey singular_field(int rows, int cols, const std::vector<Point> &points, double rotation = 0)
{
    return make_image<uint8_t>(rows, cols, [&](int row, int col) {
        double ridge = 2 * M_PI * rotation; // radians
        for (const Point &p : points)
            ridge += p.turns * (std::atan2(row - p.y, col - p.x) - 2 * M_PI * rotation) / 2;
        const long units = std::lround(ridge * 128 / M_PI);
        return uint8_t(((units % 128) + 128) % 128 + 64);
    });
}

Grey singular_field(int rows, int cols, double cy, double cx, double turns, double rotation = 0)
{
    return singular_field(rows, cols, {{cy, cx, turns}}, rotation);
}

TEST(PoincareIndex, TellsTheClassOfTheField)
{
    struct Case {
        const char *name;
        double turns;
        uint8_t expected;
    };
    const Case cases[] = {
        {"core", 1, BAL_SINGULAR_CORE},
        {"delta", -1, BAL_SINGULAR_DELTA},
        {"whorl", 2, BAL_SINGULAR_WHORL},
        {"regular", 0, BAL_SINGULAR_REGULAR},
    };
    for (const Case &c : cases) {
        // On the pixel itself, so that its ring turns evenly.
        const Grey field = singular_field(9, 9, 4, 4, c.turns, 0.1);
        EXPECT_EQ(bal_poincare_index(field.data(), 9, 4 * 9 + 4), c.expected) << c.name;
        // Pixels whose ring does not enclose the point are regular.
        EXPECT_EQ(bal_poincare_index(field.data(), 9, 2 * 9 + 6), BAL_SINGULAR_REGULAR) << c.name;
    }

    // The sum is a multiple of a half turn; a double delta is none of the classes.
    const Grey double_delta = singular_field(9, 9, 4, 4, -2, 0.1);
    EXPECT_EQ(bal_poincare_index(double_delta.data(), 9, 4 * 9 + 4), BAL_SINGULAR_NONE);
    // Differences fold into -64..64: 64 and 191 are almost the same orientation.
    Grey folded = Grey(3, 3, 64);
    folded(0, 1) = 191;
    EXPECT_EQ(bal_poincare_index(folded.data(), 3, 4), BAL_SINGULAR_REGULAR);
}

TEST(FindSingularitiesPoincare, ListsEachPointOnceByQuality)
{
    // A core and a delta side by side, between pixels so that four rings hold each; the delta's
    // surroundings are of better quality.
    const int rows = 40, cols = 80;
    const Grey field = singular_field(rows, cols, {{20.5, 20.5, 1}, {20.5, 60.5, -1}});
    Grey quality = make_image<uint8_t>(rows, cols, [](int, int col) { return col < 40 ? 60 : 90; });

    std::vector<bal_singularity> list(16);
    int count = -1;
    ASSERT_EQ(
        bal_find_singularities_poincare(field.data(), quality.data(), rows, cols, list.data(), &count, 16),
        0u);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(list[0].type, BAL_SINGULAR_DELTA);
    EXPECT_EQ(list[0].index, uint32_t(20 * cols + 60));
    EXPECT_EQ(list[1].type, BAL_SINGULAR_CORE);
    EXPECT_EQ(list[1].index, uint32_t(20 * cols + 20));

    // The maximum count, and too poor a quality.
    ASSERT_EQ(
        bal_find_singularities_poincare(field.data(), quality.data(), rows, cols, list.data(), &count, 1),
        0u);
    EXPECT_EQ(count, 1);
    Grey poor(rows, cols, 40);
    ASSERT_EQ(bal_find_singularities_poincare(field.data(), poor.data(), rows, cols, list.data(), &count, 16),
              0u);
    EXPECT_EQ(count, 0);

    const FailingAllocation failing;
    EXPECT_EQ(
        bal_find_singularities_poincare(field.data(), quality.data(), rows, cols, list.data(), &count, 16),
        QZ_RC_OUT_OF_MEMORY);
}

uint8_t core_direction(double rotation)
{
    const Grey field = singular_field(21, 21, 10.5, 10.5, 1, rotation);
    const Grey quality(21, 21, 100);
    bal_singularity list[4];
    int count = 0;
    EXPECT_EQ(bal_find_singularities_poincare(field.data(), quality.data(), 21, 21, list, &count, 4), 0u);
    EXPECT_EQ(count, 1);
    return count == 1 ? list[0].direction : 0;
}

TEST(FindSingularitiesPoincare, TurnsTheDirectionWithTheCore)
{
    const int base = core_direction(0);
    for (double rotation : {0.125, 0.25, 0.5, 0.75}) {
        const int turned = (core_direction(rotation) - base + 256) % 256;
        // Rotating the pattern one way turns the direction by the same amount, in whichever sense the
        // 8-bit angles count.
        const int expected = int(std::lround(rotation * 256)) % 256;
        EXPECT_TRUE(std::abs(turned - expected) <= 4 || std::abs((256 - turned) % 256 - expected) <= 4)
            << rotation << ": " << turned;
    }
}

TEST(FindSingularities, TakesStrongLocalMaxima)
{
    const int rows = 20, cols = 20;
    const Grey field = singular_field(rows, cols, 10, 10, 2);
    Grey strength(rows, cols, 100);
    strength(10, 10) = 200; // at the whorl
    strength(4, 4) = 220;   // a regular place
    strength(15, 5) = 120;  // too weak
    bal_singularity list[8] = {};
    int count = -1;
    bal_find_singularities(strength.data(), field.data(), rows, cols, list, &count, 8);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(list[0].index, uint32_t(10 * cols + 10));
    EXPECT_EQ(list[0].type, BAL_SINGULAR_WHORL);
    bal_find_singularities(strength.data(), field.data(), rows, cols, list, &count, 0);
    EXPECT_EQ(count, 0);
}

TEST(ConvertSingularities, FillsFourOfEachKind)
{
    const int cols = 100;
    std::vector<bal_singularity> list = {
        {5 * cols + 7, BAL_SINGULAR_CORE, 200, {}},
        {9 * cols + 1, BAL_SINGULAR_DELTA, 30, {}},
        {2 * cols + 3, BAL_SINGULAR_WHORL, 10, {}},
        {1, BAL_SINGULAR_REGULAR, 0, {}},
    };
    for (int i = 0; i < 4; i++)
        list.push_back({uint32_t(i), BAL_SINGULAR_CORE, 0, {}});
    for (int i = 0; i < 5; i++)
        list.push_back({uint32_t(i), BAL_SINGULAR_DELTA, 0, {}});

    qz_core_block cores = {};
    qz_delta_block deltas = {};
    cores.count = 9;
    bal_convert_singularities(list.data(), int(list.size()), cols, &cores, &deltas);
    ASSERT_EQ(cores.count, 4);
    ASSERT_EQ(deltas.count, 4);
    EXPECT_EQ(cores.cores[0].y, 5);
    EXPECT_EQ(cores.cores[0].x, 7);
    EXPECT_EQ(cores.cores[0].angle, 200);
    EXPECT_EQ(cores.cores[0].angle_present, 1u);
    EXPECT_EQ(cores.cores[1].y, 2);
    EXPECT_EQ(cores.cores[1].x, 3);
    EXPECT_EQ(cores.cores[3].x, 1); // the fifth core is left out
    EXPECT_EQ(deltas.deltas[0].y, 9);
    EXPECT_EQ(deltas.deltas[0].x, 1);
    EXPECT_EQ(deltas.deltas[0].angles[0], 30);
    EXPECT_EQ(deltas.deltas[0].angles[1], 115);
    EXPECT_EQ(deltas.deltas[0].angles[2], 200); // 30 - 86 modulo 256
    EXPECT_EQ(deltas.deltas[0].angles_present, 1u);

    // One block alone, and a width of 0.
    bal_convert_singularities(list.data(), int(list.size()), cols, nullptr, &deltas);
    EXPECT_EQ(deltas.count, 4);
    bal_convert_singularities(list.data(), int(list.size()), 0, &cores, &deltas);
    EXPECT_EQ(cores.count, 0);
    EXPECT_EQ(deltas.count, 0);
}

TEST(SingularDirectionTemplates, HoldTheUnitVectors)
{
    for (int dy = -4; dy <= 4; dy++) {
        for (int dx = -4; dx <= 4; dx++) {
            const int at = (dy + 4) * 9 + dx + 4;
            const double r = std::hypot(dx, dy);
            const auto scaled = [&](int d) { return r == 0 ? 0 : int(std::lround(256 * d / r)); };
            EXPECT_EQ(singular_direction_templates[0][at], scaled(-dy)) << dy << ", " << dx;
            EXPECT_EQ(singular_direction_templates[1][at], scaled(-dx)) << dy << ", " << dx;
            EXPECT_EQ(singular_direction_templates[2][at], scaled(dy)) << dy << ", " << dx;
            EXPECT_EQ(singular_direction_templates[3][at], scaled(-dx)) << dy << ", " << dx;
        }
    }
    for (const auto &table : singular_direction_templates)
        EXPECT_EQ(table[81], 0);
}

TEST(Irregularity, IsZeroWhereAnglesAgreeAndHighestWhereTheyCancel)
{
    Grey out(12, 14, kUnwritten);
    const Grey parallel(12, 14, 100);
    bal_irregularity(parallel.data(), 12, 14, out.data());
    EXPECT_TRUE(same(out, Grey(12, 14, 0)));

    // Crossing ridges in a checkerboard: the doubled angles 0 and 128 of an edge's six cells cancel, which is
    // the most irregular; inner windows keep one vector of nine.
    const Grey checkerboard =
        make_image<uint8_t>(12, 14, [](int row, int col) { return (row + col) % 2 ? 64 : 128; });
    bal_irregularity(checkerboard.data(), 12, 14, out.data());
    for (int col = 1; col < 13; col++) {
        EXPECT_EQ(out(0, col), 255) << col;
        EXPECT_EQ(out(11, col), 255) << col;
    }
    EXPECT_EQ(out(5, 0), 255);
    EXPECT_EQ(out(5, 5), 256 - (32 * 256 + 144) / 288);

    // Half the window turned by a right angle leaves a third of the alignment.
    const Grey crossed = make_image<uint8_t>(12, 14, [](int, int col) { return col < 7 ? 64 : 128; });
    bal_irregularity(crossed.data(), 12, 14, out.data());
    EXPECT_EQ(out(5, 2), 0);
    EXPECT_NEAR(out(5, 7), 256 - 256 / 3, 4); // cells 2 : 1 against each other
    // Corners follow their edge neighbours.
    EXPECT_EQ(out(0, 0), (out(0, 1) + out(1, 0)) / 2);
    EXPECT_EQ(out(11, 13), (out(11, 12) + out(10, 13)) / 2);
}

} // namespace

namespace
{

template <typename Values>
uint64_t fnv1a(const Values &values, uint64_t hash = 14695981039346656037ull)
{
    for (auto value : values)
        hash = (hash ^ uint8_t(value)) * 1099511628211ull;
    return hash;
}

// The same bytes on every platform: these digests were taken on x86-64 and hold on armhf.
TEST(SingularPoints, SameBytesEverywhere)
{
    const Grey field = singular_field(60, 70, {{20.5, 15.5, 1}, {40.5, 50.5, -1}, {30, 35, 2}}, 0.05);
    const Grey quality =
        make_image<uint8_t>(60, 70, [](int row, int col) { return 40 + (row * 3 + col) % 61; });
    bal_singularity list[16];
    int count = 0;
    ASSERT_EQ(bal_find_singularities_poincare(field.data(), quality.data(), 60, 70, list, &count, 16), 0u);
    std::vector<uint8_t> bytes;
    for (int i = 0; i < count; i++)
        bytes.insert(bytes.end(),
                     {uint8_t(list[i].index), uint8_t(list[i].index >> 8), list[i].type, list[i].direction});
    EXPECT_EQ(count, 4);
    EXPECT_EQ(fnv1a(bytes), 17897472455116632217ull);

    const Grey orientation = noise<uint8_t>(30, 40, 9);
    Grey out(30, 40);
    bal_irregularity(orientation.data(), 30, 40, out.data());
    EXPECT_EQ(fnv1a(out.pixels), 7156189127870924856ull);
}

} // namespace
