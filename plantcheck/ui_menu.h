// Paged menus. The page shown is always the one that holds the highlighted item.
#pragma once

#include "plantcheck/ui_draw.h"

constexpr int UI_MAX_MENU_ITEMS = UI_MAX_MENU_ROWS - 1;
constexpr int UI_MENU_TEXT_SIZE = UI_MAX_TEXT_COLUMNS + 1;

enum MenuAction {
    MENU_NO_ACTION = -1,
    MENU_HIGHLIGHT_DOWN = -3,
    MENU_SELECT = -4,
    MENU_BACK = -5,
    MENU_HOME = -6,
    MENU_NEXT_PAGE = -7,
};

// Opens with item `initial` highlighted. Answers the index of the chosen item, or -1 for back,
// which a root menu never does.
int ui_show_menu(const char *title, const char *const items[], bool root, int initial, int count);

// A MenuAction, or the number of the touched row (from 1).
int device_handle_key(int key, bool visible);

// Menus ignore every key until this is set.
void ui_set_text_visible(bool visible);
bool ui_text_visible();

// The steps of ui_show_menu; each flips. Begin copies the texts and answers how many items it
// took. Update wraps the item into 0..count-1 and answers the highlight.
int ui_menu_begin(const char *title, const char *const items[], int initial, int count);
int ui_update_menu(int item, int count);
void ui_menu_end();

// The open menu, or the bare background.
void ui_draw_menu_screen();
// The same, flipped.
void ui_reset_background();

// The beat for animations, of which there are none.
void *ui_tick_thread(void *);
