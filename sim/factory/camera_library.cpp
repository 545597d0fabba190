// The platform's camera library as the factory program loads it: built as a shared object, placed
// under the path root by the test. Each call is journalled, one line each, in kCameraJournal:
//   init <facing>, deinit, unload
// The answer of init is the number in kCameraAnswer, 0 without it. A preview is a pattern of
// vertical bars on the page shown, in colours that tell the two cameras apart. Built once more
// without init, for a library that lacks it.

#include <fcntl.h>
#include <linux/fb.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/device.h"
#include "platform/path.h"
#include "sim/factory/camera_library.h"

namespace
{
// No C++ library here: some of its symbols would keep the library from being unloaded.
void journal(const char *line)
{
    const int fd = open(platform_path(sim::kCameraJournal).text, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    char text[32];
    const int length = snprintf(text, sizeof text, "%s\n", line);
    (void)!write(fd, text, size_t(length));
    close(fd);
}

[[maybe_unused]] int configured_answer()
{
    FILE *file = fopen(platform_path(sim::kCameraAnswer).text, "re");
    int answer = 0;
    if (file) {
        if (fscanf(file, "%d", &answer) != 1)
            answer = 0;
        fclose(file);
    }
    return answer;
}

void put_pixel(uint8_t *at, int bits_per_pixel, sim::Rgb colour)
{
    const uint8_t r = colour >> 16, g = colour >> 8, b = colour;
    if (bits_per_pixel == 16) {
        const unsigned word = (r >> 3) << 11 | (g >> 2) << 5 | b >> 3;
        at[0] = uint8_t(word);
        at[1] = uint8_t(word >> 8);
    } else {
        at[0] = r;
        at[1] = g;
        at[2] = b;
        at[3] = 0xFF;
    }
}

// Draws straight into the page shown, as the camera's own overlay would, and shows it again.
[[maybe_unused]] void show_preview(int facing)
{
    const int fd = device_open("/dev/graphics/fb0", O_RDWR);
    if (fd < 0)
        return;
    fb_var_screeninfo screen = {};
    if (device_ioctl(fd, FBIOGET_VSCREENINFO, &screen) == 0) {
        const size_t pixel_bytes = screen.bits_per_pixel / 8, page = screen.xres * screen.yres * pixel_bytes;
        const size_t size = page * (screen.yres_virtual / screen.yres);
        void *memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (memory != MAP_FAILED) {
            uint8_t *pixels = static_cast<uint8_t *>(memory) + screen.yoffset * screen.xres * pixel_bytes;
            const sim::Rgb *bars = sim::kCameraBarColours[facing != 0];
            for (unsigned y = 0; y < screen.yres; y++)
                for (unsigned x = 0; x < screen.xres; x++)
                    put_pixel(pixels + (y * screen.xres + x) * pixel_bytes, screen.bits_per_pixel,
                              bars[x * sim::kCameraBars / screen.xres]);
            munmap(memory, size);
            device_ioctl(fd, FBIOPUT_VSCREENINFO, &screen);
        }
    }
    device_close(fd);
}

__attribute__((destructor)) void unload()
{
    journal("unload");
}
} // namespace

#ifndef WITHOUT_INIT
extern "C" __attribute__((visibility("default"))) int eng_tst_camera_init(int facing)
{
    char line[16];
    snprintf(line, sizeof line, "init %d", facing);
    journal(line);
    const int answer = configured_answer();
    if (answer == 0)
        show_preview(facing);
    return answer;
}
#endif

extern "C" __attribute__((visibility("default"))) void eng_tst_camera_deinit()
{
    journal("deinit");
}
