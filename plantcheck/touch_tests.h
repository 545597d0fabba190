// The touch panel and multitouch tests. Their workers read the touch controller directly.
#pragma once

#include <linux/input.h>

// The first touch controller of the known ones, opened read-only; -1 when there is none.
int open_touch_controller();

// A position of the axis in screen pixels; the range must have passed input_axis_range.
int touch_to_pixels(int value, const input_absinfo &range, int pixels);

// The frame of cells along the border, which the worker owns once it runs.
void area_rectangle_init();
void area_rectangle_check(int x, int y);
// How many cells are done.
int area_rectangle_count();

void *tp_thread(void *);
void *multitouch_thread(void *);
void multitouch_draw_boxes(int ax, int ay, int bx, int by);
