#include "plantcheck/files.h"

#include <errno.h>
#include <unistd.h>

static int close_after(int fd, ssize_t result)
{
    const int error = errno;
    close(fd);
    errno = error;
    return int(result);
}

int read_and_close(int fd, void *bytes, size_t size)
{
    return close_after(fd, TEMP_FAILURE_RETRY(read(fd, bytes, size)));
}

int write_and_close(int fd, const void *bytes, size_t size)
{
    const ssize_t length = TEMP_FAILURE_RETRY(write(fd, bytes, size));
    return close_after(fd, length < 0 || fsync(fd) != 0 ? -1 : length);
}
