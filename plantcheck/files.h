#pragma once

#include <stddef.h>
#include <sys/types.h>

// What the program creates is writable by its owner only.
constexpr mode_t FILE_MODE = 0644;
constexpr mode_t FOLDER_MODE = 0755;

// Both answer the number of bytes, or -1 with errno set. Written bytes have reached the storage.
int read_and_close(int fd, void *bytes, size_t size);
int write_and_close(int fd, const void *bytes, size_t size);
