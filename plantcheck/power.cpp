#include "plantcheck/power.h"

#include <fcntl.h>
#include <unistd.h>

#include "plantcheck/files.h"
#include "plantcheck/log.h"
#include "platform/clock.h"
#include "platform/path.h"
#include "platform/system.h"

#define RECOVERY_FOLDER "/cache/recovery/"
#define RECOVERY_COMMAND_FILE RECOVERY_FOLDER "command"

namespace
{
constexpr char kWipeCommand[] = "--wipe_data\n"
                                "--locale=zh_CN\n"
                                "--reason=wipe_data_via_recovery\n";
constexpr int kWipeCommandBytes = sizeof kWipeCommand - 1;
constexpr useconds_t kSettleMicroseconds = 200 * 1000;

bool write_wipe_command()
{
    if (platform_make_folders(RECOVERY_FOLDER, FOLDER_MODE) != 0)
        LOGE("mkdir %s failed", RECOVERY_FOLDER);
    const rooted_path file = platform_path(RECOVERY_COMMAND_FILE);
    const int fd = open(file.text, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, FILE_MODE);
    if (fd < 0) {
        LOGE("open %s failed", RECOVERY_COMMAND_FILE);
        return false;
    }
    if (write_and_close(fd, kWipeCommand, kWipeCommandBytes) == kWipeCommandBytes)
        return true;
    LOGE("write %s failed", RECOVERY_COMMAND_FILE);
    // What was written would wipe the phone at some later visit to the recovery system.
    unlink(file.text);
    return false;
}
} // namespace

int phone_reboot()
{
    LOGD("==== phone_reboot enter ====\n");
    platform_sync();
    return android_reboot(int(ANDROID_RB_RESTART2), 0, "normal");
}

int phone_shutdown()
{
    const int64_t start = platform_wall_seconds();
    if (!write_wipe_command())
        return -1;
    platform_sync();
    LOGD("the recovery command took %d s", int(platform_wall_seconds() - start));
    usleep(kSettleMicroseconds);
    return android_reboot(int(ANDROID_RB_RESTART2), 0, "recovery");
}
