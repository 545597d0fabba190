// The headset and the FM radio, which needs a headset for its aerial. Both tests watch the headset
// switch in a thread of their own, which may answer for the operator.

#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>

#include "plantcheck/audio.h"
#include "plantcheck/cases.h"
#include "plantcheck/hardware_tests.h"
#include "plantcheck/input.h"
#include "plantcheck/log.h"
#include "plantcheck/results.h"
#include "plantcheck/ui.h"
#include "platform/device.h"

#define HEADSET_STATE_FILE "/sys/class/switch/h2w/state"
#define FM_DEVICE "/dev/fm"

namespace
{
enum HeadsetState { NO_HEADSET = 0, HEADSET_WITH_MICROPHONE = 1, HEADSET_WITHOUT_MICROPHONE = 2 };
enum HeadsetCommand { HEADSET_CLOSE = 0, HEADSET_OPEN = 1, HEADSET_READ = 2 };

constexpr int kFirstRow = 2;
constexpr int kKeyChanges = 3;
constexpr int kHeadsetKeyA = 226, kHeadsetKeyB = 107;
constexpr useconds_t kNoHeadsetPause = 200 * 1000;
constexpr int kKeyWaitMilliseconds = 500;
constexpr useconds_t kThreadStartMicroseconds = 10 * 1000;
constexpr useconds_t kFmStartMicroseconds = 20 * 1000;
// Two minutes of asking for a headset before the FM test gives up.
constexpr int kHeadsetRequests = 600;

// FM frequencies are in units of 100 kHz.
constexpr int kFmBand = 1, kFmSpace = 1, kFmLowest = 875, kSeekUp = 1, kSeekThreshold = 4;
constexpr int kWeakestLevel = -105, kStrongestLevel = -1;

// The driver's records. The request codes declare 4 bytes, but the driver reads the whole record.
struct FmTuneRecord {
    uint8_t error, band, space, hilo;
    uint16_t frequency;
};
struct FmSeekRecord {
    uint8_t error, band, space, hilo, direction, threshold;
    uint16_t frequency;
};
static_assert(sizeof(FmTuneRecord) == 6 && sizeof(FmSeekRecord) == 8);

enum : unsigned long {
    FM_IOCTL_POWERUP = 0xC004F500,
    FM_IOCTL_POWERDOWN = 0xC004F501,
    FM_IOCTL_TUNE = 0xC004F502,
    FM_IOCTL_SEEK = 0xC004F503,
    FM_IOCTL_GETRSSI = 0xC004F507,
};

// What a test shares with its thread.
struct TestRun {
    UiTest test;
    std::atomic<bool> running;
};

TestRun headset_run, fm_run;
int headset_state_fd = -1; // the FM thread's

// Answers the state, or -1 when it cannot be read.
int read_headset_state(int fd)
{
    char text[8 + 1];
    const ssize_t length = pread(fd, text, sizeof text - 1, 0);
    if (length < 0)
        return -1;
    text[length] = '\0';
    return atoi(text);
}

int fm_check_headset(int command, int *state)
{
    switch (command) {
    case HEADSET_OPEN:
        if (headset_state_fd >= 0) {
            LOGD("headset device already open !");
            return -1;
        }
        headset_state_fd = device_open(HEADSET_STATE_FILE, O_RDONLY | O_CLOEXEC);
        if (headset_state_fd < 0) {
            LOGE("headset device open failed!");
            return -1;
        }
        LOGD("open headset device success, fd =  %d", headset_state_fd);
        return 0;
    case HEADSET_READ:
        *state = read_headset_state(headset_state_fd);
        if (*state < 0) {
            LOGD("read fd failed");
            return -1;
        }
        return 0;
    case HEADSET_CLOSE:
        if (headset_state_fd < 0) {
            LOGD("headset device already close !");
            return -1;
        }
        device_close(headset_state_fd);
        headset_state_fd = -1;
        return 0;
    default:
        LOGD("In error command: %d", command);
        return 0;
    }
}

int print_in(int colour, int row, const char *text)
{
    ui_set_palette_color(colour);
    return ui_print_rows(row, 0, text);
}

void print_key_state(int row, bool pressed)
{
    char line[64];
    snprintf(line, sizeof line, "耳机按键状态:%s", pressed ? "按下" : "释放");
    ui_clear_rows(row, 1);
    print_in(COLOR_WHITE, row, line);
    fb_flip();
}

// The key's value (0 released, 1 pressed), or -1 for any other event or none within the wait.
int read_headset_key(int fd)
{
    pollfd wait = {fd, POLLIN, 0};
    if (poll(&wait, 1, kKeyWaitMilliseconds) <= 0)
        return -1;
    input_event event;
    const ssize_t length = read(fd, &event, sizeof event);
    if (length < ssize_t(sizeof event)) {
        LOGD("read event too small %d", int(length));
        return -1;
    }
    LOGD("type=%d; value=%d; code=%d\n", event.type, event.value, event.code);
    const int value = event.type == EV_KEY && (event.code == kHeadsetKeyA || event.code == kHeadsetKeyB) &&
                              (event.value == 0 || event.value == 1)
                          ? event.value
                          : -1;
    LOGD("ret=%d", value);
    return value;
}

// Answers the next free row, the key row being the one before it.
int show_headset_in(int state, int used_rows)
{
    ui_clear_rows(kFirstRow, used_rows);
    ui_flags.pass_blocked = false;
    int row = print_in(COLOR_WHITE, kFirstRow, "耳机已插入!");
    row = print_in(COLOR_WHITE, row, state == HEADSET_WITH_MICROPHONE ? "耳机带有麦克风" : "耳机不带麦克风");
    row = print_in(COLOR_WHITE, row, "麦克风与耳机回路测试中....");
    row = print_in(COLOR_WHITE, row, "耳机按键状态:释放");
    fb_flip();
    if (state == HEADSET_WITH_MICROPHONE) {
        at_cmd_audio_loop(1, 2, 8, 2, 3, 0);
        at_cmd_change_outindevice(4, 4);
    } else {
        at_cmd_audio_loop(1, 4, 8, 2, 3, 0);
        at_cmd_change_outindevice(4, 1);
    }
    return row;
}

void *headset_check_thread(void *)
{
    const int state_fd = device_open(HEADSET_STATE_FILE, O_RDONLY | O_CLOEXEC);
    if (state_fd < 0)
        LOGE("open %s fail", HEADSET_STATE_FILE);
    const int key_fd = state_fd < 0 ? -1 : get_sensor_name("headset-keyboard");
    if (state_fd >= 0 && key_fd < 0)
        LOGD("open %s fail", "headset-keyboard");
    // Without either there is nothing to test, which is no pass.
    int verdict = state_fd >= 0 && key_fd >= 0 ? ANSWER_PASS : ANSWER_FAIL;

    int last_state = -1, last_value = -1, changes = 0, used_rows = 0, key_row = kFirstRow;
    while (verdict == ANSWER_PASS && changes < kKeyChanges && headset_run.running) {
        int state = read_headset_state(state_fd);
        if (state < 0) {
            LOGE("read fd fail error");
            state = last_state;
        }
        LOGD("%d-%d", last_state, state);
        if (state != last_state && state >= 0) {
            if (state == HEADSET_WITH_MICROPHONE || state == HEADSET_WITHOUT_MICROPHONE) {
                const int next_row = show_headset_in(state, used_rows);
                key_row = next_row - 1;
                used_rows = next_row - kFirstRow;
            } else {
                ui_flags.pass_blocked = true;
                ui_clear_rows(kFirstRow, used_rows);
                used_rows = print_in(COLOR_RED, kFirstRow, "请插入耳机!") - kFirstRow;
                fb_flip();
                at_cmd_audio_loop(0, 0, 0, 0, 0, 0);
            }
            last_state = state;
        }
        if (state < HEADSET_WITH_MICROPHONE) {
            if (last_value != 1)
                last_value = -1;
            usleep(kNoHeadsetPause);
            continue;
        }
        const int value = read_headset_key(key_fd);
        if (value >= 0 && value != last_value) {
            print_key_state(key_row, value == 1);
            last_value = value;
            changes++;
        }
    }

    at_cmd_audio_loop(0, last_state == HEADSET_WITHOUT_MICROPHONE ? 4 : 2, 8, 2, 3, 0);
    if (key_fd >= 0)
        device_close(key_fd);
    if (state_fd >= 0)
        device_close(state_fd);
    ui_post_result_key(headset_run.test, verdict);
    return nullptr;
}

// Runs a test whose thread watches the hardware while the operator may answer.
int run_watched_test(TestRun *run, const char *title, void *(*watch)(void *), useconds_t head_start, int id)
{
    ui_draw_base();
    ui_draw_title(title);
    fb_flip();
    run->test = ui_begin_test();
    run->running = true;
    pthread_t thread;
    errno = pthread_create(&thread, nullptr, watch, nullptr);
    const bool started = errno == 0;
    if (!started)
        LOGE("cannot start the thread of %s", title);
    usleep(head_start);
    const int answer = ui_handle_button("成功", nullptr, "失败");
    run->running = false;
    if (started)
        pthread_join(thread, nullptr);
    // The worker may have blocked pass after the answer; the next test must not inherit it.
    ui_flags.pass_blocked = false;
    ui_end_test();
    save_test_result(id, answer);
    return answer;
}

int fm_request(int fd, unsigned long request, void *record, const char *what)
{
    const int result = device_ioctl(fd, request, record);
    LOGD("[fd=%d] [ret=%d].", fd, result);
    if (result < 0)
        LOGE("%s", what);
    return result;
}

void fm_power_down(int fd)
{
    int32_t type = 0;
    LOGD("power down [type=%d].", type);
    fm_request(fd, FM_IOCTL_POWERDOWN, &type, "fm power down failed!");
}

// Ends the FM thread with a verdict.
void *fm_verdict(int verdict)
{
    ui_post_result_key(fm_run.test, verdict);
    return nullptr;
}

// Answers false when the test ended before a headset came.
bool wait_for_headset(int row)
{
    int state = NO_HEADSET;
    fm_check_headset(HEADSET_READ, &state);
    for (int requests = 0; state < HEADSET_WITH_MICROPHONE; requests++) {
        if (!fm_run.running || requests == kHeadsetRequests) {
            fm_check_headset(HEADSET_CLOSE, nullptr);
            ui_flags.pass_blocked = false;
            return false;
        }
        if (requests == 0)
            LOGD("zozaviz headset out");
        ui_flags.pass_blocked = true;
        ui_clear_rows(row, 1);
        print_in(COLOR_RED, row, "请插入耳机!");
        fb_flip();
        usleep(kNoHeadsetPause);
        fm_check_headset(HEADSET_READ, &state);
    }
    return true;
}

void *fm_start(void *)
{
    int row = kFirstRow;
    if (fm_check_headset(HEADSET_OPEN, nullptr) != 0) {
        LOGD("zozaviz open %s failed", HEADSET_STATE_FILE);
        return fm_verdict(ANSWER_FAIL);
    }
    if (!wait_for_headset(row))
        return fm_verdict(ANSWER_FAIL);
    ui_flags.pass_blocked = false;
    fm_check_headset(HEADSET_CLOSE, nullptr);
    LOGD("zozaviz headset in");
    ui_clear_rows(row, 1);
    row = print_in(COLOR_GREEN, row, "耳机已插入!");
    row = print_in(COLOR_GREEN, row, "正在搜台...");
    fb_flip();

    LOGD("COM_open_dev start.");
    const int fd = device_open(FM_DEVICE, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        LOGE("Open %s failed, %s.", FM_DEVICE, strerror(errno));
        return fm_verdict(ANSWER_FAIL);
    }
    FmTuneRecord tune = {0, kFmBand, kFmSpace, 0, kFmLowest};
    if (fm_request(fd, FM_IOCTL_POWERUP, &tune, "fm power up failed.") < 0) {
        if (device_close(fd) != 0)
            LOGE("FM close failed!");
        LOGD("zozaviz open %s failed", FM_DEVICE);
        return fm_verdict(ANSWER_FAIL);
    }
    FmSeekRecord seek = {0, kFmBand, kFmSpace, 0, kSeekUp, kSeekThreshold, kFmLowest};
    if (fm_request(fd, FM_IOCTL_SEEK, &seek, "fm seek failed.") < 0) {
        fm_power_down(fd);
        device_close(fd);
        row = print_in(COLOR_RED, row, "弱信号，搜台超时");
        print_in(COLOR_RED, row, "收音机测试失败");
        fb_flip();
        LOGD("zozaviz get rssi failed");
        sleep(1);
        return fm_verdict(ANSWER_FAIL);
    }
    const int frequency = seek.frequency;
    LOGD("zozaviz new freq write=%d", frequency);

    tune.frequency = uint16_t(frequency);
    fm_request(fd, FM_IOCTL_TUNE, &tune, "fm tune failed!");
    int32_t rssi = 0;
    if (fm_request(fd, FM_IOCTL_GETRSSI, &rssi, "FM get rssi faild") < 0)
        rssi = 0;
    else
        LOGD("zozaviz FM get rssi = %d", rssi);
    fm_power_down(fd);
    LOGD("COM_close_dev start.");
    if (device_close(fd) != 0) {
        LOGE("fm closed failed!");
        LOGD("zozaviz close %s failed", FM_DEVICE);
        return fm_verdict(ANSWER_FAIL);
    }

    const int level = rssi / -10;
    char line[64];
    snprintf(line, sizeof line, "%s:%d.%dMHz", "设置接收频率", frequency / 10, frequency % 10);
    row = print_in(COLOR_GREEN, row, line);
    snprintf(line, sizeof line, "%s:%d(dBm)", "当前信号强度", level);
    row = print_in(COLOR_GREEN, row, line);
    const bool passed = level >= kWeakestLevel && level <= kStrongestLevel;
    snprintf(line, sizeof line, passed ? "%s>=-105(dBm)" : "%s<-105(dBm)", "当前信号强度");
    row = print_in(passed ? COLOR_GREEN : COLOR_RED, row, line);
    print_in(passed ? COLOR_GREEN : COLOR_RED, row, passed ? "收音机测试通过" : "收音机测试失败");
    fb_flip();
    sleep(1);
    return fm_verdict(passed ? ANSWER_PASS : ANSWER_FAIL);
}
} // namespace

int test_headset_start()
{
    return run_watched_test(&headset_run, "- 耳机", headset_check_thread, kThreadStartMicroseconds,
                            CASE_HEADSET);
}

int test_fm_start()
{
    return run_watched_test(&fm_run, "- 收音机", fm_start, kFmStartMicroseconds, CASE_FM);
}
