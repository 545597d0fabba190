// The display. Drawing goes to an off-screen surface and becomes visible with fb_flip.
//
// Any thread may draw and flip: each call is atomic. Without a display the calls do nothing.
#pragma once

#include <stdint.h>

#include "platform/pixelflinger.h"

// Answers 0, or -1 when the framebuffer cannot be used. Not while other threads use the display.
int gfx_init();
void gfx_close();

// Both 0 without a display.
int fb_width();
int fb_height();

void fb_flip();
void fb_pan_page(int page);
// Switches to the other page without showing it and copies the button squares there, on top of a
// camera preview.
void fb_show_button_bar(bool with_middle);

// The colour is the calling thread's own; a thread that never chose one draws in the latest.
void gfx_set_color(uint8_t r, uint8_t g, uint8_t b, uint8_t a);
// x1 and y1 are exclusive.
void gfx_fill_rect(int x0, int y0, int x1, int y1);
void gfx_blit(const ggl_surface *surface, int sx, int sy, int w, int h, int dx, int dy);
// Answers the x behind the last glyph. Unknown characters and invalid bytes show as spaces.
int gfx_draw_text(int x, int baseline, const char *text);

int surface_width(const ggl_surface *surface);
int surface_height(const ggl_surface *surface);
