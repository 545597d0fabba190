#include "platform/device.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>

#include "platform/path.h"

namespace
{
struct simulator {
    const device_ops *ops;
    void *context;
};

struct device_table {
    std::mutex mutex;
    std::map<std::string, simulator> by_prefix;
    std::map<int, simulator> by_descriptor;
};

constexpr device_ops kNoOps = {};
constexpr simulator kRealDevice = {&kNoOps, nullptr};

// Never destroyed: threads that outlive main still use their devices.
device_table &table()
{
    static device_table *const instance = new device_table;
    return *instance;
}

simulator simulator_of_path(const std::string &path)
{
    std::lock_guard<std::mutex> lock(table().mutex);
    for (const auto &[prefix, device] : table().by_prefix)
        if (path.compare(0, prefix.size(), prefix) == 0)
            return device;
    return kRealDevice;
}

simulator simulator_of(int fd)
{
    std::lock_guard<std::mutex> lock(table().mutex);
    const auto found = table().by_descriptor.find(fd);
    return found == table().by_descriptor.end() ? kRealDevice : found->second;
}
} // namespace

int device_open(const char *path, int flags)
{
    const simulator device = simulator_of_path(path);
    if (!device.ops->open)
        return open(platform_path(path).text, flags);
    const int fd = device.ops->open(device.context, path, flags);
    if (fd >= 0) {
        std::lock_guard<std::mutex> lock(table().mutex);
        table().by_descriptor[fd] = device;
    }
    return fd;
}

int device_close(int fd)
{
    const simulator device = simulator_of(fd);
    if (device.ops->release)
        device.ops->release(device.context, fd);
    {
        std::lock_guard<std::mutex> lock(table().mutex);
        table().by_descriptor.erase(fd);
    }
    return close(fd);
}

ssize_t device_write(int fd, const void *bytes, size_t count)
{
    const simulator device = simulator_of(fd);
    return device.ops->write ? device.ops->write(device.context, fd, bytes, count) : write(fd, bytes, count);
}

int device_poll(pollfd *fds, nfds_t count, int timeout_ms)
{
    const simulator device = count == 1 ? simulator_of(fds->fd) : kRealDevice;
    return device.ops->poll ? device.ops->poll(device.context, fds, timeout_ms)
                            : poll(fds, count, timeout_ms);
}

int device_ioctl_value(int fd, unsigned long request, uintptr_t value)
{
    const simulator device = simulator_of(fd);
    return device.ops->ioctl ? device.ops->ioctl(device.context, fd, request, value)
                             : ioctl(fd, request, value);
}

void device_attach(const char *prefix, const device_ops *ops, void *context)
{
    std::lock_guard<std::mutex> lock(table().mutex);
    table().by_prefix[prefix] = {ops, context};
}

void device_detach(void *context)
{
    device_table &devices = table();
    std::lock_guard<std::mutex> lock(devices.mutex);
    for (auto entry = devices.by_prefix.begin(); entry != devices.by_prefix.end();)
        entry = entry->second.context == context ? devices.by_prefix.erase(entry) : std::next(entry);
    for (auto entry = devices.by_descriptor.begin(); entry != devices.by_descriptor.end();) {
        if (entry->second.context == context) {
            close(entry->first);
            entry = devices.by_descriptor.erase(entry);
        } else {
            ++entry;
        }
    }
}
