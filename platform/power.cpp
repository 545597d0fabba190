/*
 * Takes and releases kernel wake locks by writing their names to two sysfs files.
 */
#include "platform/power.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>

#include "platform/device.h"

#define WAKE_LOCK_FILE "/sys/power/wake_lock"
#define WAKE_UNLOCK_FILE "/sys/power/wake_unlock"

static int write_id(const char *path, const char *id)
{
    if (!id) {
        errno = EINVAL;
        return -1;
    }
    const int fd = device_open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    const size_t length = strlen(id);
    const bool written = device_write(fd, id, length) == ssize_t(length);
    // Closing may change errno, so the value left by the write is carried across it to the caller.
    const int error = errno;
    device_close(fd);
    errno = error;
    return written ? 0 : -1;
}

int acquire_wake_lock(int lock, const char *id)
{
    // The kind of lock is checked but not passed on: both kinds lead to the same write.
    if (lock != PARTIAL_WAKE_LOCK && lock != FULL_WAKE_LOCK) {
        errno = EINVAL;
        return -1;
    }
    return write_id(WAKE_LOCK_FILE, id);
}

int release_wake_lock(const char *id)
{
    return write_id(WAKE_UNLOCK_FILE, id);
}
