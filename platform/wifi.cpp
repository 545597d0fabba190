/*
 * Forwards Wi-Fi calls to a table of operations that can be set at run time, or answers as a phone
 * without a driver while there is none. Each call loads the table pointer once, so that the null
 * test and the use see the same table. The context is loaded separately and passed along as the
 * first argument.
 */
#include "platform/wifi.h"

#include <errno.h>

#include <atomic>

namespace
{
std::atomic<const wifi_ops *> wifi;
std::atomic<void *> wifi_context;

// No driver at all: the calls fail as on a phone without one.
int no_driver()
{
    errno = ENODEV;
    return -1;
}
} // namespace

int is_wifi_driver_loaded()
{
    const wifi_ops *ops = wifi.load();
    // Without a table this is a plain "no", so errno is left alone.
    return ops ? ops->is_driver_loaded(wifi_context.load()) : 0;
}

int wifi_load_driver()
{
    const wifi_ops *ops = wifi.load();
    return ops ? ops->load_driver(wifi_context.load()) : no_driver();
}

int wifi_unload_driver()
{
    const wifi_ops *ops = wifi.load();
    return ops ? ops->unload_driver(wifi_context.load()) : no_driver();
}

int wifi_start_supplicant(int)
{
    const wifi_ops *ops = wifi.load();
    return ops ? ops->start_supplicant(wifi_context.load()) : no_driver();
}

int wifi_stop_supplicant(int)
{
    const wifi_ops *ops = wifi.load();
    return ops ? ops->stop_supplicant(wifi_context.load()) : no_driver();
}

int wifi_connect_to_supplicant()
{
    const wifi_ops *ops = wifi.load();
    return ops ? ops->connect_to_supplicant(wifi_context.load()) : no_driver();
}

void wifi_close_supplicant_connection()
{
    if (const wifi_ops *ops = wifi.load())
        ops->close_supplicant_connection(wifi_context.load());
}

int wifi_wait_for_event(char *buffer, size_t size)
{
    const wifi_ops *ops = wifi.load();
    return ops ? ops->wait_for_event(wifi_context.load(), buffer, size) : no_driver();
}

int wifi_command(const char *command, char *reply, size_t *reply_length)
{
    const wifi_ops *ops = wifi.load();
    return ops ? ops->command(wifi_context.load(), command, reply, reply_length) : no_driver();
}

void platform_set_wifi(const wifi_ops *ops, void *context)
{
    // The table is cleared first and set last, so that a call which loads the new table finds its
    // context already stored.
    wifi = nullptr;
    wifi_context = context;
    wifi = ops;
}
