// Small attribute files of the kernel ("/sys/...") and the like, read and written whole.
#pragma once

#include <stddef.h>

// Reads up to size - 1 bytes from the start of the file and terminates them. Answers the number of
// bytes read, or -1 with errno set when the file cannot be opened or read.
int read_attribute(const char *path, char *text, size_t size);
// Replaces the file's value with count bytes. Answers 0, or -1 with errno set.
int write_attribute(const char *path, const void *bytes, size_t count);
// True when the path exists.
bool attribute_exists(const char *path);
