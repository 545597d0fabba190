#include "sim/factory/fm_radio.h"

#include <fcntl.h>
#include <string.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "platform/device.h"
#include "platform/path.h"
#include "sim/factory/posix.h"

namespace sim
{
namespace
{
// Spelled out, not shared with the program, so that a wrong number there shows. The codes declare a
// size of 4 bytes; the records are read by their own layout.
enum : unsigned long {
    kPowerUp = 0xC004F500,
    kPowerDown = 0xC004F501,
    kTune = 0xC004F502,
    kSeek = 0xC004F503,
    kGetRssi = 0xC004F507,
};

struct Settings {
    std::map<std::string, int> numbers;
    std::map<std::string, bool> failing;
};

Settings read_settings()
{
    Settings settings;
    std::ifstream file(platform_path(kFmSettings).text);
    for (std::string line; std::getline(file, line);) {
        std::istringstream words(line);
        std::string name, value;
        words >> name >> value;
        if (name == "fail")
            settings.failing[value] = true;
        else if (!name.empty())
            settings.numbers[name] = std::stoi(value);
    }
    return settings;
}

int number(const Settings &settings, const std::string &name, int otherwise)
{
    const auto found = settings.numbers.find(name);
    return found == settings.numbers.end() ? otherwise : found->second;
}

void journal(const std::string &line)
{
    const std::string text = line + "\n";
    const int fd = ::open(platform_path(kFmJournal).text, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
        (void)!::write(fd, text.data(), text.size());
        close(fd);
    }
}

uint16_t load16(const uint8_t *at)
{
    return uint16_t(at[0] | at[1] << 8);
}

void store16(uint8_t *at, int value)
{
    at[0] = uint8_t(value);
    at[1] = uint8_t(value >> 8);
}

void store32(uint8_t *at, int32_t value)
{
    for (int i = 0; i < 4; i++)
        at[i] = uint8_t(uint32_t(value) >> 8 * i);
}

std::string channel_of(const uint8_t *record)
{
    return "band " + std::to_string(record[1]) + " space " + std::to_string(record[2]);
}
} // namespace

FmRadio::FmRadio()
{
    static constexpr device_ops ops = {
        [](void *self, const char *, int) { return static_cast<FmRadio *>(self)->open(); },
        [](void *self, int, unsigned long request, uintptr_t argument) {
            return static_cast<FmRadio *>(self)->ioctl(request, argument);
        },
        nullptr,
        nullptr,
        [](void *, int) { journal("close"); },
    };
    device_attach("/dev/fm", &ops, this);
}

FmRadio::~FmRadio()
{
    device_detach(this);
}

int FmRadio::open()
{
    journal("open");
    return eventfd(0, EFD_CLOEXEC);
}

int FmRadio::ioctl(unsigned long request, uintptr_t argument)
{
    auto *record = reinterpret_cast<uint8_t *>(argument);
    const Settings settings = read_settings();
    std::string name, line;
    switch (request) {
    case kPowerUp:
        name = "power-up";
        line = name + " " + channel_of(record) + " freq " + std::to_string(load16(record + 4));
        break;
    case kPowerDown:
        name = "power-down";
        line = name + " type " + std::to_string(record[0] | record[1] << 8 | record[2] << 16 | record[3] << 24);
        break;
    case kTune:
        name = "tune";
        line = name + " " + channel_of(record) + " freq " + std::to_string(load16(record + 4));
        break;
    case kSeek:
        name = "seek";
        line = name + " " + channel_of(record) + " dir " + std::to_string(record[4]) + " threshold " +
               std::to_string(record[5]) + " freq " + std::to_string(load16(record + 6));
        break;
    case kGetRssi:
        name = line = "rssi";
        break;
    default:
        return refuse(ENOTTY);
    }
    journal(line);
    if (settings.failing.count(name))
        return refuse(EIO);
    if (request == kSeek)
        store16(record + 6, number(settings, "found", 1017));
    if (request == kGetRssi)
        store32(record, number(settings, "rssi", 0));
    return 0;
}

} // namespace sim
