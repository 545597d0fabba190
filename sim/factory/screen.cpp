/*
 * Reads a captured page back: single pixels as colours, its texts as a search, a list or one line,
 * and the whole page as a PNG. The pixel reader is the one place that knows the byte layout, and
 * the PNG export goes through it, so both pixel depths export alike.
 */
#include "sim/factory/screen.h"

#include <png.h>

#include <stdexcept>
#include <tuple>

namespace sim
{

bool Text::operator==(const Text &other) const
{
    return std::tie(text, x, baseline, colour) == std::tie(other.text, other.x, other.baseline, other.colour);
}

std::ostream &operator<<(std::ostream &out, const Text &text)
{
    return out << '"' << text.text << "\" at " << text.x << ',' << text.baseline << " in #" << std::hex
               << text.colour << std::dec;
}

Rgb Screen::pixel(int x, int y) const
{
    // Rows follow each other without padding. The bounds check is on the offset alone, so x must
    // be below the width to stay in its row.
    const auto *at = reinterpret_cast<const uint8_t *>(&bytes.at((y * mode.width + x) * mode.pixel_bytes()));
    if (mode.bits_per_pixel != 16)
        return at[0] << 16 | at[1] << 8 | at[2];
    // Low byte first, with 5 bits of red, 6 of green and 5 of blue, each stretched to 0..255:
    // 0xF800 has red 31, and 31 * 255 / 31 = 255 gives 0xFF0000.
    const unsigned word = at[0] | at[1] << 8;
    return (word >> 11) * 255 / 31 << 16 | (word >> 5 & 63) * 255 / 63 << 8 | (word & 31) * 255 / 31;
}

// The result points into `texts`, so it is good only until that vector changes. An empty `part`
// matches the first text.
const Text *Screen::find(const std::string &part) const
{
    for (const Text &text : texts)
        if (text.text.find(part) != std::string::npos)
            return &text;
    return nullptr;
}

std::vector<std::string> Screen::lines() const
{
    std::vector<std::string> result;
    for (const Text &text : texts)
        result.push_back(text.text);
    return result;
}

std::string Screen::summary() const
{
    std::string result;
    for (const Text &text : texts)
        result += (result.empty() ? "" : " | ") + text.text;
    return result;
}

void Screen::save_png(const std::string &host_path) const
{
    std::vector<uint8_t> rgb;
    for (int y = 0; y < mode.height; y++)
        for (int x = 0; x < mode.width; x++) {
            const Rgb colour = pixel(x, y);
            rgb.insert(rgb.end(), {uint8_t(colour >> 16), uint8_t(colour >> 8), uint8_t(colour)});
        }
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    image.width = mode.width;
    image.height = mode.height;
    image.format = PNG_FORMAT_RGB;
    // A row stride of 0 tells libpng that the rows are packed, as the loop above leaves them.
    if (!png_image_write_to_file(&image, host_path.c_str(), 0, rgb.data(), 0, nullptr))
        throw std::runtime_error("cannot write " + host_path + ": " + image.message);
}

} // namespace sim
