#include "sim/factory/framebuffer.h"

#include <fcntl.h>
#include <linux/fb.h>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/device.h"
#include "sim/factory/posix.h"

namespace sim
{

Framebuffer::Framebuffer(DisplayMode mode, std::function<void(const Screen &)> listener)
    : mode_(mode), listener_(std::move(listener)),
      memory_(checked(memfd_create("fb0", MFD_CLOEXEC), "memfd")), trace_(mode)
{
    checked(ftruncate(memory_, mode.pages * mode.page_bytes()), "sizing the framebuffer");
    static constexpr device_ops ops = {
        [](void *self, const char *, int) {
            return fcntl(static_cast<Framebuffer *>(self)->memory_, F_DUPFD_CLOEXEC, 0);
        },
        [](void *self, int, unsigned long request, uintptr_t argument) {
            return static_cast<Framebuffer *>(self)->ioctl(request, reinterpret_cast<void *>(argument));
        },
        nullptr,
        nullptr,
        nullptr,
    };
    device_attach("/dev/graphics/fb0", &ops, this);
}

Framebuffer::~Framebuffer()
{
    device_detach(this);
    close(memory_);
}

Screen Framebuffer::page(int number) const
{
    Screen screen = {mode_, std::string(mode_.page_bytes(), '\0'), {}};
    checked(pread(memory_, screen.bytes.data(), screen.bytes.size(), number * screen.bytes.size()), "fb0");
    if (number == shown_page_)
        screen.texts = shown_texts_;
    return screen;
}

int Framebuffer::ioctl(unsigned long request, void *argument)
{
    auto *fixed = static_cast<fb_fix_screeninfo *>(argument);
    auto *variable = static_cast<fb_var_screeninfo *>(argument);
    switch (request) {
    case FBIOGET_FSCREENINFO:
        *fixed = {};
        fixed->smem_len = mode_.pages * mode_.page_bytes();
        fixed->line_length = mode_.width * mode_.pixel_bytes();
        return 0;
    case FBIOGET_VSCREENINFO:
        *variable = {};
        variable->xres = variable->xres_virtual = mode_.width;
        variable->yres = mode_.height;
        variable->yres_virtual = mode_.pages * mode_.height;
        variable->yoffset = shown_page_ * mode_.height;
        variable->bits_per_pixel = mode_.bits_per_pixel;
        return 0;
    case FBIOPUT_VSCREENINFO:
        if (variable->yoffset % mode_.height != 0 || int(variable->yoffset / mode_.height) >= mode_.pages)
            return refuse(EINVAL);
        shown_page_ = variable->yoffset / mode_.height;
        shown_texts_ = trace_.texts();
        if (listener_)
            listener_(shown());
        return 0;
    default:
        return refuse(ENOTTY);
    }
}

} // namespace sim
