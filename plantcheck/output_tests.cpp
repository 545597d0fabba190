// The operator judges the display, vibrator, backlight and LEDs; the key test judges itself.

#include "plantcheck/output_tests.h"

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>

#include <atomic>

#include "plantcheck/cases.h"
#include "plantcheck/config.h"
#include "plantcheck/font.h"
#include "plantcheck/hardware_tests.h"
#include "plantcheck/log.h"
#include "plantcheck/results.h"
#include "plantcheck/sysfs_files.h"
#include "plantcheck/ui.h"
#include "platform/clock.h"

namespace
{
constexpr int64_t kColourMicros = 500000;
constexpr int64_t kStepMicros = 500000;
constexpr int kVibrateMilliseconds = 2500;
constexpr int kBacklightSteps = 5;
constexpr int kLedLevel = 200;
constexpr int kLedRow = 6;
constexpr int kLedLabelCharacters = 7;
constexpr auto kKeyTestTime = std::chrono::seconds(20);
constexpr int kFirstKeyRow = 4;
// The Menu key stands for the keys configured with code 0.
constexpr int kMenuKey = 139;

std::atomic<bool> led_running;

// Values are at most 8 bytes of decimal text.
int read_maximum(const char *path)
{
    char text[8 + 1];
    const int length = read_attribute(path, text, sizeof text);
    if (length < 0 && !attribute_exists(path)) {
        LOGE("open %s fail", path);
        return -1;
    }
    if (length <= 0) {
        LOGE("read failed, ret=%d", length);
        return 0;
    }
    return atoi(text);
}

int write_level(const char *path, int level)
{
    char text[16];
    const int length = snprintf(text, sizeof text, "%d", level);
    if (write_attribute(path, text, size_t(length)) == 0)
        return 0;
    LOGE("open %s failed", path);
    return -1;
}

int store(int id, int answer)
{
    save_test_result(id, answer);
    return answer;
}
} // namespace

int max_lcd_backlight()
{
    return read_maximum(LCD_BACKLIGHT_FOLDER "/max_brightness");
}

int max_key_backlight()
{
    return read_maximum(KEY_BACKLIGHT_FOLDER "/max_brightness");
}

int en_lcd_backlight(int level)
{
    return write_level(LCD_BACKLIGHT_FOLDER "/brightness", level);
}

int en_key_backlight(int level)
{
    return write_level(KEY_BACKLIGHT_FOLDER "/brightness", level);
}

int enable_vibrator(int milliseconds)
{
    return write_level(VIBRATOR_FILE, milliseconds);
}

int ledSetValue_red(int level)
{
    return write_level(LED_FILE("red"), level);
}

int ledSetValue_green(int level)
{
    return write_level(LED_FILE("green"), level);
}

int ledSetValue_blue(int level)
{
    return write_level(LED_FILE("blue"), level);
}

