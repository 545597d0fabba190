// The Wi-Fi test and the Wi-Fi scan of the automatic runs, through the driver and supplicant calls
// of the legacy hardware library. An event loop hears of scan results; a scan thread collects them.

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "plantcheck/cases.h"
#include "plantcheck/hardware_tests.h"
#include "plantcheck/log.h"
#include "plantcheck/radios.h"
#include "plantcheck/results.h"
#include "plantcheck/ui.h"
#include "platform/clock.h"
#include "platform/wifi.h"

namespace
{
enum WifiStatus { WIFI_OPEN = 2, WIFI_SCANNING = 4, WIFI_FOUND = 8 };

constexpr int kMostAccessPoints = 20;
constexpr int kCommandTries = 3;
constexpr int kScanTries = 3;
constexpr int kConnectTries = 5;
constexpr size_t kEventBytes = 127;
constexpr size_t kScanReplyBytes = 4096;
constexpr int64_t kMicrosPerSecond = 1000000;
constexpr int64_t kCommandRetryMicros = kMicrosPerSecond;
constexpr int64_t kScanWaitMicros = 4 * kMicrosPerSecond;
constexpr int64_t kRescanMicros = 1400 * 1000;
constexpr int64_t kConnectRetryMicros = 200 * 1000;
constexpr int64_t kEventRetryMicros = 100 * 1000;
// Far beyond three scans whose every command is tried three times.
constexpr int64_t kScanEndMicros = 90 * kMicrosPerSecond;

struct AccessPoint {
    char bssid[32];
    char ssid[64];
    int level;
    int frequency;
};

struct WifiState {
    std::mutex mutex; // everything below
    std::condition_variable changed;
    int status;
    AccessPoint list[kMostAccessPoints];
    int found; // -1 once open, until a scan ends
    bool loop_running;
    bool closing; // ends the waits of the scan
    unsigned scan_results; // events heard
};

WifiState wifi;
// Opening, closing and starting scans, from the main thread and an automatic run's thread. The
// threads it starts never take it, so it may wait for them.
std::recursive_mutex wifi_control;
pthread_t event_thread, scan_thread;
bool event_thread_started, scan_thread_started; // under wifi_control

// False once Wi-Fi is closing.
bool pause_unless_closing(int64_t micros)
{
    std::unique_lock<std::mutex> lock(wifi.mutex);
    return !wifi.changed.wait_for(lock, std::chrono::microseconds(micros), [] { return wifi.closing; });
}

int wifiCommand(const char *command, char *reply, int size)
{
    if (!command || !reply || size <= 0)
        return -1;
    char interface_command[64];
    snprintf(interface_command, sizeof interface_command, "IFNAME=wlan0 %s", command);
    LOGD("'mInterfaceCmd=%s!", interface_command);
    for (int attempt = 1; attempt <= kCommandTries; attempt++) {
        size_t length = size_t(size - 1);
        if (wifi_command(interface_command, reply, &length) == 0) {
            length = std::min(length, size_t(size - 1));
            reply[length] = '\0';
            return int(length);
        }
        LOGE("'%s'(%d): error", interface_command, attempt);
        if (!pause_unless_closing(kCommandRetryMicros))
            break;
    }
    LOGD("'%s' retry %d, always fail!", interface_command, kCommandTries);
    return -1;
}

// Copies the field that starts at *at into text and moves *at past its tab.
void take_field(const char **at, const char *end, char *text, size_t size, bool rest_of_line)
{
    const char *field_end = rest_of_line ? end : std::find(*at, end, '\t');
    const size_t length = std::min(size_t(field_end - *at), size - 1);
    memcpy(text, *at, length);
    text[length] = '\0';
    *at = field_end < end ? field_end + 1 : end;
}

void wifiParseLine(const char *start, const char *end, AccessPoint *record)
{
    char number[16], flags[128];
    take_field(&start, end, record->bssid, sizeof record->bssid, false);
    take_field(&start, end, number, sizeof number, false);
    record->frequency = atoi(number);
    take_field(&start, end, number, sizeof number, false);
    record->level = atoi(number);
    take_field(&start, end, flags, sizeof flags, false);
    take_field(&start, end, record->ssid, sizeof record->ssid, true);
    char bssid[sizeof record->bssid], ssid[sizeof record->ssid];
    radio_clean_text(bssid, sizeof bssid, record->bssid, sizeof bssid, int(sizeof bssid));
    radio_clean_text(ssid, sizeof ssid, record->ssid, sizeof ssid, int(sizeof ssid));
    LOGD("mac = %s, name = %s, sig = %d, freq = %d", bssid, ssid, record->level, record->frequency);
}

int wifiGetScanResult(AccessPoint *list, int maximum)
{
    LOGD("---- wifiGetScanResult enter");
    static char reply[kScanReplyBytes]; // of the scan thread alone
    reply[0] = '\0';
    if (wifiCommand("SCAN_RESULTS", reply, sizeof reply) < 0 || !strstr(reply, "bssid")) {
        char shown[64];
        radio_clean_text(shown, sizeof shown, reply, sizeof reply, int(sizeof shown));
        LOGD("scan results fail: %s", shown);
        return -2;
    }
    int number = 0;
    const char *line = strchr(reply, '\n');
    const char *const end = reply + strlen(reply);
    while (line && line < end && number < maximum) {
        line++;
        const char *line_end = std::find(line, end, '\n');
        if (line_end > line)
            wifiParseLine(line, line_end, &list[number++]);
        line = line_end < end ? line_end : nullptr;
    }
    LOGD("---- wifiGetScanResult exit. num = %d", number);
    return number;
}

int wifiSyncScanAP(AccessPoint *list, int maximum)
{
    LOGD("---- wifiSyncScanAP enter ----");
    char reply[256] = "";
    if (wifiCommand("DRIVER SCAN-ACTIVE", reply, sizeof reply) < 0 || !strstr(reply, "OK"))
        LOGD("scan passive fail: %s", reply);
    unsigned heard;
    {
        std::lock_guard<std::mutex> lock(wifi.mutex);
        heard = wifi.scan_results;
    }
    reply[0] = '\0';
    if (wifiCommand("SCAN", reply, sizeof reply) < 0 || !strstr(reply, "OK")) {
        LOGD("scan fail: %s", reply);
        return -2;
    }
    {
        std::unique_lock<std::mutex> lock(wifi.mutex);
        if (wifi.changed.wait_for(lock, std::chrono::microseconds(kScanWaitMicros),
                                  [&] { return wifi.scan_results != heard || wifi.closing; }))
            LOGD("wait done.");
        else
            LOGD("wait timeout or error![%d][%s][%d]", ETIMEDOUT, strerror(ETIMEDOUT), __LINE__);
    }
    const int number = wifiGetScanResult(list, maximum);
    LOGD("---- wifiSyncScanAP exit ----");
    return number;
}

void *wifiScanThread(void *)
{
    static AccessPoint found[kMostAccessPoints]; // of the scan thread alone
    int number = 0;
    for (int scan = 1; scan <= kScanTries; scan++) {
        number = wifiSyncScanAP(found, kMostAccessPoints);
        if (number != 0 || scan == kScanTries || !pause_unless_closing(kRescanMicros))
            break;
        LOGD("---- wifi retry scan ----");
    }
    std::lock_guard<std::mutex> lock(wifi.mutex);
    const int count = std::max(number, 0);
    std::copy(found, found + count, wifi.list);
    wifi.found = count;
    wifi.status &= ~WIFI_SCANNING;
    if (count > 0)
        wifi.status |= WIFI_FOUND;
    LOGD("---- wifiScanThread exit: num = %d,sStatus=%d ----", number, wifi.status);
    wifi.changed.notify_all();
    return nullptr;
}

void *wifiEventLoop(void *)
{
    LOGD("---- wifiEventLoop enter ----");
    char event[kEventBytes + 1];
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(wifi.mutex);
            if (!wifi.loop_running)
                break;
        }
        if (wifi_wait_for_event(event, kEventBytes) < 0) {
            if (!pause_unless_closing(kEventRetryMicros))
                break;
            continue;
        }
        event[kEventBytes] = '\0';
        if (strstr(event, "SCAN-RESULTS")) {
            LOGD(".... scan complete ....");
            std::lock_guard<std::mutex> lock(wifi.mutex);
            wifi.scan_results++;
            wifi.changed.notify_all();
        }
        if (strstr(event, "TERMINATING"))
            break;
    }
    LOGD("---- wifiEventLoop exit ----");
    return nullptr;
}

