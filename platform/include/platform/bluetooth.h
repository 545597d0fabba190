// The Bluetooth hardware module's records, as the platform lays them out.
#pragma once

#include <stdint.h>

#include "platform/hardware.h"

#define BT_HARDWARE_MODULE_ID "bluetooth"
#define BT_STACK_MODULE_ID "bluetooth"

enum bt_status_t {
    BT_STATUS_SUCCESS,
    BT_STATUS_FAIL,
    BT_STATUS_NOT_READY,
    BT_STATUS_NOMEM,
    BT_STATUS_BUSY,
    BT_STATUS_DONE,
    BT_STATUS_UNSUPPORTED,
};

enum bt_state_t { BT_STATE_OFF, BT_STATE_ON };
enum bt_discovery_state_t { BT_DISCOVERY_STOPPED, BT_DISCOVERY_STARTED };
enum bt_cb_thread_evt { ASSOCIATE_JVM, DISASSOCIATE_JVM };

enum bt_property_type_t {
    BT_PROPERTY_BDNAME = 1,
    BT_PROPERTY_BDADDR = 2,
    BT_PROPERTY_ADAPTER_SCAN_MODE = 7,
};

enum bt_scan_mode_t { BT_SCAN_MODE_NONE, BT_SCAN_MODE_CONNECTABLE, BT_SCAN_MODE_CONNECTABLE_DISCOVERABLE };

struct bt_bdaddr_t {
    uint8_t address[6];
};

struct bt_property_t {
    int type; // a bt_property_type_t
    int len;
    void *val;
};

using alarm_cb = void (*)(void *data);

using adapter_state_changed_callback = void (*)(bt_state_t state);
using device_found_callback = void (*)(int num_properties, bt_property_t *properties);
using discovery_state_changed_callback = void (*)(bt_discovery_state_t state);
using callback_thread_event = void (*)(bt_cb_thread_evt event);
// The ones this program leaves empty take arguments it never looks at.
using unused_callback = void (*)();

struct bt_callbacks_t {
    size_t size;
    adapter_state_changed_callback adapter_state_changed_cb;
    unused_callback adapter_properties_cb;
    unused_callback remote_device_properties_cb;
    device_found_callback device_found_cb;
    discovery_state_changed_callback discovery_state_changed_cb;
    unused_callback pin_request_cb;
    unused_callback ssp_request_cb;
    unused_callback bond_state_changed_cb;
    unused_callback acl_state_changed_cb;
    callback_thread_event thread_evt_cb;
    unused_callback dut_mode_recv_cb;
    unused_callback le_test_mode_cb;
    unused_callback energy_info_cb;
    unused_callback le_lpp_write_rssi_thresh_cb;
};

struct bt_os_callouts_t {
    size_t size;
    bool (*set_wake_alarm)(uint64_t delay_millis, bool should_wake, alarm_cb cb, void *data);
    int (*acquire_wake_lock)(const char *lock_name);
    int (*release_wake_lock)(const char *lock_name);
};

struct bt_interface_t {
    size_t size;
    int (*init)(bt_callbacks_t *callbacks);
    int (*enable)();
    int (*disable)();
    void (*cleanup)();
    int (*set_adapter_property)(const bt_property_t *property);
    int (*start_discovery)();
    int (*cancel_discovery)();
    int (*set_os_callouts)(bt_os_callouts_t *callouts);
};

struct bluetooth_device_t {
    hw_device_t common;
    const bt_interface_t *(*get_bluetooth_interface)();
};

static_assert(sizeof(bt_callbacks_t) == abi_bytes(60, 120));
static_assert(sizeof(bt_os_callouts_t) == abi_bytes(16, 32));
