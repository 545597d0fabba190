// The Bluetooth test and the Bluetooth scan of the automatic runs. The stack calls back on its own
// threads; the scanning thread waits for it on two semaphores, each wait with a deadline.

#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "plantcheck/cases.h"
#include "plantcheck/hardware_tests.h"
#include "plantcheck/log.h"
#include "plantcheck/radios.h"
#include "plantcheck/results.h"
#include "plantcheck/ui.h"
#include "platform/bluetooth.h"
#include "platform/clock.h"
#include "platform/path.h"

#define BT_CONFIG_FOLDER "/data/misc/bluedroid/"

namespace
{
constexpr int kMostDevices = 10;
constexpr int kNameBytes = 249;
constexpr int kShownDevices = 5;
constexpr int kFirstDeviceRow = 4;
constexpr int64_t kMicrosPerSecond = 1000000;
constexpr int64_t kAdapterWaitMicros = 3 * kMicrosPerSecond;
constexpr int64_t kDiscoveryWaitMicros = 20 * kMicrosPerSecond;

struct BtDevice {
    uint8_t address[6];
    char address_text[18];
    char name[kNameBytes];
};

struct BtState {
    std::mutex mutex; // everything below
    const bt_interface_t *interface;
    bool enabled;
    int status;
    bool busy;
    BtDevice list[kMostDevices];
    int count;
};

BtState bt;
RadioSignal adapter_signal, discovery_signal;
// One scan sequence at a time: an automatic run's thread and the main thread may both start one.
std::mutex bt_sequence;

const bt_interface_t *current_interface()
{
    std::lock_guard<std::mutex> lock(bt.mutex);
    return bt.interface;
}

bool is_enabled()
{
    std::lock_guard<std::mutex> lock(bt.mutex);
    return bt.enabled;
}

const char *status_name(int status)
{
    static constexpr const char *kNames[] = {"BT_STATUS_FAIL",   "BT_STATUS_NOT_READY", "BT_STATUS_NOMEM",
                                             "BT_STATUS_BUSY",   "BT_STATUS_DONE",      "BT_STATUS_UNSUPPORTED"};
    return status >= BT_STATUS_FAIL && status <= BT_STATUS_UNSUPPORTED ? kNames[status - 1]
                                                                       : "unknown status code";
}

void check_return_status(int status)
{
    {
        std::lock_guard<std::mutex> lock(bt.mutex);
        bt.status = status;
    }
    if (status == BT_STATUS_SUCCESS)
        LOGD("zozaviz HAL REQUEST SUCCESS");
    else
        LOGD("zozaviz HAL REQUEST FAILED status : %d (%s)", status, status_name(status));
}

void adapter_state_changed(bt_state_t state)
{
    LOGD("ADAP TER STATE UPDATED : %s", state == BT_STATE_ON ? "ON" : "OFF");
    if (state == BT_STATE_ON) {
        if (const bt_interface_t *interface = current_interface()) {
            uint8_t mode = BT_SCAN_MODE_CONNECTABLE_DISCOVERABLE;
            const bt_property_t property = {BT_PROPERTY_ADAPTER_SCAN_MODE, 1, &mode};
            check_return_status(interface->set_adapter_property(&property));
        }
        LOGD("zozaviz :::::::::::::::state = BT_STATE_ON:::::::::::::::::::::::::::::::::");
    } else {
        LOGD("adapter_state_changed zozaviz :::::::::::::::state = BT_STATE_OFF::::::::::::::::::::::::::::::::");
    }
    {
        std::lock_guard<std::mutex> lock(bt.mutex);
        bt.enabled = state == BT_STATE_ON;
    }
    radio_signal_post(&adapter_signal);
    LOGD("bt_callbacks eng_bt_init eng_bt_open eng_bt_sem post = %d", 1);
}

void discovery_state_changed_cb(bt_discovery_state_t state)
{
    if (state == BT_DISCOVERY_STOPPED) {
        LOGD("zozaviz BT Discovery State Changed: BT_DISCOVERY_STOPPED");
        radio_signal_post(&discovery_signal);
    } else if (state == BT_DISCOVERY_STARTED) {
        LOGD("zozaviz BT Discovery State Changed: BT_DISCOVERY_STARTED");
    } else {
        LOGD("zozaviz BT Discovery State Changed: BT_DISCOVERY_ERROR");
    }
}

void thread_event_cb(bt_cb_thread_evt event)
{
    if (event == ASSOCIATE_JVM)
        LOGD("btif task is started, sBtInterface is assigned");
    else if (event == DISASSOCIATE_JVM)
        LOGD("btif_task is terminated, sBtInterface is null");
}

void eng_bt_cancel_discovery();

void device_found_cb(int num_properties, bt_property_t *properties)
{
    LOGD("zozaviz stepinto device_found_cb");
    BtDevice device = {};
    bool addressed = false;
    for (int i = 0; properties && i < num_properties; i++) {
        const bt_property_t &property = properties[i];
        if (!property.val || property.len < 0)
            continue;
        if (property.type == BT_PROPERTY_BDNAME) {
            const size_t length = std::min(size_t(property.len), sizeof device.name - 1);
            memcpy(device.name, property.val, length);
            device.name[length] = '\0';
        } else if (property.type == BT_PROPERTY_BDADDR && size_t(property.len) >= sizeof device.address) {
            memcpy(device.address, property.val, sizeof device.address);
            const uint8_t *a = device.address;
            snprintf(device.address_text, sizeof device.address_text, "%02X:%02X:%02X:%02X:%02X:%02X", a[0], a[1],
                     a[2], a[3], a[4], a[5]);
            addressed = true;
        }
    }
    if (!addressed)
        return;
    {
        std::lock_guard<std::mutex> lock(bt.mutex);
        for (int i = 0; i < bt.count; i++)
            if (memcmp(bt.list[i].address, device.address, sizeof device.address) == 0)
                return;
        // The list is full when a stack goes on reporting after the cancellation.
        if (bt.count == kMostDevices)
            return;
        bt.list[bt.count++] = device;
    }
    char name[kNameBytes];
    radio_clean_text(name, sizeof name, device.name, sizeof device.name, kNameBytes);
    LOGD("mmi_bt: Insert the new bt mac : %s name: %s", device.address_text, name);
    LOGD("mmi_bt:::::::Found the first device && eng_bt_cancel_discovery():::::::::::::::::::::::::");
    eng_bt_cancel_discovery();
}

struct WakeAlarm {
    std::mutex mutex;
    std::condition_variable changed;
    bool started, armed;
    std::chrono::steady_clock::time_point due;
    alarm_cb callback;
    void *data;
};
WakeAlarm wake_alarm;

void *run_wake_alarm(void *)
{
    std::unique_lock<std::mutex> lock(wake_alarm.mutex);
    for (;;) {
        wake_alarm.changed.wait(lock, [] { return wake_alarm.armed; });
        if (wake_alarm.changed.wait_until(lock, wake_alarm.due, [] { return !wake_alarm.armed; }))
            continue;
        wake_alarm.armed = false;
        const alarm_cb callback = wake_alarm.callback;
        void *data = wake_alarm.data;
        lock.unlock();
        callback(data);
        lock.lock();
    }
    return nullptr;
}

// A monotonic timer that runs the callback on a thread of its own.
bool bt_set_wake_alarm_cb(uint64_t delay_millis, bool, alarm_cb callback, void *data)
{
    if (!callback)
        return false;
    std::lock_guard<std::mutex> lock(wake_alarm.mutex);
    if (!wake_alarm.started) {
        pthread_t thread;
        if (pthread_create(&thread, nullptr, run_wake_alarm, nullptr) != 0)
            return false;
        pthread_detach(thread);
        wake_alarm.started = true;
    }
    wake_alarm.due = std::chrono::steady_clock::now() + std::chrono::milliseconds(delay_millis);
    wake_alarm.callback = callback;
    wake_alarm.data = data;
    wake_alarm.armed = true;
    wake_alarm.changed.notify_all();
    return true;
}

int bt_acquire_wake_lock_cb(const char *)
{
    return BT_STATUS_SUCCESS;
}

int bt_release_wake_lock_cb(const char *)
{
    return BT_STATUS_SUCCESS;
}

bt_callbacks_t bt_callbacks = {
    sizeof(bt_callbacks_t),
    adapter_state_changed,
    nullptr,
    nullptr,
    device_found_cb,
    discovery_state_changed_cb,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    thread_event_cb,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

bt_os_callouts_t bt_os_callouts = {sizeof(bt_os_callouts_t), bt_set_wake_alarm_cb, bt_acquire_wake_lock_cb,
                                   bt_release_wake_lock_cb};

// The operations below run on the scanning thread, with an interface.
void eng_bt_init(const bt_interface_t *interface)
{
    LOGD("INIT BT Start");
    check_return_status(interface->init(&bt_callbacks));
    check_return_status(interface->set_os_callouts(&bt_os_callouts));
    LOGD("INIT BT End");
}

void eng_bt_enable(const bt_interface_t *interface)
{
    LOGD("ENABLE BT");
    if (is_enabled()) {
        LOGD("Bluetooth is already enabled");
        return;
    }
    const int status = interface->enable();
    check_return_status(status);
    LOGD("zozaviz status=%d ", status);
}

void eng_bt_disable(const bt_interface_t *interface)
{
    LOGD("DISABLE BT");
    if (!is_enabled()) {
        LOGD("Bluetooth is already disabled");
        return;
    }
    check_return_status(interface->disable());
}

void eng_bt_cleanup(const bt_interface_t *interface)
{
    LOGD("CLEANUP BT");
    interface->cleanup();
}

void eng_bt_start_discovery(const bt_interface_t *interface)
{
    if (!is_enabled()) {
        LOGD("zozaviz Bluetooth must be enabled for bt scan to work.");
        return;
    }
    LOGD("zozaviz before start_discovery");
    check_return_status(interface->start_discovery());
    LOGD("zozaviz after start_discovery");
}

// From the stack's thread too.
void eng_bt_cancel_discovery()
{
    const bt_interface_t *interface = current_interface();
    if (!interface || !is_enabled()) {
        LOGD("Bluetooth must be enabled for bt cancel discovery to work.");
        return;
    }
    check_return_status(interface->cancel_discovery());
}

// Answers 0 when the adapter is being switched on; the interface, when there is one, is kept.
int eng_bt_open()
{
    LOGD("zozaviz Loading HAL lib + extensions");
    const hw_module_t *module = nullptr;
    hw_device_t *device = nullptr;
    const bt_interface_t *interface = nullptr;
    if (hw_get_module(BT_HARDWARE_MODULE_ID, &module) == 0 &&
        module->methods->open(module, BT_STACK_MODULE_ID, &device) == 0 && device)
        interface = reinterpret_cast<bluetooth_device_t *>(device)->get_bluetooth_interface();
    LOGD("zozaviz HAL library loaded");
    if (!interface) {
        LOGD("zozaviz BT MMI:HAL failed to initialize, exit");
        return -1;
    }
    {
        std::lock_guard<std::mutex> lock(bt.mutex);
        bt.interface = interface;
    }
    LOGD("zozaviz hal load finished");
    eng_bt_init(interface);
    LOGD("zozaviz init finished");
    eng_bt_enable(interface);
    LOGD("zozaviz enable finished");
    std::lock_guard<std::mutex> lock(bt.mutex);
    return bt.status == BT_STATUS_SUCCESS ? 0 : -1;
}

void eng_bt_get_discovery_result(int count)
{
    LOGD("The Discoveryed Bluetooth Device List:");
    std::lock_guard<std::mutex> lock(bt.mutex);
    for (int i = 0; i < count && i < bt.count; i++) {
        char name[kNameBytes];
        radio_clean_text(name, sizeof name, bt.list[i].name, sizeof name, kNameBytes);
        LOGD("Number:%02X  MAC: %s Name: %s ", i, bt.list[i].address_text, name);
    }
}

int eng_bt_display()
{
    BtDevice list[kMostDevices];
    int count;
    {
        std::lock_guard<std::mutex> lock(bt.mutex);
        count = bt.count;
        std::copy(bt.list, bt.list + count, list);
    }
    const int last_row = radio_last_text_row(), columns = radio_columns_from(0);
    int row = kFirstDeviceRow;
    for (int i = 0; i < count; i++) {
        if (i == kShownDevices) {
            ui_set_palette_color(COLOR_TEXT);
            row = ui_print_rows(row, 0, "... ...");
            break;
        }
        char line[96], name[kNameBytes];
        radio_clean_text(name, sizeof name, list[i].name, sizeof name, columns);
        LOGD("Display->Number:%02X  MAC: %s Name: %s ", i, list[i].address_text, name);
        if (row + 1 > last_row)
            continue;
        ui_set_palette_color(COLOR_GREEN);
        snprintf(line, sizeof line, "%s :", list[i].address_text);
        row = ui_print_rows(row, 0, line);
        ui_set_palette_color(COLOR_TEXT);
        row = ui_print_rows(row, 0, name);
    }
    ui_set_palette_color(count > 0 ? COLOR_GREEN : COLOR_RED);
    ui_print_rows(std::min(row, last_row), 0, count > 0 ? "测试成功!" : "测试失败!");
    fb_flip();
    return count > 0 ? 0 : -1;
}

void wait_for(RadioSignal *signal, int64_t micros, const char *what)
{
    if (!radio_signal_wait(signal, micros))
        LOGD("wait for sem %s[%d][%s][%d]", what, ETIMEDOUT, strerror(ETIMEDOUT), __LINE__);
}
} // namespace

int eng_bt_scan_start()
{
    std::lock_guard<std::mutex> sequence(bt_sequence);
    LOGD("zozaviz test scan begin");
    // The stack's stored state, removed here rather than by a shell.
    for (const char *file : {"bt_config.xml", "bt_config.new", "bt_config.old"}) {
        char path[64];
        snprintf(path, sizeof path, BT_CONFIG_FOLDER "%s", file);
        unlink(platform_path(path).text);
    }
    radio_signal_reset(&adapter_signal);
    radio_signal_reset(&discovery_signal);
    {
        std::lock_guard<std::mutex> lock(bt.mutex);
        bt.busy = true;
        // What an earlier scan found is not this scan's.
        bt.count = 0;
    }

    if (eng_bt_open() == 0) {
        wait_for(&adapter_signal, kAdapterWaitMicros, "eng_bt_open timout.");
        LOGD("start: eng_bt_start_discovery(), bt_enabled=%d", is_enabled());
        platform_sleep_micros(kMicrosPerSecond);
        if (const bt_interface_t *interface = current_interface())
            eng_bt_start_discovery(interface);
        wait_for(&discovery_signal, kDiscoveryWaitMicros, "eng_bt_open timout");
    }
    // Without an interface there is nothing to switch off or clean up.
    if (const bt_interface_t *interface = current_interface()) {
        LOGD("BT_DISCOVERY_STOPPED && start : eng_bt_disable");
        eng_bt_disable(interface);
        wait_for(&adapter_signal, kAdapterWaitMicros, "eng_bt_disbale timout");
        LOGD("get BT_STATE_OFF sem 3 && start : cleanup and unload HAL, bt_enabled=%d", is_enabled());
        eng_bt_cleanup(interface);
        std::lock_guard<std::mutex> lock(bt.mutex);
        bt.interface = nullptr;
        bt.enabled = false;
    }
    LOGD("HAL library unloaded");
    {
        std::lock_guard<std::mutex> lock(bt.mutex);
        bt.busy = false;
    }
    LOGD("zozaviz test scan end");
    return 0;
}

int bt_background_result()
{
    int result;
    {
        std::lock_guard<std::mutex> lock(bt.mutex);
        result = bt.count > 0 ? RESULT_PASS : RESULT_FAIL;
    }
    save_test_result(CASE_BLUETOOTH, result);
    return result;
}

int test_bt_start()
{
    LOGD("enter");
    ui_draw_base();
    ui_draw_title("- 蓝牙");
    bool busy;
    {
        std::lock_guard<std::mutex> lock(bt.mutex);
        busy = bt.busy;
    }
    if (busy) {
        ui_set_palette_color(COLOR_WHITE);
        ui_print_rows(3, 0, "蓝牙正在后台测试,请稍候测试");
        fb_flip();
        return ANSWER_BACK;
    }
    ui_set_palette_color(COLOR_WHITE);
    ui_print_rows(2, 0, "扫描中...");
    fb_flip();
    eng_bt_scan_start();
    int count;
    {
        std::lock_guard<std::mutex> lock(bt.mutex);
        count = bt.count;
    }
    eng_bt_get_discovery_result(count);
    const int answer = eng_bt_display() == 0 ? ANSWER_PASS : ANSWER_FAIL;
    {
        std::lock_guard<std::mutex> lock(bt.mutex);
        bt.count = 0;
        memset(bt.list, 0, sizeof bt.list);
    }
    platform_sleep_micros(kMicrosPerSecond);
    save_test_result(CASE_BLUETOOTH, answer);
    return answer;
}
