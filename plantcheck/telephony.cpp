// The telephone call, the SIM cards and the RF calibration screen, all through the modem.

#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "plantcheck/cases.h"
#include "plantcheck/graphics.h"
#include "plantcheck/hardware_tests.h"
#include "plantcheck/log.h"
#include "plantcheck/modem.h"
#include "plantcheck/results.h"
#include "plantcheck/ui.h"
#include "platform/device.h"

#ifndef PLANTCHECK_DIAL_NUMBER
#define PLANTCHECK_DIAL_NUMBER "112"
#endif

namespace
{
constexpr char kDialNumber[] = PLANTCHECK_DIAL_NUMBER;
constexpr int kStackTimeoutSeconds = 100;
constexpr useconds_t kDialSettle = 200 * 1000;
constexpr size_t kSimAnswerSize = 512;
constexpr int kSimLabelRows[MODEM_MAX_SIMS] = {6, 9};
constexpr const char *kSimLabels[MODEM_MAX_SIMS] = {"检测SIM卡1", "检测SIM卡2"};
constexpr int kVerdictLabelRow = 4;

std::atomic<bool> sim_test_running;
UiTest sim_test;

// Where the screen shows a failure that needs no answer of the operator.
int show_failure(int row, const char *text)
{
    ui_set_palette_color(COLOR_RED);
    ui_print_rows(row, 0, text);
    fb_flip();
    sleep(1);
    save_test_result(CASE_TELEPHONE, RESULT_FAIL);
    return ANSWER_FAIL;
}

// The state the SIM reports, 0 for a good one; -1 without an answer that tells it.
int sim_state(int sim, bool background)
{
    // Never another SIM's channel: a closed one has no answer.
    const int fd = modem_sim_channel(sim);
    char answer[kSimAnswerSize];
    if (fd < 0 || modem_send_at(fd, "AT+EUICC?", answer, sizeof answer, 0) < 0)
        return -1;
    LOGD("%s line =%s", background ? "test_sim_pretest  " : "sim_check_thread", answer);
    char *cursor = const_cast<char *>(find_substring(answer, "EUICC"));
    int state;
    if (!cursor || at_skip_prefix(&cursor) < 0 || at_next_int(&cursor, &state) < 0)
        return -1;
    return state;
}

// Two channels serve two SIMs; any other count cannot pass.
int checked_sims(int count)
{
    return std::clamp(count, 0, MODEM_MAX_SIMS);
}

bool count_can_pass(int count)
{
    return count >= 1 && count <= MODEM_MAX_SIMS;
}

void *sim_check_thread(void *)
{
    const int count = modem_sim_count();
    bool all_good = count_can_pass(count);
    int row = kSimLabelRows[0];
    for (int sim = 0; sim < checked_sims(count); sim++) {
        if (!sim_test_running)
            return nullptr;
        ui_set_palette_color(COLOR_WHITE);
        row = ui_print_rows(kSimLabelRows[sim], 0, kSimLabels[sim]);
        const int state = sim_state(sim, false);
        LOGD("get sim%d, state=%d", sim, state);
        ui_set_palette_color(state == 0 ? COLOR_GREEN : COLOR_RED);
        row = ui_print_rows(row, 0, state == 0 ? "成功" : "失败");
        all_good = all_good && state == 0;
    }
    ui_set_palette_color(all_good ? COLOR_GREEN : COLOR_RED);
    ui_print_rows(row + 1, 0, all_good ? "测试成功!" : "测试失败!");
    ui_post_result_key(sim_test, all_good ? RESULT_PASS : RESULT_FAIL);
    ui_clear_rows(kVerdictLabelRow, 1);
    ui_set_palette_color(COLOR_WHITE);
    ui_print_rows(kVerdictLabelRow, 0, "检测结果：");
    fb_flip();
    sleep(1);
    return nullptr;
}

// A page of the RF calibration screen is a run of lines of one group.
constexpr size_t kCaliLineSize = 64;
constexpr int kMostCaliLines = 64;
constexpr int kCaliGroups = 3;

struct CaliGroup {
    char lines[kMostCaliLines][kCaliLineSize];
    int count;
};

// Every piece between a ":" and the next "BIT" (or the end) becomes a line, with the pattern
// replaced; a line that would be longer is cut short.
void build_group(CaliGroup *group, const char *text, const char *pattern, const char *replacement)
{
    group->count = 0;
    for (const char *colon; group->count < kMostCaliLines && (colon = strchr(text, ':'));) {
        const char *start = colon + 1;
        const char *end = find_substring(start, "BIT");
        const size_t length = end ? size_t(end - start) : strlen(start);
        char piece[kCaliLineSize * 4];
        snprintf(piece, sizeof piece, "%.*s", int(std::min(length, sizeof piece - 1)), start);
        replace_substrings(group->lines[group->count++], kCaliLineSize, piece, pattern, replacement);
        if (!end)
            break;
        text = end + strlen("BIT");
    }
}

bool is_mmi_line(const char *line)
{
    return find_substring(line, "MMI Test") != nullptr;
}

// Answers the line behind the page, which is the group's count when the page reached its end.
int draw_cali_page(const CaliGroup &group, int first, int lines_per_page)
{
    ui_draw_base();
    ui_draw_title(title_of(test_cali_info));
    ui_set_palette_color(COLOR_WHITE);
    int row = 2, line = first;
    while (line < group.count) {
        const char *text = group.lines[line++];
        if (is_mmi_line(text))
            break;
        if (find_substring(text, "Pass"))
            ui_set_palette_color(COLOR_GREEN);
        else if (find_substring(text, "Not"))
            ui_set_palette_color(COLOR_RED);
        row = ui_print_rows(row, 0, text);
        if (row - 2 >= lines_per_page)
            break;
    }
    fb_flip();
    return line;
}
} // namespace

