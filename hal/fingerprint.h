// The module's entry points.
#pragma once

#include "hal/common.h"
#include "platform/fingerprint.h"

HAL_EXPORT hw_module_t HMI;

int fingerprint_open(const hw_module_t *module, const char *id, hw_device_t **device);

// Bring-up aids; do not use them on a module that a service has opened.
// Dumps the registers after a reset; 0 when the chip answers with its reset values, else -1.
HAL_EXPORT int spi_test();
// Runs the module for group 0 without a device record.
HAL_EXPORT void woe_thread_create();

int isSaveImage();
int isRunApk();
