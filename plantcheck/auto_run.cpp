#include "plantcheck/auto_run.h"

#include <stdio.h>
#include <unistd.h>

#include "plantcheck/config.h"
#include "plantcheck/hardware_tests.h"
#include "plantcheck/log.h"
#include "plantcheck/results.h"
#include "plantcheck/threads.h"
#include "plantcheck/ui.h"

namespace
{
constexpr int kFirstResultRow = 3;

// Early, so that satellites are being searched for while the other tests run.
void *test_gps_open(void *)
{
    const int result = is_case_enabled(CASE_GPS) ? gpsOpen() : 0;
    if (result < 0)
        LOGE("gps open error = %d", result);
    return nullptr;
}

void *eng_bt_wifi_start(void *)
{
    LOGD("==== eng_bt_wifi_start ====");
    if (is_case_enabled(CASE_WIFI))
        eng_wifi_scan_start();
    if (is_case_enabled(CASE_BLUETOOTH))
        eng_bt_scan_start();
    LOGD("==== eng_bt_wifi_end ====");
    return nullptr;
}

// False when the operator ended the run.
bool run_foreground_cases(const CaseList &list, TestMode mode)
{
    for (int i = 0; i < list.count; i++) {
        if (find_case(kBackgroundCases, list.rows[i].id)) {
            LOGD("zozaviz break, id=%d", i);
            continue;
        }
        LOGD("zozaviz Do%s id=%d", mode == MODE_PCBA ? "" : ",", i);
        if (ends_automatic_run(list.rows[i].run()))
            return false;
    }
    return true;
}

int run_automatically(TestMode mode)
{
    start_detached("the background scans", eng_bt_wifi_start);
    set_test_mode(mode);
    const CaseList list = enabled_cases(kAutomaticCases, mode == MODE_PCBA);
    for (int i = 0; i < list.count; i++)
        LOGD("zozaviz pmenu[%d].title=%s", i, list.rows[i].title);

    ui_flags.automatic_run = true;
    const bool completed = run_foreground_cases(list, mode);
    if (completed)
        show_multi_test_result();
    ui_flags.automatic_run = false;

    if (completed) {
        gpsClose();
        eng_wifi_close();
        if (ui_handle_button(nullptr, "重测失败项", "返回") == ANSWER_MIDDLE) {
            LOGD("zozaviz retest fail cases!");
            retest_fail_cases(list);
        }
    }
    write_mode_results();
    return 0;
}
} // namespace

int auto_all_test()
{
    return run_automatically(MODE_PHONE);
}

int PCBA_auto_all_test()
{
    start_detached("the GPS search", test_gps_open);
    return run_automatically(MODE_PCBA);
}

bool ends_automatic_run(int answer)
{
    return answer == ANSWER_MIDDLE || answer == ANSWER_ABORT;
}

void show_multi_test_result()
{
    ui_draw_base();
    ui_draw_title("- 多项测试结果");
    fb_flip();
    int text_row = kFirstResultRow;
    for (const TestCase &check : enabled_cases(kBackgroundCases, false)) {
        // Anything but a pass, also a check that could not run, is a failure here.
        const int result = check.run() == RESULT_PASS ? RESULT_PASS : RESULT_FAIL;
        ui_set_palette_color(result == RESULT_PASS ? COLOR_GREEN : COLOR_RED);
        char line[UI_MENU_TEXT_SIZE];
        snprintf(line, sizeof line, "%s: %s", check.title + 1, result_word(result));
        text_row = ui_print_rows(text_row, 0, line);
        fb_flip();
    }
    sleep(1);
}

void retest_fail_cases(const CaseList &list)
{
    ui_flags.automatic_run = true;
    for (const TestCase &row : list)
        if (get_result_entry(row.id)->result == RESULT_FAIL && ends_automatic_run(row.run()))
            break;
    ui_flags.automatic_run = false;
}
