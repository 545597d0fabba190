// The software version and phone information screens.

#include <ctype.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>

#include "plantcheck/cases.h"
#include "plantcheck/files.h"
#include "plantcheck/graphics.h"
#include "plantcheck/hardware_tests.h"
#include "plantcheck/log.h"
#include "plantcheck/mac.h"
#include "plantcheck/modem.h"
#include "plantcheck/phone_info.h"
#include "plantcheck/ui.h"
#include "platform/device.h"
#include "platform/path.h"
#include "platform/properties.h"

namespace
{
constexpr char kPhaseCheckDevice[] = "/dev/block/platform/sdio_emmc/by-name/miscdata";
constexpr size_t kSnOffset[2] = {4, 28};
constexpr size_t kStationOffset = 56, kStationNameSize = 10;
constexpr size_t kNotTestedOffset = 252, kFailedOffset = 254;
constexpr size_t kProcVersionBytes = 255;

bool is_sn_char(uint8_t c)
{
    return c < 0x80 && isalnum(c);
}

// Leaves a row also for an empty text.
int print_line(int row, int colour, const char *text)
{
    ui_set_palette_color(colour);
    return std::max(ui_print_rows(row, 0, text), row + 1);
}

// The screens are left with a fail answer only.
void wait_for_leave()
{
    while (ui_handle_button(nullptr, "下一页", "返回") != ANSWER_FAIL) {
    }
}

// The last text row above the squares, as on the RF calibration screen.
int last_text_row()
{
    const int height = fb_height();
    return std::max(2, (height - height / 8 - 80) / UI_TEXT_ROW_HEIGHT) + 1;
}

int get_sn(const PhaseCheck &record, int number, char *out)
{
    const int index = number - 1;
    if (!record.valid) {
        LOGD("zozaviz out of sn%d1", number);
    } else if (!is_sn_char(record.bytes[kSnOffset[index]])) {
        LOGD("zozaviz out of sn%d2", number);
    } else {
        memcpy(out, record.bytes + kSnOffset[index], PHASE_CHECK_SN_SIZE);
        out[PHASE_CHECK_SN_SIZE] = '\0';
        LOGD("zozaviz out of sn%d3", number);
        return 0;
    }
    snprintf(out, PHASE_CHECK_SN_SIZE + 1, "Invalid sn%d", number);
    return -1;
}

bool bit_of(const PhaseCheck &record, size_t offset, int station)
{
    return (record.bytes[offset + station / 8] >> (station % 8) & 1) != 0;
}

// Prints the stations from first on down to the last row; answers the first one left over, or
// PHASE_CHECK_STATIONS when none is.
int print_stations(const PhaseCheck &record, int row, int first)
{
    if (!record.valid || !is_sn_char(record.bytes[kStationOffset])) {
        if (!record.valid)
            LOGD("zozaviz out of Result1");
        else
            LOGD("zozaviz out of Result2");
        print_line(row, COLOR_RED, "NOT TEST");
        return PHASE_CHECK_STATIONS;
    }
    for (int station = first; station < PHASE_CHECK_STATIONS; station++) {
        char name[kStationNameSize + 1];
        memcpy(name, record.bytes + kStationOffset + station * kStationNameSize, kStationNameSize);
        name[kStationNameSize] = '\0';
        if (name[0] == '\0')
            return PHASE_CHECK_STATIONS;
        // At least one a page, so that paging moves on.
        if (row > last_text_row() && station > first)
            return station;
        int colour = COLOR_GREEN;
        const char *word = "PASS";
        if (bit_of(record, kNotTestedOffset, station)) {
            colour = COLOR_WHITE;
            word = "NOT TEST";
        } else if (bit_of(record, kFailedOffset, station)) {
            colour = COLOR_RED;
            word = "FAILED";
        }
        char line[64];
        snprintf(line, sizeof line, "%s %s", name, word);
        row = print_line(row, colour, line);
    }
    return PHASE_CHECK_STATIONS;
}
} // namespace

PhaseCheck read_phase_check()
{
    PhaseCheck record = {};
    const int fd = device_open(kPhaseCheckDevice, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        LOGE("open %s failed", kPhaseCheckDevice);
        return record;
    }
    size_t got = 0;
    while (got < sizeof record.bytes) {
        const ssize_t count = TEMP_FAILURE_RETRY(read(fd, record.bytes + got, sizeof record.bytes - got));
        if (count <= 0)
            break;
        got += size_t(count);
    }
    device_close(fd);
    const uint8_t *magic = record.bytes;
    record.valid = got == sizeof record.bytes && (magic[0] == '9' || magic[0] == '5') && magic[1] == '0' &&
                   magic[2] == 'P' && magic[3] == 'S';
    return record;
}

