#include "hal/tarq_fp_control_handler.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>

#include "algorithm/core/bytes.h"
#include "hal/common.h"
#include "hal/tarq_env_settings.h"
#include "platform/device.h"
#include "platform/properties.h"

enum : unsigned long {
    REQUEST_REGISTER_READ = _IOW(0x80, 2, uint32_t),
    REQUEST_REGISTER_WRITE = _IOW(0x80, 3, uint32_t),
    REQUEST_RESET = _IOW(0x80, 6, uint32_t),
    REQUEST_FRAME_READ = _IOW(0x80, 10, uint32_t),
    REQUEST_COMMAND_READ = _IOW(0x80, 15, uint32_t),
    REQUEST_COMMAND = _IOW(0x80, 16, uint32_t),
    REQUEST_CAPTURE_PROLOGUE = _IOW(0x80, 17, uint32_t),
    REQUEST_INTERRUPT_MODE = _IOW(0x80, 20, uint32_t),
    REQUEST_KEY_EVENT = _IOW(0x80, 22, uint32_t),
    REQUEST_IMAGE_SIZE = _IOW(0x80, 25, uint32_t),
    REQUEST_SPI_CLOCK = _IOW(0xD0, 8, uint32_t),
};

enum : uint8_t { COMMAND_START_SCAN = 1, COMMAND_INITIALIZE = 4 };

// (register, value) pairs.
// clang-format off
constexpr uint8_t kWoeTable[] = {
    0x00, 0x5A,  0x01, 0x20,  0x02, 0x78,  0x03, 0x00,  0x04, 0x3F,  0x1B, 0x03,
    0x1C, 0x1F,  0x1D, 0x40,  0x1E, 0x03,  0x29, 0x42,  0x2C, 0xA0,  0x2A, 0x87};
constexpr uint8_t kSensingTable1[] = {
    0x2C, 0x00,  0x29, 0x02,  0x2A, 0x07};
constexpr uint8_t kSensingTable2[] = {
    0x2A, 0x5F,  0x00, 0x5A,  0x01, 0x00,  0x02, 0x8F,  0x03, 0x00,  0x04, 0x3F,  0x2C, 0x0A};
constexpr uint8_t kInitializationTable[] = {
    0x00, 0x5A,  0x07, 0x80,  0x0A, 0x97,  0x0B, 0x72,  0x0C, 0x69,  0x0F, 0x2B,
    0x11, 0x2B,  0x13, 0x28,  0x15, 0x68,  0x18, 0x04,  0x21, 0x00,  0x27, 0x00,
    0x22, 0x02,  0x06, 0x80,  0x05, 0x67,  0x2A, 0x4F,  0x2C, 0x0A};
// clang-format on

// How many answers other than "finger" a wait accepts before it gives the driver up.
constexpr int kMaxPollErrors = 10;

static char DriverPath[30];
static int driver_fd = -1;

static int send_request(unsigned long request, uint8_t b0, uint8_t b1 = 0, uint8_t b2 = 0, uint8_t b3 = 0)
{
    uint8_t buffer[4] = {b0, b1, b2, b3};
    return device_ioctl(driver_fd, request, buffer);
}

void initializeParameter_tarq_fp_control_handler()
{
    // Once only: at a later open the work thread may be reading it.
    static pthread_once_t once = PTHREAD_ONCE_INIT;
    pthread_once(&once, [] { snprintf(DriverPath, sizeof DriverPath, "%s", get_DriverPath()); });
}

void set_fd(int fd)
{
    driver_fd = fd;
}

int TarqOpenDriver()
{
    set_fd(device_open(DriverPath, O_RDWR | O_CLOEXEC));
    if (driver_fd < 0) {
        HAL_LOG("[tarq_fp_control_handler] TarqOpenDriver Failed\n");
        return -1;
    }
    return 0;
}

int Tarq_setSPISpeed()
{
    char platform[PROPERTY_VALUE_MAX];
    property_get("ro.board.platform", platform, "");
    constexpr uint32_t mhz = get_SpiSpeedSetting();
    HAL_LOG("[tarq_fp_control_handler] Platform Name : %s\n", platform);
    HAL_LOG("[tarq_fp_control_handler] SPI CLK = %d MHz \n", mhz);

    // These SPI controllers take the clock's high and low time instead of its frequency.
    if (strstr(platform, "mt")) {
        const uint32_t timing[6] = {3, 3, 60 / mhz, 60 / mhz, 2, 0};
        return device_ioctl(driver_fd, REQUEST_SPI_CLOCK, timing);
    }
    return device_ioctl_value(driver_fd, REQUEST_SPI_CLOCK, mhz * 1000000);
}

// This chipset's SPI clock is always running.
int TarqFP_EnableSPICLK()
{
    return 0;
}

int TarqFP_RESETPIN()
{
    return send_request(REQUEST_RESET, 0);
}

static bool write_mode_command(uint8_t first, uint8_t second)
{
    const uint8_t command[2] = {first, second};
    return device_write(driver_fd, command, sizeof command) >= 0;
}

int tarq_set_mode(int mode)
{
    const bool sent =
        mode == SENSOR_MODE_WOE
            ? write_mode_command(0x0A, 0xA0) && send_request(REQUEST_INTERRUPT_MODE, 0x0A, 0xA0) >= 0
            : write_mode_command(0x0A, 0x08) && write_mode_command(0x10, 0x00);
    return sent ? 0 : -1;
}

int SPI_Write_fingerprint_CMD(uint8_t command)
{
    return send_request(REQUEST_COMMAND, 0, command) < 0 ? -1 : 0;
}

