#include "plantcheck/ui_menu.h"

#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>

#include "plantcheck/graphics.h"
#include "plantcheck/log.h"
#include "plantcheck/ui_keys.h"

namespace
{
constexpr useconds_t kTickMicroseconds = 66666;
constexpr size_t kResultWordBytes = 15;

std::mutex ui_mutex;

struct {
    char title[UI_MENU_TEXT_SIZE];
    char items[UI_MAX_MENU_ITEMS][UI_MENU_TEXT_SIZE];
    int count;
    int highlight;
    bool shown;
    bool text_visible;
} menu;

int first_of_page(int item)
{
    return item - item % ui_layout().page_num;
}

// Items of the result lists end in ":" and the word for their result.
int item_color(const char *text)
{
    const char *colon = strchr(text, ':');
    char word[kResultWordBytes + 1] = {};
    if (colon)
        memcpy(word, colon + 1, strnlen(colon + 1, kResultWordBytes));
    return strstr(word, "成功") ? COLOR_GREEN : strstr(word, "失败") ? COLOR_RED : COLOR_WHITE;
}

// This and the next two need the mutex.
void draw_items()
{
    const Layout layout = ui_layout();
    const int first = first_of_page(menu.highlight);
    const int rows = std::min(layout.page_num, menu.count - first);
    if (rows > 0) {
        const int top = (menu.highlight - first + 1) * UI_MENU_ROW_HEIGHT;
        ui_set_palette_color(COLOR_HIGHLIGHT);
        gfx_fill_rect(0, top, layout.width, top + UI_MENU_ROW_HEIGHT + 1);
    }
    for (int row = 1; row <= rows; row++) {
        const int item = first + row - 1;
        ui_set_palette_color(item == menu.highlight ? COLOR_HIGHLIGHT_TEXT : item_color(menu.items[item]));
        gfx_draw_text(0, ui_menu_baseline(row), menu.items[item]);
    }
    const int bottom = (rows + 1) * UI_MENU_ROW_HEIGHT;
    ui_set_palette_color(COLOR_WHITE);
    gfx_fill_rect(0, bottom, layout.width, bottom + 1);
}

void draw_screen()
{
    ui_draw_base();
    if (!menu.shown)
        return;
    ui_draw_title(menu.title);
    draw_items();
    ui_draw_buttons(nullptr, "下一页", "返回");
}

void show_screen()
{
    draw_screen();
    fb_flip();
}

int next_action()
{
    const int key = ui_wait_key(UI_NO_DEADLINE);
    LOGD("zozaviz ui_wait_key is %d", key);
    const int action = device_handle_key(key, ui_text_visible());
    LOGD("zozaviz device_handle_key %d", action);
    return action;
}

int choose_item(bool root, int highlight, int count)
{
    const int page_num = ui_layout().page_num;
    for (;;) {
        const int action = next_action();
        const int first = first_of_page(highlight);
        if (action > 0 && first + action <= count) {
            LOGD("zozaviz TOUCH SELECT_ITEM");
            return ui_update_menu(first + action - 1, count);
        } else if (action == MENU_SELECT && count > 0) {
            LOGD("zozaviz SELECT_ITEM");
            return highlight;
        } else if (action == MENU_HIGHLIGHT_DOWN) {
            highlight = ui_update_menu(highlight + 1, count);
        } else if (action == MENU_NEXT_PAGE && count > page_num) {
            highlight = ui_update_menu(first + page_num, count);
        } else if (action == MENU_NEXT_PAGE) {
            LOGD("zozaviz uishow one has one page");
        } else if (!root && (action == MENU_BACK || action == MENU_HOME)) {
            LOGD("zozaviz GO_BACK");
            return -1;
        } else if (action == MENU_HOME && first > 0) {
            LOGD("zozaviz GO_HOME");
            highlight = ui_update_menu(0, count);
        }
    }
}

int wrap(int item, int count)
{
    return item >= count || count == 0 ? 0 : item < 0 ? count - 1 : item;
}
} // namespace

int ui_show_menu(const char *title, const char *const items[], bool root, int initial, int count)
{
    ui_clear_key_queue();
    count = ui_menu_begin(title, items, initial, count);
    const int chosen = choose_item(root, wrap(std::max(initial, 0), count), count);
    ui_menu_end();
    return chosen;
}

int device_handle_key(int key, bool visible)
{
    if (!visible)
        return MENU_NO_ACTION;
    switch (key) {
    case UI_KEY_RIGHT_SQUARE:
        return MENU_HOME;
    case UI_KEY_MIDDLE_SQUARE:
        return MENU_NEXT_PAGE;
    case KEY_VOLUMEDOWN:
        return MENU_HIGHLIGHT_DOWN;
    case KEY_VOLUMEUP:
        return MENU_SELECT;
    case KEY_POWER:
        return MENU_BACK;
    default:
        return key >= 1 && key <= ui_layout().text_tp_rows ? key : MENU_NO_ACTION;
    }
}

void ui_set_text_visible(bool visible)
{
    std::lock_guard<std::mutex> lock(ui_mutex);
    menu.text_visible = visible;
}

bool ui_text_visible()
{
    std::lock_guard<std::mutex> lock(ui_mutex);
    LOGD("ui_text_visible %d", menu.text_visible);
    return menu.text_visible;
}

int ui_menu_begin(const char *title, const char *const items[], int initial, int count)
{
    const size_t text_size = size_t(ui_layout().text_columns);
    std::lock_guard<std::mutex> lock(ui_mutex);
    snprintf(menu.title, text_size, "%s", title);
    menu.count = std::clamp(count, 0, UI_MAX_MENU_ITEMS);
    for (int item = 0; item < menu.count; item++)
        snprintf(menu.items[item], text_size, "%s", items[item]);
    menu.highlight = wrap(std::max(initial, 0), menu.count);
    menu.shown = true;
    show_screen();
    return menu.count;
}

int ui_update_menu(int item, int count)
{
    std::lock_guard<std::mutex> lock(ui_mutex);
    item = wrap(item, std::min(count, menu.count));
    if (menu.shown && item != menu.highlight) {
        menu.highlight = item;
        show_screen();
    }
    return menu.highlight;
}

void ui_menu_end()
{
    std::lock_guard<std::mutex> lock(ui_mutex);
    menu.shown = false;
    show_screen();
}

void ui_draw_menu_screen()
{
    std::lock_guard<std::mutex> lock(ui_mutex);
    draw_screen();
}

void ui_reset_background()
{
    std::lock_guard<std::mutex> lock(ui_mutex);
    show_screen();
}

void *ui_tick_thread(void *)
{
    for (;;) {
        usleep(kTickMicroseconds);
        std::lock_guard<std::mutex> lock(ui_mutex);
    }
}
