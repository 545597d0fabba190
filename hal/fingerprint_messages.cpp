#include "hal/fingerprint_messages.h"

#include <arpa/inet.h>
#include <string.h>

#include <mutex>
#include <utility>

#include "hal/common.h"
#include "hal/enroll_verify_lib.h"

std::atomic<uint32_t> isAuthenticate{1};

// Guards every change of the state below. Never held while the service's callback runs.
static std::mutex state_mutex;
static std::atomic<hal_mode> current_mode{MODE_UNOPENED};
static uint8_t GestureMode = 1;
static tarq_device *open_devices;
static bool sensor_failure_pending;

// Both threads send messages, so each composes its own.
static thread_local fingerprint_msg_t messageNotify;

hal_mode getMessageType()
{
    return current_mode;
}

void setMessageType(hal_mode mode)
{
    std::lock_guard<std::mutex> lock(state_mutex);
    current_mode = mode;
}

void begin_request(hal_mode mode)
{
    std::lock_guard<std::mutex> lock(state_mutex);
    isAuthenticate = mode == MODE_AUTHENTICATING;
    GestureMode = 1;
    current_mode = mode;
}

bool settle_request(hal_mode mode, bool complete)
{
    std::lock_guard<std::mutex> lock(state_mutex);
    if (current_mode != mode)
        return false;
    if (complete && GestureMode) {
        GestureMode = 0;
        current_mode = MODE_IDLE;
        HAL_LOG("[fingerprint] prepare enter Gesture mode\n");
    }
    return true;
}

// The link that points to device, or the end of the list.
static tarq_device **link_to(const tarq_device *device)
{
    tarq_device **link = &open_devices;
    while (*link && *link != device)
        link = &(*link)->next_open;
    return link;
}

void register_device(tarq_device *device)
{
    std::lock_guard<std::mutex> lock(state_mutex);
    *link_to(nullptr) = device;
}

void unregister_device(tarq_device *device)
{
    std::lock_guard<std::mutex> lock(state_mutex);
    tarq_device **link = link_to(device);
    if (*link)
        *link = device->next_open;
}

// Needs state_mutex.
static fingerprint_notify_t callback_of(const fingerprint_device_t *device)
{
    if (device != kOldestDevice)
        return device->notify;
    return open_devices ? open_devices->platform.notify : nullptr;
}

void set_device_callback(fingerprint_device_t *device, fingerprint_notify_t notify)
{
    std::unique_lock<std::mutex> lock(state_mutex);
    device->notify = notify;
    const bool report_failure = notify && std::exchange(sensor_failure_pending, false);
    lock.unlock();
    if (report_failure)
        notify_error(device, FINGERPRINT_ERROR_HW_UNAVAILABLE);
}

void setMessageInner_FINGERPRINT_ERROR(fingerprint_error_t error)
{
    messageNotify.data.error = error;
}

void setMessageInner_FINGERPRINT_ACQUIRED(fingerprint_acquired_info_t info)
{
    messageNotify.data.acquired.acquired_info = info;
}

static void complete_message(fingerprint_msg_t *message)
{
    auto &data = message->data;
    switch (message->type) {
    case FINGERPRINT_ERROR:
        HAL_LOG("[fingerprint] Fingerprint Error, Error Code is %d", data.error);
        break;
    case FINGERPRINT_ACQUIRED:
        HAL_LOG("[fingerprint] Acquired Finished, Info is %d", data.acquired.acquired_info);
        break;
    case FINGERPRINT_TEMPLATE_ENROLLING:
        data.enroll.finger = {getEnrollingGID(), getEnrollingFID()};
        data.enroll.samples_remaining = getEnrollmentRemain();
        HAL_LOG("[fingerprint] Enrollment Remain = %d", data.enroll.samples_remaining);
        if (data.enroll.samples_remaining == 0)
            HAL_LOG("[fingerprint] Enrollment Finished, FID is %x", data.enroll.finger.fid);
        break;
    case FINGERPRINT_TEMPLATE_REMOVED:
        data.removed.finger = {getRemovedGID(), getRemovedFID()};
        HAL_LOG("[fingerprint] Removement Finished, FID is %x", data.removed.finger.fid);
        break;
    case FINGERPRINT_AUTHENTICATED:
        data.authenticated.finger = {getRecognizedGID(), getRecognizedFID()};
        data.authenticated.hat.authenticator_type = htonl(HW_AUTH_FINGERPRINT);
        HAL_LOG("[fingerprint] Verification Finished, GID is %d, FID is %x", data.authenticated.finger.gid,
                data.authenticated.finger.fid);
        break;
    }
}

void StartFingerprintMessageNotice(fingerprint_device_t *device, fingerprint_msg_type_t type)
{
    // The callback gets a copy, since it may call an operation that sends the next message. That one
    // starts from zeros: no field carries anything over.
    fingerprint_msg_t message = messageNotify;
    memset(&messageNotify, 0, sizeof messageNotify);
    message.type = type;
    complete_message(&message);

    std::unique_lock<std::mutex> lock(state_mutex);
    const fingerprint_notify_t notify = callback_of(device);
    lock.unlock();
    if (notify)
        notify(&message);
}

void notify_error(fingerprint_device_t *device, fingerprint_error_t error)
{
    setMessageInner_FINGERPRINT_ERROR(error);
    StartFingerprintMessageNotice(device, FINGERPRINT_ERROR);
}

void notify_acquired(fingerprint_acquired_info_t info)
{
    setMessageInner_FINGERPRINT_ACQUIRED(info);
    StartFingerprintMessageNotice(kOldestDevice, FINGERPRINT_ACQUIRED);
}

void notify_sensor_failure()
{
    std::unique_lock<std::mutex> lock(state_mutex);
    const bool heard = callback_of(kOldestDevice) != nullptr;
    sensor_failure_pending = !heard;
    lock.unlock();
    if (heard)
        notify_error(kOldestDevice, FINGERPRINT_ERROR_HW_UNAVAILABLE);
}
