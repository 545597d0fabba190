#include "sim/factory/modem.h"

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include "platform/path.h"
#include "platform/sockets.h"
#include "sim/factory/posix.h"

namespace sim
{

ModemControl::ModemControl() : listener_(checked(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0), "socket"))
{
    sockaddr_un address;
    const socklen_t length = platform_socket_address("control_modem", &address);
    checked(bind(listener_, reinterpret_cast<sockaddr *>(&address), length), "binding control_modem");
    checked(listen(listener_, 1), "listening on control_modem");
}

ModemControl::~ModemControl()
{
    drop();
    close(listener_);
}

void ModemControl::accept()
{
    drop();
    wait_until_ready(listener_, POLLIN, generous_deadline(), "waiting for a client of control_modem");
    client_ = checked(accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC), "accept");
}

void ModemControl::send(const std::string &text)
{
    checked(::send(client_, text.data(), text.size(), MSG_NOSIGNAL), "writing to control_modem");
}

void ModemControl::drop()
{
    if (client_ >= 0)
        close(client_);
    client_ = -1;
}

ModemChannel::ModemChannel(const std::string &path)
{
    termios raw = {};
    cfmakeraw(&raw);
    char name[PATH_MAX];
    checked(openpty(&master_, &slave_, name, &raw, nullptr), "openpty");
    fcntl(master_, F_SETFL, O_NONBLOCK);
    for (const int fd : {master_, slave_})
        fcntl(fd, F_SETFD, FD_CLOEXEC);
    checked(platform_make_folders("/dev", 0755), "making /dev");
    checked(symlink(name, platform_path(path.c_str()).text), path);
}

ModemChannel::~ModemChannel()
{
    close(slave_);
    close(master_);
}

void ModemChannel::send(const std::string &bytes)
{
    const Deadline deadline = generous_deadline();
    for (size_t sent = 0; sent < bytes.size();) {
        wait_until_ready(master_, POLLOUT, deadline, "waiting for room in a modem channel");
        const ssize_t count = write(master_, bytes.data() + sent, bytes.size() - sent);
        if (count >= 0 || errno != EAGAIN)
            sent += checked(count, "writing to a modem channel");
    }
}

} // namespace sim
