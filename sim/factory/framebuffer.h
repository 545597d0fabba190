#pragma once

#include <functional>

#include "sim/factory/screen.h"
#include "sim/factory/text_trace.h"

namespace sim
{

// The display behind "/dev/graphics/fb0" in this process, while the object lives.
class Framebuffer
{
public:
    // The listener is called for every page shown, on the thread that pans.
    explicit Framebuffer(DisplayMode mode = {}, std::function<void(const Screen &)> listener = nullptr);
    ~Framebuffer();

    // Not while another thread draws.
    Screen shown() const { return page(shown_page_); }
    Screen page(int number) const;
    int shown_page() const { return shown_page_; }

private:
    int ioctl(unsigned long request, void *argument);

    DisplayMode mode_;
    std::function<void(const Screen &)> listener_;
    int memory_;
    int shown_page_ = 0;
    TextTrace trace_;
    std::vector<Text> shown_texts_;
};

} // namespace sim
