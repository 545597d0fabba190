#include "plantcheck/graphics.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/fb.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

#include <algorithm>
#include <mutex>

#include "plantcheck/font.h"
#include "platform/device.h"

namespace
{
constexpr int kPages = 2;

struct Display {
    ggl_context *context = nullptr;
    int fd = -1;
    fb_var_screeninfo screen = {};
    void *memory = nullptr;
    size_t memory_bytes = 0;
    ggl_surface pages[kPages] = {};
    ggl_surface off_screen = {};
    int active_page = 0;
};

struct Colour {
    bool chosen;
    int32_t rgba[4];
};

std::mutex display_mutex;
Display display;
Colour latest_colour;
// Choosing a colour and drawing in it are two calls, and another thread may come between them.
thread_local Colour thread_colour;

size_t pixel_bytes()
{
    return display.screen.bits_per_pixel == 16 ? 2 : 4;
}

size_t page_bytes()
{
    return pixel_bytes() * display.screen.xres * display.screen.yres;
}

ggl_surface screen_surface(void *pixels)
{
    const fb_var_screeninfo &screen = display.screen;
    const ggl_format format = screen.bits_per_pixel == 16 ? GGL_FORMAT_RGB_565 : GGL_FORMAT_RGBA_8888;
    return {GGL_SURFACE_VERSION,
            screen.xres,
            screen.yres,
            int32_t(screen.xres),
            static_cast<uint8_t *>(pixels),
            format};
}

bool fail(const char *message)
{
    perror(message);
    return false;
}

bool map_framebuffer()
{
    display.fd = device_open("/dev/graphics/fb0", O_RDWR | O_CLOEXEC);
    if (display.fd < 0)
        return fail("cannot open fb0");
    errno = 0;
    perror("can open fb0");

    fb_fix_screeninfo fixed = {};
    if (device_ioctl(display.fd, FBIOGET_FSCREENINFO, &fixed) < 0 ||
        device_ioctl(display.fd, FBIOGET_VSCREENINFO, &display.screen) < 0)
        return fail("failed to get fb0 info");
    const uint64_t pixels = uint64_t(display.screen.xres) * display.screen.yres;
    if (pixels == 0 || pixels > fixed.smem_len / (kPages * pixel_bytes())) {
        errno = EINVAL;
        return fail("fb0 does not hold two pages");
    }
    void *memory = mmap(nullptr, fixed.smem_len, PROT_READ | PROT_WRITE, MAP_SHARED, display.fd, 0);
    if (memory == MAP_FAILED)
        return fail("failed to mmap framebuffer");
    display.memory = memory;
    display.memory_bytes = fixed.smem_len;
    return true;
}

bool make_surfaces()
{
    for (int page = 0; page < kPages; page++)
        display.pages[page] = screen_surface(static_cast<uint8_t *>(display.memory) + page * page_bytes());
    display.off_screen = screen_surface(calloc(page_bytes(), 1));
    return display.off_screen.pixels || fail("cannot allocate the off-screen surface");
}

// The functions from here on need the mutex.

void pan(int page)
{
    display.screen.yoffset = page * display.screen.yres;
    if (device_ioctl(display.fd, FBIOPUT_VSCREENINFO, &display.screen) < 0)
        perror("active fb swap failed");
}

void draw_rectangle(int x0, int y0, int x1, int y1)
{
    display.context->color(display.context, (thread_colour.chosen ? thread_colour : latest_colour).rgba);
    display.context->rectangle(display.context, x0, y0, x1, y1);
}

void blit(const ggl_surface *surface, int sx, int sy, int w, int h, int dx, int dy)
{
    ggl_context *context = display.context;
    context->bind_texture(context, surface);
    context->texture_environment(context, GGL_TEXTURE_ENV, GGL_TEXTURE_ENV_MODE, GGL_REPLACE);
    context->texture_generation(context, GGL_S, GGL_TEXTURE_GEN_MODE, GGL_ONE_TO_ONE);
    context->texture_generation(context, GGL_T, GGL_TEXTURE_GEN_MODE, GGL_ONE_TO_ONE);
    context->enable(context, GGL_TEXTURE_2D);
    context->texture_coordinates(context, sx - dx, sy - dy);
    draw_rectangle(dx, dy, dx + w, dy + h);
}

int draw_glyph(int x, int baseline, const Glyph &glyph)
{
    const ggl_surface texture = {GGL_SURFACE_VERSION, uint32_t(glyph.width), FONT_HEIGHT,
                                 glyph.width,         glyph.alpha,           GGL_FORMAT_A_8};
    blit(&texture, 0, 0, glyph.width, FONT_HEIGHT, x, baseline - FONT_ASCENT);
    return x + glyph.width;
}

void copy_button_square(int x)
{
    const int width = fb_width(), height = fb_height(), side = height / 8;
    const int left = std::max(x, 0), right = std::min(x + side, width);
    for (int y = height - side; y < height; y++) {
        const size_t offset = (size_t(y) * width + left) * pixel_bytes();
        memcpy(display.pages[display.active_page].pixels + offset, display.off_screen.pixels + offset,
               (right - left) * pixel_bytes());
    }
}
} // namespace

