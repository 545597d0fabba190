#include "plantcheck/ui_events.h"

#include <stdlib.h>

#include "plantcheck/graphics.h"
#include "plantcheck/input.h"
#include "plantcheck/ui_keys.h"

namespace
{
constexpr int kKeyCodes = 768;
constexpr int kTrackballStep = 3;
constexpr int kKeyPressed = 1;
constexpr int kVirtualKeyPressed = 2;

void make_key_event(input_event *event, int code, int value)
{
    event->type = EV_KEY;
    event->code = uint16_t(code);
    event->value = value;
}

TouchDevice *device_of(EventState *state, int fd)
{
    for (int i = 0; i < state->device_count; i++)
        if (state->devices[i].fd == fd)
            return &state->devices[i];
    if (state->device_count == MAX_TOUCH_DEVICES)
        return nullptr;
    TouchDevice *device = &state->devices[state->device_count++];
    device->fd = fd;
    device->last_id = -1;
    device->is_touch = input_axis_range(fd, ABS_MT_POSITION_X, &device->x_range) &&
                       input_axis_range(fd, ABS_MT_POSITION_Y, &device->y_range);
    if (device->is_touch)
        setup_virtual_keys(fd, &device->keys);
    return device;
}

int64_t to_pixels(int64_t value, const input_absinfo &range, int pixels)
{
    return (value - range.minimum) * pixels / (int64_t(range.maximum) - range.minimum);
}

void follow_axis(TouchDevice *device, int code, int value)
{
    // Without tracking ids, the first finger of each report is the one followed.
    const bool followed = device->active_ids > 0 ? device->slot == 0 : !(device->x_seen && device->y_seen);
    if (code == ABS_MT_SLOT) {
        device->slot = value;
    } else if (code == ABS_MT_TRACKING_ID) {
        device->slot = 0;
        device->id_seen = true;
        if (value != device->last_id)
            device->active_ids += value >= 0 ? 1 : -1;
        device->last_id = value;
    } else if (code == ABS_MT_POSITION_X && followed) {
        device->x = to_pixels(value, device->x_range, fb_width());
        device->x_seen = true;
    } else if (code == ABS_MT_POSITION_Y && followed) {
        device->y = to_pixels(value, device->y_range, fb_height());
        device->y_seen = true;
    }
}

void end_report(EventState *state, TouchDevice *device, input_event *event)
{
    const bool empty_report =
        device->report_seen && !device->x_seen && !device->y_seen && state->btn_touch_seen;
    const bool id_ended = device->id_seen && device->slot == 0 && device->last_id == -1;
    device->x_seen = device->y_seen = device->report_seen = device->id_seen = false;
    if (empty_report)
        state->btn_touch_seen = false;
    if (!empty_report && !id_ended)
        return;
    // Not the whole queue: a test thread may have just posted its verdict.
    ui_drop_touch_keys();
    if (const VirtualKey *key = virtual_key_at(&device->keys, device->x, device->y))
        make_key_event(event, key->code, kVirtualKeyPressed);
}

void follow_trackball(EventState *state, input_event *event)
{
    if (event->type == EV_REL && event->code == REL_Y) {
        state->trackball_sum += event->value;
        if (llabs(state->trackball_sum) > kTrackballStep)
            make_key_event(event, state->trackball_sum > 0 ? KEY_DOWN : KEY_UP, kKeyPressed);
    }
    if (event->type != EV_SYN && event->type != EV_REL)
        state->trackball_sum = 0;
}
} // namespace

bool vk_process_event(EventState *state, int fd, input_event *event)
{
    TouchDevice *device = device_of(state, fd);
    if (!device || !device->is_touch)
        return false;
    if (event->type == EV_ABS)
        follow_axis(device, event->code, event->value);
    else if (event->type == EV_KEY && event->code == BTN_TOUCH)
        state->btn_touch_seen = true;
    else if (event->type == EV_SYN && event->code == SYN_MT_REPORT)
        device->report_seen = true;
    else if (event->type == EV_SYN && event->code == SYN_REPORT)
        end_report(state, device, event);
    return true;
}

void ui_process_event(EventState *state, int fd, input_event event)
{
    const bool from_touch = vk_process_event(state, fd, &event);
    follow_trackball(state, &event);
    if (event.type == EV_KEY && event.code < kKeyCodes && event.value > 0)
        ui_queue_key(event.code, from_touch);
}
