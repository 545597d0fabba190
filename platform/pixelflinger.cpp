/*
 * Draws filled or textured rectangles in software for callers that hold a table of function
 * pointers. gglInit allocates a renderer, whose base is that table, and the entries cast the
 * context back to it to keep surfaces, colour and switches there. A rectangle call tells the
 * process-wide observer, clips to the target and then fills from this stored state, so the state
 * has to be set first.
 */
#include "platform/pixelflinger.h"

#include <stddef.h>
#include <string.h>

#include <algorithm>
#include <new>

namespace
{
struct colour {
    uint8_t r, g, b, a;
};

struct renderer : ggl_context {
    ggl_surface target, texture;
    colour current;
    int32_t s, t;
    bool blending, alpha_blend;
    bool texturing, other_unit, replace, s_one_to_one, t_one_to_one;
};

struct area {
    // 64 bits wide, so that negating or subtracting an int32_t offset cannot overflow.
    int64_t left, top, right, bottom;
};

ggl_observer drawing_observer;
void *observer_context;

renderer &self(ggl_context *context)
{
    return *static_cast<renderer *>(context);
}

size_t pixel_bytes(ggl_format format)
{
    return format == GGL_FORMAT_RGBA_8888 ? 4 : format == GGL_FORMAT_RGB_565 ? 2 : 1;
}

uint8_t *pixel_at(const ggl_surface &surface, int64_t x, int64_t y)
{
    // The stride counts pixels, not bytes: in RGB_565 with stride 480, x = 10 and y = 2 give pixel
    // 970, byte 1940.
    return surface.pixels + ptrdiff_t(y * surface.stride + x) * ptrdiff_t(pixel_bytes(surface.format));
}

uint8_t widen(unsigned value, int bits)
{
    // Repeats the top bits in the low ones, so that full scale stays full: 31 in 5 bits gives 248
    // | 7 = 255. Below 4 bits the second shift would be negative.
    return uint8_t(value << (8 - bits) | value >> (2 * bits - 8));
}

colour load(const uint8_t *pixel, ggl_format format, colour current)
{
    if (format == GGL_FORMAT_RGBA_8888)
        return {pixel[0], pixel[1], pixel[2], pixel[3]};
    if (format == GGL_FORMAT_A_8)
        return {current.r, current.g, current.b, pixel[0]};
    uint16_t word;
    memcpy(&word, pixel, sizeof word);
    return {widen(word >> 11, 5), widen(word >> 5 & 0x3F, 6), widen(word & 0x1F, 5), 255};
}

void store(uint8_t *pixel, ggl_format format, colour value)
{
    if (format == GGL_FORMAT_RGBA_8888) {
        memcpy(pixel, &value, sizeof value);
    } else {
        // The low bits and alpha are lost: (255, 128, 0) becomes 0xF800 | 0x0400 = 0xFC00. A_8
        // targets do not get here, as rectangle turns them away.
        const uint16_t word = uint16_t(value.r >> 3 << 11 | value.g >> 2 << 5 | value.b >> 3);
        memcpy(pixel, &word, sizeof word);
    }
}

bool covers(const renderer &state, colour source)
{
    // True when nothing of the old pixel shows through. A blend function other than the one pair
    // kept in alpha_blend paints as if blending were off.
    return source.a == 255 || !(state.blending && state.alpha_blend);
}

void paint(const renderer &state, uint8_t *pixel, colour source)
{
    if (!covers(state, source)) {
        if (source.a == 0)
            return;
        // Adding 127 rounds to the nearest value: over 200, under 100 and alpha 128 give (25600 +
        // 12700 + 127) / 255 = 150.
        const auto mix = [alpha = source.a](uint8_t over, uint8_t under) {
            return uint8_t((over * alpha + under * (255 - alpha) + 127) / 255);
        };
        const colour old = load(pixel, state.target.format, source);
        source = {mix(source.r, old.r), mix(source.g, old.g), mix(source.b, old.b), mix(source.a, old.a)};
    }
    store(pixel, state.target.format, source);
}

// The part of `wanted` whose pixels, moved by (dx, dy), lie inside the surface.
area clip(area wanted, const ggl_surface &surface, int64_t dx, int64_t dy)
{
    // For columns 0 to 100, a surface 64 wide and dx = -10, left becomes 10 and right 74, so x +
    // dx runs from 0 to 63. Without an overlap right ends at or before left, which callers must
    // treat as empty.
    return {std::max(wanted.left, -dx), std::max(wanted.top, -dy), std::min(wanted.right, surface.width - dx),
            std::min(wanted.bottom, surface.height - dy)};
}

void draw_plain(const renderer &state, area box)
{
    const size_t step = pixel_bytes(state.target.format);
    // Needs right > left, which rectangle checks; a negative width would wrap to a huge size.
    const size_t row_bytes = size_t(box.right - box.left) * step;
    for (int64_t y = box.top; y < box.bottom; y++) {
        uint8_t *row = pixel_at(state.target, box.left, y);
        // Later rows can copy the first when the colour covers; a blended row depends on what lies
        // under it.
        if (y > box.top && covers(state, state.current))
            memcpy(row, pixel_at(state.target, box.left, box.top), row_bytes);
        else
            for (size_t offset = 0; offset < row_bytes; offset += step)
                paint(state, row + offset, state.current);
    }
}

void draw_textured(const renderer &state, area box)
{
    if (!state.texture.pixels || state.other_unit || !state.replace || !state.s_one_to_one ||
        !state.t_one_to_one)
        return;
    box = clip(box, state.texture, state.s, state.t);
    for (int64_t y = box.top; y < box.bottom; y++)
        for (int64_t x = box.left; x < box.right; x++) {
            // With s = -20, target column 20 shows texture column 0.
            const uint8_t *texel = pixel_at(state.texture, x + state.s, y + state.t);
            paint(state, pixel_at(state.target, x, y), load(texel, state.texture.format, state.current));
        }
}

void rectangle(ggl_context *context, int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    const renderer &state = self(context);
    // The observer gets the coordinates before clipping and hears of rectangles that draw nothing.
    // The drawing lives on this stack frame, so its pointer ends with the call.
    if (drawing_observer) {
        const auto [r, g, b, a] = state.current;
        const ggl_surface *texture = state.texturing ? &state.texture : nullptr;
        const ggl_drawing drawing = {left, top, right, bottom, {r, g, b, a}, texture};
        drawing_observer(observer_context, &drawing);
    }
    const area box = clip({left, top, right, bottom}, state.target, 0, 0);
    if (!state.target.pixels || state.target.format == GGL_FORMAT_A_8 || box.left >= box.right)
        return;
    if (state.texturing)
        draw_textured(state, box);
    else
        draw_plain(state, box);
}

template <bool On>
void switch_feature(ggl_context *context, uint32_t feature)
{
    if (feature == GGL_BLEND)
        self(context).blending = On;
    if (feature == GGL_TEXTURE_2D)
        self(context).texturing = On;
}

void color_buffer(ggl_context *context, const ggl_surface *surface)
{
    self(context).target = *surface;
}

void blend_function(ggl_context *context, uint32_t source, uint32_t destination)
{
    self(context).alpha_blend = source == GGL_SRC_ALPHA && destination == GGL_ONE_MINUS_SRC_ALPHA;
}

void color(ggl_context *context, const int32_t rgba[4])
{
    // 65536 >> 8 is 256 and is clamped to 255; 32768 gives 128, and negative input gives 0.
    const auto to_byte = [](int32_t fixed) { return uint8_t(std::clamp(fixed >> 8, 0, 255)); };
    self(context).current = {to_byte(rgba[0]), to_byte(rgba[1]), to_byte(rgba[2]), to_byte(rgba[3])};
}

void active_texture(ggl_context *context, uint32_t unit)
{
    self(context).other_unit = unit != 0;
}

void bind_texture(ggl_context *context, const ggl_surface *surface)
{
    self(context).texture = *surface;
}

void texture_environment(ggl_context *context, uint32_t target, uint32_t name, uint32_t value)
{
    if (target == GGL_TEXTURE_ENV && name == GGL_TEXTURE_ENV_MODE)
        self(context).replace = value == GGL_REPLACE;
}

void texture_generation(ggl_context *context, uint32_t coordinate, uint32_t name, uint32_t value)
{
    if (name == GGL_TEXTURE_GEN_MODE && coordinate == GGL_S)
        self(context).s_one_to_one = value == GGL_ONE_TO_ONE;
    if (name == GGL_TEXTURE_GEN_MODE && coordinate == GGL_T)
        self(context).t_one_to_one = value == GGL_ONE_TO_ONE;
}

void texture_coordinates(ggl_context *context, int32_t s, int32_t t)
{
    self(context).s = s;
    self(context).t = t;
}

// Filled by position, so the order must match the members of ggl_context.
constexpr ggl_context kOperations = {
    color_buffer, switch_feature<true>, switch_feature<false>, blend_function,      color,     active_texture,
    bind_texture, texture_environment,  texture_generation,    texture_coordinates, rectangle,
};
} // namespace

// The value initialisation zeroes the state, and the table is then assigned to the base part
// alone. When memory runs out, *context is null.
int gglInit(ggl_context **context)
{
    *context = new (std::nothrow) renderer();
    if (!*context)
        return -1;
    **context = kOperations;
    return 0;
}

void ggl_destroy(ggl_context *context)
{
    delete static_cast<renderer *>(context);
}

void ggl_set_observer(ggl_observer observer, void *context)
{
    drawing_observer = observer;
    observer_context = context;
}
