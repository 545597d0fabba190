#include "hal/fingerprint_work_thread.h"

#include <pthread.h>
#include <unistd.h>

#include <mutex>

#include "hal/common.h"
#include "hal/enroll_verify_lib.h"
#include "hal/fingerprint_messages.h"
#include "hal/tarq_env_settings.h"
#include "hal/tarq_fp_adaptor.h"
#include "hal/tarq_fp_calibration.h"
#include "hal/tarq_fp_control_flow.h"
#include "hal/tarq_fp_control_handler.h"
#include "hal/tarq_navigation.h"

constexpr useconds_t kGestureSettleUs = 20000;
constexpr useconds_t kFailedFramePauseUs = 10000;
constexpr int kMaxFailedFrames = 20;
constexpr useconds_t kOutagePauseUs = 200000;

static pthread_t fp_thread;
static int32_t imageMessage;
static int32_t enrollMessage;

void TARQ_show_version()
{
    constexpr char kRule[] = "****************************************************";
    HAL_LOG("%s", kRule);
    HAL_LOG("[fingerprint]****Fingerprint version is %1.3f.****", getVersion_HAL());
    HAL_LOG("%s", kRule);
}

// Sleeps until a finger arrives; false when the sensor does not respond.
static bool wait_for_finger()
{
    HAL_LOG("[fingerprint] Step1 : Switch to WOE");
    if (TarqFP_SwitchToWOE_WaitInerrupt() < 0)
        return false;
    TARQ_show_version();
    HAL_LOG("[fingerprint] Step2 : Switch to Sensing Mode, Gesture or Get Image");
    return TarqFP_SENSINGMODE() >= 0;
}

static void navigate()
{
    usleep(kGestureSettleUs);
    ResetGestureFlag();
    int result;
    do {
        result = isGestureFinished();
        HAL_LOG("++++ret = %d", result);
    } while (result != GESTURE_FINISHED && result != GESTURE_CAPTURE_FAILED && getMessageType() == MODE_IDLE);
}

static fingerprint_acquired_info_t acquired_info_of(int capture_result)
{
    switch (capture_result) {
    case CAPTURE_OK:
    case CAPTURE_AC_MERGED:
        return FINGERPRINT_ACQUIRED_GOOD;
    case CAPTURE_AREA_TOO_SMALL:
        return FINGERPRINT_ACQUIRED_PARTIAL;
    case CAPTURE_NO_FINGER:
        return FINGERPRINT_ACQUIRED_TOO_FAST;
    default:
        return FINGERPRINT_ACQUIRED_INSUFFICIENT;
    }
}

// Captures an image and tells the service how it went; true when it is usable.
static bool acquire_image(bool retry)
{
    imageMessage = getProcessedImage(isAuthenticate, retry);
    const fingerprint_acquired_info_t info = acquired_info_of(imageMessage);
    const bool usable = info == FINGERPRINT_ACQUIRED_GOOD;
    if (!usable) {
        HAL_LOG("[fingerprint] Bad Image, and NG Code = %d\n", imageMessage);
        Debug_fingerprint_c_01(imageMessage);
    }
    notify_acquired(info);
    if (usable)
        HAL_LOG("[fingerprint] Step3 : Feed Image to Enroll/Verify");
    return usable;
}

// Sends the result of a touch unless the service has withdrawn the request meanwhile. A complete
// request ends before its message, which the service may answer with the next request.
static bool report_result(hal_mode mode, bool complete)
{
    if (!settle_request(mode, complete))
        return false;
    HAL_LOG("[fingerprint] Step4 : Send Enroll/Verify Message");
    StartFingerprintMessageNotice(kOldestDevice, fingerprint_msg_type_t(mode));
    return true;
}

static void enroll_image()
{
    enrollMessage = Tarq_Enrollment();
    Debug_fingerprint_c_02();
    // A failed enrolment has ended: counting on would lead to an empty finger.
    if (enrollMessage == TARQ_UNABLE_TO_PROCESS) {
        if (settle_request(MODE_ENROLLING, true))
            notify_error(kOldestDevice, FINGERPRINT_ERROR_UNABLE_TO_PROCESS);
        return;
    }
    report_result(MODE_ENROLLING, getEnrollmentRemain() == 0);
}

// False when the image was not recognised; that is left to the caller to report.
static bool verify_image()
{
    Tarq_Verification(VERIFY_FOR_AUTHENTICATION);
    if (getRecognizedFpIndex() < 0)
        return false;
    if (report_result(MODE_AUTHENTICATING, true)) {
        HAL_LOG("[fingerprint] Step5 : Dynamic Update when Verify PASS");
        updateAll();
    }
    return true;
}

static void report_unrecognised()
{
    if (getImageArea() < get_ShowPartialTHD()) {
        Debug_fingerprint_c_03();
        notify_acquired(FINGERPRINT_ACQUIRED_PARTIAL);
    } else {
        report_result(MODE_AUTHENTICATING, false);
    }
}

static void process_touch()
{
    // An unrecognised finger gets a second chance with the other frame of the capture.
    for (const bool retry : {false, true}) {
        if (!acquire_image(retry))
            return;
        const hal_mode mode = getMessageType();
        if (mode == MODE_ENROLLING)
            enroll_image();
        if (mode != MODE_AUTHENTICATING || verify_image())
            return;
    }
    report_unrecognised();
}

static void wait_for_finger_up()
{
    HAL_LOG("[fingerprint] Step6 : Wait Finger Up");
    // The wake lock is held here, so a sensor that gives no frames must not keep us.
    for (int failures = 0; failures < kMaxFailedFrames;) {
        const int released = isFingerReleased();
        if (released == 1)
            return;
        failures = released < 0 ? failures + 1 : 0;
        if (failures > 0)
            usleep(kFailedFramePauseUs);
    }
}

static void handle_touch()
{
    if (getMessageType() == MODE_IDLE) {
        navigate();
        // Only an authentication takes over a touch that began as a gesture.
        if (getMessageType() != MODE_AUTHENTICATING)
            return;
    }
    process_touch();
    wait_for_finger_up();
}

static void *fingerprint_work_thread(void *)
{
    if (TarqFingerprintInitialize() != 0) {
        setMessageType(MODE_FAILED);
        notify_sensor_failure();
        return nullptr;
    }
    bool outage_reported = false;
    for (;;) {
        if (!wait_for_finger()) {
            if (!outage_reported)
                notify_sensor_failure();
            outage_reported = true;
            WakeUnLock();
            usleep(kOutagePauseUs);
            continue;
        }
        outage_reported = false;
        handle_touch();
        HAL_LOG("[fingerprint] Step7 : Reset Parameters");
        resetParameter_enroll_verify();
    }
}

int start_work_thread()
{
    static std::mutex start_mutex;
    static bool started;
    std::lock_guard<std::mutex> lock(start_mutex);
    if (started)
        return 0;
    const int error = pthread_create(&fp_thread, nullptr, fingerprint_work_thread, nullptr);
    started = error == 0;
    return error;
}