int SPI_Write_fingerprint_REG_Vector(const uint8_t *pairs, int length)
{
    for (int i = 0; i + 1 < length; i += 2)
        if (send_request(REQUEST_REGISTER_WRITE, 1, pairs[i], pairs[i + 1]) < 0)
            return -1;
    return 0;
}

static int read_value(unsigned long driver_request, uint8_t *request, int length)
{
    uint8_t buffer[4] = {2, 0, 0, 0};
    memcpy(buffer, request, std::clamp<int>(length, 0, sizeof buffer));
    usleep(200);
    if (device_ioctl(driver_fd, driver_request, buffer) < 0)
        return -1;
    request[2] = buffer[2];
    return 0;
}

int SPI_Read_fingerprint_REG_Vector(uint8_t *request, int length)
{
    return read_value(REQUEST_REGISTER_READ, request, length);
}

int SPI_Read_fingerprint_CMD(uint8_t *request, int length)
{
    return read_value(REQUEST_COMMAND_READ, request, length);
}

int set_xy_trace()
{
    if (send_request(REQUEST_IMAGE_SIZE, kCols >> 8, kCols & 0xFF, kRows >> 8, kRows & 0xFF) < 0)
        return -1;
    HAL_LOG("[tarq_fp_control_handler]set xy traces to driver");
    usleep(5000);
    return 0;
}

int RegisterInitialization()
{
    int result = 0;
    if (set_xy_trace() < 0 || tarq_set_mode(SENSOR_MODE_NORMAL) < 0 ||
        SPI_Write_fingerprint_CMD(COMMAND_INITIALIZE) < 0)
        result = -2;
    else if (SPI_Write_fingerprint_REG_Vector(kInitializationTable, sizeof kInitializationTable) < 0)
        result = -3;

    if (result == 0)
        HAL_LOG("[tarq_fp_control_handler] Register Initialization Finished\n");
    else
        HAL_LOG("[tarq_fp_control_handler] Register Initialization Error Code : %d\n", result);
    return result;
}

int RawCapture(uint16_t *frame)
{
    uint8_t bytes[2 * kPixels];
    if (send_request(REQUEST_CAPTURE_PROLOGUE, 10) < 0 || SPI_Write_fingerprint_CMD(COMMAND_START_SCAN) < 0 ||
        device_ioctl(driver_fd, REQUEST_FRAME_READ, bytes) < 0) {
        HAL_LOG("[tarq_fp_control_handler] Raw Capture Error Code : %d\n", -2);
        return -2;
    }
    for (int p = 0; p < kPixels; p++)
        frame[p] = load_be16(bytes + 2 * p);
    return 0;
}

int TarqFP_WOEMODE()
{
    int result = SPI_Write_fingerprint_REG_Vector(kWoeTable, sizeof kWoeTable);
    WakeUnLock();
    if (result == 0)
        result = tarq_set_mode(SENSOR_MODE_WOE);
    if (result < 0)
        HAL_LOG("[tarq_fp_control_handler] Set WOE Mode Failed\n");
    return result;
}

int TarqFP_SENSINGMODE()
{
    int result = tarq_set_mode(SENSOR_MODE_NORMAL);
    if (result == 0)
        result = SPI_Write_fingerprint_REG_Vector(kSensingTable1, sizeof kSensingTable1);
    if (result == 0) {
        usleep(500);
        result = SPI_Write_fingerprint_REG_Vector(kSensingTable2, sizeof kSensingTable2);
    }
    if (result < 0)
        HAL_LOG("[tarq_fp_control_handler] Set Sensing Mode Failed\n");
    return result;
}

int TarqFP_POLLWAIT()
{
    for (int errors = 0; errors < kMaxPollErrors;) {
        // No time-out: a finger may be days away.
        pollfd wait = {driver_fd, POLLIN, 0};
        const int ready = device_poll(&wait, 1, -1);
        if (ready > 0 && wait.revents == POLLIN) {
            WakeLock();
            return ready;
        }
        if (ready >= 0 || errno != EINTR)
            errors++;
    }
    HAL_LOG("[tarq_fp_control_handler] Wait Interrupt Failed\n");
    return -1;
}

int TarqFP_SwitchToWOE_WaitInerrupt()
{
    // An interrupt that was not armed would never come.
    return TarqFP_WOEMODE() < 0 ? -1 : TarqFP_POLLWAIT();
}

int ThreadPause_WaitDriverINT()
{
    return TarqFP_POLLWAIT();
}

static int write_wake_lock_name(const char *file)
{
    constexpr char kName[] = "fingerprint";
    const int fd = device_open(file, O_RDWR | O_CLOEXEC);
    if (fd >= 0) {
        device_write(fd, kName, sizeof kName);
        device_close(fd);
    }
    return 0;
}

int WakeLock()
{
    return write_wake_lock_name("/sys/power/wake_lock");
}

int WakeUnLock()
{
    return write_wake_lock_name("/sys/power/wake_unlock");
}

int Tarq_InputKeyCode(int code)
{
    return device_ioctl_value(driver_fd, REQUEST_KEY_EVENT, uintptr_t(code));
}

int check_key_status(int *state)
{
    *state = *state != 1;
    HAL_LOG("%s", *state ? "key down!!!!" : "key up!!!!");
    return Tarq_InputKeyCode(*state);
}

uint32_t alignment(uint32_t value, uint32_t unit)
{
    return unit == 0 || value % unit == 0 ? value : value - value % unit + unit;
}
