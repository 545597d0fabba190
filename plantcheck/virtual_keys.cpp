#include "plantcheck/virtual_keys.h"

#include <stdio.h>
#include <stdlib.h>

#include "plantcheck/config.h"
#include "plantcheck/input.h"
#include "plantcheck/log.h"
#include "plantcheck/ui_draw.h"
#include "plantcheck/ui_keys.h"
#include "platform/path.h"

#define BOARD_MAP_PREFIX "/sys/board_properties/virtualkeys."

namespace
{
constexpr int kMaxMapLines = 32;
constexpr int kGroupNumbers = 5;

// A group is "0x01:code:centre x:centre y:width:height" and may run over a line end.
struct Group {
    int tokens;
    bool is_key;
    int numbers[kGroupNumbers];
};

void add_key(VirtualKeys *map, VirtualKey key)
{
    if (map->count < MAX_VIRTUAL_KEYS)
        map->keys[map->count++] = key;
}

void add_token(VirtualKeys *map, Group *group, const char *token)
{
    if (group->tokens == 0)
        group->is_key = strcmp(token, "0x01") == 0;
    else
        group->numbers[group->tokens - 1] = int(strtol(token, nullptr, 10));
    if (group->tokens++ < kGroupNumbers)
        return;
    const auto [code, x, y, width, height] = group->numbers;
    if (group->is_key && code >= 0 && code <= UINT16_MAX)
        add_key(map, {code, x, y, width, height});
    group->tokens = 0;
}

void read_map(FILE *file, VirtualKeys *map)
{
    constexpr char separators[] = ":\r\n";
    Group group = {};
    char *line = nullptr;
    size_t capacity = 0;
    for (int lines = 0; lines < kMaxMapLines && getline(&line, &capacity, file) >= 0;) {
        if (line[0] == '#')
            continue;
        lines++;
        char *rest = line;
        while (const char *token = strsep(&rest, separators))
            if (*token)
                add_token(map, &group, token);
    }
    free(line);
}

bool add_board_keys(int fd, VirtualKeys *map)
{
    char name[128];
    if (!input_device_name(fd, name, sizeof name)) {
        LOGE("[Touch] Could not find virtual keys device name");
        return false;
    }
    char path[sizeof BOARD_MAP_PREFIX + sizeof name];
    snprintf(path, sizeof path, BOARD_MAP_PREFIX "%s", name);
    FILE *file = fopen(platform_path(path).text, "re");
    if (!file) {
        LOGE("[Touch] Could not open virtual keys file");
        return false;
    }
    read_map(file, map);
    fclose(file);
    return true;
}

void add_screen_keys(VirtualKeys *map)
{
    const Layout layout = ui_layout();
    const int centre = layout.width / 2;
    for (int row = 1; row <= layout.text_tp_rows; row++)
        add_key(map, {row, centre, row * UI_MENU_ROW_HEIGHT + UI_MENU_ROW_HEIGHT / 2, layout.width,
                      UI_MENU_ROW_HEIGHT});
    const int side = layout.button_side, y = layout.height - side / 2;
    add_key(map, {UI_KEY_LEFT_SQUARE, side / 2, y, side, side});
    add_key(map, {UI_KEY_RIGHT_SQUARE, layout.width - side / 2, y, side, side});
    add_key(map, {UI_KEY_MIDDLE_SQUARE, centre, y, side, side});
}
} // namespace

void setup_virtual_keys(int fd, VirtualKeys *map)
{
    map->count = 0;
    if (!has_key_named("Menu") || add_board_keys(fd, map))
        add_screen_keys(map);
}

const VirtualKey *virtual_key_at(const VirtualKeys *map, int64_t x, int64_t y)
{
    for (int i = map->count - 1; i >= 0; i--) {
        const VirtualKey *key = &map->keys[i];
        if (llabs(x - key->centre_x) < key->width / 2 && llabs(y - key->centre_y) < key->height / 2)
            return key;
    }
    return nullptr;
}
