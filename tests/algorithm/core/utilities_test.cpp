/*
 * Covers four small helpers: timestamp differences, a generic sort, a scoring model and a list
 * that can be popped at both ends. Expected values are mostly literals worked out by hand, since
 * exact rounding, saturation and the order of ties are part of what callers get; the sort is also
 * compared with std::sort on pseudo-random bytes.
 */
#include "qz/score_model.h"
#include "qz/sort.h"
#include "qz/timestamp.h"
#include "qz/tree_stack.h"

#include <algorithm>
#include <cstring>
#include <random>

#include <gtest/gtest.h>

#include "tests/support/failing_allocation.h"

namespace
{

TEST(Timestamp, DifferencesRoundAndSaturate)
{
    // Half a unit is added before truncating towards zero, so -1499 + 500 = -999 microseconds
    // gives 0 ms and -1500 + 500 gives -1. Whole seconds are counted apart from the rest: 11 - 10
    // = 1, and -999500 + 500000 truncates to 0, so a gap of 500 microseconds gives 1 s. Results
    // outside 32 bits stop at the limits.
    const struct {
        qz_timestamp a, b;
        int32_t ms, s, newer;
    } cases[] = {
        {{10, 999999}, {10, 0}, 1000, 1, 1},
        {{10, 0}, {10, 1499}, 0, 0, 0},
        {{10, 0}, {10, 1500}, -1, 0, 0},
        {{11, 0}, {10, 999500}, 1, 1, 1},
        {{5, 400000}, {5, 0}, 400, 0, 1},
        {{5, 7}, {5, 7}, 0, 0, 0},
        {{2147484, 0}, {0, 0}, INT32_MAX, 2147484, 1},
        {{INT32_MIN, 9}, {INT32_MAX, 0}, INT32_MIN, INT32_MIN, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(&c - cases);
        EXPECT_EQ(qz_timestamp_diff_ms(&c.a, &c.b), c.ms);
        EXPECT_EQ(qz_timestamp_diff_s(&c.a, &c.b), c.s);
        EXPECT_EQ(qz_timestamp_is_newer(&c.a, &c.b), c.newer);
    }
}

TEST(Timestamp, AncientHasAlwaysExpiredAndNowHasNot)
{
    qz_timestamp ancient, now;
    qz_timestamp_ancient(&ancient);
    qz_timestamp_now(&now);
    EXPECT_TRUE(qz_timestamp_expired(&ancient, INT32_MAX));
    EXPECT_FALSE(qz_timestamp_expired(&now, INT32_MAX));
    EXPECT_EQ(qz_timestamp_since_ms(&ancient), INT32_MAX);
    // The ancient stamp must lie within an hour of the epoch; its age in milliseconds is too large
    // for 32 bits, hence INT32_MAX above.
    EXPECT_NEAR(qz_timestamp_since_s(&ancient), time(nullptr), 3600);
}

TEST(Sort, AgreesWithTheStandardSortForAnyElementSizeAndAlignment)
{
    // Static because the comparator is passed as a plain function pointer and cannot capture.
    static size_t size;
    std::mt19937 random(1);
    for (const size_t element_size : {1, 4, 7, 12}) {
        for (const size_t count : {0, 1, 2, 22, 1000}) {
            size = element_size;
            // The extra byte in front moves the elements off their natural alignment.
            std::vector<uint8_t> bytes(1 + count * size);
            std::generate(bytes.begin(), bytes.end(), random);
            // Vectors of bytes compare in the same order as memcmp, so both sorts follow one rule,
            // and equal elements cannot be told apart.
            const auto elements = [&] {
                std::vector<std::vector<uint8_t>> list;
                for (auto at = bytes.begin() + 1; at != bytes.end(); at += size)
                    list.emplace_back(at, at + size);
                return list;
            };
            auto expected = elements();
            std::sort(expected.begin(), expected.end());
            qz_sort(bytes.data() + 1, count, size,
                    [](const void *a, const void *b) { return memcmp(a, b, size); });
            EXPECT_EQ(elements(), expected) << count << " of size " << size;
        }
    }
}

TEST(Sort, OrdersTiesByItsGaps)
{
    // Sorted by digit alone; the gap of 3 carries 'a' past its equals.
    char pairs[] = "1a1b1c0d1e";
    // With a gap of 3, "1a" and "0d" change places while "1b" and "1e" tie and stay, which gives
    // 0d 1b 1c 1a 1e. The pass over neighbours then finds nothing to move.
    qz_sort(pairs, 5, 2, [](const void *a, const void *b) { return memcmp(a, b, 1); });
    EXPECT_STREQ(pairs, "0d1b1c1a1e");
}

TEST(ScoreModel, MatchesHandComputedScores)
{
    constexpr uint32_t ONE = 65536;
    // The feature is clamped to 10..50, then 20 is subtracted and the rest divided by 10. The last
    // two numbers weigh the result and its square. The score is 4096 + 4096 * sum / weights, kept
    // within 0..65535. A feature of 15 gives -0.5, so the quadratic sum is -50 + 7 = -43 over 128
    // and the score 4096 - 1376 = 2720.
    const qz_ml_model_row row = {10, 50, 20 * ONE, 10 * ONE, 100, 28};
    const struct {
        const char *what;
        std::vector<qz_ml_model_row> model;
        std::vector<uint16_t> features;
        uint16_t linear, quadratic;
    } cases[] = {
        {"on the centre", {row}, {20}, 4096, 4096},
        {"one scale above", {row}, {30}, 8192, 8192},
        {"below: -50 and +7", {row}, {15}, 2048, 2720},
        {"clamped high: 300 and 252", {row}, {60000}, 16384, 21760},
        {"clamped low: -100 and +28", {row}, {0}, 0, 1792},
        {"a row without scale only weighs", {row, {0, 9, 0, 0, 100, 28}}, {30, 9}, 6144, 6144},
        {"truncation towards zero: -33 and 0", {{0, 9, 2 * ONE, 3 * ONE, 100, 1}}, {1}, 2745, 2758},
        {"negative weight sum", {row, {0, 0, 0, 0, -500, -28}}, {30, 0}, 3072, 2786},
        {"zero weight sum", {row, {0, 0, 0, 0, -100, -28}}, {30, 0}, 0, 0},
        {"no features", {row}, {}, 0, 0},
        {"beyond 64 bits, upwards", {{0, 65535, 0, 1, 32767, 32767}}, {65535}, 65535, 65535},
        {"beyond 64 bits, downwards", {{0, 65535, 0, 1, 32767, -2}}, {65535}, 65535, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const auto score = [&](const qz_ml_model_row *linear, const qz_ml_model_row *quadratic) {
            return qz_ml_predict_linear_score(c.features.data(), linear, quadratic, c.features.size());
        };
        // Exactly one of the two models must be given; with both or neither the score is 0.
        EXPECT_EQ(score(c.model.data(), nullptr), c.linear);
        EXPECT_EQ(score(nullptr, c.model.data()), c.quadratic);
        EXPECT_EQ(score(c.model.data(), c.model.data()), 0);
        EXPECT_EQ(score(nullptr, nullptr), 0);
    }
}

TEST(TreeStack, PopsAtEitherEnd)
{
    lib_tree list = {};
    int items[3];
    for (uint32_t i = 0; i < 3; i++)
        expect_survives_out_of_memory(
            [&] { return lib_tree_push_stack(&list, &items[i], 10 + i) == QZ_RC_OK; });
    EXPECT_EQ(list.count, 3u);

    uint32_t value = 0;
    EXPECT_EQ(lib_tree_peek_stack_tail(&list, &value), &items[2]);
    EXPECT_EQ(value, 12u);
    EXPECT_EQ(lib_tree_pop_stack_tail(&list, nullptr), &items[2]);
    EXPECT_EQ(lib_tree_pop_stack_head(&list, nullptr), &items[0]);
    // Taking the last item must reset both ends. The two pops after it return null and leave
    // `value` at 11.
    EXPECT_EQ(lib_tree_pop_stack_head(&list, &value), &items[1]);
    EXPECT_EQ(lib_tree_pop_stack_tail(&list, &value), nullptr);
    EXPECT_EQ(lib_tree_pop_stack_head(&list, &value), nullptr);
    EXPECT_EQ(value, 11u);
    EXPECT_EQ(list.count, 0u);
}

} // namespace
