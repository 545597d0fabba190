// The light and proximity test and the acceleration test. Each finds its sensor by the axes it
// reports, and switches it on and off through the attributes of its folder in "/sys/class/input".
#pragma once

#include <limits.h>
#include <stdint.h>

#define INPUT_CLASS_FOLDER "/sys/class/input"

struct SensorDevice {
    char name[80];
    char folder[PATH_MAX]; // ends in "/"; empty when none was found
};

// The first input device that reports every axis of the mask (bit n for axis n < 64), its name and
// its folder. False when there is no such device or it tells no name.
bool get_class_path(uint64_t axes, SensorDevice *device);

void *lsensor_thread(void *);
int lsensor_enable(bool on);
void lsensor_show_values();

void *gsensor_thread(void *);
int writeEnable(bool on);
// 0 when this change of the axis is its tenth, else -1.
int gsensor_axis_changed(int axis, int value);
// The chip's name by the number in "chip_id".
void gsensor_chip_name(long id, char *name, int size);
