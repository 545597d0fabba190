// The hardware tests that this program does not have yet. Their rows say so and store nothing, so
// the cases stay not tested and no file can reach a pass through them.

#include "plantcheck/auto_run.h"
#include "plantcheck/cases.h"
#include "plantcheck/hardware_tests.h"
#include "plantcheck/results.h"
#include "plantcheck/ui.h"

static int show_unavailable(int (*run)())
{
    ui_draw_base();
    ui_draw_title(title_of(run));
    ui_set_palette_color(COLOR_YELLOW);
    const int row = ui_print_rows(2, 0, "此项暂不可用");
    ui_set_palette_color(COLOR_TEXT);
    ui_print_rows(row, 0, result_word(RESULT_NOT_TESTED));
    const int answer = ui_handle_button(nullptr, nullptr, "跳过");
    return ends_automatic_run(answer) ? answer : ANSWER_BACK;
}

// clang-format off
int test_bt_start() { return show_unavailable(test_bt_start); }
int test_gps_start() { return show_unavailable(test_gps_start); }
int test_wifi_start() { return show_unavailable(test_wifi_start); }

int bt_background_result() { return RESULT_NOT_TESTED; }
int gps_background_result() { return RESULT_NOT_TESTED; }
int wifi_background_result() { return RESULT_NOT_TESTED; }

int eng_bt_scan_start() { return -1; }
int eng_wifi_scan_start() { return -1; }
int eng_wifi_close() { return 0; }
int gpsOpen() { return -1; }
int gpsClose() { return 0; }
// clang-format on
