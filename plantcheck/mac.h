// The Bluetooth and Wi-Fi MAC addresses: written at the factory, copied for the services that use
// them, or made up once when there is none.
#pragma once

#include <stddef.h>
#include <stdint.h>

#define BT_FACTORY_MAC_FILE "/productinfo/btmac.txt"
#define BT_RUNTIME_MAC_FILE "/data/misc/bluedroid/btmac.txt"
#define WIFI_FACTORY_MAC_FILE "/productinfo/wifimac.txt"
#define WIFI_RUNTIME_MAC_FILE "/data/misc/wifi/wifimac.txt"

constexpr int MAC_BYTES = 6;
// "xx:xx:xx:xx:xx:xx" and its zero byte.
constexpr size_t MAC_TEXT_SIZE = 18;

bool mac_is_zero(const uint8_t mac[MAC_BYTES]);
bool file_exists(const char *path);
void format_mac(const uint8_t mac[MAC_BYTES], char out[MAC_TEXT_SIZE]);

// Six hexadecimal pairs separated by ":"; anything else gives all zero. False, with mac as it
// was, when the file cannot be read.
bool read_mac_from_file(const char *path, uint8_t mac[MAC_BYTES]);
// Creates the file's folder when needed. Answers 0, or -1.
int write_mac_to_file(const char *path, const uint8_t mac[MAC_BYTES]);
// Copies the first line of the factory file over the runtime file. Answers 0, or -1.
int force_replace_file(const char *runtime_path, const char *factory_path);

// From the system's random source: the maker's prefix when the build sets one, else a locally
// administered address; never a multicast one. False when there is no randomness to be had.
bool create_random_mac(uint8_t mac[MAC_BYTES]);

// The address in use, made and stored first when there is none. All zero when that failed.
void generate_bt_mac(uint8_t mac[MAC_BYTES]);
void generate_wifi_mac(uint8_t mac[MAC_BYTES]);
