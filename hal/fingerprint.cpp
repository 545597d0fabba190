// The device operations. They run on the service's thread and never wait for the sensor.
#include "hal/fingerprint.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>

#include "hal/enroll_verify_lib.h"
#include "hal/fingerprint_messages.h"
#include "hal/fingerprint_work_thread.h"
#include "hal/tarq_env_settings.h"
#include "hal/tarq_fp_control_flow.h"
#include "hal/tarq_fp_control_handler.h"
#include "hal/tarq_image_process.h"
#include "platform/clock.h"

static_assert(offsetof(tarq_device, reserved_op) == sizeof(fingerprint_device_t));

// Also what the platform reads as a failed pre_enroll.
constexpr uint64_t kNoChallenge = 0;

static std::atomic<uint64_t> enroll_challenge{kNoChallenge};
static std::atomic<int32_t> TimeTagPreEnroll;

static uint64_t random_challenge()
{
    uint64_t challenge = kNoChallenge;
    while (challenge == kNoChallenge) {
        if (getrandom(&challenge, sizeof challenge, 0) < 0 && errno != EINTR) {
            HAL_LOG("[fingerprint] no random source: %s\n", strerror(errno));
            return kNoChallenge;
        }
    }
    return challenge;
}

static bool within_enroll_window(int32_t now)
{
    // Modulo 2^32, so that the window also works across January 2038.
    const uint32_t elapsed = uint32_t(now) - uint32_t(TimeTagPreEnroll);
    return !get_EnrollingTimeoutEnable() || elapsed <= uint32_t(get_EnrollingTimeoutLimit());
}

static int fingerprint_set_notify(fingerprint_device_t *device, fingerprint_notify_t notify)
{
    set_device_callback(device, notify);
    return 0;
}

static uint64_t fingerprint_pre_enroll(fingerprint_device_t *)
{
    TimeTagPreEnroll = int32_t(platform_wall_seconds());
    HAL_LOG("[fingerprint] pre_enroll, TimeTagPreEnroll = %d\n", TimeTagPreEnroll.load());
    return enroll_challenge = random_challenge();
}

static int tarq_fingerprint_enroll(fingerprint_device_t *device, const hw_auth_token_t *token, uint32_t gid,
                                   uint32_t /*timeout_s*/)
{
    if (!token || token->challenge == kNoChallenge || token->challenge != enroll_challenge) {
        HAL_LOG("[fingerprint] enroll refused, the token does not carry the challenge\n");
        return -EACCES;
    }
    const auto now = int32_t(platform_wall_seconds());
    // The free slot must be one of that group's: the group is loaded first.
    if (gid != getActiveGID()) {
        settle_request(MODE_ENROLLING, true);
        template_Initialize(gid);
    }
    if (getNextEmptyFingerprintIndex() < 0) {
        notify_error(device, FINGERPRINT_ERROR_NO_SPACE);
        HAL_LOG("[fingerprint] enroll index = No Space\n");
        return -1;
    }
    if (!within_enroll_window(now)) {
        notify_error(device, FINGERPRINT_ERROR_TIMEOUT);
        HAL_LOG("[fingerprint] enroll timeout\n");
        return -2;
    }
    // The mode comes last: the work thread must not enrol a touch into a half-made enrolment.
    if (Tarq_Enroll_Initialize(gid) != 0) {
        notify_error(device, FINGERPRINT_ERROR_UNABLE_TO_PROCESS);
        HAL_LOG("[fingerprint] enroll cannot start\n");
        return -1;
    }
    begin_request(MODE_ENROLLING);
    HAL_LOG("[fingerprint] enroll index = %d, TimeTagEnroll = %d\n", getEnrollingFpIndex(), now);
    return 0;
}

static int fingerprint_post_enroll(fingerprint_device_t *)
{
    enroll_challenge = kNoChallenge;
    HAL_LOG("[fingerprint] post_enroll\n");
    return 0;
}

static uint64_t fingerprint_get_auth_id(fingerprint_device_t *)
{
    HAL_LOG("[fingerprint] get_auth_id\n");
    return uint64_t(int64_t(int32_t(getSessionID())));
}

static int fingerprint_cancel(fingerprint_device_t *)
{
    setMessageType(MODE_IDLE);
    HAL_LOG("[fingerprint] cancel\n");
    return 0;
}

static int refuse_removal(fingerprint_device_t *device, uint32_t gid, uint32_t fid)
{
    notify_error(device, FINGERPRINT_ERROR_UNABLE_TO_REMOVE);
    HAL_LOG("[fingerprint] remove fp of gid = %x, fid = %x failed\n", gid, fid);
    return -1;
}

static int fingerprint_remove(fingerprint_device_t *device, uint32_t gid, uint32_t fid)
{
    const bool all = fid == 0;
    if (!all && Lib_getFpIndexByFID(fid) == get_MaxSupprotedFingerprint())
        return refuse_removal(device, gid, fid);

    setMessageType(MODE_REMOVING);
    const int result = all ? removeAll(gid) : RemoveTemplateFromStorage_and_RemoveFromQZ(gid, fid);
    // Idle before the message, which the service may answer with its next request.
    setMessageType(MODE_IDLE);
    if (result != 0)
        return refuse_removal(device, gid, fid);

    StartFingerprintMessageNotice(device, FINGERPRINT_TEMPLATE_REMOVED);
    if (all)
        HAL_LOG("[fingerprint] remove all template finished\n");
    else
        HAL_LOG("[fingerprint] remove fp of gid = %x, fid = %x finished\n", gid, fid);
    return 0;
}

