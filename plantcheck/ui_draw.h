// What every screen is made of. All of it draws off-screen; the caller flips.
#pragma once

constexpr int UI_TITLE_HEIGHT = 80;
constexpr int UI_MENU_ROW_HEIGHT = 80;
constexpr int UI_TEXT_ROW_HEIGHT = 35;
constexpr int UI_MAX_MENU_ROWS = 48;
constexpr int UI_MAX_TEXT_COLUMNS = 63;

enum UiColor {
    COLOR_TEXT = 0,
    COLOR_BLACK = 1,
    COLOR_RED = 2,
    COLOR_BLUE = 3,
    COLOR_GREEN = 4,
    COLOR_YELLOW = 5,
    COLOR_BACKGROUND = 6,
    COLOR_WHITE = 7,
    COLOR_TITLE_BAR = 8,
    COLOR_TITLE_TEXT = 9,
    COLOR_HIGHLIGHT = 10,
    COLOR_HIGHLIGHT_TEXT = 11,
};

// The counts are at least 1, even without a display.
struct Layout {
    int width, height;
    int button_side;  // of the three squares at the bottom
    int text_tp_rows; // menu rows that can be touched
    int page_num;     // menu items per page
    int text_columns;
};

Layout ui_layout();

// Any number outside the palette is black.
void ui_set_palette_color(int number);

void ui_fill_screen(int r, int g, int b);
void ui_draw_base();
// Leaves the title's text colour selected.
void ui_draw_title(const char *text);
// Text row 2 is the first below the title. Wraps a long text and answers the next free row.
int ui_print_rows(int row, int column, const char *text);
void ui_clear_rows(int row, int count);
// Leaves out the end with the smaller coordinate on the longer axis.
void ui_draw_line(int x0, int y0, int x1, int y1);
// A null text leaves its square out.
void ui_draw_buttons(const char *left, const char *middle, const char *right);

// The baseline of the text in menu row k; row 0 is the title bar.
int ui_menu_baseline(int row);
