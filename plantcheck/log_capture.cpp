#include "plantcheck/log_capture.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "plantcheck/files.h"
#include "plantcheck/log.h"
#include "platform/path.h"
#include "platform/system.h"

#define LOG_FOLDER "/data/local/plantcheck_log"
#define LOG_FILE LOG_FOLDER "/plantcheck.log"
#define LAST_LOG_FILE LOG_FOLDER "/last_plantcheck.log"

// Answers the step that failed, or null.
static const char *start_capture()
{
    if (platform_make_folders(LOG_FOLDER, FOLDER_MODE) != 0)
        return "mkdir " LOG_FOLDER;
    if (chmod(platform_path(LOG_FOLDER).text, FOLDER_MODE) != 0)
        return "chmod " LOG_FOLDER;

    const rooted_path file = platform_path(LOG_FILE), last = platform_path(LAST_LOG_FILE);
    if (remove(last.text) != 0 && errno != ENOENT)
        return "remove";
    if (rename(file.text, last.text) != 0 && errno != ENOENT)
        return "rename";
    const int fd = open(file.text, O_RDWR | O_CREAT | O_CLOEXEC, FILE_MODE);
    if (fd < 0)
        return "create " LOG_FILE;
    close(fd);
    if (chmod(file.text, FILE_MODE) != 0)
        return "chmod " LOG_FILE;

    static constexpr const char *kLogcat[] = {"logcat", "-v", "threadtime", "-f", LOG_FILE, nullptr};
    return platform_start_program(kLogcat) < 0 ? "system" : nullptr;
}

void *test_printlog_thread(void *)
{
    if (const char *step = start_capture()) {
        LOGE("%s failed.", step);
        return nullptr;
    }
    platform_sync();
    LOGD("capturing to %s", LOG_FILE);
    return nullptr;
}
