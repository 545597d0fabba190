#include "platform/hardware.h"

#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <mutex>

#include "platform/log.h"
#include "platform/path.h"

namespace
{
constexpr int kRegisteredModules = 8;

struct Registered {
    char id[32];
    const hw_module_t *module;
};

std::mutex registry_mutex;
Registered registry[kRegisteredModules];

Registered *entry_of(const char *id)
{
    for (Registered &entry : registry)
        if (entry.module && strcmp(entry.id, id) == 0)
            return &entry;
    return nullptr;
}
} // namespace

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

int hw_get_module(const char *id, const hw_module_t **module)
{
    *module = nullptr;
    if (!id || !*id || strchr(id, '/') || strlen(id) >= sizeof registry[0].id)
        return -EINVAL;
    {
        std::lock_guard<std::mutex> lock(registry_mutex);
        if (const Registered *entry = entry_of(id)) {
            *module = entry->module;
            return 0;
        }
    }
    char path[64];
    snprintf(path, sizeof path, "/system/lib/hw/%s.default.so", id);
    const rooted_path file = platform_path(path);
    if (access(file.text, R_OK) != 0)
        return -ENOENT;
    return hw_load_module(file.text, id, module);
}

void hw_register_module(const char *id, const hw_module_t *module)
{
    std::lock_guard<std::mutex> lock(registry_mutex);
    if (Registered *entry = entry_of(id)) {
        entry->module = module;
        return;
    }
    for (Registered &entry : registry)
        if (!entry.module && module) {
            snprintf(entry.id, sizeof entry.id, "%s", id);
            entry.module = module;
            return;
        }
}
