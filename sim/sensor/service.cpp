/*
 * Loads a module, opens devices on it and turns what they report into lines of text. Messages come
 * in through a static callback that finds the living object by a file-level pointer, while keys
 * come in through the sensor's handler. Both paths end in the same list under one mutex, which the
 * caller empties. The work thread must end before the devices and the module it runs on go away.
 */
#include "sim/sensor/service.h"

#include <stdio.h>

#include <algorithm>
#include <map>
#include <stdexcept>
#include <utility>

namespace sim
{

// Callback uses this pointer without a check, so messages may arrive only between the end of the
// constructor and the end of the destructor.
static Service *current_service;

// The number is printed even when the map lacks it: error 5 reads "error 5 (unknown)".
static std::string named(const char *kind, int code, const std::map<int, const char *> &names)
{
    const auto name = names.find(code);
    return kind + (" " + std::to_string(code)) + " (" + (name == names.end() ? "unknown" : name->second) +
           ")";
}

// The group is decimal and the finger hexadecimal, so finger 31 of group 0 reads "group 0 finger
// 1F".
static std::string describe_finger(const char *kind, const fingerprint_finger_id_t &finger)
{
    char line[80];
    snprintf(line, sizeof line, "%s group %u finger %X", kind, finger.gid, finger.fid);
    return line;
}

std::string describe(const fingerprint_msg_t &message)
{
    const auto &data = message.data;
    switch (message.type) {
    case FINGERPRINT_ERROR:
        return named("error", data.error,
                     {{1, "hardware unavailable"},
                      {2, "unable to process"},
                      {3, "time-out"},
                      {4, "no space"},
                      {6, "unable to remove"}});
    case FINGERPRINT_ACQUIRED:
        return named("acquired", data.acquired.acquired_info,
                     {{0, "good"}, {1, "partial"}, {2, "insufficient"}, {5, "too fast"}});
    case FINGERPRINT_TEMPLATE_ENROLLING:
        return describe_finger("enrolling", data.enroll.finger) + ", " +
               std::to_string(data.enroll.samples_remaining) + " to go";
    case FINGERPRINT_TEMPLATE_REMOVED:
        return describe_finger("removed", data.removed.finger);
    case FINGERPRINT_AUTHENTICATED:
        return describe_finger("authenticated", data.authenticated.finger) +
               (data.authenticated.finger.fid == 0 ? " (not recognised)" : "");
    }
    // Types without a case end here, and the empty map makes their name "unknown".
    return named("message", message.type, {});
}

Service::Service(Sensor &sensor, const char *module_file) : sensor_(sensor)
{
    // A throw here skips the destructor, which is fine because neither the pointer nor the key
    // handler has been set yet.
    if (hw_load_module(module_file, FINGERPRINT_HARDWARE_MODULE_ID, &module_) != 0)
        throw std::runtime_error(std::string("cannot load ") + module_file);
    current_service = this;
    sensor_.on_key = [this](int code) {
        record(
            named("key", code, {{183, "swipe right"}, {88, "swipe left"}, {172, "tap"}, {87, "long press"}}));
    };
}

Service::~Service()
{
    // Keys are recorded on the driver's thread, so it has to end before its devices and handlers
    // are taken away.
    end_work_thread();
    // Each close removes the last entry from the list, which is what ends this loop.
    while (!devices_.empty())
        close(devices_.back());
    hw_unload_module(module_);
    sensor_.on_key = nullptr;
    current_service = nullptr;
}

fingerprint_device_t *Service::open(bool set_callback)
{
    hw_device_t *common = nullptr;
    // A failed first open throws before thread_started_ is set, so end_work_thread then waits for
    // nothing.
    if (const int error = hw_open_device(module_, &common))
        throw std::runtime_error("open failed with " + std::to_string(error));
    thread_started_ = true;
    auto *device = devices_.emplace_back(reinterpret_cast<fingerprint_device_t *>(common));
    if (set_callback)
        device->set_notify(device, callback);
    return device;
}

void Service::close(fingerprint_device_t *device)
{
    // The device must still be in the list, since erase needs a real position. It leaves the list
    // before the call that ends its life.
    devices_.erase(std::find(devices_.begin(), devices_.end(), device));
    device->common.close(&device->common);
}

void Service::callback(const fingerprint_msg_t *message)
{
    // The mutex is free again when record returns, so on_message may call take_events and will
    // find this message there.
    current_service->record(describe(*message));
    if (current_service->on_message)
        current_service->on_message(*message);
}

void Service::end_work_thread()
{
    // The exchange lets one call through, however often this runs; calls before the first open
    // don't use it up.
    if (thread_started_ && !std::exchange(thread_ended_, true))
        sensor_.end_driver_thread();
}

int Service::enroll(fingerprint_device_t *device, uint32_t gid)
{
    hw_auth_token_t token = {};
    token.challenge = device->pre_enroll(device);
    return device->enroll(device, &token, gid, 60);
}

std::vector<std::string> Service::take_events()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Taking and clearing under one lock keeps an event that arrives meanwhile for the next call.
    return std::exchange(events_, {});
}

void Service::record(const std::string &event)
{
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(event);
}

} // namespace sim