int wifiGetStatus()
{
    std::lock_guard<std::mutex> lock(wifi.mutex);
    LOGD("status = %d", wifi.status);
    return wifi.status;
}

bool is_open()
{
    return wifiGetStatus() & WIFI_OPEN;
}

int eng_wifi_open()
{
    std::lock_guard<std::recursive_mutex> control(wifi_control);
    LOGD("---- wifi_open enter ----");
    if (is_wifi_driver_loaded())
        eng_wifi_close();
    if (wifi_load_driver() < 0) {
        LOGE("wifi_load_driver fail!");
        return -1;
    }
    if (wifi_start_supplicant(0) < 0) {
        wifi_unload_driver();
        LOGE("wifi_start_supplicant fail!");
    }
    bool connected = false;
    for (int attempt = 1; attempt <= kConnectTries && !connected; attempt++) {
        if (attempt > 1)
            platform_sleep_micros(kConnectRetryMicros);
        connected = wifi_connect_to_supplicant() == 0;
        if (!connected)
            LOGE("wifi_connect_to_supplicant the %d th fail!", kConnectTries - attempt);
    }
    if (!connected) {
        wifi_stop_supplicant(0);
        wifi_unload_driver();
        LOGE("wifi_connect_to_supplicant finally fail!");
        return -3;
    }
    {
        std::lock_guard<std::mutex> lock(wifi.mutex);
        wifi.status = 0;
        wifi.found = -1;
        wifi.loop_running = true;
        wifi.closing = false;
    }
    errno = pthread_create(&event_thread, nullptr, wifiEventLoop, nullptr);
    event_thread_started = errno == 0;
    if (!event_thread_started)
        LOGE("cannot start the event loop");
    std::lock_guard<std::mutex> lock(wifi.mutex);
    wifi.status |= WIFI_OPEN;
    wifi.changed.notify_all();
    LOGD("---- wifi_open exit ----");
    return 0;
}
} // namespace

