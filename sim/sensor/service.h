// Plays the platform's fingerprint service: loads a module file, opens it and records what comes back.
#pragma once

#include "platform/fingerprint.h"
#include "sim/sensor/sensor.h"

namespace sim
{

// One readable line, such as "acquired 1 (partial)".
std::string describe(const fingerprint_msg_t &message);

// Only one may live at a time: the platform's callback carries no context.
class Service
{
public:
    // Throws when the module cannot be loaded.
    explicit Service(Sensor &sensor, const char *module_file = TARQ_MODULE_FILE);
    // Ends the work thread and unloads the module, so the next service gets a fresh one.
    ~Service();

    const hw_module_t *module() const { return module_; }
    // Opens a device, which starts the work thread; throws when that fails.
    fingerprint_device_t *open(bool set_callback = true);
    void close(fingerprint_device_t *device);
    static void callback(const fingerprint_msg_t *message);
    // Waits for a work thread that has failed, or ends one that has not.
    void end_work_thread();

    // pre_enroll, then enroll with a token that carries the challenge.
    static int enroll(fingerprint_device_t *device, uint32_t gid);

    // The messages and keys since the last call, one line each.
    std::vector<std::string> take_events();
    // Runs inside the callback, after the message was recorded. Set it while the module is quiet.
    std::function<void(const fingerprint_msg_t &)> on_message;

private:
    void record(const std::string &event);

    Sensor &sensor_;
    const hw_module_t *module_ = nullptr;
    std::vector<fingerprint_device_t *> devices_;
    bool thread_started_ = false, thread_ended_ = false;
    std::mutex mutex_;
    std::vector<std::string> events_;
};

} // namespace sim
