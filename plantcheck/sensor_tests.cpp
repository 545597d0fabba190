// Both workers decide by themselves. The light test's operator may still answer; the acceleration
// test has no operator.

#include "plantcheck/sensor_tests.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/input.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>

#include "plantcheck/cases.h"
#include "plantcheck/hardware_tests.h"
#include "plantcheck/input.h"
#include "plantcheck/log.h"
#include "plantcheck/results.h"
#include "plantcheck/sysfs_files.h"
#include "plantcheck/ui.h"
#include "platform/clock.h"
#include "platform/device.h"
#include "platform/path.h"

#define DEVICE_FOLDER "/dev/input"

namespace
{
constexpr uint64_t kLightAxes = 1ull << ABS_DISTANCE;
constexpr uint64_t kAccelerationAxes = 1ull << ABS_X | 1ull << ABS_Y | 1ull << ABS_Z;
constexpr int kWaitMilliseconds = 1000;
constexpr int kGoodLight = 30;
constexpr int kProximityEvents = 2;
constexpr int kAxisLimit = 1024;
constexpr int kChangesToPass = 10;
constexpr int64_t kAccelerationMicros = 20 * 1000000LL;
constexpr int64_t kAccelerationPauseMicros = 2000;
constexpr int kAxes = 3;

// False when the path does not fit.
bool join_path(char *path, size_t size, const char *folder, const char *file)
{
    const int length = snprintf(path, size, "%s%s", folder, file);
    return length >= 0 && size_t(length) < size;
}

// Waits up to a second for one event; a device that is gone sets `gone`.
bool next_event(int fd, input_event *event, bool *gone)
{
    pollfd request = {fd, POLLIN, 0};
    if (device_poll(&request, 1, kWaitMilliseconds) <= 0)
        return false;
    if (read(fd, event, sizeof *event) == ssize_t(sizeof *event))
        return true;
    LOGE("the sensor is gone");
    *gone = true;
    return false;
}

bool has_axes(int fd, uint64_t axes)
{
    uint8_t bits[8] = {};
    if (device_ioctl(fd, EVIOCGBIT(EV_ABS, sizeof bits), bits) < 0)
        return false;
    uint64_t reported = 0;
    for (int i = 0; i < 8; i++)
        reported |= uint64_t(bits[i]) << 8 * i;
    return (reported & axes) == axes;
}

int open_device_with_axes(uint64_t axes)
{
    DIR *folder = opendir(platform_path(DEVICE_FOLDER).text);
    if (!folder)
        return -1;
    int found = -1;
    while (const dirent *entry = readdir(folder)) {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0)
            continue;
        char path[sizeof DEVICE_FOLDER + sizeof entry->d_name];
        snprintf(path, sizeof path, DEVICE_FOLDER "/%s", entry->d_name);
        LOGD("Opening device: %s", path);
        const int fd = device_open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        if (has_axes(fd, axes)) {
            found = fd;
            break;
        }
        device_close(fd);
    }
    closedir(folder);
    return found;
}

// The kernel ends the name with a line feed.
bool folder_has_name(const char *folder, const char *name)
{
    char path[PATH_MAX], found[256];
    if (!join_path(path, sizeof path, folder, "/name") || read_attribute(path, found, sizeof found) < 0) {
        LOGE("Can't open %s\n", folder);
        return false;
    }
    found[strcspn(found, "\n")] = '\0';
    return strcmp(found, name) == 0;
}

void find_folder(SensorDevice *device)
{
    device->folder[0] = '\0';
    DIR *folder = opendir(platform_path(INPUT_CLASS_FOLDER).text);
    if (!folder)
        return;
    while (const dirent *entry = readdir(folder)) {
        if (strncmp(entry->d_name, "input", 5) != 0)
            continue;
        char path[PATH_MAX];
        if (!join_path(path, sizeof path, INPUT_CLASS_FOLDER "/", entry->d_name))
            continue;
        if (folder_has_name(path, device->name)) {
            if (!join_path(device->folder, sizeof device->folder, path, "/"))
                device->folder[0] = '\0';
            break;
        }
    }
    closedir(folder);
}

