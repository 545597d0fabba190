// The Wi-Fi driver and supplicant calls of the platform's legacy hardware library. Here they are
// served by a simulator; without one there is no driver and every call fails.
#pragma once

#include <stddef.h>

#include "platform/api.h"

PLATFORM_API int is_wifi_driver_loaded();
PLATFORM_API int wifi_load_driver();
PLATFORM_API int wifi_unload_driver();
PLATFORM_API int wifi_start_supplicant(int p2p_supported);
PLATFORM_API int wifi_stop_supplicant(int p2p_supported);
PLATFORM_API int wifi_connect_to_supplicant();
PLATFORM_API void wifi_close_supplicant_connection();
// Blocks until the supplicant reports an event; answers its length, the text terminated.
PLATFORM_API int wifi_wait_for_event(char *buffer, size_t size);
// Answers 0 with the reply (not terminated) and its length in *reply_length, or -1.
PLATFORM_API int wifi_command(const char *command, char *reply, size_t *reply_length);

// What a simulator provides; the calls above go to it while it is set.
struct wifi_ops {
    int (*is_driver_loaded)(void *context);
    int (*load_driver)(void *context);
    int (*unload_driver)(void *context);
    int (*start_supplicant)(void *context);
    int (*stop_supplicant)(void *context);
    int (*connect_to_supplicant)(void *context);
    void (*close_supplicant_connection)(void *context);
    int (*wait_for_event)(void *context, char *buffer, size_t size);
    int (*command)(void *context, const char *command, char *reply, size_t *reply_length);
};

// A null table removes the simulator. Not while a call is in flight.
PLATFORM_API void platform_set_wifi(const wifi_ops *ops, void *context);
