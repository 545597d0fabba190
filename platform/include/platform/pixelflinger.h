// Stand-in for the pixel flinger: a software renderer with the operations that plantcheck uses.
// A context takes no lock.
#pragma once

#include <stdint.h>

#include "platform/api.h"

constexpr int32_t GGL_SURFACE_VERSION = 32;

enum ggl_format : uint8_t {
    GGL_FORMAT_RGBA_8888 = 1, // bytes in this order
    GGL_FORMAT_RGB_565 = 4,
    GGL_FORMAT_A_8 = 8, // textures only: the coverage of the current colour
};

enum : uint32_t {
    GGL_BLEND = 0x0BE2,
    GGL_TEXTURE_2D = 0x0DE1,
    GGL_SRC_ALPHA = 0x0302,
    GGL_ONE_MINUS_SRC_ALPHA = 0x0303,
    GGL_TEXTURE_ENV = 0x2300,
    GGL_TEXTURE_ENV_MODE = 0x2200,
    GGL_REPLACE = 0x1E01,
    GGL_S = 0x2000,
    GGL_T = 0x2001,
    GGL_TEXTURE_GEN_MODE = 0x2500,
    GGL_ONE_TO_ONE = 0x80000002,
};

struct ggl_surface {
    int32_t version;
    uint32_t width;
    uint32_t height;
    int32_t stride; // in pixels
    uint8_t *pixels;
    ggl_format format;
};

// Surface records are copied; their pixels are not. Only the modes named above exist, and none of
// them is preset: without its mode, blending is off and a textured rectangle draws nothing.
struct ggl_context {
    void (*color_buffer)(ggl_context *, const ggl_surface *surface);
    void (*enable)(ggl_context *, uint32_t feature);
    void (*disable)(ggl_context *, uint32_t feature);
    void (*blend_function)(ggl_context *, uint32_t source, uint32_t destination);
    // Red, green, blue and alpha from 0 to 1, in 16.16 fixed point.
    void (*color)(ggl_context *, const int32_t rgba[4]);
    void (*active_texture)(ggl_context *, uint32_t unit);
    void (*bind_texture)(ggl_context *, const ggl_surface *surface);
    void (*texture_environment)(ggl_context *, uint32_t target, uint32_t name, uint32_t value);
    void (*texture_generation)(ggl_context *, uint32_t coordinate, uint32_t name, uint32_t value);
    // Pixel (x, y) takes texel (x + s, y + t).
    void (*texture_coordinates)(ggl_context *, int32_t s, int32_t t);
    // Right and bottom are exclusive. Clipped to the colour buffer and to the texture.
    void (*rectangle)(ggl_context *, int32_t left, int32_t top, int32_t right, int32_t bottom);
};

// Answers 0, or -1 when memory runs out.
PLATFORM_API int gglInit(ggl_context **context);
PLATFORM_API void ggl_destroy(ggl_context *context);

// A rectangle as it was asked for, before clipping.
struct ggl_drawing {
    int32_t left, top, right, bottom;
    uint8_t rgba[4];
    const ggl_surface *texture; // null for a plain fill
};

using ggl_observer = void (*)(void *context, const ggl_drawing *drawing);

// Lets a simulator watch every context draw (null ends it). Nothing may be drawing meanwhile.
PLATFORM_API void ggl_set_observer(ggl_observer observer, void *context);
