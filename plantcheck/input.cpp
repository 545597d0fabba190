#include "plantcheck/input.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include "plantcheck/log.h"
#include "platform/device.h"
#include "platform/path.h"

#define INPUT_FOLDER "/dev/input"

namespace
{
constexpr int kMaxDevices = 16;

pollfd devices[kMaxDevices];
int device_count;

// Opens the next entry of the folder whose name begins with prefix; -1 after the last.
int open_next(DIR *folder, const char *prefix, int flags)
{
    while (const dirent *entry = readdir(folder)) {
        const char *name = entry->d_name;
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0 || strncmp(name, prefix, strlen(prefix)) != 0)
            continue;
        char path[sizeof INPUT_FOLDER + sizeof entry->d_name];
        snprintf(path, sizeof path, INPUT_FOLDER "/%s", name);
        const int fd = device_open(path, flags | O_CLOEXEC);
        if (fd >= 0)
            return fd;
    }
    return -1;
}

bool read_ready_event(pollfd *device, input_event *event)
{
    if ((device->revents & POLLIN) && read(device->fd, event, sizeof *event) == sizeof *event)
        return true;
    // An unplugged device is ready for ever, so poll must skip it. It stays open: its number must
    // not come to mean another device.
    if (device->revents & (POLLERR | POLLHUP | POLLNVAL))
        device->fd = -1;
    return false;
}
} // namespace

int input_open_devices()
{
    device_count = 0;
    DIR *folder = opendir(platform_path(INPUT_FOLDER).text);
    if (!folder)
        return 0;
    for (int fd; device_count < kMaxDevices && (fd = open_next(folder, "event", O_RDONLY)) >= 0;)
        devices[device_count++] = {fd, POLLIN, 0};
    closedir(folder);
    return device_count;
}

int input_read_event(input_event *event, bool dont_wait)
{
    do {
        if (device_poll(devices, device_count, dont_wait ? 0 : -1) <= 0)
            continue;
        for (int i = 0; i < device_count; i++)
            if (read_ready_event(&devices[i], event))
                return devices[i].fd;
    } while (!dont_wait);
    return -1;
}

bool input_device_name(int fd, char *name, size_t size)
{
    memset(name, 0, size);
    return device_ioctl(fd, EVIOCGNAME(size - 1), name) >= 0;
}

bool input_axis_range(int fd, int axis, input_absinfo *range)
{
    *range = {};
    return device_ioctl(fd, EVIOCGABS(axis), range) >= 0 && range->maximum > range->minimum &&
           range->maximum > 0;
}

int get_sensor_name(const char *pattern)
{
    for (int number = 0; number < kMaxDevices; number++) {
        char path[32];
        snprintf(path, sizeof path, INPUT_FOLDER "/event%d", number);
        LOGD("input evt name = %s", path);
        if (access(platform_path(path).text, F_OK) != 0) {
            LOGE("stat '%s' error!", path);
            break;
        }
        const int fd = device_open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            LOGE("Failed to open %s", path);
            continue;
        }
        char name[32 + 1];
        if (input_device_name(fd, name, sizeof name) && strstr(name, pattern)) {
            LOGD("open '%s' OK", path);
            if (fcntl(fd, F_SETFL, O_NONBLOCK) < 0)
                LOGE("fcntl: set to nonblock error!");
            return fd;
        }
        LOGD("input evt name = %s, dev name = %s", path, name);
        device_close(fd);
    }
    return -1;
}

int open_input_by_name(int flags, const char *name)
{
    DIR *folder = opendir(platform_path(INPUT_FOLDER).text);
    if (!folder)
        return -1;
    int fd;
    while ((fd = open_next(folder, "", flags)) >= 0) {
        char found[128];
        if (input_device_name(fd, found, sizeof found) && strcmp(found, name) == 0)
            break;
        device_close(fd);
    }
    closedir(folder);
    return fd;
}
