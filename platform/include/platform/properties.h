// Stand-in for the system properties: "key=value" lines of one file under the path root.
#pragma once

#include "platform/api.h"

#define PLATFORM_PROPERTIES_FILE "/system/build.prop"
#define PROPERTY_VALUE_MAX 92

// Fills value (PROPERTY_VALUE_MAX bytes) and answers its length. The last line for a key wins; an
// absent or empty property gives default_value, which may be null.
PLATFORM_API int property_get(const char *key, char *value, const char *default_value);
