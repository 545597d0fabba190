// Stand-in for the system's local sockets.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include "platform/api.h"

constexpr int ANDROID_SOCKET_NAMESPACE_ABSTRACT = 0;

// Connects to a socket of the abstract namespace. Answers the descriptor, or -1 with errno set.
PLATFORM_API int socket_local_client(const char *name, int name_space, int type);

// The address behind a name, which includes the path root so that simulated phones on one host do
// not meet. Answers its length, or 0 when it does not fit.
PLATFORM_API socklen_t platform_socket_address(const char *name, sockaddr_un *address);
