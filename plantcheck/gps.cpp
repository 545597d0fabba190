// The GPS test and the GPS search of the automatic runs. The module reports satellites on threads
// of its own, made through the create-thread callback.

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "plantcheck/cases.h"
#include "plantcheck/hardware_tests.h"
#include "plantcheck/log.h"
#include "plantcheck/radios.h"
#include "plantcheck/results.h"
#include "plantcheck/ui.h"
#include "platform/clock.h"
#include "platform/gps.h"
#include "platform/path.h"
#include "platform/power.h"

// Relative to the working folder, as the GPS service names it.
#define GPS_OUTPUT_FILE "data/gps_outdirfile.txt"
#define GPS_LOG_FOLDER "/data/gps/log"
#define GPS_WAKE_LOCK "gps_native_test"

namespace
{
constexpr int kSnrTableSize = 43;
constexpr int kCountdownSeconds = 30;
constexpr int kLeastSatellites = 4;
constexpr int kLeastSnr = 35; // above 34
constexpr int kStatusRow = 4;
constexpr int64_t kMicrosPerSecond = 1000000;

struct GpsState {
    std::mutex mutex; // everything below
    bool enabled;
    int64_t open_time;
    int current, previous, background;
    int snr[kSnrTableSize];
};

GpsState gps;
// Opening and closing, which may come from the main thread and an automatic run's thread.
std::mutex gps_control;
const GpsInterface *gps_interface; // under gps_control, kept once obtained

struct GpsRun {
    UiTest test;
    std::atomic<bool> running;
    int countdown; // of the showing thread alone
};
GpsRun gps_run;

void gps_location_cb(GpsLocation *) {}
void gps_status_cb(GpsStatus *) {}
void gps_nmea_cb(int64_t, const char *, int) {}
void gps_set_capabilities_cb(uint32_t) {}
void gps_request_utc_time_cb() {}

void gps_sv_status_cb(GpsSvStatus *status)
{
    if (!status)
        return;
    // A report may claim more satellites than the table, or its own list, holds.
    const int count = std::clamp(status->num_svs, 0, std::min(kSnrTableSize, GPS_MAX_SVS));
    std::lock_guard<std::mutex> lock(gps.mutex);
    gps.previous = gps.current;
    gps.current = gps.background = count;
    for (int i = 0; i < count; i++)
        gps.snr[i] = int(status->sv_list[i].snr);
}

void gps_acquire_wakelock_cb()
{
    acquire_wake_lock(PARTIAL_WAKE_LOCK, GPS_WAKE_LOCK);
}

void gps_release_wakelock_cb()
{
    release_wake_lock(GPS_WAKE_LOCK);
}

struct ThreadStart {
    void (*start)(void *);
    void *argument;
};

void *run_module_thread(void *record)
{
    const ThreadStart start = *static_cast<ThreadStart *>(record);
    free(record);
    start.start(start.argument);
    return nullptr;
}

pthread_t gps_create_thread_cb(const char *name, void (*start)(void *), void *argument)
{
    auto *record = static_cast<ThreadStart *>(malloc(sizeof(ThreadStart)));
    if (!record)
        return 0;
    *record = {start, argument};
    pthread_t thread;
    errno = pthread_create(&thread, nullptr, run_module_thread, record);
    if (errno != 0) {
        LOGE("cannot start the thread %s", name ? name : "");
        free(record);
        return 0;
    }
    pthread_detach(thread);
    char short_name[16];
    snprintf(short_name, sizeof short_name, "%s", name ? name : "gps");
    pthread_setname_np(thread, short_name);
    return thread;
}

GpsCallbacks sGpsCallbacks = {
    sizeof(GpsCallbacks),    gps_location_cb,         gps_status_cb,          gps_sv_status_cb,
    gps_nmea_cb,             gps_set_capabilities_cb, gps_acquire_wakelock_cb, gps_release_wakelock_cb,
    gps_create_thread_cb,    gps_request_utc_time_cb,
};

// The files of earlier searches, removed here rather than by a shell.
void remove_gps_files()
{
    unlink(platform_path(GPS_OUTPUT_FILE).text);
    DIR *folder = opendir(platform_path(GPS_LOG_FOLDER).text);
    if (!folder)
        return;
    while (const dirent *entry = readdir(folder))
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
            unlinkat(dirfd(folder), entry->d_name, 0);
    closedir(folder);
}

// Under gps_control.
const GpsInterface *obtain_interface()
{
    const hw_module_t *module = nullptr;
    hw_device_t *device = nullptr;
    if (hw_get_module(GPS_HARDWARE_MODULE_ID, &module) == 0) {
        LOGD("zozaviz call hw_get_module() success");
        if (module->methods->open(module, GPS_HARDWARE_MODULE_ID, &device) == 0 && device)
            LOGD("zozaviz call open() GPS MODULE success");
        else
            device = nullptr;
    }
    const GpsInterface *interface =
        device ? reinterpret_cast<gps_device_t *>(device)->get_gps_interface(reinterpret_cast<gps_device_t *>(device))
               : nullptr;
    if (!interface) {
        LOGD("zozaviz call get_gps_interface() failed");
        return nullptr;
    }
    LOGD("zozaviz call get_gps_interface() success");
    if (interface->init(&sGpsCallbacks) != 0) {
        LOGD("zozaviz sGpsIntrfc->init(&sGpsCallbacks) failed");
        return nullptr;
    }
    platform_sleep_micros(kMicrosPerSecond);
    return interface;
}

struct Sight {
    int current, previous;
    bool caught;
    int snr[kSnrTableSize];
};

Sight current_sight()
{
    std::lock_guard<std::mutex> lock(gps.mutex);
    Sight sight = {gps.current, gps.previous, false, {}};
    // Only the entries of the last report: a longer one before it left its own behind.
    for (int i = 0; i < gps.current; i++) {
        sight.snr[i] = gps.snr[i];
        sight.caught |= gps.snr[i] >= kLeastSnr;
    }
    sight.caught &= gps.current >= kLeastSatellites;
    return sight;
}

void gps_show_result(int state)
{
    const Sight sight = current_sight();
    ui_clear_rows(kStatusRow, 2);
    ui_set_palette_color(COLOR_WHITE);
    char line[64];
    if (state == 1)
        snprintf(line, sizeof line, "%s", "测试成功!");
    else if (state == 0)
        snprintf(line, sizeof line, "%s", "测试失败!");
    else if (state == 2)
        snprintf(line, sizeof line, "%s, %ds", "扫描中...", gps_run.countdown);
    else {
        LOGD("wrong show result");
        return;
    }
    int row = ui_print_rows(kStatusRow, 0, line);
    // The rows of the last count, which may have been longer.
    ui_clear_rows(row, sight.previous + 2);
    ui_set_palette_color(COLOR_WHITE);
    snprintf(line, sizeof line, "GPS NUM: %d", sight.current);
    row = ui_print_rows(row + 1, 0, line);
    fb_flip();
    const int last_row = radio_last_text_row();
    for (int i = 0; i < sight.current && row <= last_row; i++) {
        snprintf(line, sizeof line, "GPS SNR: %d", sight.snr[i]);
        row = ui_print_rows(row, 0, line);
    }
    fb_flip();
}

void *processThread_show(void *)
{
    {
        std::lock_guard<std::mutex> lock(gps.mutex);
        gps.current = 0;
    }
    gps_run.countdown = kCountdownSeconds;
    while (gps_run.running) {
        int64_t open_time;
        {
            std::lock_guard<std::mutex> lock(gps.mutex);
            open_time = gps.open_time;
        }
        const int64_t now = platform_wall_seconds();
        LOGD("now_time = %ld, open_time=%ld", long(now), long(open_time));
        if (current_sight().caught) {
            gps_show_result(1);
            LOGD("zozaviz GPS Test PASS Catch the Star");
            ui_post_result_key(gps_run.test, ANSWER_PASS);
            platform_sleep_micros(3 * kMicrosPerSecond);
            break;
        }
        if (now - open_time > kCountdownSeconds) {
            gps_show_result(0);
            LOGD("zozaviz GPS Test FAILED");
            ui_post_result_key(gps_run.test, ANSWER_FAIL);
            platform_sleep_micros(kMicrosPerSecond);
            break;
        }
        gps_show_result(2);
        LOGD("zozaviz GPS Testing ......");
        platform_sleep_micros(kMicrosPerSecond);
        gps_run.countdown--;
    }
    return nullptr;
}
} // namespace

