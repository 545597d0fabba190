// The product's configuration file. Its fields are separated by tabs:
//
//   <id> <enabled> [anything]    one line per case, in the order of the ids
//   sensor <type> <device name>
//   key <name> <code>
//
// Other lines are ignored.
#pragma once

#include <stdint.h>

constexpr int CASE_TABLE_SIZE = 64;
constexpr int KEY_TABLE_SIZE = 64;
constexpr int CONFIG_NAME_SIZE = 64;

enum SensorType { SENSOR_TOUCH, SENSOR_ACCELERATION, SENSOR_PROXIMITY, SENSOR_LIGHT, SENSOR_TYPES };

struct CaseEntry {
    uint8_t id;
    uint8_t enabled;
};

struct KeyEntry {
    int32_t code;
    int32_t pressed; // the key test's
    char name[CONFIG_NAME_SIZE];
    char label[CONFIG_NAME_SIZE]; // empty for a name without a type
};

struct Config {
    CaseEntry cases[CASE_TABLE_SIZE]; // by the position of the line, whatever id it states
    int case_count;
    KeyEntry keys[KEY_TABLE_SIZE];
    int key_count;
    char sensor_names[SENSOR_TYPES][CONFIG_NAME_SIZE];
};

extern Config config;

// Answers 0, or -1 when there is no file or a line was refused; the lines before that one count.
int parse_config();

// False for an id outside the table.
bool is_case_enabled(int id);
bool has_key_named(const char *name);

// Lines end with a line feed. Each answers 0, or -1 for a refused line.
int parse_case_entries(const char *line, uint8_t *id, uint8_t *enabled);
int parse_sensor_entries(const char *line);
int parse_key_entries(const char *line);

// -1 for an unlisted name.
int sensor_type_of(const char *name);
int key_type_of(const char *name);

// Reads the decimal number before the first delimiter and answers the delimiter's offset; -1 when
// there is no delimiter, or the field is empty, over 10 characters long or outside 0..255.
int parse_int_until(const char *text, char delimiter, uint8_t *value);
// The text after the first run of the delimiter, or null.
const char *parse_string_ptr(const char *text, char delimiter);
// Copies up to 63 of the bytes before the first delimiter; false without any, or without a delimiter.
bool copy_until_char(const char *text, char delimiter, char out[CONFIG_NAME_SIZE]);
