/*
 * Checks the replacements for the phone's services that the other tests rely on: starting
 * programs, sysfs attributes, the clock, hardware modules and the wifi calls. The tests call the
 * platform functions directly, in this process, and compare their answers with what the simulation
 * was told to give. A temporary root holds the files where needed, and the simulated sysfs, clock
 * and module entries are in force only for a stretch of their test. The clock and module tests
 * also check that the ordinary state returns afterwards.
 */
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "platform/clock.h"
#include "platform/device.h"
#include "platform/hardware.h"
#include "platform/system.h"
#include "platform/wifi.h"
#include "sim/factory/clock.h"
#include "sim/factory/sysfs.h"

// Under a path root the end-to-end tests see the records; this is the phone's way.
TEST(StartProgram, WithoutAPathRootRunsItWithoutAShell)
{
    // The program compares two equal strings and exits with 0. A shell would expand $HOME and run
    // exit 3 after the semicolon, so a status of 0 shows that the arguments arrived unchanged.
    const char *const compare[] = {"test", "$HOME; exit 3", "=", "$HOME; exit 3", nullptr};
    const pid_t child = platform_start_program(compare);
    ASSERT_GT(child, 0);
    int status;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(status, 0);
}

// The attributes that the hardware tests write and read.
TEST(Sysfs, JournalsWritesReplacesValuesAndGivesSequences)
{
    const sim::TempRoot root;
    const sim::Sysfs sysfs;
    const std::string level = "/sys/class/leds/red/brightness",
                      capacity = "/sys/class/power_supply/battery/capacity";
    root.write(level, "255\n");
    // The values are handed out one per opening, and the last one repeats: four readings give 15,
    // 16, 17 and 17.
    sim::set_sequence(root, capacity, {"15", "16", "17"});

    const int fd = device_open(level.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    for (const char *value : {"200", "0"})
        EXPECT_EQ(device_write(fd, value, strlen(value)), ssize_t(strlen(value)));
    // Length 2 includes the terminating zero byte. The file keeps both bytes, while the journal
    // lists the value as plain "1".
    EXPECT_EQ(device_write(fd, "1", 2), 2);
    device_close(fd);
    EXPECT_EQ(root.read(level), std::string("1", 2)) << "a write replaces the value";
    EXPECT_THAT(sim::written_values(root, level), testing::ElementsAre("200", "0", "1"));

    const auto read_value = [&] {
        const int attribute = device_open(capacity.c_str(), O_RDONLY);
        // Zeroed and read with one byte to spare, so the text is terminated whatever length
        // arrives.
        char value[8] = {};
        EXPECT_GT(read(attribute, value, sizeof value - 1), 0);
        device_close(attribute);
        return std::string(value);
    };
    for (const char *value : {"15\n", "16\n", "17\n", "17\n"})
        EXPECT_EQ(read_value(), value);
    EXPECT_THAT(sim::written_values(root, capacity), testing::IsEmpty());

    // Refusal concerns the write, not the opening: the write fails with EIO and leaves the journal
    // at its three entries.
    sim::refuse_writes(root, level);
    const int refused = device_open(level.c_str(), O_RDWR);
    errno = 0;
    EXPECT_EQ(device_write(refused, "9", 1), -1);
    EXPECT_EQ(errno, EIO);
    device_close(refused);
    EXPECT_EQ(device_open("/sys/class/leds/none/brightness", O_RDWR), -1);
    EXPECT_EQ(sim::written_values(root, level).size(), 3u);
}

TEST(SteppedClock, RunsOnlyWhileTheProgramSleepsAndItsSecondsMayRunFast)
{
    {
        // Starts 300 us short of second 1001. Sleeping 200 us leaves the microseconds in second
        // 1000, but the faster seconds gain 400 us and reach 1001.
        const sim::SteppedClock clock({1000 * 1000000LL + 999700, 200});
        EXPECT_EQ(platform_wall_micros(), 1000999700);
        EXPECT_EQ(platform_wall_seconds(), 1000);
        platform_sleep_micros(200);
        EXPECT_EQ(platform_wall_micros(), 1000999900);
        EXPECT_EQ(platform_wall_seconds(), 1001) << "400 us on the fast seconds";
        const int64_t monotonic = platform_monotonic_micros();
        platform_sleep_micros(1000);
        EXPECT_GE(platform_monotonic_micros() - monotonic, 1000);
    }
    const int64_t now = platform_wall_micros();
    // The block above has ended and taken the stepped clock with it. The tolerance covers time()
    // counting whole seconds.
    EXPECT_NEAR(double(now) / 1e6, double(time(nullptr)), 2.0) << "the system's clock again";
}

// The modules that the radio tests find by id.
TEST(HardwareModules, ARegisteredModuleIsFoundByItsIdAndAnyOtherIdIsNot)
{
    const sim::TempRoot root;
    static constexpr hw_module_methods_t methods = {
        [](const hw_module_t *, const char *, hw_device_t **) { return -1; }};
    const hw_module_t module = {HARDWARE_MODULE_TAG, 1, 0, "radio", "test", "test", &methods, nullptr, {}};
    hw_register_module("radio", &module);
    const hw_module_t *found = nullptr;
    EXPECT_EQ(hw_get_module("radio", &found), 0);
    EXPECT_EQ(found, &module);
    // Malformed ids get -EINVAL, a well-formed but unregistered one -ENOENT.
    for (const char *id : {"", "../radio", "a-name-far-longer-than-any-module-id"})
        EXPECT_EQ(hw_get_module(id, &found), -EINVAL) << id;
    EXPECT_EQ(hw_get_module("other", &found), -ENOENT);
    EXPECT_EQ(found, nullptr);
    // Registration holds the address of a local object, so it is withdrawn before that object goes
    // away.
    hw_register_module("radio", nullptr);
    EXPECT_EQ(hw_get_module("radio", &found), -ENOENT);
}

TEST(LegacyWifi, WithoutADriverEveryCallFails)
{
    char reply[8];
    size_t length = sizeof reply;
    EXPECT_EQ(is_wifi_driver_loaded(), 0);
    EXPECT_EQ(wifi_load_driver(), -1);
    EXPECT_EQ(errno, ENODEV);
    EXPECT_EQ(wifi_command("PING", reply, &length), -1);
    EXPECT_EQ(wifi_wait_for_event(reply, sizeof reply), -1);
}
