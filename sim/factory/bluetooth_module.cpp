// The "bluetooth" hardware module: a stack with its own thread, on which every callback comes.

#include <stdio.h>
#include <string.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/bluetooth.h"
#include "sim/factory/radios.h"

namespace sim
{
namespace
{
struct Device {
    bt_bdaddr_t address;
    std::string name;
};

// Switches and devices are filled from the script before the module is registered, and only read
// afterwards. The mutex guards events, quit and cancelled; init resets quit without it because no
// event thread runs at that point.
struct Stack {
    std::vector<Device> devices;
    bool no_interface = false, fail_init = false, fail_enable = false, fail_discovery = false;
    bool silent_adapter = false, silent_discovery = false, ignore_cancel = false;

    std::mutex mutex;
    std::condition_variable queued;
    std::deque<std::function<void()>> events;
    bool quit = false;
    bool cancelled = false;
    std::thread thread;
    bt_callbacks_t callbacks = {};
    bt_os_callouts_t callouts = {};
};

// A global because the functions in the interface take no context argument through which they
// could reach it.
Stack *stack;

void journal(const std::string &line)
{
    journal_line(kBluetoothJournal, line);
}

void post(std::function<void()> event)
{
    std::lock_guard<std::mutex> lock(stack->mutex);
    stack->events.push_back(std::move(event));
    stack->queued.notify_all();
}

void run_events()
{
    std::unique_lock<std::mutex> lock(stack->mutex);
    for (;;) {
        stack->queued.wait(lock, [] { return stack->quit || !stack->events.empty(); });
        // An empty queue passes the wait only when quit is set, so events still queued at that
        // time run before the thread ends.
        if (stack->events.empty())
            return;
        std::function<void()> event = std::move(stack->events.front());
        stack->events.pop_front();
        // Events take this mutex themselves, through cancelled() or by a callback that calls back
        // in and posts. It is not recursive, so holding it here would deadlock.
        lock.unlock();
        event();
        lock.lock();
    }
}

bool cancelled()
{
    std::lock_guard<std::mutex> lock(stack->mutex);
    return stack->cancelled;
}

void report_state(bt_state_t state)
{
    // With a silent adapter the caller still gets success from enable or disable, but no callback
    // follows.
    if (!stack->silent_adapter)
        post([state] { stack->callbacks.adapter_state_changed_cb(state); });
}

void cleanup();

int init(bt_callbacks_t *callbacks)
{
    journal("init");
    if (stack->fail_init || !callbacks || callbacks->size != sizeof(bt_callbacks_t))
        return BT_STATUS_FAIL;
    // Assigning to a std::thread that is still joinable terminates the program, so a second init
    // first stops the running thread. This also keeps the callbacks from changing while that
    // thread uses them.
    if (stack->thread.joinable())
        cleanup();
    stack->callbacks = *callbacks;
    stack->quit = false;
    stack->thread = std::thread([] {
        // The two thread events enclose all others, so a receiver is attached before the first
        // callback and detached after the last.
        stack->callbacks.thread_evt_cb(ASSOCIATE_JVM);
        run_events();
        stack->callbacks.thread_evt_cb(DISASSOCIATE_JVM);
    });
    return BT_STATUS_SUCCESS;
}

int set_os_callouts(bt_os_callouts_t *callouts)
{
    journal("callouts");
    if (!callouts || callouts->size != sizeof(bt_os_callouts_t))
        return BT_STATUS_FAIL;
    stack->callouts = *callouts;
    return BT_STATUS_SUCCESS;
}

int enable()
{
    journal("enable");
    if (stack->fail_enable)
        return BT_STATUS_FAIL;
    // The callouts are called without a null test, so set_os_callouts has to succeed before
    // enable. This event is queued ahead of the state report, so the wake lock is released again
    // before BT_STATE_ON arrives.
    post([] {
        stack->callouts.acquire_wake_lock("sim_bluetooth");
        stack->callouts.set_wake_alarm(1, true, [](void *) { journal("alarm"); }, nullptr);
        stack->callouts.release_wake_lock("sim_bluetooth");
    });
    report_state(BT_STATE_ON);
    return BT_STATUS_SUCCESS;
}

int disable()
{
    journal("disable");
    report_state(BT_STATE_OFF);
    return BT_STATUS_SUCCESS;
}

void cleanup()
{
    journal("cleanup");
    {
        // Setting quit under the mutex keeps the thread from missing it between its test and its
        // sleep.
        std::lock_guard<std::mutex> lock(stack->mutex);
        stack->quit = true;
        stack->queued.notify_all();
    }
    // Waits for the queued events too, callbacks included. It must not be reached from a callback,
    // since a thread cannot join itself. A repeated cleanup finds nothing to join.
    if (stack->thread.joinable())
        stack->thread.join();
}

int set_adapter_property(const bt_property_t *property)
{
    // Logs the first byte only: a four-byte little-endian 2 gives "scan-mode 4 2". With length 0
    // the value is not read and -1 is logged.
    const int value = property->len >= 1 ? *static_cast<const uint8_t *>(property->val) : -1;
    journal("scan-mode " + std::to_string(property->len) + " " + std::to_string(value));
    return property->type == BT_PROPERTY_ADAPTER_SCAN_MODE ? BT_STATUS_SUCCESS : BT_STATUS_UNSUPPORTED;
}

void stopped()
{
    stack->callbacks.discovery_state_changed_cb(BT_DISCOVERY_STOPPED);
}

int start_discovery()
{
    journal("start-discovery");
    if (stack->fail_discovery)
        return BT_STATUS_FAIL;
    {
        std::lock_guard<std::mutex> lock(stack->mutex);
        // Cleared before the posts below, so that their events do not see the cancel of an earlier
        // run.
        stack->cancelled = false;
    }
    post([] { stack->callbacks.discovery_state_changed_cb(BT_DISCOVERY_STARTED); });
    for (const Device &device : stack->devices)
        post([device] {
            if (cancelled() && !stack->ignore_cancel)
                return;
            bt_bdaddr_t address = device.address;
            std::string name = device.name;
            // The properties point at the two locals above, so the receiver must copy what it
            // wants to keep after the callback. The name's length leaves out the terminator: "abc"
            // is sent as 3.
            bt_property_t properties[] = {{BT_PROPERTY_BDNAME, int(name.size()), name.data()},
                                          {BT_PROPERTY_BDADDR, int(sizeof address), &address}};
            stack->callbacks.device_found_cb(2, properties);
        });
    if (!stack->silent_discovery)
        post([] {
            // After a cancel, cancel_discovery posts the stop itself, so the end of the run stays
            // quiet here.
            if (!cancelled())
                stopped();
        });
    return BT_STATUS_SUCCESS;
}

int cancel_discovery()
{
    journal("cancel-discovery");
    bool first;
    {
        std::lock_guard<std::mutex> lock(stack->mutex);
        // Only the first cancel since the last start reports a stop; repeated ones still succeed.
        first = !stack->cancelled;
        stack->cancelled = true;
    }
    if (first && !stack->silent_discovery)
        post(stopped);
    return BT_STATUS_SUCCESS;
}

constexpr bt_interface_t kInterface = {sizeof(bt_interface_t), init, enable, disable, cleanup,
                                       set_adapter_property, start_discovery, cancel_discovery,
                                       set_os_callouts};

// One static device serves every open, so a second open yields the same pointer.
bluetooth_device_t device;

const bt_interface_t *get_interface()
{
    return stack->no_interface ? nullptr : &kInterface;
}

int open_module(const hw_module_t *module, const char *id, hw_device_t **opened)
{
    journal("open");
    if (strcmp(id, BT_HARDWARE_MODULE_ID) != 0)
        return -1;
    device.common.tag = HARDWARE_DEVICE_TAG;
    device.common.module = module;
    device.get_bluetooth_interface = get_interface;
    *opened = &device.common;
    return 0;
}

constexpr hw_module_methods_t kMethods = {open_module};
hw_module_t module = {HARDWARE_MODULE_TAG, 1, 0, BT_HARDWARE_MODULE_ID, "simulated Bluetooth", "sim",
                      &kMethods, nullptr, {}};

bool parse_address(const std::string &text, bt_bdaddr_t *address)
{
    unsigned bytes[6];
    // Fewer than six numbers leave *address untouched. A number above FF keeps its low byte: 1A2
    // becomes A2.
    if (sscanf(text.c_str(), "%x:%x:%x:%x:%x:%x", &bytes[0], &bytes[1], &bytes[2], &bytes[3], &bytes[4],
               &bytes[5]) != 6)
        return false;
    for (int i = 0; i < 6; i++)
        address->address[i] = uint8_t(bytes[i]);
    return true;
}
} // namespace

void attach_bluetooth()
{
    const std::vector<ScriptLine> script = read_script(kBluetoothScript);
    // Without a script nothing is registered and stack stays null.
    if (script.empty())
        return;
    stack = new Stack;
    for (const ScriptLine &line : script) {
        // The & belongs to word alone; what is a string of its own, which the "" fallback needs.
        const std::string &word = line[0], what = line.size() > 1 ? line[1] : "";
        if (word == "fail") {
            // With |= the lines add up: "fail init" followed by "fail enable" sets both switches.
            stack->no_interface |= what == "interface";
            stack->fail_init |= what == "init";
            stack->fail_enable |= what == "enable";
            stack->fail_discovery |= what == "discovery";
        } else if (word == "silent") {
            stack->silent_adapter |= what == "adapter";
            stack->silent_discovery |= what == "discovery";
        } else if (word == "ignore") {
            stack->ignore_cancel |= what == "cancel";
        } else if (word == "device" && line.size() > 2) {
            Device found;
            if (parse_address(line[1], &found.address)) {
                found.name = line[2];
                stack->devices.push_back(found);
            }
        }
    }
    hw_register_module(BT_HARDWARE_MODULE_ID, &module);
}

} // namespace sim
