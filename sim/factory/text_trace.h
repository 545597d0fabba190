#pragma once

#include <string_view>
#include <unordered_map>

#include "platform/pixelflinger.h"
#include "sim/factory/screen.h"

namespace sim
{

// Watches the renderer and recognises the glyphs it is given by their bitmaps, so the program under
// test needs no hook of its own.
class TextTrace
{
public:
    explicit TextTrace(DisplayMode mode);
    ~TextTrace();
    TextTrace(const TextTrace &) = delete;

    // The glyphs that are wholly on the screen and have not been painted over.
    std::vector<Text> texts() const;

private:
    struct Cell {
        uint32_t code_point;
        int left, top, right;
        Rgb colour;
    };

    void observe(const ggl_drawing &drawing);

    DisplayMode mode_;
    std::unordered_map<std::string_view, uint32_t> code_points_;
    std::vector<Cell> cells_;
};

} // namespace sim
