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
int test_assisloop_start() { return show_unavailable(test_assisloop_start); }
int test_bt_start() { return show_unavailable(test_bt_start); }
int test_charge_start() { return show_unavailable(test_charge_start); }
int test_emmc_start() { return show_unavailable(test_emmc_start); }
int test_fm_start() { return show_unavailable(test_fm_start); }
int test_gps_start() { return show_unavailable(test_gps_start); }
int test_headset_start() { return show_unavailable(test_headset_start); }
int test_mainloop_start() { return show_unavailable(test_mainloop_start); }
int test_otg_start() { return show_unavailable(test_otg_start); }
int test_receiver_start() { return show_unavailable(test_receiver_start); }
int test_rtc_start() { return show_unavailable(test_rtc_start); }
int test_sdcard_start() { return show_unavailable(test_sdcard_start); }
int test_sim_start() { return show_unavailable(test_sim_start); }
int test_tel_start() { return show_unavailable(test_tel_start); }
int test_wifi_start() { return show_unavailable(test_wifi_start); }
int test_cali_info() { return show_unavailable(test_cali_info); }
int test_phone_info_show() { return show_unavailable(test_phone_info_show); }
int test_version_show() { return show_unavailable(test_version_show); }

int bt_background_result() { return RESULT_NOT_TESTED; }
int gps_background_result() { return RESULT_NOT_TESTED; }
int sdcard_background_result() { return RESULT_NOT_TESTED; }
int test_sim_pretest() { return RESULT_NOT_TESTED; }
int wifi_background_result() { return RESULT_NOT_TESTED; }

int eng_bt_scan_start() { return -1; }
int eng_wifi_scan_start() { return -1; }
int eng_wifi_close() { return 0; }
int gpsOpen() { return -1; }
int gpsClose() { return 0; }
// clang-format on