int write_switch(const char *folder, const char *file, bool on)
{
    char path[PATH_MAX];
    if (!join_path(path, sizeof path, folder, file))
        return -1;
    const char value[2] = {on ? '1' : '0', '\0'};
    if (write_attribute(path, value, sizeof value) == 0)
        return 0;
    if (!attribute_exists(path))
        LOGE("Could not open (write-only) SysFs attribute \"%s\" (%s).", path, strerror(errno));
    else
        LOGE("Could not write SysFs attribute \"%s\" (%s).", path, strerror(errno));
    return -1;
}

void close_device(int *fd)
{
    if (*fd >= 0)
        device_close(*fd);
    *fd = -1;
}

// The light and proximity test's: set up by the main thread, then the worker's until it ends.
std::atomic<bool> light_running;
UiTest light_test;
struct {
    SensorDevice device;
    int proximity;
    int proximity_events;
    int light;
    bool light_good;
    bool failed;
} light;

// The acceleration test's, the worker's own.
struct {
    SensorDevice device;
    struct {
        int last, changes;
        bool passed;
    } axes[kAxes];
} acceleration;
} // namespace

bool get_class_path(uint64_t axes, SensorDevice *device)
{
    const bool light_sensor = axes == kLightAxes;
    device->name[0] = device->folder[0] = '\0';
    const int fd = open_device_with_axes(axes);
    if (fd < 0) {
        if (light_sensor)
            LOGE("Can't find the pls device\n");
        else
            LOGE("Can't find the acc device\n");
        return false;
    }
    const bool named = input_device_name(fd, device->name, sizeof device->name);
    device_close(fd);
    if (!named) {
        LOGE("Can't get the input name\n");
        return false;
    }
    LOGD("%s device is %s\n", light_sensor ? "Pls" : "Acc", device->name);
    find_folder(device);
    return true;
}

int lsensor_enable(bool on)
{
    const char *folder = light.device.folder;
    if (!folder[0]) {
        LOGE("no folder of the Light & Proximity sensor");
        return -1;
    }
    LOGD("the ALS sensor input dir is %s", folder);
    LOGD("\tenable_als path %sals_enable", folder);
    LOGD("the P sensor input dir is %s", folder);
    LOGD("\tenable_ps path %sps_enable", folder);
    if (write_switch(folder, "als_enable", on) < 0 || write_switch(folder, "ps_enable", on) < 0)
        return -1;
    return 0;
}

void lsensor_show_values()
{
    ui_clear_rows(3, 2);
    ui_set_palette_color(light.proximity_events >= kProximityEvents ? COLOR_GREEN : COLOR_RED);
    ui_print_rows(3, 0, light.proximity ? "Proximity Sensor Far" : "Proximity Sensor Near");
    char text[64];
    snprintf(text, sizeof text, "Light Sensor Lux:  %d", light.light);
    ui_set_palette_color(light.light_good ? COLOR_GREEN : COLOR_RED);
    ui_print_rows(4, 0, text);
    fb_flip();
}

