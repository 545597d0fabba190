#include "plantcheck/input.h"

#include <fcntl.h>
#include <unistd.h>

#include "plantcheck/config.h"
#include "plantcheck/ui.h"
#include "plantcheck/ui_events.h"
#include "platform/device.h"
#include "sim/factory/input_devices.h"
#include "sim/temp_root.h"
#include "tests/plantcheck/fixtures.h"
#include "tests/support/log_capture.h"

using sim::Events;
using sim::InputDescription;
using sim::make_event;
using testing::ElementsAre;
using testing::IsEmpty;

namespace
{
using Keys = std::vector<int>;

enum Device { kKeypad, kPanel, kPixelPanel, kFlatPanel, kNegativePanel, kOffsetPanel };

InputDescription panel(const char *name, int x_minimum, int x_maximum)
{
    return InputDescription(name)
        .axis(ABS_MT_POSITION_X, x_minimum, x_maximum)
        .axis(ABS_MT_POSITION_Y, 0, 854);
}

// The input thread's work, done on the test's own thread.
struct Input : testing::Test {
    Input()
    {
        config = {};
        ui_clear_key_queue();
        EXPECT_EQ(input_open_devices(), 6);
    }

    void feed(Device device, const Events &events)
    {
        devices.inject(device, events);
        input_event event;
        for (int fd; (fd = input_read_event(&event, true)) >= 0;)
            ui_process_event(&state, fd, event);
    }

    Keys keys_after(Device device, const Events &events)
    {
        feed(device, events);
        Keys keys;
        for (int key; (key = ui_wait_key(UiClock::now())) != UI_KEY_TIMEOUT;)
            keys.push_back(key);
        return keys;
    }

    Keys tap(int x, int y) { return keys_after(kPanel, fingers.tap({x, y})); }

    void use_board_map(const std::string &text)
    {
        parse_key_entries("key\tMenu\t139\n");
        root.write("/sys/board_properties/virtualkeys.focaltech_ts", text);
    }

