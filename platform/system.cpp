#include "platform/system.h"

#include <errno.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "platform/log.h"
#include "platform/path.h"

// Answers false when there is no path root, so that the action is for real.
static bool record(const std::string &action)
{
    if (!getenv(PLATFORM_ROOT_VARIABLE))
        return false;
    if (FILE *file = fopen(platform_path(PLATFORM_ACTIONS_FILE).text, "ae")) {
        fprintf(file, "%s\n", action.c_str());
        fclose(file);
    }
    return true;
}

pid_t platform_start_program(const char *const arguments[])
{
    std::string action = "start";
    for (const char *const *argument = arguments; *argument; argument++)
        action.append(" ").append(*argument);
    if (record(action))
        return 0;
    pid_t child;
    errno =
        posix_spawnp(&child, arguments[0], nullptr, nullptr, const_cast<char *const *>(arguments), environ);
    return errno == 0 ? child : -1;
}

void platform_sync()
{
    if (!record("sync"))
        sync();
}

int android_reboot(int command, int flags, const char *argument)
{
    char action[128];
    snprintf(action, sizeof action, "reboot 0x%08X %d %s", unsigned(command), flags,
             argument ? argument : "");
    if (!record(action))
        __android_log_print(ANDROID_LOG_WARN, "platform", "not done: %s", action);
    // Not exit: other threads are still using what its handlers would destroy.
    _exit(EXIT_SUCCESS);
}
