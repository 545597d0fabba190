/*
 * Pins the table that turns inner result codes into API codes, and the ownership rule of the
 * helper that checks up to seven allocations at once.
 */
#include "qz/result.h"

#include <algorithm>
#include <cstdlib>

#include <gtest/gtest.h>

namespace
{

TEST(Result, InnerCodesMapToApiCodes)
{
    const qz_rc expected[40] = {0,  4,  7,  17, 3,  3,  13, 17, 17, 9,  17, 17, 5, 1,
                                2,  14, 8,  17, 17, 17, 17, 17, 17, 17, 17, 4,  4, 17,
                                17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17};
    for (qzi_rc inner = 0; inner < std::size(expected); inner++)
        EXPECT_EQ(qz_rc_convert_from_qzi(inner), expected[inner]) << inner;
    EXPECT_EQ(qz_rc_convert_from_qzi(UINT32_MAX), QZ_RC_INTERNAL);
}

// The sanitizers judge what is freed.
TEST(Result, MemoryCheckFreesEverythingOrNothing)
{
    const struct {
        int missing;
        uint8_t count;
        qzi_rc rc;
    } cases[] = {{0, 0, 0}, {1, 1, 0}, {1, 2, 9}, {6, 6, 0}, {6, 7, 9}, {6, 255, 9}, {-1, 255, 0}};
    for (const auto &c : cases) {
        void *p[7];
        for (int i = 0; i < 7; i++)
            p[i] = i == c.missing ? nullptr : malloc(1);
        // Only the first `count` pointers are checked: a null at index 1 passes with count 1 but
        // gives 9 with count 2, and then the call frees all seven. Counts above 7 act as 7.
        ASSERT_EQ(lib_memory_check(p[0], p[1], p[2], p[3], p[4], p[5], p[6], c.count), c.rc) << +c.count;
        if (c.rc == QZ_RC_OK)
            std::for_each(p, p + 7, free);
    }
}

} // namespace
