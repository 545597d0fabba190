#include "plantcheck/menus.h"

#include <stdio.h>

#include "plantcheck/cases.h"
#include "plantcheck/log.h"
#include "plantcheck/results.h"
#include "plantcheck/ui.h"
#include "platform/clock.h"

namespace
{
enum MenuKind { ROOT_MENU, INFORMATION_MENU, TEST_MENU, RESULT_LIST };

constexpr int kTitleMarkBytes = 2; // "- "

int choose_row(const char *title, const CaseList &list, MenuKind kind, int initial)
{
    char texts[MAX_LIST_CASES][UI_MENU_TEXT_SIZE];
    const char *items[MAX_LIST_CASES];
    for (int i = 0; i < list.count; i++) {
        const TestCase &row = list.rows[i];
        if (kind == RESULT_LIST) {
            snprintf(texts[i], sizeof texts[i], "%s:%s", row.title + kTitleMarkBytes,
                     result_word(get_result_entry(row.id)->result));
            items[i] = texts[i];
            LOGD("zozaviz <%d>-%s", i, items[i]);
        } else {
            items[i] = row.title;
            LOGD("zozaviz items[%d]=%s,pmenu[%d].title=%s", i, items[i], i, row.title);
        }
    }
    return ui_show_menu(title, items, kind == ROOT_MENU, initial, list.count);
}

// Answers the seconds it took.
int run_row(const TestCase &row)
{
    LOGD("zozaviz select menu = <%s>", row.title);
    const int64_t start = platform_wall_seconds();
    const int answer = row.run();
    const int seconds = int(platform_wall_seconds() - start);
    LOGD("zozaviz result=%d", answer);
    LOGD("zozaviz select menu = <%s> consume time = %d", row.title, seconds);
    return seconds;
}

int run_menu(const char *title, const CaseList &list, MenuKind kind)
{
    for (int chosen = 0; (chosen = choose_row(title, list, kind, chosen)) >= 0;) {
        LOGD("zozaviz chosen_item = %d", chosen);
        run_row(list.rows[chosen]);
        if (kind != INFORMATION_MENU)
            write_mode_results();
    }
    LOGD("zozaviz back to main");
    return 0;
}

int run_case_menu(const char *title, const CaseList &table, MenuKind kind, TestMode mode)
{
    set_test_mode(mode);
    return run_menu(title, enabled_cases(table, mode == MODE_PCBA), kind);
}
} // namespace

void show_root_menu()
{
    ui_set_text_visible(true);
    for (int chosen = 0, total_seconds = 0;;) {
        chosen = choose_row(" Vexor工厂测试模式", kRootRows, ROOT_MENU, chosen);
        LOGD("zozaviz chosen_item = %d,text_tp_rows=%d", chosen, ui_layout().text_tp_rows);
        const TestCase &row = kRootRows.rows[chosen];
        total_seconds += run_row(row);
        LOGD("zozaviz select menu = <%s> total time consume = %d", row.title, total_seconds);
    }
}

int show_phone_info_menu()
{
    LOGD("zozaviz menu_cnt=%d", kInformationRows.count);
    return run_menu("- 手机信息", kInformationRows, INFORMATION_MENU);
}

int show_phone_test_menu()
{
    return run_case_menu(" 手机测试项 ", kSingleCases, TEST_MENU, MODE_PHONE);
}

int show_pcba_test_menu()
{
    return run_case_menu(" 手机测试项 ", kSingleCases, TEST_MENU, MODE_PCBA);
}

int show_suggestion_test_menu()
{
    return run_case_menu("- 建议抽测项", kSuggestedCases, TEST_MENU, MODE_SUGGESTED);
}

int show_phone_test_result()
{
    return run_case_menu("- 整机测试结果", kResultRows, RESULT_LIST, MODE_PHONE);
}

int show_pcba_test_result()
{
    return run_case_menu("- PCBA测试结果", kResultRows, RESULT_LIST, MODE_PCBA);
}

int show_suggestion_test_result()
{
    return run_case_menu("- 抽测项结果", kSuggestedCases, RESULT_LIST, MODE_SUGGESTED);
}
