#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "plantcheck/graphics.h"
#include "sim/factory/framebuffer.h"

constexpr sim::Rgb kWhite = 0xFFFFFF, kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF,
                   kBackground = 0x21101C, kTitleBar = 0x3E1E33, kTitleText = 0xEBD6E4, kHighlight = 0xC98FB6,
                   kHighlightText = 0x11090E;

// The graphics layer, opened on a simulated display.
struct OpenDisplay : sim::Framebuffer {
    explicit OpenDisplay(sim::DisplayMode mode = {},
                         std::function<void(const sim::Screen &)> listener = nullptr)
        : Framebuffer(mode, std::move(listener))
    {
        EXPECT_EQ(gfx_init(), 0);
    }
    ~OpenDisplay() { gfx_close(); }

    sim::Screen flip()
    {
        fb_flip();
        return shown();
    }
};

struct Pixel {
    int x, y;
    sim::Rgb colour;
};

inline void expect_pixels(const sim::Screen &screen, const std::vector<Pixel> &pixels)
{
    for (const Pixel &pixel : pixels)
        EXPECT_EQ(screen.pixel(pixel.x, pixel.y), pixel.colour) << "at " << pixel.x << ',' << pixel.y;
}

constexpr char kPhoneFile[] = "/productinfo/wholephonetest.txt";
constexpr char kPcbaFile[] = "/productinfo/PCBAtest.txt";
constexpr int kVerdict = 63;

// The bytes of a result file; the results are given by case id.
inline std::string result_file(int kind, const std::vector<int> &enabled,
                               const std::map<int, int> &results = {})
{
    std::string bytes;
    for (int id = 0; id < 64; id++)
        bytes += {char(kind), char(id), 0, 0};
    for (const int id : enabled)
        bytes[4 * id + 2] = 1;
    for (const auto &[id, result] : results)
        bytes[4 * id + 3] = char(result);
    return bytes;
}
