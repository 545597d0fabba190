#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace sim
{

using Rgb = uint32_t; // 0xRRGGBB

struct DisplayMode {
    int width = 480;
    int height = 854;
    int bits_per_pixel = 32; // or 16
    int pages = 2;

    size_t pixel_bytes() const { return bits_per_pixel / 8; }
    size_t page_bytes() const { return pixel_bytes() * width * height; }
};

// Glyphs of one colour that were drawn side by side.
struct Text {
    std::string text;
    int x;
    int baseline;
    Rgb colour;

    bool operator==(const Text &other) const;
};

std::ostream &operator<<(std::ostream &out, const Text &text);

// A page as it was shown, with the texts on it in the order they were drawn.
struct Screen {
    DisplayMode mode;
    std::string bytes;
    std::vector<Text> texts;

    Rgb pixel(int x, int y) const;
    // The first text that contains `part`, or null.
    const Text *find(const std::string &part) const;
    std::vector<std::string> lines() const;
    // The texts on one line, for people.
    std::string summary() const;
    void save_png(const std::string &host_path) const;
};

} // namespace sim
