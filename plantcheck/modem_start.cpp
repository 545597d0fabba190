#include "plantcheck/modem_start.h"

#include <fcntl.h>
#include <stdint.h>
#include <unistd.h>

#include <algorithm>

#include "plantcheck/files.h"
#include "plantcheck/log.h"
#include "plantcheck/threads.h"
#include "platform/device.h"
#include "platform/path.h"
#include "platform/properties.h"
#include "platform/sockets.h"

namespace
{
constexpr char kControlSocket[] = "control_modem";
constexpr useconds_t kRetryMicroseconds = 10 * 1000;

constexpr int kFeedbackChannels = 2;
constexpr const char *kLteChannels[kFeedbackChannels] = {"/dev/stty_lte0", "/dev/stty_lte3"};
constexpr const char *kWChannels[kFeedbackChannels] = {"/dev/stty_w0", "/dev/stty_w3"};

// False when the connection ends first.
bool wait_for_alive(int fd)
{
    constexpr char alive[] = "Modem Alive";
    constexpr size_t alive_bytes = sizeof alive - 1, read_bytes = 128;
    // A stream may split the message, so the end of what came before stays in front.
    char text[alive_bytes + read_bytes];
    for (size_t kept = 0;;) {
        const int count = int(TEMP_FAILURE_RETRY(read(fd, text + kept, read_bytes)));
        if (count <= 0)
            return false;
        LOGD("read numRead=%d, buf=%.*s", count, count, text + kept);
        const size_t length = kept + count;
        if (memmem(text, length, alive, alive_bytes))
            return true;
        kept = std::min(length, alive_bytes);
        memmove(text, text + length - kept, kept);
    }
}

void *test_channel_init(void *descriptor)
{
    const int fd = int(reinterpret_cast<intptr_t>(descriptor));
    for (;;) {
        char discarded[2048];
        if (read(fd, discarded, sizeof discarded) <= 0) {
            LOGE("zozaviz [fp:%d] read stty_lte0 length error", fd);
            sleep(1);
        }
    }
}
} // namespace

bool factrory_parse_cmdline()
{
    const int fd = open(platform_path("/proc/cmdline").text, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        LOGD("/proc/cmdline open error");
        return false;
    }
    char line[4096] = {};
    if (read_and_close(fd, line, sizeof line - 1) <= 0) {
        LOGD("cmdline modem=NULL");
        return false;
    }
    constexpr char parameter[] = "modem=";
    char *value = strstr(line, parameter);
    if (!value) {
        LOGD("cmdline 'modem=' is not exist");
        return false;
    }
    value += strlen(parameter);
    // The kernel ends the last parameter with a line feed.
    value[strcspn(value, " \n")] = '\0';
    return strcmp(value, "shutdown") == 0;
}

void detect_modem_control()
{
    LOGD("try to connect socket %s...", kControlSocket);
    for (;; usleep(kRetryMicroseconds)) {
        const int fd = socket_local_client(kControlSocket, ANDROID_SOCKET_NAMESPACE_ABSTRACT, SOCK_STREAM);
        LOGD("connect socket %s control_fd=%d", kControlSocket, fd);
        if (fd < 0)
            continue;
        LOGD("connect socket %s success", kControlSocket);
        const bool alive = wait_for_alive(fd);
        close(fd);
        if (alive)
            return;
    }
}

void test_tel_init()
{
    char lte[PROPERTY_VALUE_MAX];
    property_get("persist.modem.l.enable", lte, "not_find");
    const char *const *channels = strcmp(lte, "1") == 0 ? kLteChannels : kWChannels;
    for (int i = 0; i < kFeedbackChannels; i++) {
        LOGD("n=%d tel_autofeedback_port[%d] =%s", i, i, channels[i]);
        const int fd = device_open(channels[i], O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            LOGE("open readback channel %d faild", i);
        else
            start_detached(channels[i], test_channel_init, reinterpret_cast<void *>(intptr_t(fd)));
    }
}