int eng_wifi_close()
{
    std::lock_guard<std::recursive_mutex> control(wifi_control);
    {
        std::lock_guard<std::mutex> lock(wifi.mutex);
        wifi.loop_running = false;
        wifi.closing = true;
        wifi.changed.notify_all();
    }
    wifi_stop_supplicant(0);
    wifi_unload_driver();
    wifi_close_supplicant_connection();
    // Nothing of this session may run on into the next.
    if (event_thread_started)
        pthread_join(event_thread, nullptr);
    if (scan_thread_started)
        pthread_join(scan_thread, nullptr);
    event_thread_started = scan_thread_started = false;
    std::lock_guard<std::mutex> lock(wifi.mutex);
    wifi.status = 0;
    memset(wifi.list, 0, sizeof wifi.list);
    wifi.found = 0;
    wifi.closing = false;
    return 0;
}

int eng_wifi_get_scan_result()
{
    std::lock_guard<std::recursive_mutex> control(wifi_control);
    LOGD("---- wifi_scan enter ----");
    {
        std::lock_guard<std::mutex> lock(wifi.mutex);
        if (!(wifi.status & WIFI_OPEN)) {
            LOGD("wifi not opened");
            return -1;
        }
        // Its waiter hears of its end by itself.
        if (wifi.status & WIFI_SCANNING) {
            LOGD("already scannning...");
            return 0;
        }
        wifi.status = (wifi.status & ~WIFI_FOUND) | WIFI_SCANNING;
    }
    // An earlier scan has ended: it cleared the running flag last.
    if (scan_thread_started)
        pthread_join(scan_thread, nullptr);
    errno = pthread_create(&scan_thread, nullptr, wifiScanThread, nullptr);
    scan_thread_started = errno == 0;
    if (!scan_thread_started) {
        LOGE("cannot start the scan");
        std::lock_guard<std::mutex> lock(wifi.mutex);
        wifi.status &= ~WIFI_SCANNING;
        wifi.changed.notify_all();
        return -1;
    }
    LOGD("---- wifi_scan exit ----");
    return 0;
}

