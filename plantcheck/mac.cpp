#include "plantcheck/mac.h"

#include <ctype.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <initializer_list>

#include "plantcheck/files.h"
#include "plantcheck/log.h"
#include "platform/device.h"
#include "platform/path.h"

namespace
{
// The maker's three bytes, a build setting; none by default.
#ifdef PLANTCHECK_MAC_PREFIX_BYTES
constexpr uint8_t kPrefix[] = {PLANTCHECK_MAC_PREFIX_BYTES};
static_assert(sizeof kPrefix == 3 && (kPrefix[0] & 1) == 0, "a maker's prefix is three unicast bytes");
constexpr bool kHasPrefix = true;
#else
constexpr uint8_t kPrefix[3] = {};
constexpr bool kHasPrefix = false;
#endif

constexpr uint8_t kMulticastBit = 0x01, kLocalBit = 0x02;
constexpr size_t kFactoryLineSize = 100;

const char *folder_of(const char *runtime_path)
{
    return strcmp(runtime_path, BT_RUNTIME_MAC_FILE) == 0 ? "/data/misc/bluedroid/" : "/data/misc/wifi/";
}

bool make_folder(const char *folder)
{
    if (platform_make_folders(folder, FOLDER_MODE) == 0)
        return true;
    LOGE("mkdir %s failed.", folder);
    return false;
}

// The services that read the file are not its owner.
int write_text(const char *path, const char *text)
{
    const int fd = open(platform_path(path).text, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, FILE_MODE);
    if (fd < 0)
        return -1;
    const size_t length = strlen(text);
    if (fchmod(fd, FILE_MODE) != 0) {
        close(fd);
        return -1;
    }
    return write_and_close(fd, text, length) == int(length) ? 0 : -1;
}

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = char(tolower(uint8_t(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

bool parse_mac(const char *text, uint8_t mac[MAC_BYTES])
{
    for (int i = 0; i < MAC_BYTES; i++, text += 3) {
        const int high = hex_digit(text[0]), low = high < 0 ? -1 : hex_digit(text[1]);
        if (low < 0 || (i < MAC_BYTES - 1 && text[2] != ':'))
            return false;
        mac[i] = uint8_t(high << 4 | low);
    }
    return true;
}

// The runtime file when it holds an address, else the factory one, which is then copied over it.
bool use_stored(const char *name, const char *first, const char *second, const char *runtime,
                uint8_t mac[MAC_BYTES])
{
    for (const char *path : {first, second}) {
        if (!file_exists(path))
            continue;
        const bool is_runtime = strcmp(path, runtime) == 0;
        LOGD("%s %sconfiguration file exists", name, is_runtime ? "" : "factory ");
        uint8_t stored[MAC_BYTES] = {};
        if (read_mac_from_file(path, stored) && !mac_is_zero(stored)) {
            if (!is_runtime)
                force_replace_file(runtime, path);
            memcpy(mac, stored, MAC_BYTES);
            return true;
        }
    }
    return false;
}

void generate(const char *name, const char *first, const char *second, const char *runtime,
              uint8_t mac[MAC_BYTES])
{
    memset(mac, 0, MAC_BYTES);
    if (use_stored(name, first, second, runtime, mac))
        return;
    uint8_t made[MAC_BYTES];
    if (create_random_mac(made) && write_mac_to_file(runtime, made) == 0)
        memcpy(mac, made, MAC_BYTES);
}
} // namespace

bool mac_is_zero(const uint8_t mac[MAC_BYTES])
{
    for (int i = 0; i < MAC_BYTES; i++)
        if (mac[i] != 0)
            return false;
    return true;
}

bool file_exists(const char *path)
{
    return access(platform_path(path).text, F_OK) == 0;
}

void format_mac(const uint8_t mac[MAC_BYTES], char out[MAC_TEXT_SIZE])
{
    snprintf(out, MAC_TEXT_SIZE, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
}

bool read_mac_from_file(const char *path, uint8_t mac[MAC_BYTES])
{
    const int fd = open(platform_path(path).text, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char text[MAC_TEXT_SIZE] = {};
    if (read_and_close(fd, text, sizeof text - 1) < 0)
        return false;
    if (!parse_mac(text, mac)) {
        memset(mac, 0, MAC_BYTES);
        return true;
    }
    char shown[MAC_TEXT_SIZE];
    format_mac(mac, shown);
    LOGD("mac from configuration file %s: %s", path, shown);
    return true;
}

int write_mac_to_file(const char *path, const uint8_t mac[MAC_BYTES])
{
    if (!make_folder(folder_of(path)))
        return -1;
    char text[MAC_TEXT_SIZE];
    format_mac(mac, text);
    if (write_text(path, text) != 0) {
        LOGE("cannot write %s", path);
        return -1;
    }
    LOGD("write mac to configuration file: %s", text);
    return 0;
}

int force_replace_file(const char *runtime_path, const char *factory_path)
{
    const int fd = open(platform_path(factory_path).text, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    char line[kFactoryLineSize] = {};
    if (read_and_close(fd, line, sizeof line - 1) < 0)
        return -1;
    line[strcspn(line, "\n")] = '\0';
    if (!make_folder(strcmp(factory_path, BT_FACTORY_MAC_FILE) == 0 ? folder_of(BT_RUNTIME_MAC_FILE)
                                                                    : folder_of(WIFI_RUNTIME_MAC_FILE)))
        return -1;
    if (write_text(runtime_path, line) != 0) {
        LOGE("force_replace_config_file open fail.");
        return -1;
    }
    LOGD("force_replace_config_file: %s", line);
    return 0;
}

bool create_random_mac(uint8_t mac[MAC_BYTES])
{
    LOGD("generate random mac");
    const int fd = device_open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        LOGE("no random source");
        return false;
    }
    size_t got = 0;
    while (got < MAC_BYTES) {
        const ssize_t count = TEMP_FAILURE_RETRY(read(fd, mac + got, MAC_BYTES - got));
        if (count <= 0)
            break;
        got += size_t(count);
    }
    device_close(fd);
    if (got < MAC_BYTES) {
        LOGE("the random source ran dry");
        return false;
    }
    if (kHasPrefix)
        memcpy(mac, kPrefix, sizeof kPrefix);
    else
        mac[0] = uint8_t((mac[0] | kLocalBit) & ~kMulticastBit);
    return true;
}

void generate_bt_mac(uint8_t mac[MAC_BYTES])
{
    generate("bt", BT_RUNTIME_MAC_FILE, BT_FACTORY_MAC_FILE, BT_RUNTIME_MAC_FILE, mac);
}

void generate_wifi_mac(uint8_t mac[MAC_BYTES])
{
    generate("wifi", WIFI_FACTORY_MAC_FILE, WIFI_RUNTIME_MAC_FILE, WIFI_RUNTIME_MAC_FILE, mac);
}
