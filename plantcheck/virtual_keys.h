// Areas of the touch screen that act as keys.
#pragma once

#include <stdint.h>

constexpr int MAX_VIRTUAL_KEYS = 32;

struct VirtualKey {
    int code;
    int centre_x, centre_y;
    int width, height;
};

struct VirtualKeys {
    VirtualKey keys[MAX_VIRTUAL_KEYS];
    int count;
};

// The board's keys, when the configuration names a "Menu" key, then the menu rows and the three
// squares. None at all when the board's map is needed and missing.
void setup_virtual_keys(int fd, VirtualKeys *map);

// The last key of the map that holds the point, or null.
const VirtualKey *virtual_key_at(const VirtualKeys *map, int64_t x, int64_t y);