int eng_wifi_scan_start()
{
    std::lock_guard<std::recursive_mutex> control(wifi_control);
    // Opening is done when it returns, so there is nothing more to wait for.
    if (!is_open() && eng_wifi_open() < 0)
        return -1;
    if (wifiGetStatus() & (WIFI_SCANNING | WIFI_FOUND)) {
        LOGD("eng_wifi_scan_start exit");
        return 0;
    }
    return eng_wifi_get_scan_result() == 0 ? 0 : -1;
}

int wifi_background_result()
{
    int result;
    {
        std::lock_guard<std::mutex> lock(wifi.mutex);
        result = wifi.found > 0 ? RESULT_PASS : RESULT_FAIL;
    }
    save_test_result(CASE_WIFI, result);
    return result;
}

namespace
{
void wifi_show_scan_list(const AccessPoint *list, int count)
{
    ui_set_palette_color(COLOR_YELLOW);
    ui_print_rows(3, 1, "bssid  freq  signal  ssid");
    fb_flip();
    const int last_row = radio_last_text_row(), columns = radio_columns_from(1);
    int row = 4;
    for (int i = 0; i < count && row + 1 <= last_row; i++) {
        char bssid[sizeof list[i].bssid], ssid[sizeof list[i].ssid], line[96];
        radio_clean_text(bssid, sizeof bssid, list[i].bssid, sizeof bssid, columns);
        radio_clean_text(ssid, sizeof ssid, list[i].ssid, sizeof ssid, columns - 12);
        ui_set_palette_color(i % 3 + 2);
        snprintf(line, sizeof line, "%s %d", bssid, list[i].frequency);
        row = ui_print_rows(row, 1, line);
        snprintf(line, sizeof line, "%d %s", list[i].level, ssid);
        row = ui_print_rows(row, 1, line);
    }
}

} // namespace

bool eng_wifi_wait_scan_end(int64_t micros)
{
    std::unique_lock<std::mutex> lock(wifi.mutex);
    return wifi.changed.wait_for(lock, std::chrono::microseconds(micros),
                                 [] { return !(wifi.status & WIFI_SCANNING); });
}

int test_wifi_start()
{
    LOGD("enter");
    ui_draw_base();
    ui_draw_title("- WIFI无线网络");
    ui_set_palette_color(COLOR_WHITE);
    ui_print_rows(2, 0, "扫描中...");
    fb_flip();
    const Layout layout = ui_layout();
    const int verdict_row = layout.height / 160, verdict_column = std::max(0, layout.width / 36 - 6);

    int verdict = ANSWER_FAIL;
    if (eng_wifi_scan_start() == 0 && eng_wifi_wait_scan_end(kScanEndMicros)) {
        platform_sleep_micros(kMicrosPerSecond);
        AccessPoint list[kMostAccessPoints];
        int count;
        const int status = wifiGetStatus();
        {
            std::lock_guard<std::mutex> lock(wifi.mutex);
            count = wifi.found;
            std::copy(wifi.list, wifi.list + std::clamp(count, 0, kMostAccessPoints), list);
        }
        if ((status & WIFI_FOUND) && count > 0) {
            wifi_show_scan_list(list, count);
            verdict = ANSWER_PASS;
        }
    }
    ui_set_palette_color(COLOR_WHITE);
    ui_print_rows(verdict_row, verdict_column, verdict == ANSWER_PASS ? "测试成功!" : "测试失败!");
    fb_flip();
    eng_wifi_close();
    save_test_result(CASE_WIFI, verdict);
    return verdict;
}
