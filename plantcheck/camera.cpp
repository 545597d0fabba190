// The cameras and the flash: the platform's camera library shows a test preview by itself, and a
// thread keeps the answer squares visible on top of it.

#include <ctype.h>
#include <dlfcn.h>
#include <pthread.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>

#include "plantcheck/cases.h"
#include "plantcheck/config.h"
#include "plantcheck/hardware_tests.h"
#include "plantcheck/log.h"
#include "plantcheck/results.h"
#include "plantcheck/sysfs_files.h"
#include "plantcheck/ui.h"
#include "platform/path.h"
#include "platform/properties.h"

#define CAMERA_LIBRARY_FOLDER "/system/lib/hw/"
#define FLASH_VALUE_FILE "/sys/class/flash_test/flash_test/flash_value"

namespace
{
enum Facing { BACK_CAMERA = 0, FRONT_CAMERA = 1 };
constexpr int kFlashOn = 0x02, kFlashOff = 0x10;
constexpr int kCameraRows = 20;
constexpr useconds_t kButtonsFirstDelay = 10 * 1000;
// The preview draws over the squares; this often they come back.
constexpr useconds_t kButtonsRedraw = 50 * 1000;

using CameraInit = int (*)(int);
using CameraDeinit = void (*)();

std::atomic<bool> front_previewing, back_previewing;

// The property names a file of the library folder, so it may not lead anywhere else.
bool is_platform_name(const char *name)
{
    if (!*name)
        return false;
    for (const char *c = name; *c; c++)
        if (!isalnum(uint8_t(*c)) && *c != '_' && *c != '-')
            return false;
    return true;
}

// Null, with the reason logged, when there is no library to use.
void *open_camera_library()
{
    char platform[PROPERTY_VALUE_MAX];
    property_get("ro.board.platform", platform, "");
    if (!is_platform_name(platform)) {
        LOGW("zozaviz refusing the board platform \"%s\"", platform);
        errno = EINVAL;
        return nullptr;
    }
    char path[sizeof CAMERA_LIBRARY_FOLDER + PROPERTY_VALUE_MAX + 16];
    snprintf(path, sizeof path, "%scamera.%s.so", CAMERA_LIBRARY_FOLDER, platform);
    LOGD("zozaviz %s", path);
    void *library = dlopen(platform_path(path).text, RTLD_NOW);
    if (!library)
        LOGW("%s", dlerror());
    return library;
}

template <typename Function>
Function entry_point(void *library, const char *name)
{
    return reinterpret_cast<Function>(dlsym(library, name));
}

void keep_buttons_shown(const std::atomic<bool> &previewing)
{
    usleep(kButtonsFirstDelay);
    while (previewing) {
        ui_draw_buttons("成功", nullptr, "失败");
        fb_show_button_bar(ui_flags.automatic_run);
        usleep(kButtonsRedraw);
    }
}

void *ui_show_fcamera_button_thread(void *)
{
    keep_buttons_shown(front_previewing);
    LOGD("ui_show_button_thread stop");
    return nullptr;
}

void *ui_show_bcamera_button_thread(void *)
{
    keep_buttons_shown(back_previewing);
    LOGD("ui_show_bcamera_button_thread stop");
    return nullptr;
}

// Asks the operator while the buttons are kept on top of the preview.
int ask_over_preview(std::atomic<bool> &previewing, void *(*show_buttons)(void *))
{
    pthread_t thread;
    errno = pthread_create(&thread, nullptr, show_buttons, nullptr);
    const bool started = errno == 0;
    if (!started)
        LOGE("cannot start the button thread");
    const int answer = ui_handle_button("成功", nullptr, "失败");
    previewing = false;
    if (started)
        pthread_join(thread, nullptr);
    return answer;
}

int flashlightSetValue(int value)
{
    char text[8];
    const int length = snprintf(text, sizeof text, "0x%02x\n", value);
    const int result = write_attribute(FLASH_VALUE_FILE, text, length);
    if (result != 0)
        LOGE("cannot write %s", FLASH_VALUE_FILE);
    LOGD("cmd = echo 0x%02x > " FLASH_VALUE_FILE ",ret = %d", value, result);
    return result;
}
} // namespace

int test_fcamera_start()
{
    ui_clear_rows(0, kCameraRows);
    front_previewing = true;
    LOGD("enter");
    void *library = open_camera_library();
    if (!library) {
        LOGE("zozaviz fail dlopen");
        front_previewing = false;
        save_test_result(CASE_FRONT_CAMERA, RESULT_FAIL);
        return ANSWER_FAIL;
    }
    LOGD("zozaviz after open lib");
    const auto init = entry_point<CameraInit>(library, "eng_tst_camera_init");
    if (!init || init(FRONT_CAMERA) != 0) {
        LOGE("zozaviz kzd fail to call eng_test_camera_init ");
        front_previewing = false;
        dlclose(library);
        save_test_result(CASE_FRONT_CAMERA, RESULT_FAIL);
        return ANSWER_FAIL;
    }
    LOGD("zozaviz start preview with front camera");
    const int answer = ask_over_preview(front_previewing, ui_show_fcamera_button_thread);
    if (const auto deinit = entry_point<CameraDeinit>(library, "eng_tst_camera_deinit"))
        deinit();
    dlclose(library);
    save_test_result(CASE_FRONT_CAMERA, answer);
    return answer;
}

int test_bcamera_start()
{
    LOGD("enter");
    back_previewing = true;
    ui_clear_rows(0, kCameraRows);
    const bool with_flash = is_case_enabled(CASE_FLASH);
    int answer = ANSWER_FAIL;
    void *library = open_camera_library();
    if (!library) {
        LOGE("fail dlopen");
    } else if (const auto init = entry_point<CameraInit>(library, "eng_tst_camera_init"); !init) {
        LOGE("fail to find eng_test_camera_init()");
    } else {
        if (init(BACK_CAMERA) != 0)
            LOGE(" fail to call eng_test_camera_init");
        LOGD("open flash success");
        if (with_flash)
            flashlightSetValue(kFlashOn);
        answer = ask_over_preview(back_previewing, ui_show_bcamera_button_thread);
        if (with_flash)
            flashlightSetValue(kFlashOff);
        if (const auto deinit = entry_point<CameraDeinit>(library, "eng_tst_camera_deinit"))
            deinit();
        else
            LOGD("fail to find eng_test_camera_close");
    }
    back_previewing = false;
    if (library)
        dlclose(library);
    save_test_result(CASE_BACK_CAMERA, answer);
    if (with_flash)
        save_test_result(CASE_FLASH, answer);
    return answer;
}
