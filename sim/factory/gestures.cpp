#include "sim/factory/gestures.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace sim
{

InputDescription::InputDescription(const char *device_name)
    : name(), events(), keys(), axes(), ranges(), contact_reports(), attributes()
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

InputDescription &InputDescription::attribute(const char *file, const char *value)
{
    const size_t used = strlen(attributes);
    snprintf(attributes + used, sizeof attributes - used, "%s=%s\n", file, value);
    return *this;
}

InputDescription keypad()
{
    return InputDescription("keypad").key(KEY_VOLUMEDOWN).key(KEY_VOLUMEUP).key(KEY_POWER).key(KEY_BACK);
}

InputDescription touch_panel(const char *name, bool contact_reports, int minimum)
{
    InputDescription panel(name);
    panel.key(BTN_TOUCH)
        .axis(ABS_MT_POSITION_X, minimum, minimum + 4095)
        .axis(ABS_MT_POSITION_Y, minimum, minimum + 4095);
    panel.contact_reports = contact_reports;
    if (!contact_reports)
        panel.axis(ABS_MT_SLOT, 0, 4).axis(ABS_MT_TRACKING_ID, 0, 65535);
    return panel;
}

InputDescription light_sensor()
{
    return InputDescription("ltr_als_ps")
        .axis(ABS_DISTANCE, 0, 1)
        .axis(ABS_MISC, 0, 65535)
        .attribute("als_enable", "0")
        .attribute("ps_enable", "0");
}

InputDescription acceleration_sensor(int chip_id)
{
    return InputDescription("accelerometer")
        .axis(ABS_X, -2048, 2047)
        .axis(ABS_Y, -2048, 2047)
        .axis(ABS_Z, -2048, 2047)
        .attribute("enable", "0")
        .attribute("chip_id", std::to_string(chip_id).c_str());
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

Events sensor_report(int code, int value)
{
    return {make_event(EV_ABS, code, value), make_event(EV_SYN, SYN_REPORT, 0)};
}

Fingers::Fingers(const InputDescription &panel, int screen_width, int screen_height)
    : x_range_(panel.ranges[ABS_MT_POSITION_X]), y_range_(panel.ranges[ABS_MT_POSITION_Y]),
      contact_reports_(panel.contact_reports), width_(screen_width), height_(screen_height)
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
    const input_event contact_end = make_event(EV_SYN, SYN_MT_REPORT, 0);
    for (size_t step = 0; contact_reports_ && step <= steps; step++) {
        const bool down = step == 0, up = step == steps;
        for (size_t finger = 0; !up && finger < paths.size(); finger++) {
            const Point point = paths[finger].at(step);
            events.push_back(make_event(EV_ABS, ABS_MT_POSITION_X, scaled(point.x, x_range_, width_)));
            events.push_back(make_event(EV_ABS, ABS_MT_POSITION_Y, scaled(point.y, y_range_, height_)));
            events.push_back(contact_end);
        }
        if (down || up)
            events.push_back(make_event(EV_KEY, BTN_TOUCH, down));
        // A report without contacts is the lift.
        if (up)
            events.push_back(contact_end);
        events.push_back(make_event(EV_SYN, SYN_REPORT, 0));
    }
    for (size_t step = 0; !contact_reports_ && step <= steps; step++) {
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
