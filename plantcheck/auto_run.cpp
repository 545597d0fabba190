#include "plantcheck/auto_run.h"

#include <stdio.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "plantcheck/config.h"
#include "plantcheck/hardware_tests.h"
#include "plantcheck/log.h"
#include "plantcheck/results.h"
#include "plantcheck/threads.h"
#include "plantcheck/ui.h"

namespace
{
constexpr int kFirstResultRow = 3;
// Far beyond a Bluetooth scan sequence and a Wi-Fi scan whose every command is tried three times.
constexpr auto kBackgroundLimit = std::chrono::seconds(120);
constexpr int64_t kWifiScanLimitMicros = 90 * 1000000LL;

// The radios that an automatic run opens in the background. A thread opens one only while its
// run is still open, so that the run's end closes whatever was opened.
struct Background {
    std::mutex mutex;
    std::condition_variable ended;
    intptr_t open_run; // 0 once the run has ended
    intptr_t last_run;
    int running;       // threads of any run
};
Background background;

// Holds the lock while the radio is being opened, so that the run cannot end in between.
template <typename Open>
void open_for_run(intptr_t run, Open open)
{
    std::lock_guard<std::mutex> lock(background.mutex);
    if (background.open_run == run)
        open();
}

bool is_open_run(intptr_t run)
{
    std::lock_guard<std::mutex> lock(background.mutex);
    return background.open_run == run;
}

void thread_ended()
{
    std::lock_guard<std::mutex> lock(background.mutex);
    background.running--;
    background.ended.notify_all();
}

// Early, so that satellites are being searched for while the other tests run.
void *test_gps_open(void *run)
{
    open_for_run(intptr_t(run), [] {
        const int result = is_case_enabled(CASE_GPS) ? gpsOpen() : 0;
        if (result < 0)
            LOGE("gps open error = %d", result);
    });
    thread_ended();
    return nullptr;
}

void *eng_bt_wifi_start(void *run)
{
    LOGD("==== eng_bt_wifi_start ====");
    if (is_case_enabled(CASE_WIFI))
        open_for_run(intptr_t(run), [] { eng_wifi_scan_start(); });
    // The sequence ends by itself, so it needs no lock, only a run that goes on.
    if (is_case_enabled(CASE_BLUETOOTH) && is_open_run(intptr_t(run)))
        eng_bt_scan_start();
    if (is_case_enabled(CASE_WIFI) && !eng_wifi_wait_scan_end(kWifiScanLimitMicros))
        LOGD("the Wi-Fi scan did not end");
    LOGD("==== eng_bt_wifi_end ====");
    thread_ended();
    return nullptr;
}

void start_background(const char *name, void *(*run)(void *), intptr_t number)
{
    {
        std::lock_guard<std::mutex> lock(background.mutex);
        background.running++;
    }
    pthread_t thread;
    errno = pthread_create(&thread, nullptr, run, reinterpret_cast<void *>(number));
    if (errno == 0) {
        pthread_detach(thread);
        return;
    }
    LOGE("cannot start %s", name);
    thread_ended();
}

// The checks judge what the background found, so its threads come first, within a limit.
void wait_for_background()
{
    std::unique_lock<std::mutex> lock(background.mutex);
    if (!background.ended.wait_for(lock, kBackgroundLimit, [] { return background.running == 0; }))
        LOGD("the background scans did not end in time");
}

// Whatever the run opened is closed, also when it ended early.
void close_radios()
{
    {
        std::lock_guard<std::mutex> lock(background.mutex);
        background.open_run = 0;
    }
    gpsClose();
    eng_wifi_close();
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
        const int answer = list.rows[i].run();
        // Each case is kept as soon as it has its verdict, so an interrupted run loses nothing.
        write_mode_results();
        if (ends_automatic_run(answer))
            return false;
    }
    return true;
}

int run_automatically(TestMode mode)
{
    intptr_t run;
    {
        std::lock_guard<std::mutex> lock(background.mutex);
        run = background.open_run = ++background.last_run;
    }
    // Both runs search for satellites from the start, so that the whole phone's can pass too.
    start_background("the GPS search", test_gps_open, run);
    start_background("the background scans", eng_bt_wifi_start, run);
    set_test_mode(mode);
    const CaseList list = enabled_cases(kAutomaticCases, mode == MODE_PCBA);
    for (int i = 0; i < list.count; i++)
        LOGD("zozaviz pmenu[%d].title=%s", i, list.rows[i].title);

    ui_flags.automatic_run = true;
    const bool completed = run_foreground_cases(list, mode);
    if (completed)
        show_multi_test_result();
    ui_flags.automatic_run = false;
    close_radios();

    if (completed) {
        write_mode_results();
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
    wait_for_background();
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
    for (const TestCase &row : list) {
        if (get_result_entry(row.id)->result != RESULT_FAIL)
            continue;
        const int answer = row.run();
        write_mode_results();
        if (ends_automatic_run(answer))
            break;
    }
    ui_flags.automatic_run = false;
}
