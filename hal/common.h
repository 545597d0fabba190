#pragma once

#include "platform/log.h"

#define HAL_EXPORT extern "C" __attribute__((visibility("default")))

#define HAL_LOG(...) __android_log_print(ANDROID_LOG_DEBUG, "[TARQ] ", __VA_ARGS__)
