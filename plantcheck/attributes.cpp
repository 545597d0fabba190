#include "plantcheck/attributes.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "platform/device.h"

int write_attribute(const char *path, const void *bytes, size_t count)
{
    const int fd = device_open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return ATTRIBUTE_NOT_OPENED;
    const ssize_t written = device_write(fd, bytes, count);
    const int error = errno;
    device_close(fd);
    errno = error;
    return written == ssize_t(count) ? ATTRIBUTE_OK : ATTRIBUTE_NOT_WRITTEN;
}

int write_attribute_number(const char *path, long value)
{
    char text[24];
    const int length = snprintf(text, sizeof text, "%ld", value);
    return write_attribute(path, text, size_t(length));
}

int read_attribute(const char *path, char *text, size_t size)
{
    memset(text, 0, size);
    const int fd = device_open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return ATTRIBUTE_NOT_OPENED;
    const ssize_t length = read(fd, text, size - 1);
    const int error = errno;
    device_close(fd);
    errno = error;
    if (length < 0) {
        text[0] = '\0';
        return ATTRIBUTE_NOT_READ;
    }
    return int(length);
}
