// Every message begins with the name of the function that logs it.
#pragma once

#include <errno.h>
#include <string.h>

#include "platform/log.h"

#define FACTORY_LOG(priority, format, ...)                                                                   \
    __android_log_print(priority, "FACTORY", "%s: " format "\n", __func__, ##__VA_ARGS__)

#define LOGD(format, ...) FACTORY_LOG(ANDROID_LOG_DEBUG, format, ##__VA_ARGS__)
#define LOGW(format, ...) FACTORY_LOG(ANDROID_LOG_WARN, format, ##__VA_ARGS__)
// Ends with errno, its text and the source line.
#define LOGE(format, ...)                                                                                    \
    FACTORY_LOG(ANDROID_LOG_ERROR, format "[%d][%s][%d]", ##__VA_ARGS__, errno, strerror(errno), __LINE__)
