// The eMMC, the SD card and USB OTG.

#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <unistd.h>

#include <atomic>

#include "plantcheck/cases.h"
#include "plantcheck/files.h"
#include "plantcheck/hardware_tests.h"
#include "plantcheck/log.h"
#include "plantcheck/results.h"
#include "plantcheck/sysfs_files.h"
#include "plantcheck/ui.h"
#include "platform/device.h"
#include "platform/path.h"

#define EMMC_FOLDER "/sys/block/mmcblk0"
#define EMMC_SIZE_FILE EMMC_FOLDER "/size"
#define SD_PARTITION "/dev/block/mmcblk1p1"
#define SD_SIZE_FILE "/sys/block/mmcblk1/size"
#define SD_PLATFORM_PARTITION "/dev/block/platform/sdio_sd/mmcblk1p1"
#define SD_MOUNT_POINT "/storage/sdcard0"
#define SD_BACKGROUND_MOUNT_POINT "/sdcard"
#define OTG_SUPPORT_FILE "/sys/bus/platform/drivers/dwc_otg/is_support_otg"
// Relative to the working folder, the root, in the driver's own naming.
#define OTG_STATUS_FILE "/sys/devices/20200000.usb/otg_status"
#define OTG_MODE_FILE "/sys/devices/20200000.usb/mode"
#define USB_DISK_FOLDER "/sys/block/sda"
#define USB_DISK_SIZE_FILE USB_DISK_FOLDER "/size"

namespace
{
constexpr int kFirstRow = 2;
constexpr int kSectorsPerMegabyteShift = 11;
constexpr int kTestBytes = 512;
constexpr int kMountTries = 6;
constexpr int kOtgCableSeconds = 30, kOtgDiskSeconds = 10;
constexpr useconds_t kOtgSettle = 500 * 1000;
// An unknown cable state is read again, this often and this many times in a row.
constexpr useconds_t kOtgRereadPause = 100 * 1000;
constexpr int kOtgRereads = 300;

int print_in(int colour, int row, const char *text)
{
    ui_set_palette_color(colour);
    return ui_print_rows(row, 0, text);
}

// Answers false when the attribute cannot be read; logs as the callers name it.
bool read_sectors(const char *path, unsigned long long *sectors, int *length)
{
    char text[64 + 1];
    *length = read_attribute(path, text, sizeof text);
    if (*length < 0)
        return false;
    *sectors = strtoull(text, nullptr, 10);
    return true;
}

int emmc_failed(int row)
{
    fb_flip();
    print_in(COLOR_RED, row, "测试失败!");
    fb_flip();
    sleep(1);
    save_test_result(CASE_EMMC, RESULT_FAIL);
    return ANSWER_FAIL;
}

// The storage folder of the environment, which must be the card's mount point; null otherwise.
const char *card_folder()
{
    const char *folder = getenv("SECONDARY_STORAGE");
    if (!folder)
        folder = getenv("EXTERNAL_STORAGE");
    if (!folder) {
        LOGE("zozaviz Can't find the external storage environment");
        return nullptr;
    }
    if (strcmp(folder, SD_MOUNT_POINT) != 0) {
        LOGW("zozaviz the storage folder %s is not the card's %s", folder, SD_MOUNT_POINT);
        return nullptr;
    }
    return folder;
}

// What the card holds, not what the page cache remembers.
bool read_back(int fd, uint8_t *bytes, size_t size)
{
    if (fsync(fd) != 0 || posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) != 0)
        return false;
    return pread(fd, bytes, size, 0) == ssize_t(size);
}

struct OtgRun {
    UiTest test;
    std::atomic<bool> running;
} otg_run;

void *otg_verdict(int verdict)
{
    ui_post_result_key(otg_run.test, verdict);
    return nullptr;
}

// Shows what is on the USB port; false while no disk is there.
bool check_disk(int row, int *countdown)
{
    ui_clear_rows(row, 4);
    if (attribute_exists(USB_DISK_FOLDER)) {
        unsigned long long sectors = 0;
        int length;
        read_sectors(USB_DISK_SIZE_FILE, &sectors, &length);
        LOGD("%s /sys/block/sda/size value = %llu, read_len = %d \n", __func__, sectors, length);
        const int next = print_in(COLOR_GREEN, row, "检测到U盘");
        char line[64];
        snprintf(line, sizeof line, "%s %ld MB", "U盘容量:", long(sectors >> kSectorsPerMegabyteShift));
        print_in(COLOR_GREEN, next, line);
        // Before the operator can see it.
        ui_flags.pass_blocked = false;
        fb_flip();
        return true;
    }
    // Refused before the operator can see why.
    ui_flags.pass_blocked = true;
    if (*countdown > 0) {
        char line[64];
        snprintf(line, sizeof line, "%s, %ds", "正在检测U盘...", *countdown);
        print_in(COLOR_RED, row, line);
        fb_flip();
        sleep(1);
        --*countdown;
    } else {
        print_in(COLOR_RED, row, "未检测到U盘");
        fb_flip();
        // Looked at again, but not without a pause.
        usleep(kOtgSettle);
    }
    return false;
}