int test_lcd_start()
{
    static constexpr uint8_t kColours[][3] = {
        {255, 255, 255}, {0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    ui_draw_base();
    for (const auto &[r, g, b] : kColours) {
        ui_fill_screen(r, g, b);
        fb_flip();
        platform_sleep_micros(kColourMicros);
    }
    ui_draw_base();
    ui_draw_title("- 屏幕");
    ui_set_palette_color(COLOR_WHITE);
    const int row = ui_print_rows(2, 0, "测试结束!!!");
    ui_set_palette_color(COLOR_GREEN);
    ui_print_rows(row, 0, "是否看到了白黑红绿蓝5种颜色？");
    fb_flip();
    return store(CASE_LCD, ui_handle_button("成功", nullptr, "失败"));
}

int test_vb_bl_start()
{
    const int key_max = max_key_backlight(), lcd_max = max_lcd_backlight();
    LOGD("zozaviz key_max=%d, lcd_max=%d", key_max, lcd_max);
    ui_draw_base();
    ui_draw_title("- 震动和背光");
    int row = ui_print_rows(2, 0, "请观察背光亮度是否变化！");
    row = ui_print_rows(row, 0, "震动开始");
    fb_flip();

    enable_vibrator(kVibrateMilliseconds);
    // A maximum that cannot be read would leave the screen dark: its level cannot be read back.
    for (int i = 0; i < kBacklightSteps; i++) {
        if (lcd_max > 0)
            en_lcd_backlight(lcd_max >> i);
        if (key_max > 0)
            en_key_backlight(key_max >> i);
        platform_sleep_micros(kStepMicros);
    }
    ui_set_palette_color(COLOR_GREEN);
    ui_print_rows(row, 0, "震动结束");
    fb_flip();
    if (lcd_max > 0)
        en_lcd_backlight(lcd_max);
    if (key_max > 0)
        en_key_backlight(0);

    const int answer = ui_handle_button("成功", nullptr, "失败");
    save_test_result(CASE_BACKLIGHT, answer);
    return store(CASE_VIBRATOR, answer);
}

void *led_thread(void *)
{
    static constexpr struct {
        int (*set)(int level);
        const char *label;
    } kLeds[] = {
        {ledSetValue_red, "状态指示灯红色"},
        {ledSetValue_green, "状态指示灯绿色"},
        {ledSetValue_blue, "状态指示灯蓝色"},
    };
    const int cwidth = FONT_CJK_WIDTH, ewidth = FONT_ASCII_WIDTH;
    const int column = ui_layout().text_columns / 2 - (cwidth * kLedLabelCharacters / 2) / ewidth - 1;
    LOGD("zozaviz cwidth = %d,ewidth=%d,pos= %d", cwidth, ewidth, column);
    ui_set_palette_color(COLOR_GREEN);
    ui_print_rows(2, 0, "请观察LED指示灯是否按照红绿蓝3种颜色顺序显示?");
    fb_flip();
    while (led_running)
        for (const auto &led : kLeds) {
            // The operator's answer ends the cycle at the next colour.
            if (!led_running)
                break;
            led.set(kLedLevel);
            ui_set_palette_color(COLOR_RED);
            ui_print_rows(kLedRow, column, led.label);
            fb_flip();
            platform_sleep_micros(kStepMicros);
            led.set(0);
            ui_clear_rows(kLedRow, 1);
            fb_flip();
        }
    return nullptr;
}

int test_led_start()
{
    led_running = true;
    ui_draw_base();
    ui_draw_title("- LED指示灯");
    LOGD("zozaviz start");
    pthread_t thread;
    const bool started = pthread_create(&thread, nullptr, led_thread, nullptr) == 0;
    if (!started)
        LOGE("cannot start the LED thread");
    platform_sleep_micros(10000);
    const int answer = ui_handle_button("成功", nullptr, "失败");
    led_running = false;
    if (started)
        pthread_join(thread, nullptr);
    return store(CASE_LED, answer);
}

int test_key_start()
{
    const UiClock::time_point deadline = UiClock::now() + kKeyTestTime;
    LOGD("zozaviz start");
    ui_draw_base();
    ui_draw_title("- 按键");
    ui_set_palette_color(COLOR_GREEN);
    ui_print_rows(2, 0, "请分别点击如下按键：");
    for (int i = 0; i < config.key_count; i++)
        config.keys[i].pressed = 0;
    // Keys from before the test are not presses of it.
    ui_clear_key_queue();

    int row = kFirstKeyRow;
    bool timed_out = false;
    for (;;) {
        row = kFirstKeyRow;
        int pressed = 0;
        for (int i = 0; i < config.key_count; i++) {
            const KeyEntry &key = config.keys[i];
            ui_set_palette_color(key.pressed ? COLOR_GREEN : COLOR_RED);
            row = ui_print_rows(row, 0, key.label[0] ? key.label : key.name);
            pressed += key.pressed != 0;
        }
        fb_flip();
        if (pressed == config.key_count || timed_out)
            break;
        int code = ui_wait_key(deadline);
        LOGD("zozaviz key = %d", code);
        if (code == UI_KEY_TIMEOUT) {
            timed_out = true;
            continue;
        }
        if (code == kMenuKey)
            code = 0;
        for (int i = 0; i < config.key_count; i++) {
            KeyEntry &key = config.keys[i];
            if (key.code == code && !key.pressed) {
                key.pressed = 1;
                LOGD("zozaviz count=%d", i);
            }
        }
    }
    LOGD("zozaviz key over");
    // Without a key to press, nothing was shown to work.
    const int result = timed_out || config.key_count == 0 ? RESULT_FAIL : RESULT_PASS;
    ui_set_palette_color(result == RESULT_PASS ? COLOR_GREEN : COLOR_RED);
    ui_print_rows(row + 1, 0, result == RESULT_PASS ? "测试成功!" : "测试失败!");
    fb_flip();
    platform_sleep_micros(1000000);
    return store(CASE_KEYS, result);
}