    sim::TempRoot root;
    LogCapture log;
    OpenDisplay display;
    sim::InputDevices devices{{sim::keypad(), sim::touch_panel(), panel("pixel panel", 0, 480),
                               panel("flat", 7, 7), panel("negative", -480, 0),
                               sim::touch_panel("offset", true, 1000)}};
    sim::Fingers fingers{sim::touch_panel(), 480, 854};
    EventState state = {};
};

TEST_F(Input, PressesAndTrackballStepsBecomeKeys)
{
    EXPECT_THAT(keys_after(kKeypad, sim::key_press(KEY_POWER)), ElementsAre(116));
    EXPECT_THAT(keys_after(kKeypad, {make_event(EV_KEY, 767, 2), make_event(EV_KEY, 768, 1)}),
                ElementsAre(767));

    const auto roll = [](int by) { return make_event(EV_REL, REL_Y, by); };
    const input_event report = make_event(EV_SYN, 0, 0), sideways = make_event(EV_REL, REL_X, 9);
    EXPECT_THAT(keys_after(kKeypad, {roll(3), report, sideways}), IsEmpty());
    EXPECT_THAT(keys_after(kKeypad, {roll(1), roll(-3), roll(-1)}), ElementsAre(108, 103));
    EXPECT_THAT(keys_after(kKeypad, {roll(3), make_event(EV_MSC, 0, 0), roll(3)}), IsEmpty());
}

TEST_F(Input, ATouchEndsOnARowOrASquare)
{
    const std::pair<sim::Point, Keys> cases[] = {
        {{240, 79}, {}},     {{1, 81}, {1}},      {{479, 159}, {1}},   {{240, 160}, {}},    {{240, 719}, {8}},
        {{240, 730}, {}},    {{1, 749}, {105}},   {{105, 853}, {105}}, {{106, 800}, {}},    {{187, 800}, {}},
        {{188, 800}, {107}}, {{292, 800}, {107}}, {{374, 800}, {}},    {{375, 800}, {106}},
    };
    for (const auto &[point, keys] : cases)
        EXPECT_EQ(tap(point.x, point.y), keys) << point.x << ',' << point.y;

    EXPECT_THAT(keys_after(kPanel, fingers.stroke({{240, 120}, {240, 200}, {240, 280}})), ElementsAre(3));
    EXPECT_THAT(keys_after(kPanel, fingers.drag({{{50, 120}, {50, 200}}, {{400, 600}, {400, 520}}})),
                ElementsAre(2));
    EXPECT_THAT(tap(240, 360), ElementsAre(4));
}

// A panel without tracking ids: fingers are separated by SYN_MT_REPORT, and an empty report is the lift.
Events untracked_touch(const std::vector<sim::Point> &points)
{
    const input_event finger_end = make_event(EV_SYN, SYN_MT_REPORT, 0),
                      report = make_event(EV_SYN, SYN_REPORT, 0);
    Events events = {make_event(EV_KEY, BTN_TOUCH, 1)};
    for (const auto [x, y] : points)
        events.insert(events.end(), {make_event(EV_ABS, ABS_MT_POSITION_X, x),
                                     make_event(EV_ABS, ABS_MT_POSITION_Y, y), finger_end});
    events.insert(events.end(), {report, make_event(EV_KEY, BTN_TOUCH, 0), finger_end, report});
    return events;
}

TEST_F(Input, APanelWithoutTrackingIdsFollowsItsFirstFinger)
{
    const Events touch = untracked_touch({{240, 200}, {240, 600}});
    EXPECT_THAT(keys_after(kPixelPanel, touch), ElementsAre(2));
    EXPECT_THAT(keys_after(kPixelPanel, {touch.end() - 2, touch.end()}), IsEmpty())
        << "a second empty report";
    EXPECT_THAT(keys_after(kPixelPanel, untracked_touch({{INT_MAX, INT_MIN}})), IsEmpty());
}

TEST_F(Input, APanelWhoseRangeStartsAboveZeroMapsFromItsMinimum)
{
    sim::Fingers offset(sim::touch_panel("offset", true, 1000), 480, 854);
    for (const auto &[point, keys] : std::vector<std::pair<sim::Point, Keys>>{
             {{1, 81}, {1}}, {{479, 239}, {2}}, {{240, 79}, {}}, {{1, 853}, {105}}, {{479, 853}, {106}}})
        EXPECT_EQ(keys_after(kOffsetPanel, offset.tap(point)), keys) << point.x << ',' << point.y;
}

TEST_F(Input, APanelWhoseRangeCannotBeScaledIsNoTouchScreen)
{
    for (const Device device : {kFlatPanel, kNegativePanel})
        EXPECT_THAT(keys_after(device, untracked_touch({{240, 200}})), ElementsAre(BTN_TOUCH));
}

TEST_F(Input, ALiftDropsEarlierTouchesButNoVerdictOrKey)
{
    feed(kPanel, fingers.tap({240, 120}));
    ui_post_result_key(ui_begin_test(), ANSWER_FAIL);
    feed(kKeypad, sim::key_press(KEY_VOLUMEUP));
    EXPECT_THAT(tap(240, 40), ElementsAre(116, 115));
    ui_end_test();
}

TEST_F(Input, TheBoardsMapAddsKeysUnderTheProgramsOwn)
{
    use_board_map("#0x01:1:240:40:480:80\n"
                  "0x01:139:80:900:100:60:0x02:102:240:900:100:60\r\n"
                  "0x01:158:400:900:\n100:60\n"
                  "0x01:217:240:100:480:120\n"
                  "0x01:5:5\n");
    const std::pair<sim::Point, Keys> cases[] = {
        {{80, 900}, {139}}, {{240, 900}, {}},   {{400, 900}, {158}},
        {{240, 20}, {}},    {{240, 60}, {217}}, {{240, 120}, {1}},
    };
    for (const auto &[point, keys] : cases)
        EXPECT_EQ(tap(point.x, point.y), keys) << point.x << ',' << point.y;

    EXPECT_THAT(keys_after(kPixelPanel, untracked_touch({{240, 200}})), IsEmpty()) << "this one has no map";
    EXPECT_EQ(log.count("Could not open virtual keys file"), 1);
}

TEST_F(Input, AtMost32VirtualKeysAreUsed)
{
    std::string map;
    for (int key = 0; key < 40; key++)
        map += "0x01:" + std::to_string(200 + key) + ":" + std::to_string(5 + 10 * key) + ":900:10:60:";
    use_board_map(map);
    EXPECT_THAT(tap(315, 900), ElementsAre(231));
    EXPECT_THAT(tap(325, 900), IsEmpty());
}

TEST_F(Input, AnUnpluggedDeviceDoesNotDisturbTheOthers)
{
    devices.unplug(kPanel);
    EXPECT_THAT(keys_after(kKeypad, sim::key_press(KEY_BACK)), ElementsAre(158));
}

TEST_F(Input, DevicesAreFoundByNameAndEveryHandleGetsTheEvents)
{
    EXPECT_EQ(open_input_by_name(O_RDONLY, "pixel"), -1);
    EXPECT_EQ(get_sensor_name("gyro"), -1);
    const int exact = open_input_by_name(O_RDONLY, "pixel panel"), partial = get_sensor_name("xel p");
    EXPECT_EQ(devices.open_handles(), 6u + 2) << "the others are closed again";
    EXPECT_TRUE(fcntl(partial, F_GETFL) & O_NONBLOCK);

    EXPECT_THAT(keys_after(kPixelPanel, sim::key_press(KEY_HOME)), ElementsAre(KEY_HOME));
    for (const int fd : {exact, partial}) {
        input_event event;
        ASSERT_EQ(read(fd, &event, sizeof event), ssize_t(sizeof event));
        EXPECT_EQ(event.code, KEY_HOME);
        uint64_t axes = 0;
        device_ioctl(fd, EVIOCGBIT(EV_ABS, sizeof axes), &axes);
        EXPECT_EQ(axes, 3ull << ABS_MT_POSITION_X);
        device_close(fd);
    }

    unlink(root.host_path("/dev/input/event1").c_str());
    EXPECT_EQ(get_sensor_name("pixel"), -1) << "the search ends at the first missing number";
}

TEST(InputFolder, AtMost16EventDevicesAreOpened)
{
    const sim::TempRoot root;
    EXPECT_EQ(input_open_devices(), 0);
    EXPECT_EQ(open_input_by_name(O_RDONLY, "keypad"), -1);
    root.write("/dev/input/mice", "");
    EXPECT_EQ(input_open_devices(), 0);
    const sim::InputDevices devices(std::vector(20, sim::keypad()));
    EXPECT_EQ(input_open_devices(), 16);
}
} // namespace
