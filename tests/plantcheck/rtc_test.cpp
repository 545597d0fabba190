// The RTC test on a board clock that runs only while the program sleeps, so that each span is exact.

#include <stdlib.h>

#include "tests/plantcheck/phone.h"

namespace
{
// 2023-11-14 22:13:20 UTC.
constexpr int64_t kSecond = 1700000000;

struct Rtc : Phone {
    Rtc() { setenv("TZ", "UTC0", 1); }
    ~Rtc() { unsetenv("TZ"); }

    struct Case {
        int64_t start_micros;
        int seconds_percent;
        const char *span; // as logged
        int result;
    };

    void check(const Case &c)
    {
        SCOPED_TRACE(c.span);
        board.clock = {c.start_micros, c.seconds_percent};
        start({24});
        phone->choose("实时时钟");
        const sim::Screen &end = phone->wait_for_screen(c.result == 1 ? "测试成功!" : "测试失败!");
        EXPECT_EQ(end.find(c.result == 1 ? "测试成功!" : "测试失败!")->colour, c.result == 1 ? kGreen : kRed);
        EXPECT_EQ(end.find("测试")->baseline, 254);
        EXPECT_TRUE(phone->has_logged(std::string("time_use time is ") + c.span));
        EXPECT_EQ(result_of(24), c.result);
    }
};

TEST_F(Rtc, ThreeChangesPassWithinTheirWindow)
{
    for (const Case &c : {Case{kSecond * 1000000 + 999999, 100, "2000001", 1},
                          Case{kSecond * 1000000 + 2, 100, "2999998", 1}})
        check(c);
}

TEST_F(Rtc, ThreeChangesFailOutsideTheirWindow)
{
    for (const Case &c :
         {Case{kSecond * 1000000, 100, "3000000", 2}, Case{kSecond * 1000000 + 1, 100, "2999999", 2},
          // Seconds half as fast again: the third change comes after exactly two seconds.
          Case{kSecond * 1000000, 150, "2000000", 2}})
        check(c);
}

TEST_F(Rtc, AFastOrStoppedClockFailsAndTheTimeIsShown)
{
    check({kSecond * 1000000 + 250000, 200, "1375000", 2});
    // A clock that stands still must not hold the test.
    check({kSecond * 1000000 + 250000, 0, "3000000", 2});

    board.clock = {kSecond * 1000000 + 250000, 100};
    start({24});
    phone->choose("实时时钟");
    for (const char *time : {"Time:10:13:20", "Time:10:13:21", "Time:10:13:22", "Time:10:13:23"})
        EXPECT_TRUE(phone->wait_for_screen(time).find("Data:2023/11/14"));
    EXPECT_EQ(phone->wait_for_screen("测试成功!").find("Time:")->baseline, 184);
    EXPECT_TRUE(phone->has_logged("time_use time is 2750000"));
}
} // namespace
