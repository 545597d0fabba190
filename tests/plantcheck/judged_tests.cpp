// Test doubles for a few hardware tests, which touch no hardware and store what they are told. The
// build renames them, and puts them into the tables of plantcheck_judged only.

#include "plantcheck/cases.h"
#include "plantcheck/hardware_tests.h"
#include "plantcheck/results.h"
#include "plantcheck/ui.h"

static int store(int id, int result)
{
    save_test_result(id, result);
    return result;
}

static int ask(int id, int (*run)())
{
    ui_draw_base();
    ui_draw_title(title_of(run));
    return store(id, ui_handle_button("成功", nullptr, "失败"));
}

// clang-format off
int test_lcd_start() { return ask(CASE_LCD, test_lcd_start); }
int test_tp_start() { return ask(CASE_TOUCH_PANEL, test_tp_start); }
int test_key_start() { return ask(CASE_KEYS, test_key_start); }
int test_sdcard_start() { return ask(CASE_SD_CARD, test_sdcard_start); }
int test_tel_start() { return ask(CASE_TELEPHONE, test_tel_start); }
int sdcard_background_result() { return store(CASE_SD_CARD, RESULT_FAIL); }
int test_sim_pretest() { return store(CASE_SIM, RESULT_PASS); }
// clang-format on
