// The path root: every file the phone's software names is looked up below one folder.
#pragma once

#include <limits.h>

#include "platform/api.h"

// Environment variable that names the root folder; unset means "/".
#define PLATFORM_ROOT_VARIABLE "TARQ_ROOT"

struct rooted_path {
    char text[PATH_MAX];
};

// Resolves a path of the phone, as in open(platform_path("/proc/cmdline").text, ...). Relative paths
// start at the root too, the working folder of the phone's services. A result that does not fit is
// empty, which every file call refuses.
PLATFORM_API rooted_path platform_path(const char *path);

// Creates a folder of the phone and its missing parents. Answers 0, or -1 with errno set.
PLATFORM_API int platform_make_folders(const char *path, unsigned mode);