void *lsensor_thread(void *)
{
    int fd = -1;
    bool ready = false;
    if (!get_class_path(kLightAxes, &light.device)) {
        LOGE("Can`t find the P&L sensor!");
    } else {
        LOGD("Quorlex P&L sensor hal");
        fd = open_input_by_name(O_RDONLY | O_CLOEXEC, light.device.name);
        if (fd < 0)
            LOGE("Can`t open the Light & Proximity input!");
        else if (lsensor_enable(true) < 0)
            LOGE("Can`t enable the Light & Proximity sensor!");
        else
            ready = true;
    }
    if (!ready) {
        // One of the two may have been switched on before the other failed.
        if (fd >= 0)
            lsensor_enable(false);
        close_device(&fd);
        light.failed = true;
        save_test_result(CASE_LIGHT_SENSOR, RESULT_FAIL);
        ui_set_palette_color(COLOR_RED);
        ui_print_rows(2, 0, "打开设备失败!");
        fb_flip();
        return nullptr;
    }
    LOGD("the sensors are on, fd=%d", fd);
    bool gone = false;
    while (light_running && !gone) {
        input_event event;
        if (!next_event(fd, &event, &gone) || event.type != EV_ABS)
            continue;
        if (event.code == ABS_DISTANCE) {
            light.proximity = event.value;
            light.proximity_events++;
            LOGD("P:%d\n", event.value);
            lsensor_show_values();
        } else if (event.code == ABS_MISC) {
            light.light = event.value;
            LOGD("L:%d\n", event.value);
            if (event.value >= kGoodLight)
                light.light_good = true;
            lsensor_show_values();
        }
        if (light.light_good && light.proximity_events >= kProximityEvents) {
            save_test_result(CASE_LIGHT_SENSOR, RESULT_PASS);
            ui_post_result_key(light_test, ANSWER_PASS);
            ui_set_palette_color(COLOR_GREEN);
            ui_print_rows(5, 0, "测试成功!");
            fb_flip();
            break;
        }
    }
    lsensor_enable(false);
    close_device(&fd);
    return nullptr;
}

int test_lsensor_start()
{
    light = {};
    light.proximity = 1;
    ui_draw_base();
    ui_draw_title("- 光距离传感器");
    lsensor_show_values();
    light_test = ui_begin_test();
    light_running = true;
    pthread_t thread;
    const bool started = pthread_create(&thread, nullptr, lsensor_thread, nullptr) == 0;
    if (!started)
        LOGE("cannot start the sensor thread");
    int answer = ui_handle_button(nullptr, nullptr, nullptr);
    light_running = false;
    if (started)
        pthread_join(thread, nullptr);
    ui_end_test();
    // The operator's answer counts too, so that a fail replaces an old pass; but a sensor that
    // could not be switched on has not passed.
    if (answer == ANSWER_PASS && (light.failed || !started))
        answer = ANSWER_FAIL;
    save_test_result(CASE_LIGHT_SENSOR, answer);
    return answer;
}

int writeEnable(bool on)
{
    const char *folder = acceleration.device.folder;
    if (!folder[0]) {
        LOGE("mClassPath=NULL,maybe gsensor initialized failed!");
        return -1;
    }
    LOGD("the G sensor input dir is %s", folder);
    LOGD("\tenable path %senable", folder);
    return write_switch(folder, "enable", on);
}

int gsensor_axis_changed(int axis, int value)
{
    auto &state = acceleration.axes[axis];
    if (value < -kAxisLimit || value > kAxisLimit || value == state.last)
        return -1;
    state.last = value;
    if (++state.changes < kChangesToPass)
        return -1;
    state.changes = 0;
    return 0;
}

void gsensor_chip_name(long id, char *name, int size)
{
    static constexpr struct {
        long first, last;
        const char *name;
    } kChips[] = {
        {51, 51, "LIS3DH"},       {4100, 4100, "KIONX1004"}, {4115, 4115, "KIONX1013"},
        {12397, 12397, "MC3XXX"}, {25125, 25125, "MXC622X"}, {33873, 33875, "MMA845X"},
    };
    for (const auto &chip : kChips)
        if (id >= chip.first && id <= chip.last) {
            snprintf(name, size_t(size), "%s", chip.name);
            return;
        }
    snprintf(name, size_t(size), "%lx", id);
}

