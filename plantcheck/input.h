// The kernel's input devices. Descriptors are closed with device_close.
#pragma once

#include <linux/input.h>
#include <stddef.h>

// Opens up to 16 event devices for input_read_event, and answers how many.
int input_open_devices();

// Answers the descriptor of the device that delivered the event, or -1 when none waits and
// dont_wait is set. For one thread only.
int input_read_event(input_event *event, bool dont_wait);

// Always terminates the name, which is empty when the device does not tell it.
bool input_device_name(int fd, char *name, size_t size);

// False for an axis that is missing or cannot be scaled: neither its span nor its maximum is 0.
bool input_axis_range(int fd, int axis, input_absinfo *range);

// Opens, non-blocking, the first device whose name contains pattern; -1 when there is none.
int get_sensor_name(const char *pattern);

// Opens the device of exactly this name; -1 when there is none.
int open_input_by_name(int flags, const char *name);
