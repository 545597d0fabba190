#include "platform/hardware.h"

#include <dlfcn.h>
#include <errno.h>
#include <string.h>

#include "platform/log.h"

static const char *fault_of(const hw_module_t *record, const char *id)
{
    if (!record)
        return "no HMI record";
    if (record->tag != HARDWARE_MODULE_TAG)
        return "not a hardware module";
    if (!record->id || strcmp(record->id, id) != 0)
        return "another module id";
    if (!record->methods || !record->methods->open)
        return "no open method";
    return nullptr;
}

int hw_load_module(const char *file, const char *id, const hw_module_t **module)
{
    *module = nullptr;
    void *dso = dlopen(file, RTLD_NOW);
    auto *record = dso ? static_cast<hw_module_t *>(dlsym(dso, "HMI")) : nullptr;
    if (const char *fault = dso ? fault_of(record, id) : dlerror()) {
        __android_log_print(ANDROID_LOG_ERROR, "HAL", "cannot load %s as \"%s\": %s", file, id, fault);
        if (dso)
            dlclose(dso);
        return -EINVAL;
    }
    record->dso = dso;
    *module = record;
    return 0;
}

int hw_open_device(const hw_module_t *module, hw_device_t **device)
{
    return module->methods->open(module, module->id, device);
}

void hw_unload_module(const hw_module_t *module)
{
    dlclose(module->dso);
}