int gpsOpen()
{
    std::lock_guard<std::mutex> control(gps_control);
    {
        std::lock_guard<std::mutex> lock(gps.mutex);
        gps.background = 0;
        if (gps.enabled) {
            LOGD("Gps is already enabled");
            return 0;
        }
    }
    remove_gps_files();
    if (!gps_interface)
        gps_interface = obtain_interface();
    if (!gps_interface)
        return -1;
    // The module calls back while starting, so no lock of the state is held.
    const int answer = gps_interface->start();
    if (answer != 0) {
        // Not navigating, so not enabled: a later open tries again.
        LOGD("zozaviz sGpsIntrfc->start() failed,ret = %d", answer);
        return -1;
    }
    LOGD("zozaviz sGpsIntrfc->start() success");
    std::lock_guard<std::mutex> lock(gps.mutex);
    gps.enabled = true;
    gps.open_time = platform_wall_seconds();
    LOGD("zozaviz gOpenTime=%ld", long(gps.open_time));
    gps.current = 0;
    return 0;
}

int gpsClose()
{
    std::lock_guard<std::mutex> control(gps_control);
    if (gps_interface) {
        const int answer = gps_interface->stop();
        LOGD("sGpsIntrfc->stop() ret=%d", answer);
    }
    std::lock_guard<std::mutex> lock(gps.mutex);
    gps.current = 0;
    // A pass of this search must not outlive it.
    gps.background = 0;
    gps.enabled = false;
    return 0;
}

int gps_background_result()
{
    int result;
    {
        std::lock_guard<std::mutex> lock(gps.mutex);
        result = gps.background > 0 ? RESULT_PASS : RESULT_FAIL;
    }
    save_test_result(CASE_GPS, result);
    return result;
}

int test_gps_start()
{
    ui_draw_base();
    ui_draw_title("- GPS定位");
    ui_set_palette_color(COLOR_WHITE);
    ui_print_rows(2, 0, "请等待...");
    fb_flip();
    const int opened = gpsOpen();
    if (opened != 0) {
        LOGD("gps open failed ret = %d", opened);
        gps_show_result(0);
        platform_sleep_micros(kMicrosPerSecond);
        save_test_result(CASE_GPS, RESULT_FAIL);
        return ANSWER_FAIL;
    }
    {
        std::lock_guard<std::mutex> lock(gps.mutex);
        gps.open_time = platform_wall_seconds();
    }
    gps_run.test = ui_begin_test();
    gps_run.running = true;
    pthread_t thread;
    errno = pthread_create(&thread, nullptr, processThread_show, nullptr);
    const bool started = errno == 0;
    if (!started)
        LOGE("cannot start the GPS display");
    platform_sleep_micros(10 * 1000);
    const int answer = ui_handle_button("成功", nullptr, "失败");
    gps_run.running = false;
    if (started)
        pthread_join(thread, nullptr);
    ui_end_test();
    gpsClose();
    save_test_result(CASE_GPS, answer);
    return answer;
}
