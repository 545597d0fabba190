#include "sim/factory/gestures.h"

#include <cstdio>

namespace sim
{

InputDescription::InputDescription(const char *device_name) : name(), events(), keys(), axes(), ranges()
{
    snprintf(name, sizeof name, "%s", device_name);
    events[EV_SYN] = true;
}

InputDescription &InputDescription::key(int code)
{
    events[EV_KEY] = keys[code] = true;
    return *this;
}

InputDescription &InputDescription::axis(int code, int minimum, int maximum)
{
    events[EV_ABS] = axes[code] = true;
    ranges[code].minimum = minimum;
    ranges[code].maximum = maximum;
    return *this;
}

InputDescription keypad()
{
    return InputDescription("keypad").key(KEY_VOLUMEDOWN).key(KEY_VOLUMEUP).key(KEY_POWER).key(KEY_BACK);
}

InputDescription touch_panel()
{
    return InputDescription("focaltech_ts")
        .key(BTN_TOUCH)
        .axis(ABS_MT_SLOT, 0, 4)
        .axis(ABS_MT_TRACKING_ID, 0, 65535)
        .axis(ABS_MT_POSITION_X, 0, 4095)
        .axis(ABS_MT_POSITION_Y, 0, 4095);
}

input_event make_event(int type, int code, int value)
{
    input_event event = {};
    event.type = type;
    event.code = code;
    event.value = value;
    return event;
}

Events key_press(int code)
{
    const input_event report = make_event(EV_SYN, SYN_REPORT, 0);
    return {make_event(EV_KEY, code, 1), report, make_event(EV_KEY, code, 0), report};
}

Fingers::Fingers(const InputDescription &panel, int screen_width, int screen_height)
    : x_range_(panel.ranges[ABS_MT_POSITION_X]), y_range_(panel.ranges[ABS_MT_POSITION_Y]),
      width_(screen_width), height_(screen_height)
{
}

Events Fingers::drag(const std::vector<std::vector<Point>> &paths)
{
    // Rounded up, so that scaling back with a truncating division gives the same pixel.
    const auto scaled = [](int pixel, const input_absinfo &range, int pixels) {
        return range.minimum + (pixel * (range.maximum - range.minimum) + pixels - 1) / pixels;
    };
    Events events;
    const size_t steps = paths.at(0).size();
    for (size_t step = 0; step <= steps; step++) {
        const bool down = step == 0, up = step == steps;
        for (size_t slot = 0; slot < paths.size(); slot++) {
            events.push_back(make_event(EV_ABS, ABS_MT_SLOT, int(slot)));
            if (down || up)
                events.push_back(make_event(EV_ABS, ABS_MT_TRACKING_ID, up ? -1 : next_id_++));
            if (up)
                continue;
            const Point point = paths[slot].at(step);
            events.push_back(make_event(EV_ABS, ABS_MT_POSITION_X, scaled(point.x, x_range_, width_)));
            events.push_back(make_event(EV_ABS, ABS_MT_POSITION_Y, scaled(point.y, y_range_, height_)));
        }
        if (down || up)
            events.push_back(make_event(EV_KEY, BTN_TOUCH, down));
        events.push_back(make_event(EV_SYN, SYN_REPORT, 0));
    }
    return events;
}

} // namespace sim
