// A module file loaded through the platform's loader, on a simulated sensor and a fresh path root.
#pragma once

#include <future>

#include <gmock/gmock.h>

#include "sim/sensor/service.h"
#include "tests/hal/some_finger.h"
#include "tests/support/log_capture.h"
#include "tests/support/shared_data.h"

using Events = std::vector<std::string>;

constexpr char kGood[] = "acquired 0 (good)";
constexpr char kPartial[] = "acquired 1 (partial)";
constexpr char kInsufficient[] = "acquired 2 (insufficient)";
constexpr char kTooFast[] = "acquired 5 (too fast)";
constexpr char kUnavailable[] = "error 1 (hardware unavailable)";
constexpr char kNotRecognised[] = "authenticated group 0 finger 0 (not recognised)";
constexpr char kLeft[] = "key 88 (swipe left)";

inline std::string enrolling(uint32_t gid, const char *fid, int remaining)
{
    return "enrolling group " + std::to_string(gid) + " finger " + fid + ", " + std::to_string(remaining) +
           " to go";
}

struct Phone {
    sim::TempRoot root;
    LogCapture log;
    sim::Sensor sensor;
    sim::Service service;
    fingerprint_device_t *device = nullptr;

    explicit Phone(const char *module_file = TARQ_MODULE_FILE) : service(sensor, module_file) {}

    // Opens the module as the service does and waits until the sensor is calibrated.
    void boot()
    {
        device = service.open();
        device->set_active_group(device, 0, "/unused");
        EXPECT_EQ(settle(), Events{});
        sensor.take_trace();
    }

    // What was reported up to the moment the work thread sleeps again.
    Events settle()
    {
        EXPECT_TRUE(sensor.wait_until_asleep())
            << "the work thread did not come to rest; it last asked the driver for: "
            << testing::PrintToString(sensor.last_requests(12)) << "\nand reported "
            << testing::PrintToString(service.take_events());
        return service.take_events();
    }

    Events touch(sim::Touch frames)
    {
        sensor.add(std::move(frames));
        return settle();
    }

    void authenticate() { EXPECT_EQ(device->authenticate(device, 1, 0), 0); }

    // Tells the mode by what a stroke does: a key when idle, a message otherwise.
    bool is_idle() { return touch(sim::slide(some_finger(), 20, 124, 8)) == Events{kLeft}; }
};

// Makes the service's call arrive, from a thread of its own, just before that frame is read.
inline sim::Touch calling_at(sim::Touch touch, int frame, std::function<void()> call)
{
    touch[frame].before = [call] { std::async(std::launch::async, call).get(); };
    return touch;
}