static int fingerprint_set_active_group(fingerprint_device_t *, uint32_t gid, const char *store_path)
{
    // An enrolment belongs to its group: in another one its slot may hold a finger.
    if (gid != getActiveGID())
        settle_request(MODE_ENROLLING, true);
    template_Initialize(gid);
    HAL_LOG("[fingerprint] set active Group ID = %d, store_path = %s\n", gid, store_path ? store_path : "");
    return 0;
}

static int tarq_fingerprint_authenticate(fingerprint_device_t *, uint64_t operation_id, uint32_t /*gid*/)
{
    setSessionID(uint32_t(operation_id));
    begin_request(MODE_AUTHENTICATING);
    HAL_LOG("[fingerprint] authenticate session ID is %x\n", getSessionID());
    return 0;
}

static int fingerprint_reserved_op(fingerprint_device_t *)
{
    return 0;
}

static int fingerprint_close(hw_device_t *device)
{
    if (!device)
        return -1;
    auto *record = reinterpret_cast<tarq_device *>(device);
    unregister_device(record);
    free(record);
    return 0;
}

static tarq_device *create_device(const hw_module_t *module)
{
    auto *record = static_cast<tarq_device *>(calloc(1, sizeof(tarq_device)));
    if (!record)
        return nullptr;
    fingerprint_device_t &device = record->platform;
    device.common.tag = HARDWARE_DEVICE_TAG;
    device.common.version = FINGERPRINT_MODULE_API_VERSION_2_0;
    device.common.module = module;
    device.common.close = fingerprint_close;
    device.set_notify = fingerprint_set_notify;
    device.pre_enroll = fingerprint_pre_enroll;
    device.enroll = tarq_fingerprint_enroll;
    device.post_enroll = fingerprint_post_enroll;
    device.get_authenticator_id = fingerprint_get_auth_id;
    device.cancel = fingerprint_cancel;
    device.remove = fingerprint_remove;
    device.set_active_group = fingerprint_set_active_group;
    device.authenticate = tarq_fingerprint_authenticate;
    record->reserved_op = fingerprint_reserved_op;
    return record;
}

static void initialize_components()
{
    initializeParameter_fp_control_flow();
    initializeParameter_tarq_fp_control_handler();
    initializeParameter_tarq_enroll_verify_handler();
    initializeParameter_tarq_image_process();
}

static int open_failed(int code)
{
    HAL_LOG("[fingerprint] fingerprint open Error Code : %d\n", code);
    return code;
}

int fingerprint_open(const hw_module_t *module, const char * /*id*/, hw_device_t **device)
{
    if (!device) {
        HAL_LOG("[fingerprint] fingerprint open function failed, daemon flow error\n");
        return open_failed(255);
    }
    tarq_device *record = create_device(module);
    if (!record)
        return open_failed(-ENOMEM);

    LoadParametersFromSettingH();
    HAL_LOG("[fingerprint] \n");
    HAL_LOG("[fingerprint] Version QZ  = %1.3f\n", double(get_TarqQZAlg_Version()));
    HAL_LOG("[fingerprint] Version HAL = %1.3f\n", getVersion_HAL());
    initialize_components();
    setMessageType(MODE_IDLE);

    register_device(record);
    if (const int error = start_work_thread()) {
        fingerprint_close(&record->platform.common);
        return open_failed(-error);
    }
    *device = &record->platform.common;
    HAL_LOG("[fingerprint] TARQ fingerprint open function finished\n");
    return 0;
}

void woe_thread_create()
{
    LoadParametersFromSettingH();
    initialize_components();
    template_Initialize(0);
    setMessageType(MODE_IDLE);
    if (start_work_thread() == 0)
        HAL_LOG("woe_thread_create, Thread create waiting event now. \n");
    else
        HAL_LOG("work thread, Thread create failed.\n");
}

int spi_test()
{
    LoadParametersFromSettingH();
    initialize_components();
    if (TarqOpenDriver() != 0)
        HAL_LOG("Open Driver Failed\n\n");
    TarqFP_RESETPIN();

    uint8_t registers[64];
    for (uint8_t address = 0; address < sizeof registers; address++) {
        uint8_t request[4] = {1, address, 0, 0};
        SPI_Read_fingerprint_REG_Vector(request, sizeof request);
        registers[address] = request[2];
        HAL_LOG("[fingerprint] %2.2x:%2.2x ", address, registers[address]);
    }
    constexpr uint8_t kFullWindow[] = {0x00, 0x8F, 0x00, 0x3F};
    return memcmp(registers + 1, kFullWindow, sizeof kFullWindow) == 0 ? 0 : -1;
}

int isSaveImage()
{
    return 0;
}

int isRunApk()
{
    return 0;
}
