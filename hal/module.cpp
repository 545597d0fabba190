// The record that the platform's loader looks for.
#include "hal/fingerprint.h"

static const hw_module_methods_t fingerprint_module_methods = {fingerprint_open};

// Not const: the loader stores its library handle in the record.
hw_module_t HMI = {
    HARDWARE_MODULE_TAG,
    FINGERPRINT_MODULE_API_VERSION_2_0,
    HARDWARE_HAL_API_VERSION,
    FINGERPRINT_HARDWARE_MODULE_ID,
    "TARQ Fingerprint HAL",
    "TARQ Ostrel",
    &fingerprint_module_methods,
    nullptr,
    {},
};
