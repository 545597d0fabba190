// The charging test: a charger is there and current flows into the battery.

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "plantcheck/cases.h"
#include "plantcheck/hardware_tests.h"
#include "plantcheck/log.h"
#include "plantcheck/results.h"
#include "plantcheck/sysfs_files.h"
#include "plantcheck/ui.h"

#define BATTERY_FOLDER "/sys/class/power_supply/battery/"
#define BATTERY_HEALTH BATTERY_FOLDER "health"
#define BATTERY_VOLTAGE BATTERY_FOLDER "real_time_voltage"
#define CHARGER_VOLTAGE BATTERY_FOLDER "charger_voltage"
#define CHARGE_CURRENT BATTERY_FOLDER "real_time_current"
#define STOP_CHARGE BATTERY_FOLDER "stop_charge"
#define BATTERY_CURRENT "/sys/class/power_supply/vexafgu/fgu_current"
#define USB_ONLINE "/sys/class/power_supply/usb/online"
#define AC_ONLINE "/sys/class/power_supply/ac/online"

namespace
{
constexpr int kFirstRow = 2;
constexpr size_t kNumberBytes = 16, kTextBytes = 32;
constexpr int kReadings = 50, kFirstKept = 10, kKept = 30;
constexpr useconds_t kReadingPause = 10;
constexpr useconds_t kBatteryCheckPause = 100 * 1000;
constexpr useconds_t kSwitchSettle = 1500 * 1000;
constexpr int kLeastExternalCurrent = -40, kLeastCurrentAfterSwitch = -39, kLeastCurrentChange = 300;
constexpr int kLeastChargeCurrent = 200;
constexpr float kFullBattery = 4.15f;

struct ChargeRun {
    UiTest test;
    std::atomic<bool> running;
} charge_run;

// False when the attribute cannot be read.
bool read_number(const char *path, int *value)
{
    char text[kNumberBytes + 1];
    if (read_attribute(path, text, sizeof text) < 0)
        return false;
    *value = atoi(text);
    return true;
}

// The fuel gauge's current in mA; false without one, which measures nothing.
bool battery_current(int *current)
{
    if (!read_number(BATTERY_CURRENT, current)) {
        LOGE("zozaviz open %s failed!", BATTERY_CURRENT);
        return false;
    }
    LOGD("zozaviz %s batcur=%d", BATTERY_CURRENT, *current);
    return true;
}

float read_volts(const char *path)
{
    int millivolts = 0;
    if (!read_number(path, &millivolts))
        return 0;
    const float volts = float(millivolts) * 0.001f;
    LOGD("%s voltage=%d, vol=%f", path, millivolts, double(volts));
    return volts;
}

float charge_get_batvol()
{
    return read_volts(BATTERY_VOLTAGE);
}

float charge_get_chrvol()
{
    return read_volts(CHARGER_VOLTAGE);
}

void charge_get_chrcur(char *text, size_t size)
{
    if (read_attribute(CHARGE_CURRENT, text, size) < 0)
        text[0] = '\0';
    LOGD("%s current=%s", CHARGE_CURRENT, text);
}

bool is_online(const char *path, const char *name)
{
    int online = 0;
    read_number(path, &online);
    LOGD("%s %s=%d", path, name, online);
    return online == 1;
}

bool charge_get_usbin()
{
    return is_online(USB_ONLINE, "usbin");
}

bool charge_get_acin()
{
    return is_online(AC_ONLINE, "acin");
}

int write_stop_flag(const char *flag)
{
    // With its zero byte.
    if (write_attribute(STOP_CHARGE, flag, 2) != 0) {
        LOGE("zozaviz write %s failed!", STOP_CHARGE);
        return 0;
    }
    return 1;
}

int enable_charge()
{
    return write_stop_flag("0");
}

int disable_charge()
{
    return write_stop_flag("1");
}

// The middle 30 of 50 readings.
int averaged_charge_current()
{
    int readings[kReadings];
    for (int &reading : readings) {
        char text[kTextBytes + 1];
        charge_get_chrcur(text, sizeof text);
        reading = atoi(text);
        usleep(kReadingPause);
    }
    std::sort(readings, readings + kReadings);
    int sum = 0;
    for (int i = kFirstKept; i < kFirstKept + kKept; i++)
        sum += readings[i];
    const int average = sum / kKept;
    LOGD("zozaviz current after=%d, charge current=%d", sum, average);
    return average;
}

int print_in(int colour, int row, const char *text)
{
    ui_set_palette_color(colour);
    return ui_print_rows(row, 0, text);
}

bool battery_online()
{
    for (;;) {
        char health[kTextBytes + 1];
        const int length = read_attribute(BATTERY_HEALTH, health, sizeof health);
        if (length < 0)
            LOGD("zozaviz open %s failed!", BATTERY_HEALTH);
        else
            LOGD("zozaviz read %s success online = %s", BATTERY_HEALTH, health);
        if (strncmp(health, "Good", 4) == 0 || !charge_run.running)
            return charge_run.running;
        if (charge_get_usbin() || charge_get_acin()) {
            enable_charge();
            ui_flags.pass_blocked = false;
            return true;
        }
        ui_flags.pass_blocked = true;
        print_in(COLOR_RED, kFirstRow, "当前未在充电");
        fb_flip();
        usleep(kBatteryCheckPause);
    }
}

struct Measurement {
    bool external_chip;
    int charge_current;
    float battery_volts;
};

// False when the operator answered first.
bool measure(Measurement *measurement)
{
    usleep(kBatteryCheckPause);
    while (charge_run.running) {
        char text[kTextBytes + 1];
        charge_get_chrcur(text, sizeof text);
        LOGD("zozaviz extic_charge=%s", text);
        bool ready = false;
        if (strstr(text, "ext charge ic")) {
            measurement->external_chip = ready = true;
        } else if (!strstr(text, "discharging")) {
            measurement->charge_current = averaged_charge_current();
            ready = true;
        }

        ui_clear_rows(kFirstRow, 5);
        measurement->battery_volts = charge_get_batvol();
        char line[64];
        snprintf(line, sizeof line, "%s%.2f %s", "电池电压:", double(measurement->battery_volts), "V");
        int row = print_in(COLOR_WHITE, kFirstRow, line);
        fb_flip();
        const bool usb = charge_get_usbin(), ac = charge_get_acin();
        if (usb || ac) {
            ui_flags.pass_blocked = false;
            enable_charge();
            row = print_in(ready ? COLOR_GREEN : COLOR_RED, row, ready ? "当前正在充电..." : "当前未在充电");
        } else {
            ui_flags.pass_blocked = true;
            row = print_in(COLOR_RED, row, "当前未在充电");
        }
        snprintf(line, sizeof line, "%s%s", "充电器类型:", usb ? "USB" : ac ? "AC" : "");
        print_in(COLOR_WHITE, row, line);
        fb_flip();
        // The flag itself is cleared by the operator's answer too.
        if (ready && (usb || ac))
            return charge_run.running;
        fb_flip();
        sleep(1);
    }
    return false;
}

int show_current(int row, int current)
{
    char line[64];
    snprintf(line, sizeof line, "%s%d %s", "流入电池电流:", current, "mA");
    ui_clear_rows(row, 1);
    const int next = print_in(COLOR_GREEN, row, line);
    fb_flip();
    return next;
}

int finish(int row, bool passed)
{
    print_in(passed ? COLOR_GREEN : COLOR_RED, row, passed ? "测试成功!" : "测试失败!");
    fb_flip();
    sleep(1);
    return passed ? ANSWER_PASS : ANSWER_FAIL;
}

// Answers the verdict.
int judge_external_chip(int row)
{
    int first = 0, second = 0, third = 0;
    if (!battery_current(&first))
        return finish(row, false);
    if (first >= kLeastExternalCurrent) {
        row = show_current(row, first);
        const int verdict = finish(row, true);
        disable_charge();
        return verdict;
    }
    show_current(row, first);
    disable_charge();
    usleep(kSwitchSettle);
    const bool measured = battery_current(&second);
    show_current(row, second);
    enable_charge();
    usleep(kSwitchSettle);
    const bool measured_again = measured && battery_current(&third);
    row = show_current(row, third);
    disable_charge();
    if (!measured_again)
        return finish(row, false);
    LOGD("zozaviz cur_diff1=%d,cur_diff2=%d", first - second, third - second);
    const bool passed = (first - second > kLeastCurrentChange && third - second > kLeastCurrentChange) ||
                        third >= kLeastCurrentAfterSwitch;
    return finish(row, passed);
}

int judge_charger(int row, const Measurement &measurement)
{
    char line[64];
    snprintf(line, sizeof line, "%s%d%s", "充电电流:", measurement.charge_current, "mA");
    row = print_in(COLOR_WHITE, row, line);
    disable_charge();
    if (measurement.charge_current >= kLeastChargeCurrent)
        return finish(row, true);
    if (measurement.battery_volts >= kFullBattery)
        row = print_in(COLOR_RED, row, "请使用未充满电池测试");
    return finish(row, false);
}

void *charge_thread(void *)
{
    char stop_flag[kNumberBytes + 1] = "";
    const bool known = read_attribute(STOP_CHARGE, stop_flag, sizeof stop_flag) > 0;
    Measurement measurement = {};
    if (battery_online() && measure(&measurement)) {
        char line[64];
        snprintf(line, sizeof line, "%s%.2f %s", "充电电压:", double(charge_get_chrvol()), "V");
        const int row = print_in(COLOR_WHITE, kFirstRow + 3, line);
        fb_flip();
        const int verdict =
            measurement.external_chip ? judge_external_chip(row) : judge_charger(row, measurement);
        ui_post_result_key(charge_run.test, verdict);
    }
    // As it was before the test, whichever way it ended.
    if (known)
        write_stop_flag(stop_flag[0] == '1' ? "1" : "0");
    return nullptr;
}
} // namespace

int test_charge_start()
{
    ui_draw_base();
    ui_draw_title("- 充电");
    fb_flip();
    LOGD("start");
    charge_run.test = ui_begin_test();
    charge_run.running = true;
    pthread_t thread;
    errno = pthread_create(&thread, nullptr, charge_thread, nullptr);
    const bool started = errno == 0;
    if (!started)
        LOGE("cannot start the charging thread");
    usleep(10 * 1000);
    const int answer = ui_handle_button("成功", nullptr, "失败");
    charge_run.running = false;
    if (started)
        pthread_join(thread, nullptr);
    // The worker may have blocked pass after the answer; the next test must not inherit it.
    ui_flags.pass_blocked = false;
    ui_end_test();
    save_test_result(CASE_CHARGE, answer);
    return answer;
}