void *gsensor_thread(void *)
{
    acceleration = {};
    int fd = -1;
    bool enabled = false;
    char chip[64 + 1] = {};
    const bool found = get_class_path(kAccelerationAxes, &acceleration.device);
    if (!found) {
        LOGE("Can`t find the Acc sensor!");
    } else {
        LOGD("Quorlex ZLN Gsensor");
        char path[PATH_MAX], id[64 + 1];
        if (!join_path(path, sizeof path, acceleration.device.folder, "chip_id") || writeEnable(true) < 0) {
            LOGE("Set G-sensor enable error: %s", acceleration.device.folder);
        } else if (enabled = true, read_attribute(path, id, sizeof id) <= 0) {
            LOGE("read sysfs file %s error\n", path);
        } else {
            gsensor_chip_name(strtol(id, nullptr, 10), chip, sizeof chip);
            LOGD("%s ,%s", acceleration.device.folder, chip);
            fd = open_input_by_name(O_RDONLY | O_CLOEXEC, acceleration.device.name);
            LOGD("%s: input_fd=%d", acceleration.device.name, fd);
        }
    }
    if (fd < 0) {
        // Nothing stored would leave an earlier pass standing.
        if (enabled && writeEnable(false) < 0)
            LOGE("Set G-sensor enable error: %s", acceleration.device.folder);
        save_test_result(CASE_ACCELERATION, RESULT_FAIL);
        ui_set_palette_color(COLOR_RED);
        ui_print_rows(2, 0, "打开传感器失败!!!");
        fb_flip();
        return nullptr;
    }

    ui_set_palette_color(COLOR_WHITE);
    ui_print_rows(2, 0, "传感器设备信息:");
    ui_print_rows(3, 0, chip);
    ui_print_rows(5, 0, "加速度传感器测试中...");
    ui_print_rows(6, 0, "请手机水平、垂直和横向摆放！");
    static constexpr const char *kLabels[kAxes] = {"X轴:", "Y轴:", "Z轴:"};
    static constexpr const char *kPassLogs[kAxes] = {"x_pass", "y_pass", "z_pass"};
    constexpr int kFirstAxisRow = 7;
    ui_set_palette_color(COLOR_GREEN);
    for (int axis = 0; axis < kAxes; axis++)
        ui_print_rows(kFirstAxisRow + axis, 0, kLabels[axis]);
    fb_flip();

    const int64_t start = platform_monotonic_micros();
    int values[kAxes] = {};
    bool gone = false;
    const auto all_passed = [] {
        for (const auto &axis : acceleration.axes)
            if (!axis.passed)
                return false;
        return true;
    };
    while (!gone && !all_passed() && platform_monotonic_micros() - start < kAccelerationMicros) {
        input_event event;
        if (!next_event(fd, &event, &gone) || event.type != EV_ABS || event.code > ABS_Z)
            continue;
        values[event.code] = event.value;
        for (int axis = 0; axis < kAxes; axis++) {
            char text[32];
            snprintf(text, sizeof text, "%s %d", kLabels[axis], values[axis]);
            ui_clear_rows(kFirstAxisRow + axis, 1);
            ui_set_palette_color(COLOR_GREEN);
            ui_print_rows(kFirstAxisRow + axis, 0, text);
        }
        fb_flip();
        for (int axis = 0; axis < kAxes; axis++)
            if (!acceleration.axes[axis].passed && gsensor_axis_changed(axis, values[axis]) == 0) {
                acceleration.axes[axis].passed = true;
                LOGD("[%s] %s", acceleration.device.name, kPassLogs[axis]);
            }
        platform_sleep_micros(kAccelerationPauseMicros);
    }
    close_device(&fd);
    if (writeEnable(false) < 0)
        LOGE("Set G-sensor enable error: %s", acceleration.device.folder);
    const bool passed = acceleration.axes[0].passed && acceleration.axes[1].passed;
    save_test_result(CASE_ACCELERATION, passed ? RESULT_PASS : RESULT_FAIL);
    return nullptr;
}

int test_gsensor_start()
{
    ui_draw_base();
    ui_draw_title("- 加速度传感器");
    fb_flip();
    pthread_t thread;
    if (pthread_create(&thread, nullptr, gsensor_thread, nullptr) != 0) {
        LOGE("cannot start the sensor thread");
        save_test_result(CASE_ACCELERATION, RESULT_FAIL);
        return ANSWER_FAIL;
    }
    pthread_join(thread, nullptr);
    const ResultEntry *entry = get_result_entry(CASE_ACCELERATION);
    return entry && entry->result == RESULT_PASS ? ANSWER_PASS : ANSWER_FAIL;
}
