// The light and proximity test and the acceleration test, on simulated sensors.

#include "plantcheck/sensor_tests.h"

#include <filesystem>
#include <thread>

#include "plantcheck/hardware_tests.h"
#include "plantcheck/results.h"
#include "plantcheck/ui.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "sim/factory/input_devices.h"
#include "tests/plantcheck/phone.h"

using testing::ElementsAre;

namespace
{
// Both numbers index board.inputs, to which the fixture appends its sensors, and both match the
// number in the sysfs folder names below. An input added ahead of them would shift reports and
// folders alike.
constexpr size_t kLight = 2, kAcceleration = 3;
constexpr char kLightFolder[] = "/sys/class/input/input2/",
               kAccelerationFolder[] = "/sys/class/input/input3/";

struct Sensors : Phone {
    Sensors()
    {
        // The order of these two calls matters: the light sensor has to land at index kLight and
        // the acceleration sensor at kAcceleration, or report() would feed the wrong device.
        board.inputs.push_back(sim::light_sensor());
        board.inputs.push_back(sim::acceleration_sensor(51));
    }

    void report(size_t device, int code, int value)
    {
        phone->inject(device, sim::sensor_report(code, value));
    }
};

// An absent text counts as a mismatch, so a predicate built on this can be polled before the text
// is drawn.
bool has_text(const sim::Screen &screen, const std::string &text, sim::Rgb colour)
{
    const sim::Text *found = screen.find(text);
    return found && found->colour == colour;
}

// Light and distance are judged separately. Distance 0 shows as near and stays red while just one
// of the two readings has come; distance 1 completes the pair and turns it green. Light needs 30:
// 29 stays red and keeps the test open, 30 ends it with no key pressed.
TEST_F(Sensors, TwoProximityEventsAndEnoughLightPassWithoutTheOperator)
{
    start({35});
    phone->choose("光距离传感器");
    wait_for_logs({"waite key", "the sensors are on"});
    report(kLight, ABS_DISTANCE, 0);
    phone->wait_for_picture("near, seen once", [](const sim::Screen &screen) {
        return has_text(screen, "Proximity Sensor Near", kRed);
    });
    report(kLight, ABS_MISC, 29);
    report(kLight, ABS_DISTANCE, 1);
    phone->wait_for_picture("far, but too dark", [](const sim::Screen &screen) {
        return has_text(screen, "Proximity Sensor Far", kGreen) &&
               has_text(screen, "Light Sensor Lux:  29", kRed);
    });
    report(kLight, ABS_MISC, 30);
    EXPECT_TRUE(has_text(phone->wait_for_screen("测试成功!"), "Light Sensor Lux:  30", kGreen));
    EXPECT_EQ(result_of(35), 1);
    // Both switches must have been turned on once and off again once, with no other write.
    for (const char *file : {"als_enable", "ps_enable"})
        EXPECT_THAT(written(kLightFolder + std::string(file)), ElementsAre("1", "0")) << file;
}

TEST_F(Sensors, TheOperatorsAnswerIsStoredButCannotPassASensorThatDidNotOpen)
{
    // Volume down is the operator's pass (1) and power the fail (2). The last two rows press
    // volume down and still expect 2, because the sensor or one of its switches is missing.
    const struct {
        bool sensor, ps_enable;
        int key, result;
        std::vector<std::string> als; // written to its switch
    } cases[] = {
        {true, true, KEY_POWER, 2, {"1", "0"}},
        {true, true, KEY_VOLUMEDOWN, 1, {"1", "0"}},
        {false, true, KEY_VOLUMEDOWN, 2, {}},
        // Not left on when the other switch is missing.
        {true, false, KEY_VOLUMEDOWN, 2, {"1", "0"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(&c - cases);
        // Drops both sensors that the constructor added, so the one pushed next takes index kLight
        // again.
        board.inputs.resize(kLight);
        if (c.sensor)
            board.inputs.push_back(c.ps_enable ? sim::light_sensor()
                                               : sim::InputDescription("ltr_als_ps")
                                                     .axis(ABS_DISTANCE, 0, 1)
                                                     .axis(ABS_MISC, 0, 65535)
                                                     .attribute("als_enable", "0"));
        // Device nodes and attributes of the previous round could otherwise be found by a round
        // that has no sensor.
        for (const char *folder : {"/dev/input", "/sys/class/input"})
            std::filesystem::remove_all(root.host_path(folder));
        // An empty journal makes written() below count just this round's writes.
        root.write(sim::kSysfsJournal, "");
        // The stored result starts as the opposite of the expected one, so a test that stores
        // nothing cannot match by accident.
        root.write(kPhoneFile, result_file(0, {35}, {{35, c.result == 1 ? 2 : 1}}));
        start({35});
        phone->choose("光距离传感器");
        // The second log line is awaited just where both switches exist; otherwise the screen
        // reports that opening failed while the question still takes a key.
        if (c.sensor && c.ps_enable) {
            wait_for_logs({"waite key", "the sensors are on"});
        } else {
            wait_for_logs({"waite key"});
            phone->wait_for_screen("打开设备失败!");
        }
        phone->press(c.key);
        EXPECT_EQ(result_of(35), c.result);
        EXPECT_EQ(written(kLightFolder + std::string("als_enable")), c.als);
    }
}

TEST_F(Sensors, TenAlternatingChangesOfEachAxisPassTheAccelerationTest)
{
    // Starts from a stored fail, so the pass below has to come from this run.
    root.write(kPhoneFile, result_file(0, {38}, {{38, 2}}));
    start({38});
    phone->choose("加速度传感器");
    phone->wait_for_log("input_fd=");
    EXPECT_TRUE(phone->wait_for_screen("LIS3DH").find("加速度传感器测试中..."));
    // The first value already counts as a change, so ten rounds give each axis exactly ten. Even
    // rounds send 1024 and odd ones -1024, which makes -1024 the last value shown.
    for (int change = 0; change < 10; change++)
        for (const int axis : {ABS_X, ABS_Y, ABS_Z}) {
            // Beyond the range: no change.
            report(kAcceleration, axis, 1025);
            report(kAcceleration, axis, change % 2 ? -1024 : 1024);
        }
    phone->wait_for_picture("the last values", [](const sim::Screen &screen) {
        return has_text(screen, "X轴: -1024", kGreen) && has_text(screen, "Z轴: -1024", kGreen);
    });
    EXPECT_EQ(result_of(38), 1);
    EXPECT_THAT(written(kAccelerationFolder + std::string("enable")), ElementsAre("1", "0"));
    EXPECT_TRUE(phone->has_logged("z_pass"));
}

TEST_F(Sensors, WithoutAnAccelerationSensorTheTestFails)
{
    // Keeps the light sensor at its index and removes just the acceleration sensor behind it.
    board.inputs.resize(kLight + 1);
    root.write(kPhoneFile, result_file(0, {38}, {{38, 1}}));
    start({38});
    phone->choose("加速度传感器");
    phone->wait_for_screen("打开传感器失败!!!");
    EXPECT_EQ(result_of(38), 2) << "not an earlier pass";
}

TEST(AccelerationAxis, CountsTenChangesWithinItsRange)
{
    // An answer of 0 marks the tenth change, -1 any other value. In the first row it comes at the
    // tenth value and is not repeated at the eleventh. In the second the repeated 1 and 2 do not
    // count, so it moves to the twelfth. In the third 1025 and -1025 are ignored while 1024 and
    // -1024 count, which leaves the tenth change to the thirteenth value.
    const struct {
        std::vector<int> values;
        std::vector<int> answers;
    } cases[] = {
        {{5, -5, 5, -5, 5, -5, 5, -5, 5, -5, 5}, {-1, -1, -1, -1, -1, -1, -1, -1, -1, 0, -1}},
        {{1, 1, 2, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0}},
        {{1025, -1025, 1024, -1024, 1025, 1024, 1023, 1, 2, 3, 4, 5, 6},
         {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0}},
    };
    for (const auto &c : cases) {
        // The counts of the first case's axis must not carry over: each case uses its own axis.
        const int axis = int(&c - cases);
        std::vector<int> answers;
        for (const int value : c.values)
            answers.push_back(gsensor_axis_changed(axis, value));
        EXPECT_EQ(answers, c.answers) << "case " << axis;
    }
}

TEST(AccelerationChip, IsNamedByItsNumber)
{
    // An id without a name of its own is printed in hexadecimal: 33876 is 0x8454 and gives "8454",
    // 4101 gives "1005" and 0 gives "0". Its neighbours 33873 (0x8451) and 4100 (0x1004) do have
    // names.
    const std::pair<long, std::string> cases[] = {
        {51, "LIS3DH"},     {4100, "KIONX1004"}, {4115, "KIONX1013"}, {12397, "MC3XXX"}, {25125, "MXC622X"},
        {33873, "MMA845X"}, {33875, "MMA845X"},  {33876, "8454"},     {0, "0"},          {4101, "1005"},
    };
    for (const auto &[id, name] : cases) {
        char found[16];
        gsensor_chip_name(id, found, sizeof found);
        EXPECT_EQ(found, name) << id;
    }
}

// In this process, with a clock that jumps once the last changing axis has passed.
TEST(AccelerationTest, PassesWhenXAndYPassedEvenIfZDidNot)
{
    const sim::TempRoot root;
    const sim::Sysfs sysfs;
    // The keypad takes index 0 and the sensor index 1, which is the number used by inject() and by
    // the sysfs folder below.
    sim::InputDevices devices({sim::keypad(), sim::acceleration_sensor(4100)});
    OpenDisplay display;
    set_test_mode(MODE_PHONE);

    // Static because the clock functions are lambdas without captures. It only grows, so the
    // monotonic clock does not run backwards between cases.
    static std::atomic<int64_t> skipped{0};
    // The second function is the real monotonic time in microseconds plus what was skipped; the
    // last one returns without waiting.
    static constexpr platform_clock_ops kJumping = {
        [](void *) { return int64_t(0); },
        [](void *) {
            timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            return int64_t(now.tv_sec) * 1000000 + now.tv_nsec / 1000 + skipped.load();
        },
        [](void *, int64_t) {},
    };
    // Each row lets two axes reach ten changes. last_pass names the second of them, since every
    // round reports the axes in this order and so the second one finishes last.
    static const struct Case {
        std::vector<int> axes; // that change ten times
        const char *last_pass;
        int result;
    } cases[] = {
        {{ABS_X, ABS_Y}, "y_pass", RESULT_PASS},
        {{ABS_X, ABS_Z}, "z_pass", RESULT_FAIL},
        {{ABS_Y, ABS_Z}, "z_pass", RESULT_FAIL},
    };
    // The log hook cannot capture either, so it reaches the devices and the current case through
    // these pointers. A case must be set before anything is logged.
    static sim::InputDevices *sensor = &devices;
    static const Case *current = nullptr;
    platform_set_clock(&kJumping, nullptr);
    // The log drives the test: the line with input_fd= triggers the whole batch of reports, and
    // the last axis to pass triggers a jump of 25 seconds, so the verdict comes without a real
    // wait.
    platform_set_log_hook(
        [](void *, int, const char *, const char *line) {
            if (strstr(line, "input_fd=")) {
                sim::Events events;
                for (int change = 0; change < 10; change++)
                    for (const int axis : current->axes) {
                        const sim::Events report = sim::sensor_report(axis, change % 2 ? -300 : 300);
                        events.insert(events.end(), report.begin(), report.end());
                    }
                sensor->inject(1, events);
            } else if (strstr(line, current->last_pass)) {
                skipped += 25 * 1000000LL;
            }
        },
        nullptr);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.last_pass);
        current = &c;
        // Stores the opposite result first, so the comparison shows that this run wrote its own.
        save_test_result(38, c.result == RESULT_PASS ? RESULT_FAIL : RESULT_PASS);
        test_gsensor_start();
        EXPECT_EQ(get_result_entry(38)->result, c.result);
    }
    // The hook and its static pointer refer to a local object, so the hook must be gone before
    // this function returns.
    platform_set_log_hook(nullptr, nullptr);
    platform_set_clock(nullptr, nullptr);
    EXPECT_EQ(devices.open_handles(), 0u) << "every device closed again";
    // One pair of on and off for each of the three cases.
    EXPECT_THAT(sim::written_values(root, "/sys/class/input/input1/enable"),
                ElementsAre("1", "0", "1", "0", "1", "0"));
}
} // namespace
