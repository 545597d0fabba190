// What input devices are, and the events that fingers make them report.
#pragma once

#include <linux/input.h>

#include <vector>

namespace sim
{

// Plain data, so that it can be sent to another process.
struct InputDescription {
    char name[80];
    bool events[EV_CNT];
    bool keys[KEY_CNT];
    bool axes[ABS_CNT];
    input_absinfo ranges[ABS_CNT];
    // A touch panel that reports each contact with SYN_MT_REPORT, without slots or tracking ids.
    bool contact_reports;
    // Files of its folder in "/sys/class/input" besides "name", as lines "file=value".
    char attributes[256];

    explicit InputDescription(const char *device_name = "");
    InputDescription &key(int code);
    InputDescription &axis(int code, int minimum, int maximum);
    InputDescription &attribute(const char *file, const char *value);
};

InputDescription keypad();
// Its axes are finer than the screen's pixels, as on real panels. It speaks slots and tracking ids
// unless it reports contacts.
InputDescription touch_panel(const char *name = "focaltech_ts", bool contact_reports = false,
                             int minimum = 0);
// Switched on and off through their attribute files.
InputDescription light_sensor();
InputDescription acceleration_sensor(int chip_id);

using Events = std::vector<input_event>;

input_event make_event(int type, int code, int value);
Events key_press(int code);
// One absolute value and its report, as sensors send them.
Events sensor_report(int code, int value);

struct Point {
    int x, y;
};

// Touches in screen pixels, reported as the panel does.
class Fingers
{
public:
    Fingers(const InputDescription &panel, int screen_width, int screen_height);

    Events tap(Point point) { return stroke({point}); }
    Events stroke(const std::vector<Point> &path) { return drag({path}); }
    // One path for each finger, all of the same length; the fingers move together.
    Events drag(const std::vector<std::vector<Point>> &paths);

private:
    input_absinfo x_range_, y_range_;
    bool contact_reports_;
    int width_, height_;
    int next_id_ = 0;
};

} // namespace sim
