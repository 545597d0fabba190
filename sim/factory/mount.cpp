/*
 * Replaces the C library's mount in the process that preloads it: the call is written to a
 * journal, then answered from a file that holds an error number.
 */
#include "sim/factory/mount.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "platform/path.h"

namespace
{
// The phone's path of a path under the root.
const char *phone_path(const char *path)
{
    const char *root = getenv(PLATFORM_ROOT_VARIABLE);
    const size_t length = root ? strlen(root) : 0;
    // With the root "/tmp/r", "/tmp/r/system" becomes "/system". Other paths pass unchanged, and
    // null becomes an empty string.
    return path && length && strncmp(path, root, length) == 0 ? path + length : path ? path : "";
}

int configured_error()
{
    FILE *file = fopen(platform_path(sim::kMountError).text, "re");
    int error = 0;
    if (file) {
        // A file without a number counts as success, like a missing one.
        if (fscanf(file, "%d", &error) != 1)
            error = 0;
        fclose(file);
    }
    return error;
}
} // namespace

extern "C" __attribute__((visibility("default"))) int mount(const char *source, const char *target,
                                                            const char *type, unsigned long flags, const void *)
{
    char line[3 * PATH_MAX];
    const int length = snprintf(line, sizeof line, "%s %s %s %lu\n", phone_path(source), phone_path(target),
                                type ? type : "", flags);
    // O_APPEND puts each line at the end, even when several processes write.
    const int fd = open(platform_path(sim::kMountJournal).text, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
        (void)!write(fd, line, size_t(length) < sizeof line ? size_t(length) : sizeof line - 1);
        close(fd);
    }
    // Read anew on each call, so the answer can change while the program runs.
    const int error = configured_error();
    if (error == 0)
        return 0;
    errno = error;
    return -1;
}