void *otg_check_thread(void *)
{
    int cable_countdown = kOtgCableSeconds, disk_countdown = kOtgDiskSeconds, rereads = 0;
    bool cable_seen = false;
    while (otg_run.running) {
        char support[8];
        if (read_attribute(OTG_SUPPORT_FILE, support, sizeof support) <= 0 || support[0] != '1') {
            print_in(COLOR_RED, 3, "不支持OTG功能");
            fb_flip();
            usleep(kOtgSettle);
            ui_flags.pass_blocked = true;
            return otg_verdict(ANSWER_BACK);
        }
        char status[4 + 1];
        read_attribute(OTG_STATUS_FILE, status, sizeof status);
        if (strstr(status, "low")) {
            rereads = 0;
            if (!cable_seen) {
                ui_clear_rows(3, 2);
                print_in(COLOR_GREEN, 3, "OTG线已插入");
                usleep(kOtgSettle);
                char mode[12 + 1];
                read_attribute(OTG_MODE_FILE, mode, sizeof mode);
                if (strstr(mode, "Mode = 0x1")) {
                    LOGD("zozaviz %s  Mode = 0x1", OTG_MODE_FILE);
                    print_in(COLOR_GREEN, 4, "HOST端");
                    disk_countdown = kOtgDiskSeconds;
                } else {
                    if (strstr(mode, "Mode = 0x0"))
                        print_in(COLOR_GREEN, 4, "DEVICE端");
                    fb_flip();
                    cable_countdown = kOtgCableSeconds;
                    disk_countdown = kOtgDiskSeconds;
                    continue;
                }
            }
            // A disk that is there needs no looking at more often than this.
            if (check_disk(5, &disk_countdown))
                usleep(kOtgSettle);
            cable_seen = true;
            cable_countdown = kOtgCableSeconds;
        } else if (strstr(status, "hign")) {
            rereads = 0;
            ui_clear_rows(3, 4);
            if (cable_countdown == 0) {
                print_in(COLOR_RED, 3, "未检测到U盘");
                fb_flip();
                sleep(1);
                return otg_verdict(ANSWER_FAIL);
            }
            ui_flags.pass_blocked = true;
            const int next = print_in(COLOR_RED, 3, "OTG线未插入");
            char line[64];
            snprintf(line, sizeof line, "%s, %ds", "请在30s内插入OTG线及U盘", cable_countdown);
            print_in(COLOR_RED, next, line);
            fb_flip();
            sleep(1);
            cable_countdown--;
            cable_seen = false;
        } else if (++rereads == kOtgRereads) {
            LOGW("the OTG state \"%s\" stays unknown", status);
            return otg_verdict(ANSWER_FAIL);
        } else {
            usleep(kOtgRereadPause);
        }
    }
    return nullptr;
}
} // namespace

int test_emmc_start()
{
    ui_draw_base();
    ui_draw_title("- EMMC");
    fb_flip();
    if (!attribute_exists(EMMC_FOLDER)) {
        print_in(COLOR_RED, kFirstRow, "卡状态:无内部存储卡");
        return emmc_failed(kFirstRow + 1);
    }
    int row = print_in(COLOR_GREEN, kFirstRow, "卡状态:有内部存储卡");
    fb_flip();
    unsigned long long sectors;
    int length;
    if (!read_sectors(EMMC_SIZE_FILE, &sectors, &length)) {
        LOGE("read %s failed", EMMC_SIZE_FILE);
        return emmc_failed(row);
    }
    const float gigabytes = float(sectors) * 0.5f / 1024 / 1024;
    LOGD("sys/block/mmcblk0/size value = %f, read_len = %d ", double(gigabytes), length);
    char line[64];
    snprintf(line, sizeof line, "%s %4.2f GB", "内部存储容量:", double(gigabytes));
    row = print_in(COLOR_GREEN, row, line);
    fb_flip();
    print_in(COLOR_GREEN, row, "测试成功!");
    fb_flip();
    sleep(1);
    save_test_result(CASE_EMMC, RESULT_PASS);
    return ANSWER_PASS;
}

int sdcard_background_result()
{
    if (mount(platform_path(SD_PARTITION).text, platform_path(SD_BACKGROUND_MOUNT_POINT).text, "vfat", 0,
              nullptr) != 0)
        LOGD("mount %s on %s: %s", SD_PARTITION, SD_BACKGROUND_MOUNT_POINT, strerror(errno));
    const int fd = open(platform_path(SD_PARTITION).text, O_RDWR | O_CLOEXEC);
    const int result = fd >= 0 ? RESULT_PASS : RESULT_FAIL;
    if (fd >= 0)
        close(fd);
    save_test_result(CASE_SD_CARD, result);
    return result;
}

