/*
 * Turns the renderer's drawing calls back into readable text. The constructor indexes the font's
 * glyphs by bitmap and then registers an observer; each recognised glyph becomes a cell, and a
 * later drawing that is not a glyph removes the cells it covers. The cells stay in drawing order,
 * which the joining into texts relies on.
 */
#include "sim/factory/text_trace.h"

#include <algorithm>
#include <stdexcept>

#include "plantcheck/font.h"

namespace sim
{
namespace
{
std::string_view view_of(const uint8_t *alpha, size_t width, size_t height)
{
    return {reinterpret_cast<const char *>(alpha), width * height};
}

// The font has nothing beyond U+FFFF.
std::string to_utf8(uint32_t code)
{
    // Each tail byte carries six bits: U+00E9 gives 0xC0 | 3 and 0x80 | 0x29, the bytes C3 A9.
    const auto tail = [](uint32_t bits) { return char(0x80 | (bits & 0x3F)); };
    if (code < 0x80)
        return {char(code)};
    if (code < 0x800)
        return {char(0xC0 | code >> 6), tail(code)};
    return {char(0xE0 | code >> 12), tail(code >> 6), tail(code)};
}
} // namespace

TextTrace::TextTrace(DisplayMode mode) : mode_(mode)
{
    if (!font_load())
        throw std::runtime_error("cannot load the font");
    for (int index = 0; index < FONT_GLYPHS; index++) {
        const Glyph glyph = font_glyph(index);
        // The keys borrow the font's bitmaps, which must stay in place while this object lives.
        // The first entry wins, so glyphs that look the same are all reported as the one with the
        // lowest index.
        code_points_.emplace(view_of(glyph.alpha, glyph.width, FONT_HEIGHT), glyph.code_point);
    }
    // Registered last, when the table is complete; the destructor withdraws it before the cells
    // go.
    ggl_set_observer(
        [](void *self, const ggl_drawing *drawing) { static_cast<TextTrace *>(self)->observe(*drawing); },
        this);
}

TextTrace::~TextTrace()
{
    ggl_set_observer(nullptr, nullptr);
}

void TextTrace::observe(const ggl_drawing &drawing)
{
    const ggl_surface *texture = drawing.texture;
    if (texture && texture->format == GGL_FORMAT_A_8) {
        const auto glyph = code_points_.find(view_of(texture->pixels, texture->width, texture->height));
        const Rgb colour = drawing.rgba[0] << 16 | drawing.rgba[1] << 8 | drawing.rgba[2];
        // Right and bottom are exclusive, so a glyph may end exactly at the screen's edge.
        const bool on_screen = drawing.left >= 0 && drawing.top >= 0 && drawing.right <= mode_.width &&
                               drawing.bottom <= mode_.height;
        if (on_screen && glyph != code_points_.end())
            cells_.push_back({glyph->second, drawing.left, drawing.top, drawing.right, colour});
        return;
    }
    // Height counts only down to the baseline, so a fill that leaves the part below it still
    // removes the glyph. A glyph covered only in part of its width stays.
    const auto covered = [&](const Cell &cell) {
        return drawing.left <= cell.left && cell.right <= drawing.right && drawing.top <= cell.top &&
               cell.top + FONT_ASCENT <= drawing.bottom;
    };
    cells_.erase(std::remove_if(cells_.begin(), cells_.end(), covered), cells_.end());
}

std::vector<Text> TextTrace::texts() const
{
    std::vector<Text> result;
    const Cell *last = nullptr;
    for (const Cell &cell : cells_) {
        // A cell continues the text only if it starts where the previous one ended: 10..18 and
        // 18..26 join, and one at 30 starts anew. A glyph that was dropped or painted over
        // therefore splits its text.
        if (!last || last->right != cell.left || last->top != cell.top || last->colour != cell.colour)
            result.push_back({"", cell.left, cell.top + FONT_ASCENT, cell.colour});
        result.back().text += to_utf8(cell.code_point);
        last = &cell;
    }
    return result;
}

} // namespace sim