int gfx_init()
{
    if (gglInit(&display.context) != 0 || !font_load() || !map_framebuffer() || !make_surfaces()) {
        gfx_close();
        return -1;
    }
    fprintf(stderr, "framebuffer: fd %d (%d x %d)\n", display.fd, fb_width(), fb_height());
    fb_pan_page(display.active_page);

    ggl_context *context = display.context;
    context->color_buffer(context, &display.off_screen);
    context->active_texture(context, 0);
    context->enable(context, GGL_BLEND);
    context->blend_function(context, GGL_SRC_ALPHA, GGL_ONE_MINUS_SRC_ALPHA);
    return 0;
}

void gfx_close()
{
    if (display.memory)
        munmap(display.memory, display.memory_bytes);
    if (display.fd >= 0)
        device_close(display.fd);
    free(display.off_screen.pixels);
    ggl_destroy(display.context);
    display = {};
}

int fb_width()
{
    return surface_width(&display.off_screen);
}

int fb_height()
{
    return surface_height(&display.off_screen);
}

void fb_flip()
{
    std::lock_guard<std::mutex> lock(display_mutex);
    if (!display.context)
        return;
    display.active_page ^= 1;
    memcpy(display.pages[display.active_page].pixels, display.off_screen.pixels, page_bytes());
    pan(display.active_page);
}

void fb_pan_page(int page)
{
    std::lock_guard<std::mutex> lock(display_mutex);
    if (display.context && page >= 0 && page < kPages)
        pan(page);
}

void fb_show_button_bar(bool with_middle)
{
    std::lock_guard<std::mutex> lock(display_mutex);
    display.active_page ^= 1;
    copy_button_square(0);
    copy_button_square(fb_width() - fb_height() / 8);
    if (with_middle)
        copy_button_square(fb_width() / 2 - fb_height() / 16);
}

void gfx_set_color(uint8_t r, uint8_t g, uint8_t b, uint8_t a)
{
    const auto fixed = [](uint8_t component) { return component * 256 + component + 1; };
    thread_colour = {true, {fixed(r), fixed(g), fixed(b), fixed(a)}};
    std::lock_guard<std::mutex> lock(display_mutex);
    latest_colour = thread_colour;
}

void gfx_fill_rect(int x0, int y0, int x1, int y1)
{
    std::lock_guard<std::mutex> lock(display_mutex);
    if (!display.context)
        return;
    display.context->disable(display.context, GGL_TEXTURE_2D);
    draw_rectangle(x0, y0, x1, y1);
}

void gfx_blit(const ggl_surface *surface, int sx, int sy, int w, int h, int dx, int dy)
{
    std::lock_guard<std::mutex> lock(display_mutex);
    if (display.context && surface)
        blit(surface, sx, sy, w, h, dx, dy);
}

int gfx_draw_text(int x, int baseline, const char *text)
{
    std::lock_guard<std::mutex> lock(display_mutex);
    if (!display.context)
        return x;
    for (const char *end = text + strlen(text); text < end;) {
        uint32_t code;
        const int length = utf8_decode_char(&code, text, end - text);
        if (length == 0)
            break;
        if (uint8_t(*text) >= ' ')
            x = draw_glyph(x, baseline, font_glyph(font_glyph_index(text)));
        text += abs(length);
    }
    return x;
}

int surface_width(const ggl_surface *surface)
{
    return surface ? int(surface->width) : 0;
}

int surface_height(const ggl_surface *surface)
{
    return surface ? int(surface->height) : 0;
}
