#include "hal/tarq_env_settings.h"

#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include "hal/common.h"

static char driver_path[64];
static char template_file_path[128];
static char file_folder[260];
static char SelectedIC[12];
static char SelectedEnvironment[30];

static void fill_text_settings()
{
    strcpy(driver_path, "/dev/tarq_fp");
    strcpy(template_file_path, "/data/system/users/@/fpdata/fp#.bin");
    PrepareTemplateFilePath();
    strcpy(SelectedIC, "tQVS528N");
    strcpy(SelectedEnvironment, "ZodevovO_RIZ_OZI");
}

void LoadParametersFromSettingH()
{
    // Once only: at a later open the work thread may be reading them.
    static pthread_once_t once = PTHREAD_ONCE_INIT;
    pthread_once(&once, fill_text_settings);

    HAL_LOG("**********************    Settings    **********************");
    HAL_LOG("[tarq_env_settings] Environment = %s\n", SelectedEnvironment);
    HAL_LOG("[tarq_env_settings] Selected IC = %s\n", SelectedIC);
    HAL_LOG("[tarq_env_settings] DriverPath = %s\n", driver_path);
    HAL_LOG("[tarq_env_settings] TemplateFilePath = %s\n", template_file_path);
    HAL_LOG("************************************************************");
}

// This phone's pattern needs no preparation.
void PrepareTemplateFilePath() {}

const char *get_DriverPath()
{
    return driver_path;
}

const char *get_TemplateFilePath()
{
    return template_file_path;
}

void set_FileFolder(const char *text)
{
    if (text)
        snprintf(file_folder, sizeof file_folder, "%s", text);
}
