#include "plantcheck/config.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>

#include "plantcheck/log.h"
#include "platform/path.h"

#define CONFIG_FILE "/productinfo/PCBA.conf"
#define FALLBACK_CONFIG_FILE "system/etc/PCBA.conf"

Config config;

namespace
{
constexpr size_t kLongestLine = 255;
constexpr size_t kLongestNumber = 10;

struct NamedType {
    const char *name;
    const char *label;
};

constexpr NamedType kKeyTypes[] = {
    {"Power", "电源键"}, {"VolumeDown", "音量下键"}, {"VolumeUp", "音量上键"}, {"Camera", "相机键"},
    {"Home", "主页键"},  {"Menu", "菜单键"},         {"Back", "返回键"},
};

constexpr NamedType kSensorTypes[SENSOR_TYPES] = {
    {"Ts", "TS_DEV_NAME"}, {"Acc", "ACC_DEV_NAME"}, {"Pxy", "PXY_DEV_NAME"}, {"Lux", "LUX_DEV_NAME"}};

template <size_t Count>
int type_of(const NamedType (&types)[Count], const char *name)
{
    for (size_t type = 0; type < Count; type++)
        if (strcmp(types[type].name, name) == 0)
            return int(type);
    return -1;
}

bool starts_with(const char *text, const char *prefix)
{
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

FILE *open_config(const char **path)
{
    *path = CONFIG_FILE;
    if (FILE *file = fopen(platform_path(*path).text, "re"))
        return file;
    LOGE("zozaviz open %s failed,try to open " FALLBACK_CONFIG_FILE, CONFIG_FILE);
    *path = FALLBACK_CONFIG_FILE;
    FILE *file = fopen(platform_path(*path).text, "re");
    if (!file)
        LOGE("zozaviz open %s failed and open " FALLBACK_CONFIG_FILE " fail", CONFIG_FILE);
    return file;
}

// Ends every line with one line feed. The rest of an overlong line is dropped: read as a line of
// its own, it could shift the case table.
bool read_line(FILE *file, char (&line)[kLongestLine + 2])
{
    int next = getc(file);
    if (next == EOF)
        return false;
    size_t length = 0;
    for (; next != EOF && next != '\n'; next = getc(file))
        if (length < kLongestLine && next != '\r')
            line[length++] = char(next);
    strcpy(line + length, "\n");
    return true;
}

int add_case(const char *line)
{
    CaseEntry entry;
    if (parse_case_entries(line, &entry.id, &entry.enabled) != 0)
        return -1;
    if (config.case_count < CASE_TABLE_SIZE)
        config.cases[config.case_count++] = entry;
    else
        LOGW("the case table is full, case %d is ignored", entry.id);
    return 0;
}

int parse_line(const char *line)
{
    if (isdigit(uint8_t(line[0])))
        return add_case(line);
    if (starts_with(line, "sensor"))
        return parse_sensor_entries(line);
    if (starts_with(line, "key"))
        return parse_key_entries(line);
    return 0;
}

// Copies the field after a line's keyword and answers the field after that, or null.
const char *split_named_line(const char *line, char name[CONFIG_NAME_SIZE])
{
    const char *field = parse_string_ptr(line, '\t');
    return field && copy_until_char(field, '\t', name) ? parse_string_ptr(field, '\t') : nullptr;
}
} // namespace

int parse_config()
{
    config = {};
    const char *path;
    FILE *file = open_config(&path);
    if (!file)
        return -1;
    int result = 0;
    char line[kLongestLine + 2];
    while (result == 0 && read_line(file, line))
        result = parse_line(line);
    if (result != 0) {
        LOGW("zozaviz parse %s,buffer=%s return %d.  reload", path, line, result);
    } else if (ferror(file)) {
        LOGE("read %s failed", path);
        result = -1;
    } else if (config.case_count < CASE_TABLE_SIZE) {
        LOGW("%s lists only %d of %d cases", path, config.case_count, CASE_TABLE_SIZE);
    }
    fclose(file);
    return result;
}

bool is_case_enabled(int id)
{
    return id >= 0 && id < CASE_TABLE_SIZE && config.cases[id].enabled != 0;
}

bool has_key_named(const char *name)
{
    return std::any_of(config.keys, config.keys + config.key_count,
                       [name](const KeyEntry &key) { return strcmp(key.name, name) == 0; });
}

int parse_case_entries(const char *line, uint8_t *id, uint8_t *enabled)
{
    const int tab = parse_int_until(line, '\t', id);
    return tab < 0 || parse_int_until(line + tab + 1, '\t', enabled) < 0 ? -1 : 0;
}

int parse_sensor_entries(const char *line)
{
    char type_name[CONFIG_NAME_SIZE], device[CONFIG_NAME_SIZE];
    const char *field = split_named_line(line, type_name);
    if (!field || !copy_until_char(field, '\n', device))
        return -1;
    const int type = sensor_type_of(type_name);
    if (type >= 0) {
        memcpy(config.sensor_names[type], device, sizeof device);
        LOGD("%s:%s", kSensorTypes[type].label, device);
    }
    return 0;
}

int parse_key_entries(const char *line)
{
    KeyEntry key = {};
    uint8_t code;
    const char *field = split_named_line(line, key.name);
    if (!field || parse_int_until(field, '\n', &code) < 0 || config.key_count == KEY_TABLE_SIZE)
        return -1;
    key.code = code;
    const int type = key_type_of(key.name);
    if (type >= 0)
        snprintf(key.label, sizeof key.label, "%s", kKeyTypes[type].label);
    else
        LOGD("invalid key");
    const int index = config.key_count++;
    config.keys[index] = key;
    LOGD("key_info[%d].key:%s,key_info[%d].key:%d", index, key.name, index, key.code);
    return 0;
}

int sensor_type_of(const char *name)
{
    return type_of(kSensorTypes, name);
}

int key_type_of(const char *name)
{
    return type_of(kKeyTypes, name);
}

int parse_int_until(const char *text, char delimiter, uint8_t *value)
{
    char field[CONFIG_NAME_SIZE];
    if (!copy_until_char(text, delimiter, field) || strlen(field) > kLongestNumber)
        return -1;
    const long number = strtol(field, nullptr, 10);
    if (number < 0 || number > UINT8_MAX)
        return -1;
    *value = uint8_t(number);
    return int(strlen(field));
}

const char *parse_string_ptr(const char *text, char delimiter)
{
    const char *position = strchr(text, delimiter);
    if (!position) {
        LOGD("%s is null!", text);
        return nullptr;
    }
    while (*position == delimiter)
        position++;
    return position;
}

bool copy_until_char(const char *text, char delimiter, char out[CONFIG_NAME_SIZE])
{
    memset(out, 0, CONFIG_NAME_SIZE);
    const char *end = strchr(text, delimiter);
    if (!end || end == text)
        return false;
    memcpy(out, text, std::min<size_t>(end - text, CONFIG_NAME_SIZE - 1));
    return true;
}