int getSn1(const PhaseCheck &record, char out[PHASE_CHECK_SN_SIZE + 1])
{
    return get_sn(record, 1, out);
}

int getSn2(const PhaseCheck &record, char out[PHASE_CHECK_SN_SIZE + 1])
{
    return get_sn(record, 2, out);
}

int test_version_show()
{
    ui_draw_base();
    ui_draw_title(" 手机软件版本信息");
    char value[PROPERTY_VALUE_MAX], line[UI_MENU_TEXT_SIZE + PROPERTY_VALUE_MAX];
    property_get("ro.product.model", value, "");
    snprintf(line, sizeof line, "BB Chip: %s", value);
    int row = print_line(2, COLOR_WHITE, line);
    property_get("ro.build.version.release", value, "");
    snprintf(line, sizeof line, "Android Version:%s", value);
    row = print_line(row + 1, COLOR_WHITE, line);

    const char *proc_version = "/proc/version";
    const int fd = open(platform_path(proc_version).text, O_RDONLY | O_CLOEXEC);
    char kernel[kProcVersionBytes + 1] = {};
    if (fd < 0 || read_and_close(fd, kernel, kProcVersionBytes) < 0) {
        LOGE("open %s fail!", proc_version);
    } else {
        kernel[strcspn(kernel, "\r\n")] = '\0';
        row = print_line(row + 1, COLOR_WHITE, kernel);
    }
    char version[1024];
    get_modem_version(version, sizeof version);
    print_line(row + 1, COLOR_WHITE, version);
    fb_flip();
    wait_for_leave();
    return ANSWER_BACK;
}

int test_phone_info_show()
{
    uint8_t bt[MAC_BYTES], wifi[MAC_BYTES];
    char bt_text[MAC_TEXT_SIZE], wifi_text[MAC_TEXT_SIZE];
    generate_bt_mac(bt);
    format_mac(bt, bt_text);
    LOGD("zozaviz info_show Local MAC address:%s", bt_text);
    generate_wifi_mac(wifi);
    format_mac(wifi, wifi_text);
    LOGD("zozaviz info_show Local MAC address:%s", wifi_text);

    const PhaseCheck record = read_phase_check();
    LOGD("zozaviz info_show phrase:%.4s", reinterpret_cast<const char *>(record.bytes));
    LOGD("zozaviz phase_check=%s", record.valid ? "Valid" : "Invalid");
    char sn[2][PHASE_CHECK_SN_SIZE + 1];
    const bool sn1_valid = getSn1(record, sn[0]) == 0, sn2_valid = getSn2(record, sn[1]) == 0;
    LOGD("zozaviz sn1=%s", sn[0]);
    LOGD("zozaviz sn2=%s", sn[1]);
    char imeis[MODEM_MAX_SIMS][128];
    for (int sim = 0; sim < MODEM_MAX_SIMS; sim++)
        get_modem_imei(sim, imeis[sim], sizeof imeis[sim]);

    // Stations that do not fit above the squares go on further pages, which the middle square turns.
    for (int first = 0;;) {
        int row = 2;
        ui_draw_base();
        ui_draw_title(title_of(test_phone_info_show));
        if (first == 0) {
            row = print_line(row, COLOR_WHITE, "Bluetooth Mac Address:");
            row = print_line(row, COLOR_GREEN, bt_text);
            row = print_line(row, COLOR_WHITE, "SN:");
            row = print_line(row, sn1_valid ? COLOR_GREEN : COLOR_RED, sn[0]);
            row = print_line(row, sn2_valid ? COLOR_GREEN : COLOR_RED, sn[1]);
            row = print_line(row, COLOR_WHITE, "IMEI:");
            for (const char *imei : imeis)
                row = print_line(row, COLOR_GREEN, imei);
            row = print_line(row, COLOR_WHITE, "Wifi Mac Address:");
            if (wifi[0] & 1)
                row = print_line(row, COLOR_RED, "Invalid WIFI Mac");
            else
                row = print_line(row, COLOR_GREEN, wifi_text);
        }
        row = print_line(row, COLOR_WHITE, "Phasecheck Result:");
        const int next = print_stations(record, row, first);
        fb_flip();
        for (;;) {
            const int answer = ui_handle_button(nullptr, "下一页", "返回");
            if (answer == ANSWER_FAIL)
                return ANSWER_BACK;
            if (answer == ANSWER_MIDDLE && (next < PHASE_CHECK_STATIONS || first > 0))
                break;
        }
        first = next < PHASE_CHECK_STATIONS ? next : 0;
    }
}
