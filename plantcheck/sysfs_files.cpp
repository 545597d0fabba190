#include "plantcheck/sysfs_files.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "platform/device.h"
#include "platform/path.h"

namespace
{
int close_keeping_errno(int fd)
{
    const int error = errno;
    device_close(fd);
    errno = error;
    return fd;
}
} // namespace

int read_attribute(const char *path, char *text, size_t size)
{
    text[0] = '\0';
    const int fd = device_open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    const ssize_t length = TEMP_FAILURE_RETRY(read(fd, text, size - 1));
    close_keeping_errno(fd);
    if (length < 0)
        return -1;
    text[length] = '\0';
    return int(length);
}

int write_attribute(const char *path, const void *bytes, size_t count)
{
    const int fd = device_open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    const ssize_t written = TEMP_FAILURE_RETRY(device_write(fd, bytes, count));
    close_keeping_errno(fd);
    if (written == ssize_t(count))
        return 0;
    if (written >= 0)
        errno = EIO;
    return -1;
}

bool attribute_exists(const char *path)
{
    return access(platform_path(path).text, F_OK) == 0;
}
