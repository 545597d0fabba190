#include "plantcheck/ui_draw.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <iterator>

#include "plantcheck/font.h"
#include "plantcheck/graphics.h"

namespace
{
constexpr uint8_t kPalette[][3] = {
    {255, 255, 255}, {0, 0, 0},       {255, 0, 0},  {0, 0, 255},     {0, 255, 0},     {255, 255, 0},
    {33, 16, 28},    {255, 255, 255}, {62, 30, 51}, {235, 214, 228}, {201, 143, 182}, {17, 9, 14},
};

constexpr int kFirstTextBaseline = 79;
// A line with wide characters holds this many fewer.
constexpr int kWideLineReserve = 10;

// As its first byte announces, but never past the end of the text.
size_t character_bytes(const char *text)
{
    size_t ones = 0;
    while ((uint8_t(*text) << ones & 0x80) != 0)
        ones++;
    return strnlen(text, std::max<size_t>(ones, 1));
}

bool has_wide_characters(const char *text)
{
    while (*text && character_bytes(text) == 1)
        text++;
    return *text != '\0';
}

void draw_button(int color, int left, int right, int text_x, const char *text)
{
    const int height = fb_height();
    ui_set_palette_color(color);
    gfx_fill_rect(left, height - height / 8, right, height);
    ui_set_palette_color(COLOR_TEXT);
    gfx_draw_text(text_x, height + FONT_HEIGHT / 2 - height / 16, text);
}

// Centres the labels of five, three and two CJK characters.
int half_label_width(const char *text)
{
    const size_t bytes = strlen(text);
    return (bytes == 15 ? 5 : bytes == 9 ? 3 : 2) * FONT_CJK_WIDTH / 2;
}
} // namespace

Layout ui_layout()
{
    Layout layout;
    layout.width = fb_width();
    layout.height = fb_height();
    layout.button_side = layout.height / 8;
    layout.page_num = std::max(1, (layout.height - layout.button_side) / UI_MENU_ROW_HEIGHT - 1);
    layout.text_tp_rows = std::min(layout.page_num, UI_MAX_MENU_ROWS);
    layout.text_columns = std::clamp(layout.width / FONT_ASCII_WIDTH, 1, UI_MAX_TEXT_COLUMNS);
    return layout;
}

void ui_set_palette_color(int number)
{
    const auto &[r, g, b] = kPalette[size_t(number) < std::size(kPalette) ? number : COLOR_BLACK];
    gfx_set_color(r, g, b, 255);
}

void ui_fill_screen(int r, int g, int b)
{
    gfx_set_color(uint8_t(r), uint8_t(g), uint8_t(b), 255);
    gfx_fill_rect(0, 0, fb_width(), fb_height());
}

void ui_draw_base()
{
    const auto &[r, g, b] = kPalette[COLOR_BACKGROUND];
    ui_fill_screen(r, g, b);
}

void ui_draw_title(const char *text)
{
    ui_set_palette_color(COLOR_TITLE_BAR);
    gfx_fill_rect(0, 0, fb_width(), UI_TITLE_HEIGHT);
    ui_set_palette_color(COLOR_TITLE_TEXT);
    gfx_draw_text(0, ui_menu_baseline(0), text);
}

int ui_print_rows(int row, int column, const char *text)
{
    const int reserve = has_wide_characters(text) ? kWideLineReserve : 0;
    const int line_characters = std::max(1, fb_width() / FONT_ASCII_WIDTH - reserve);
    for (; *text; row++) {
        char line[256];
        size_t length = 0;
        for (int count = 0; count < line_characters && *text; count++) {
            const size_t bytes = character_bytes(text);
            if (length + bytes >= sizeof line)
                break;
            memcpy(line + length, text, bytes);
            length += bytes;
            text += bytes;
        }
        line[length] = '\0';
        gfx_draw_text(column * FONT_ASCII_WIDTH, kFirstTextBaseline + (row - 1) * UI_TEXT_ROW_HEIGHT, line);
    }
    return row;
}

void ui_clear_rows(int row, int count)
{
    const int top = UI_TITLE_HEIGHT + (row - 2) * UI_TEXT_ROW_HEIGHT;
    ui_set_palette_color(COLOR_BACKGROUND);
    gfx_fill_rect(0, top, fb_width(), top + count * UI_TEXT_ROW_HEIGHT);
}

void ui_draw_line(int x0, int y0, int x1, int y1)
{
    const bool steep = abs(y1 - y0) > abs(x1 - x0);
    if (steep ? y0 > y1 : x0 > x1) {
        std::swap(x0, x1);
        std::swap(y0, y1);
    }
    const int length = steep ? y1 - y0 : x1 - x0;
    for (int64_t step = 1; step <= length; step++) {
        const int x = x0 + int(step * (x1 - x0) / length), y = y0 + int(step * (y1 - y0) / length);
        gfx_fill_rect(x, y, x + 1, y + 1);
    }
}

void ui_draw_buttons(const char *left, const char *middle, const char *right)
{
    const int width = fb_width(), side = fb_height() / 8, half = side / 2, centre = width / 2;
    if (left)
        draw_button(COLOR_GREEN, 0, side, half - FONT_CJK_WIDTH, left);
    if (right)
        draw_button(COLOR_RED, width - side, width, width - side + half - FONT_CJK_WIDTH, right);
    if (middle)
        draw_button(COLOR_BLUE, centre - half, centre + half, centre - half_label_width(middle), middle);
}

int ui_menu_baseline(int row)
{
    return row * UI_MENU_ROW_HEIGHT + UI_MENU_ROW_HEIGHT / 2 + FONT_HEIGHT / 2;
}
