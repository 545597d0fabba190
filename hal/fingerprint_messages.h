// What the service's thread and the work thread share: the mode, the open devices and the way out for
// messages.
//
// The mode has the values of the message types, but a message never passes through it. So sending one
// cannot undo a request that arrives meanwhile, not even one made from inside the callback.
#pragma once

#include <atomic>

#include "platform/fingerprint.h"

enum hal_mode : int32_t {
    MODE_UNOPENED = 0,
    MODE_FAILED = FINGERPRINT_ERROR,
    MODE_ENROLLING = FINGERPRINT_TEMPLATE_ENROLLING,
    MODE_REMOVING = FINGERPRINT_TEMPLATE_REMOVED,
    MODE_AUTHENTICATING = FINGERPRINT_AUTHENTICATED,
    MODE_IDLE = 6,
};

// 1 after authenticate, 0 after enroll.
extern std::atomic<uint32_t> isAuthenticate;

hal_mode getMessageType();
void setMessageType(hal_mode mode);
// Enters MODE_ENROLLING or MODE_AUTHENTICATING.
void begin_request(hal_mode mode);
// Answers whether the request is still in force; if it is and it is complete, the HAL goes idle.
bool settle_request(hal_mode mode, bool complete);

struct tarq_device {
    fingerprint_device_t platform;
    int (*reserved_op)(fingerprint_device_t *device);
    tarq_device *next_open;
};

// The work thread holds no device record: its messages go to the oldest one that is still open.
constexpr fingerprint_device_t *kOldestDevice = nullptr;

void register_device(tarq_device *device);
void unregister_device(tarq_device *device);
void set_device_callback(fingerprint_device_t *device, fingerprint_notify_t notify);

// The first data word of the calling thread's next message.
void setMessageInner_FINGERPRINT_ERROR(fingerprint_error_t error);
void setMessageInner_FINGERPRINT_ACQUIRED(fingerprint_acquired_info_t info);

// Completes the message of that type and hands it to the device's callback, if one is set.
void StartFingerprintMessageNotice(fingerprint_device_t *device, fingerprint_msg_type_t type);

void notify_error(fingerprint_device_t *device, fingerprint_error_t error);
void notify_acquired(fingerprint_acquired_info_t info);
// The sensor can fail before the service has set its callback; the error then waits for one.
void notify_sensor_failure();
