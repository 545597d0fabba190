/*
 * Plays Linux input devices: the constructor lays out the nodes and class folders as plain files
 * under the path root, then registers callbacks for paths that start with "/dev/input/event". Each
 * open makes a socket pair: one end becomes the program's descriptor, the other, the feed, is kept
 * in handles_ under that descriptor's number. inject writes events into the feeds, so the program
 * reads them from a real socket. mutex_ guards handles_, because injecting and the program's own
 * calls may run on different threads.
 */
#include "sim/factory/input_devices.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/device.h"
#include "platform/path.h"
#include "sim/factory/posix.h"

namespace sim
{
namespace
{
std::string node_of(size_t device)
{
    return "/dev/input/event" + std::to_string(device);
}

void write_file(const std::string &path, const std::string &bytes)
{
    const int fd = checked(creat(platform_path(path.c_str()).text, 0644), path);
    const ssize_t written = write(fd, bytes.data(), bytes.size());
    close(fd);
    checked(written, path);
}

// The kernel's folders of the device in "/sys/class/input": "inputN" tells its name and holds its
// attributes; "eventN" is the event node's.
void make_class_folders(size_t device, const InputDescription &description)
{
    const std::string folder = "/sys/class/input/input" + std::to_string(device);
    const std::string node_folder = "/sys/class/input/event" + std::to_string(device);
    checked(platform_make_folders(folder.c_str(), 0755), folder);
    checked(platform_make_folders(node_folder.c_str(), 0755), node_folder);
    write_file(folder + "/name", std::string(description.name) + "\n");
    // The number after the colon counts up with the device: event2 gets "13:66".
    write_file(node_folder + "/dev", "13:" + std::to_string(64 + device) + "\n");
    const std::string attributes = description.attributes;
    // Takes only lines that end in a newline, so text after the last newline is not written. The
    // split is at the first "=", so a value may hold further ones.
    for (size_t start = 0, end; (end = attributes.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = attributes.substr(start, end - start);
        const size_t equals = line.find('=');
        write_file(folder + "/" + line.substr(0, equals), line.substr(equals + 1) + "\n");
    }
}

// Packs one bool per code into a bitmap, lowest bit first: code 10 becomes bit 2 of byte 1.
// Returns the number of bytes filled, at most Count / 8; a longer buffer keeps its remaining bytes
// as they were.
template <size_t Count>
int pack_bits(const bool (&bits)[Count], void *out, size_t size)
{
    size = std::min(size, Count / 8);
    memset(out, 0, size);
    for (size_t bit = 0; bit < size * 8; bit++)
        static_cast<uint8_t *>(out)[bit / 8] |= bits[bit] << bit % 8;
    return int(size);
}
} // namespace

InputDevices::InputDevices(std::vector<InputDescription> devices) : devices_(std::move(devices))
{
    checked(platform_make_folders("/dev/input", 0755), "making /dev/input");
    for (size_t device = 0; device < devices_.size(); device++) {
        // An empty file is enough for a program that lists the folder; the open callback answers
        // for its contents.
        close(checked(creat(platform_path(node_of(device).c_str()).text, 0644), node_of(device)));
        make_class_folders(device, devices_[device]);
    }
    // Static, so that the table outlives the constructor. The lambdas capture nothing and find the
    // object through self.
    static constexpr device_ops ops = {
        [](void *self, const char *path, int flags) {
            return static_cast<InputDevices *>(self)->open(path, flags);
        },
        [](void *self, int fd, unsigned long request, uintptr_t argument) {
            return static_cast<InputDevices *>(self)->ioctl(fd, request, reinterpret_cast<void *>(argument));
        },
        nullptr,
        nullptr,
        [](void *self, int fd) { static_cast<InputDevices *>(self)->release(fd); },
    };
    // Comes last, when devices_ and the files are complete, since calls may arrive from here on.
    device_attach("/dev/input/event", &ops, this);
}

InputDevices::~InputDevices()
{
    // Detaches before the feeds close and handles_ goes away. Only the feeds are closed here; a
    // descriptor still held by the program then reads end of file.
    device_detach(this);
    for (const auto &[fd, handle] : handles_)
        close(handle.feed);
}

void InputDevices::inject(size_t device, const Events &events)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Like the kernel, never waits: a handle that nobody reads loses events.
    for (const auto &[fd, handle] : handles_)
        if (handle.device == device)
            send(handle.feed, events.data(), events.size() * sizeof events[0], MSG_DONTWAIT | MSG_NOSIGNAL);
}

// Shutting down the feed lets the program read what is queued and then end of file. The handle
// stays in handles_ until release, so open_handles still counts it.
void InputDevices::unplug(size_t device)
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto &[fd, handle] : handles_)
        if (handle.device == device)
            shutdown(handle.feed, SHUT_RDWR);
}

size_t InputDevices::open_handles()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return handles_.size();
}

int InputDevices::open(const char *path, int flags)
{
    size_t device = 0;
    // Compares whole paths, so "event1" does not match "event10", and a number past the last
    // device ends in ENOENT.
    while (device < devices_.size() && node_of(device) != path)
        device++;
    if (device == devices_.size())
        return refuse(ENOENT);
    int ends[2];
    // SOCK_NONBLOCK applies to both ends, so a blocking open leaves a blocking feed too; that is
    // why inject passes MSG_DONTWAIT itself.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (flags & O_NONBLOCK ? SOCK_NONBLOCK : 0), 0, ends) <
        0)
        return -1;
    std::lock_guard<std::mutex> lock(mutex_);
    handles_[ends[0]] = {device, ends[1]};
    return ends[0];
}

int InputDevices::ioctl(int fd, unsigned long request, void *argument)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const InputDescription &device = devices_[handles_.at(fd).device];
    const size_t size = _IOC_SIZE(request);
    // The request number contains the caller's buffer size. Building the constant again with that
    // same size makes the comparison hold for whatever length was asked.
    if (request == EVIOCGNAME(size)) {
        const size_t length = std::min(size, strlen(device.name) + 1);
        memcpy(argument, device.name, length);
        return int(length);
    }
    if (request == EVIOCGBIT(0, size))
        return pack_bits(device.events, argument, size);
    if (request == EVIOCGBIT(EV_KEY, size))
        return pack_bits(device.keys, argument, size);
    if (request == EVIOCGBIT(EV_ABS, size))
        return pack_bits(device.axes, argument, size);
    // Keeps the low bits of the request's number, so 0x41 gives axis 1. Building EVIOCGABS from
    // the result and comparing then turns away requests that merely share those bits.
    const unsigned axis = _IOC_NR(request) & ABS_MAX;
    if (request != EVIOCGABS(axis) || !device.events[EV_ABS])
        return refuse(EINVAL);
    *static_cast<input_absinfo *>(argument) = device.ranges[axis];
    return 0;
}

void InputDevices::release(int fd)
{
    std::lock_guard<std::mutex> lock(mutex_);
    close(handles_.at(fd).feed);
    handles_.erase(fd);
}

} // namespace sim
