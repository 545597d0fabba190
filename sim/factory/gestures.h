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

    explicit InputDescription(const char *device_name = "");
    InputDescription &key(int code);
    InputDescription &axis(int code, int minimum, int maximum);
};

InputDescription keypad();
// Its axes are finer than the screen's pixels, as on real panels.
InputDescription touch_panel();

using Events = std::vector<input_event>;

input_event make_event(int type, int code, int value);
Events key_press(int code);

struct Point {
    int x, y;
};

// Touches in screen pixels, reported with slots and tracking ids.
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
    int width_, height_;
    int next_id_ = 0;
};

} // namespace sim
