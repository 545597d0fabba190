// The GPS hardware module's records, as the platform lays them out.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <pthread.h>
#include <sys/types.h>

#include "platform/hardware.h"

#define GPS_HARDWARE_MODULE_ID "gps"

// How many satellites one report can list.
constexpr int GPS_MAX_SVS = 64;

struct GpsLocation;
struct GpsStatus;

struct GpsSvInfo {
    size_t size;
    int prn;
    float snr;
    float elevation;
    float azimuth;
};

struct GpsSvStatus {
    size_t size;
    int num_svs;
    GpsSvInfo sv_list[GPS_MAX_SVS];
    uint32_t ephemeris_mask;
    uint32_t almanac_mask;
    uint32_t used_in_fix_mask;
};

using gps_location_callback = void (*)(GpsLocation *location);
using gps_status_callback = void (*)(GpsStatus *status);
using gps_sv_status_callback = void (*)(GpsSvStatus *status);
using gps_nmea_callback = void (*)(int64_t timestamp, const char *nmea, int length);
using gps_set_capabilities = void (*)(uint32_t capabilities);
using gps_acquire_wakelock = void (*)();
using gps_release_wakelock = void (*)();
using gps_create_thread = pthread_t (*)(const char *name, void (*start)(void *), void *argument);
using gps_request_utc_time = void (*)();

struct GpsCallbacks {
    size_t size;
    gps_location_callback location_cb;
    gps_status_callback status_cb;
    gps_sv_status_callback sv_status_cb;
    gps_nmea_callback nmea_cb;
    gps_set_capabilities set_capabilities_cb;
    gps_acquire_wakelock acquire_wakelock_cb;
    gps_release_wakelock release_wakelock_cb;
    gps_create_thread create_thread_cb;
    gps_request_utc_time request_utc_time_cb;
};

struct GpsInterface {
    size_t size;
    int (*init)(GpsCallbacks *callbacks);
    int (*start)();
    int (*stop)();
    void (*cleanup)();
};

struct gps_device_t {
    hw_device_t common;
    const GpsInterface *(*get_gps_interface)(gps_device_t *device);
};

static_assert(sizeof(GpsSvInfo) == abi_bytes(20, 24));
static_assert(sizeof(GpsCallbacks) == abi_bytes(40, 80));
