/*
 * Looks up a key in a file of key=value lines under the path root, falling back to the caller's
 * default.
 */
#include "platform/properties.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform/path.h"

int property_get(const char *key, char *value, const char *default_value)
{
    value[0] = '\0';
    if (FILE *file = fopen(platform_path(PLATFORM_PROPERTIES_FILE).text, "re")) {
        const size_t key_length = strlen(key);
        char *line = nullptr;
        size_t capacity = 0;
        while (getline(&line, &capacity, file) >= 0) {
            line[strcspn(line, "\r\n")] = '\0';
            // Without a break the last matching line wins. Testing for '=' keeps key "ab" from
            // matching "abc=1".
            if (strncmp(line, key, key_length) == 0 && line[key_length] == '=')
                snprintf(value, PROPERTY_VALUE_MAX, "%s", line + key_length + 1);
        }
        free(line);
        fclose(file);
    }
    if (value[0] == '\0' && default_value)
        snprintf(value, PROPERTY_VALUE_MAX, "%s", default_value);
    return int(strlen(value));
}
