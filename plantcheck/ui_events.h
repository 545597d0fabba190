// Turns input events into queued keys: keys as they are, trackball motion, and the end of a touch
// on a virtual key.
#pragma once

#include <linux/input.h>
#include <stdint.h>

#include "plantcheck/virtual_keys.h"

constexpr int MAX_TOUCH_DEVICES = 8;

struct TouchDevice {
    int fd;
    bool is_touch;
    int slot; // only slot 0 is followed
    int active_ids;
    int last_id;
    // Within the current report.
    bool x_seen, y_seen, report_seen, id_seen;
    input_absinfo x_range, y_range;
    int64_t x, y; // in screen pixels
    VirtualKeys keys;
};

// The input thread's own; starts zeroed.
struct EventState {
    TouchDevice devices[MAX_TOUCH_DEVICES];
    int device_count;
    bool btn_touch_seen;
    int64_t trackball_sum;
};

void ui_process_event(EventState *state, int fd, input_event event);

// Follows the finger; at its lift from a virtual key the event becomes that key's. Answers whether
// the device is a touch screen.
bool vk_process_event(EventState *state, int fd, input_event *event);
