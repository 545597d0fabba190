// The device seam: the one place that decides whether a device node is real or simulated.
//
// Product code uses the device_* calls exactly like the system calls of the same names. Unless a
// simulator has attached itself to the path, they are those system calls, under the path root.
// A simulated device hands out real descriptors, so read and mmap need no seam.
#pragma once

#include <poll.h>
#include <stdint.h>
#include <sys/types.h>

#include "platform/api.h"

PLATFORM_API int device_open(const char *path, int flags);
PLATFORM_API int device_close(int fd);
PLATFORM_API ssize_t device_write(int fd, const void *bytes, size_t count);
PLATFORM_API int device_poll(pollfd *fds, nfds_t count, int timeout_ms);
// For requests whose argument is the number itself.
PLATFORM_API int device_ioctl_value(int fd, unsigned long request, uintptr_t value);

inline int device_ioctl(int fd, unsigned long request, const void *buffer)
{
    return device_ioctl_value(fd, request, reinterpret_cast<uintptr_t>(buffer));
}

// What a simulator provides. Failures answer -1 and set errno. Every slot but open may be null: the
// system call then runs on the descriptor that open returned.
struct device_ops {
    int (*open)(void *context, const char *path, int flags);
    int (*ioctl)(void *context, int fd, unsigned long request, uintptr_t argument);
    ssize_t (*write)(void *context, int fd, const void *bytes, size_t count);
    // Only asked when the descriptor is polled on its own.
    int (*poll)(void *context, pollfd *fd, int timeout_ms);
    // A notice; the seam closes the descriptor afterwards.
    void (*release)(void *context, int fd);
};

// Routes every later open of a path that starts with prefix (the phone's path, without the root).
PLATFORM_API void device_attach(const char *prefix, const device_ops *ops, void *context);
// Undoes the attachments made with context and closes their descriptors. No call may be in flight.
PLATFORM_API void device_detach(void *context);