int sdcard_rw()
{
    const char *folder = card_folder();
    if (!folder)
        return -1;
    char name[PATH_MAX];
    snprintf(name, sizeof name, "%s/test.txt", folder);
    LOGD("zozaviz the sdcard_testfile : %s", name);
    const int fd = open(platform_path(name).text, O_RDWR | O_CREAT | O_CLOEXEC, FILE_MODE);
    if (fd < 0) {
        LOGE("create %s failed", name);
        return -1;
    }
    uint8_t written[kTestBytes], read[kTestBytes];
    for (int i = 0; i < kTestBytes; i++)
        written[i] = uint8_t(i);
    int result = 0;
    if (pwrite(fd, written, sizeof written, 0) != ssize_t(sizeof written)) {
        LOGE("write data failed");
        result = -1;
    } else if (!read_back(fd, read, sizeof read) || memcmp(read, written, sizeof read) != 0) {
        LOGE("read data failed");
        result = -1;
    }
    close(fd);
    return result;
}

int test_sdcard_start()
{
    ui_draw_base();
    ui_draw_title("- 存储卡");
    int row = print_in(COLOR_WHITE, kFirstRow, "存储卡测试开始：");
    fb_flip();
    int result = RESULT_FAIL;
    const int card = open(platform_path(SD_PARTITION).text, O_RDWR | O_CLOEXEC);
    int partition = -1;
    if (card < 0) {
        LOGE("open %s failed", SD_PARTITION);
        row = print_in(COLOR_RED, row, "未检测到存储卡");
    } else {
        row = print_in(COLOR_GREEN, row, "检测到存储卡");
        fb_flip();
        unsigned long long sectors;
        int length;
        if (!read_sectors(SD_SIZE_FILE, &sectors, &length)) {
            LOGE("read %s failed,read_len=%d", SD_SIZE_FILE, length);
            row = print_in(COLOR_RED, row, "存储卡容量检测失败!");
        } else {
            LOGD("%s value = %llu, read_len = %d", SD_SIZE_FILE, sectors, length);
            row = print_in(COLOR_GREEN, row, "存储卡容量:");
            char line[32];
            snprintf(line, sizeof line, "%ld MB", long(sectors >> kSectorsPerMegabyteShift));
            row = print_in(COLOR_GREEN, row, line);
            fb_flip();
            for (int tries = 1;
                 (partition = open(platform_path(SD_PLATFORM_PARTITION).text, O_RDONLY | O_CLOEXEC)) < 0;
                 tries++) {
                LOGD("open %s failed, times:%d", SD_PLATFORM_PARTITION, tries);
                if (tries == kMountTries) {
                    LOGD("open %s failed, try times exceed the max open times", SD_PLATFORM_PARTITION);
                    break;
                }
                sleep(1);
            }
            if (partition >= 0) {
                // Without the card mounted the check would write somewhere else.
                if (mount(platform_path(SD_PLATFORM_PARTITION).text, platform_path(SD_MOUNT_POINT).text,
                          "vfat", 0, nullptr) != 0) {
                    LOGE("%s mount failed", SD_PLATFORM_PARTITION);
                } else if (sdcard_rw() != 0) {
                    row = print_in(COLOR_RED, row, "读写测试失败!");
                } else {
                    row = print_in(COLOR_GREEN, row, "读写测试成功!");
                    row = print_in(COLOR_GREEN, row, "测试成功!");
                    result = RESULT_PASS;
                }
            }
        }
    }
    if (result != RESULT_PASS)
        print_in(COLOR_RED, row, "测试失败!");
    fb_flip();
    sleep(1);
    if (partition >= 0)
        close(partition);
    if (card >= 0)
        close(card);
    save_test_result(CASE_SD_CARD, result);
    return result;
}

int test_otg_start()
{
    ui_draw_base();
    ui_draw_title("- OTG测试");
    print_in(COLOR_WHITE, kFirstRow, "OTG测试开始：");
    fb_flip();
    otg_run.test = ui_begin_test();
    otg_run.running = true;
    pthread_t thread;
    errno = pthread_create(&thread, nullptr, otg_check_thread, nullptr);
    const bool started = errno == 0;
    if (!started)
        LOGE("cannot start the OTG thread");
    usleep(10 * 1000);
    const int answer = ui_handle_button("成功", nullptr, "失败");
    otg_run.running = false;
    if (started)
        pthread_join(thread, nullptr);
    // The worker may have blocked pass after the answer; the next test must not inherit it.
    ui_flags.pass_blocked = false;
    ui_end_test();
    save_test_result(CASE_OTG, answer);
    return answer;
}