int test_tel_start()
{
    ui_draw_base();
    ui_draw_title(title_of(test_tel_start));
    ui_set_palette_color(COLOR_GREEN);
    char dialing[64];
    snprintf(dialing, sizeof dialing, "%s拨打中.....", kDialNumber);
    int row = ui_print_rows(2, 0, dialing);
    row = ui_print_rows(row, 0, "请注意通话语音");
    fb_flip();

    const char *path = modem_call_channel_path(modem_family());
    LOGD("zozaviz tel test %s", path);
    const int fd = device_open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        LOGE("zozaviz tel test failed");
        return show_failure(row, "测试失败!");
    }

    modem_lock();
    tel_send_at(fd, "AT+SFUN=2", nullptr, 0, 0);
    const bool stack_open = tel_send_at(fd, "AT+SFUN=4", nullptr, 0, kStackTimeoutSeconds) >= 0;
    modem_unlock();
    if (!stack_open) {
        device_close(fd);
        return show_failure(row, "打开协议栈失败,请稍后测试");
    }

    char dial[64];
    snprintf(dial, sizeof dial, "ATD%s@1,#;", kDialNumber);
    if (tel_send_at(fd, dial, nullptr, 0, 0) < 0) {
        tel_send_at(fd, "ATH", nullptr, 0, 0);
        device_close(fd);
        return show_failure(row, "测试失败!");
    }
    ui_print_rows(row, 0, "已经拨出....");
    usleep(kDialSettle);
    tel_send_at(fd, "AT+SSAM=1", nullptr, 0, 0);
    fb_flip();
    const int answer = ui_handle_button("成功", nullptr, "失败");

    tel_send_at(fd, "ATH", nullptr, 0, 0);
    tel_send_at(fd, "AT", nullptr, 0, 0);
    device_close(fd);
    save_test_result(CASE_TELEPHONE, answer);
    return answer;
}

int test_sim_pretest()
{
    const int count = modem_sim_count();
    bool all_good = count_can_pass(count);
    for (int sim = 0; sim < checked_sims(count); sim++) {
        const int state = sim_state(sim, true);
        LOGD("zozaviz get sim%d, state=%d", sim, state);
        all_good = all_good && state == 0;
    }
    const int verdict = all_good ? RESULT_PASS : RESULT_FAIL;
    save_test_result(CASE_SIM, verdict);
    return verdict;
}

int test_sim_start()
{
    ui_draw_base();
    ui_draw_title(title_of(test_sim_start));
    ui_set_palette_color(COLOR_WHITE);
    if (modem_family() == MODEM_LTE && !modem_is_ready()) {
        ui_print_rows(2, 0, "后台正在打开SIM卡,请稍候测试");
        fb_flip();
        sleep(1);
        return ANSWER_BACK;
    }
    ui_print_rows(2, 0, "检测SIM卡中...");
    fb_flip();

    sim_test_running = true;
    // Written before the worker starts, read by it only.
    sim_test = ui_begin_test();
    pthread_t checker;
    errno = pthread_create(&checker, nullptr, sim_check_thread, nullptr);
    if (errno != 0) {
        LOGE("cannot start the SIM check");
        sim_test_running = false;
        ui_end_test();
        return ANSWER_BACK;
    }
    const int answer = ui_handle_button(nullptr, nullptr, nullptr);
    sim_test_running = false;
    ui_end_test();
    pthread_join(checker, nullptr);
    save_test_result(CASE_SIM, answer);
    return answer;
}

int test_cali_info()
{
    ui_flags.left_pass_blocked = true;
    const int height = fb_height();
    const int lines_per_page = std::max(1, (height - height / 8 - 80) / UI_TEXT_ROW_HEIGHT);

    static CaliGroup groups[kCaliGroups];
    char text[1024];
    get_cali_info(0, text, sizeof text);
    build_group(&groups[0], text, "calibrated", "cali");
    LOGD("zozaviz test=%s,gsm_num = %d", text, groups[0].count);
    get_cali_info(1, text, sizeof text);
    build_group(&groups[1], text, "BAND", "WCDMA BAND");
    for (int i = 0; i < groups[1].count; i++)
        LOGD("zozaviz wcdma_cali[%d]=%s,wcdma_num = %d", i, groups[1].lines[i], groups[1].count);
    groups[2].count = 0;
    if (modem_family() == MODEM_LTE) {
        get_cali_info(2, text, sizeof text);
        build_group(&groups[2], text, "BAND", "WCDMA BAND");
        LOGD("zozaviz test=%s,lte_num = %d", text, groups[2].count);
    }

    int group = 0, line = 0;
    for (;;) {
        // Skips what has nothing to show: an empty group, or only an "MMI Test" line left.
        for (int tries = 0; tries < kCaliGroups; tries++) {
            while (line < groups[group].count && is_mmi_line(groups[group].lines[line]))
                line++;
            if (line < groups[group].count)
                break;
            group = (group + 1) % kCaliGroups;
            line = 0;
        }
        line = draw_cali_page(groups[group], line, lines_per_page);
        if (line >= groups[group].count) {
            group = (group + 1) % kCaliGroups;
            line = 0;
        }
        const int answer = ui_handle_button(nullptr, "下一页", "返回");
        if (answer != ANSWER_PASS && answer != ANSWER_MIDDLE)
            break;
    }
    ui_flags.left_pass_blocked = false;
    return ANSWER_BACK;
}
