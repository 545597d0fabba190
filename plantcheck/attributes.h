// The kernel's attributes under /sys, whose values are text. They go through the device seam.
#pragma once

#include <stddef.h>

enum AttributeResult {
    ATTRIBUTE_OK = 0,
    ATTRIBUTE_NOT_OPENED = -1,
    ATTRIBUTE_NOT_WRITTEN = -2,
    ATTRIBUTE_NOT_READ = -3,
};

// Opens the attribute read-write, writes the bytes and closes it. errno tells why it failed.
int write_attribute(const char *path, const void *bytes, size_t count);
int write_attribute_number(const char *path, long value);

// Reads at most size - 1 bytes and terminates them; answers their count or an AttributeResult.
int read_attribute(const char *path, char *text, size_t size);
