#pragma once

#include <map>
#include <mutex>

#include "sim/factory/gestures.h"

namespace sim
{

// The devices "/dev/input/event0", "event1", ... of this process, while the object lives. Needs a
// path root, where it makes their folder entries and their folders in "/sys/class/input".
class InputDevices
{
public:
    explicit InputDevices(std::vector<InputDescription> devices);
    ~InputDevices();

    // Reaches every open handle of the device. From any thread.
    void inject(size_t device, const Events &events);
    void unplug(size_t device);
    size_t open_handles();

private:
    struct Handle {
        size_t device;
        int feed;
    };

    int open(const char *path, int flags);
    int ioctl(int fd, unsigned long request, void *argument);
    void release(int fd);

    const std::vector<InputDescription> devices_;
    std::mutex mutex_;
    std::map<int, Handle> handles_;
};

} // namespace sim
