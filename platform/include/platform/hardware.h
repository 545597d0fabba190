// The records every hardware module starts with, and a loader for module files.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/api.h"

constexpr uint32_t HARDWARE_MODULE_TAG = 0x48574D54; // "HWMT"
constexpr uint32_t HARDWARE_DEVICE_TAG = 0x48574454; // "HWDT"

// Picks the published size or offset for the pointer width in use.
constexpr size_t abi_bytes(size_t on_32_bit, size_t on_64_bit)
{
    return sizeof(void *) == 4 ? on_32_bit : on_64_bit;
}

struct hw_module_t;
struct hw_device_t;

struct hw_module_methods_t {
    int (*open)(const hw_module_t *module, const char *id, hw_device_t **device);
};

struct hw_module_t {
    uint32_t tag;
    uint16_t module_api_version;
    uint16_t hal_api_version;
    const char *id;
    const char *name;
    const char *author;
    const hw_module_methods_t *methods;
    void *dso; // written by the loader
    uintptr_t reserved[25];
};

struct hw_device_t {
    uint32_t tag;
    uint32_t version;
    const hw_module_t *module;
    uintptr_t reserved[12];
    int (*close)(hw_device_t *device);
};

static_assert(offsetof(hw_module_t, module_api_version) == 4);
static_assert(offsetof(hw_module_t, hal_api_version) == 6);
static_assert(offsetof(hw_module_t, id) == 8);
static_assert(offsetof(hw_module_t, methods) == abi_bytes(20, 32));
static_assert(offsetof(hw_module_t, dso) == abi_bytes(24, 40));
static_assert(sizeof(hw_module_t) == abi_bytes(128, 248));
static_assert(offsetof(hw_device_t, module) == 8);
static_assert(offsetof(hw_device_t, close) == abi_bytes(60, 112));
static_assert(sizeof(hw_device_t) == abi_bytes(64, 120));

// Loads a module file (a host path) and checks the tag and id of its HMI record. Answers 0, or
// -EINVAL after logging why.
PLATFORM_API int hw_load_module(const char *file, const char *id, const hw_module_t **module);

// Calls the module's open method.
PLATFORM_API int hw_open_device(const hw_module_t *module, hw_device_t **device);

// Finds the module of that id: one that a simulator registered, else the file
// "/system/lib/hw/<id>.default.so" under the path root. Answers 0, or a negative error number.
PLATFORM_API int hw_get_module(const char *id, const hw_module_t **module);

// For simulators: modules that hw_get_module finds first. A null module removes the id's entry.
PLATFORM_API void hw_register_module(const char *id, const hw_module_t *module);

// The phone never unloads a module; tests do, once its threads have ended, to get a fresh one.
PLATFORM_API void hw_unload_module(const hw_module_t *module);
