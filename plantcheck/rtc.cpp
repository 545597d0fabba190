// The real-time clock: three changes of its seconds must take between two and three seconds of the
// microsecond clock.

#include <time.h>

#include <algorithm>

#include "plantcheck/cases.h"
#include "plantcheck/hardware_tests.h"
#include "plantcheck/log.h"
#include "plantcheck/results.h"
#include "plantcheck/ui.h"
#include "platform/clock.h"

namespace
{
constexpr int kChanges = 3;
constexpr int64_t kShortestMicros = 2000001, kLongestMicros = 2999998;
constexpr int64_t kMicrosPerSecond = 1000000;
// A longer wait would be measured as part of the span.
constexpr int64_t kTurnMicros = 1000;
constexpr int kDateRow = 2, kTimeRow = 4, kResultRow = 6;

void show_time(int64_t seconds)
{
    const time_t when = time_t(seconds);
    tm local = {};
    localtime_r(&when, &local);
    char date[64], clock[64];
    strftime(date, sizeof date, "Data:%Y/%m/%d", &local);
    strftime(clock, sizeof clock, "Time:%I:%M:%S", &local);
    ui_clear_rows(kDateRow, kTimeRow - kDateRow + 1);
    ui_set_palette_color(COLOR_GREEN);
    ui_print_rows(kDateRow, 0, date);
    ui_print_rows(kTimeRow, 0, clock);
    fb_flip();
}

// Answers the microseconds that the changes took, or more than the longest span when they did not
// come in time: a clock that stands still must not hold the test.
int64_t measure_changes()
{
    const int64_t start = platform_wall_micros();
    int64_t last = platform_wall_seconds();
    LOGD("start gettimeofday time last is %ld", long(last));
    show_time(last);
    for (int changes = 0;;) {
        const int64_t seconds = platform_wall_seconds(), now = platform_wall_micros();
        if (seconds != last) {
            last = seconds;
            show_time(seconds);
            if (++changes == kChanges)
                return now - start;
            continue;
        }
        if (now - start > kLongestMicros)
            return now - start;
        platform_sleep_micros(std::min(kTurnMicros, kMicrosPerSecond - now % kMicrosPerSecond));
    }
}
} // namespace

int test_rtc_start()
{
    ui_draw_base();
    ui_draw_title("- 实时时钟");
    fb_flip();
    const int64_t elapsed = measure_changes();
    LOGD("time_use time is %d", int(std::min<int64_t>(elapsed, INT32_MAX)));
    const bool passed = elapsed >= kShortestMicros && elapsed <= kLongestMicros;
    ui_set_palette_color(passed ? COLOR_GREEN : COLOR_RED);
    ui_print_rows(kResultRow, 0, passed ? "测试成功!" : "测试失败!");
    fb_flip();
    platform_sleep_micros(kMicrosPerSecond);
    const int result = passed ? RESULT_PASS : RESULT_FAIL;
    save_test_result(CASE_RTC, result);
    return result;
}
