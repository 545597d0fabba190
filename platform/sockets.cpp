/*
 * Connects to abstract local sockets whose names start with the path root, which keeps programs
 * with different roots apart.
 */
#include "platform/sockets.h"

#include <errno.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "platform/path.h"

socklen_t platform_socket_address(const char *name, sockaddr_un *address)
{
    const char *root = getenv(PLATFORM_ROOT_VARIABLE);
    *address = {};
    address->sun_family = AF_UNIX;
    // The leading zero byte selects the abstract namespace.
    const size_t room = sizeof address->sun_path - 1;
    const int length = snprintf(address->sun_path + 1, room, "%s%s", root ? root : "", name);
    // An abstract name has no terminator, so the length marks its end: "abc" without a root gives
    // the offset of sun_path + 4. Zero reports a name that does not fit.
    return length < 0 || size_t(length) >= room ? 0 : socklen_t(offsetof(sockaddr_un, sun_path) + 1 + length);
}

int socket_local_client(const char *name, int name_space, int type)
{
    sockaddr_un address;
    const socklen_t length = platform_socket_address(name, &address);
    if (name_space != ANDROID_SOCKET_NAMESPACE_ABSTRACT || length == 0) {
        errno = EINVAL;
        return -1;
    }
    const int fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    // This also hands back the -1 of a failed socket call, with its errno untouched.
    if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr *>(&address), length) == 0)
        return fd;
    const int error = errno;
    close(fd);
    errno = error;
    return -1;
}
