// The fingerprint hardware interface, module API 2.0.
#pragma once

#include "platform/hardware.h"

#define FINGERPRINT_HARDWARE_MODULE_ID "fingerprint"
constexpr uint16_t FINGERPRINT_MODULE_API_VERSION_2_0 = 0x0200;
constexpr uint16_t HARDWARE_HAL_API_VERSION = 0x0100;
constexpr uint32_t HW_AUTH_FINGERPRINT = 2;

enum fingerprint_msg_type_t : int32_t {
    FINGERPRINT_ERROR = -1,
    FINGERPRINT_ACQUIRED = 1,
    FINGERPRINT_TEMPLATE_ENROLLING = 3,
    FINGERPRINT_TEMPLATE_REMOVED = 4,
    FINGERPRINT_AUTHENTICATED = 5,
};

enum fingerprint_error_t : int32_t {
    FINGERPRINT_ERROR_HW_UNAVAILABLE = 1,
    FINGERPRINT_ERROR_UNABLE_TO_PROCESS = 2,
    FINGERPRINT_ERROR_TIMEOUT = 3,
    FINGERPRINT_ERROR_NO_SPACE = 4,
    FINGERPRINT_ERROR_CANCELED = 5,
    FINGERPRINT_ERROR_UNABLE_TO_REMOVE = 6,
};

enum fingerprint_acquired_info_t : int32_t {
    FINGERPRINT_ACQUIRED_GOOD = 0,
    FINGERPRINT_ACQUIRED_PARTIAL = 1,
    FINGERPRINT_ACQUIRED_INSUFFICIENT = 2,
    FINGERPRINT_ACQUIRED_IMAGER_DIRTY = 3,
    FINGERPRINT_ACQUIRED_TOO_SLOW = 4,
    FINGERPRINT_ACQUIRED_TOO_FAST = 5,
};

struct __attribute__((packed)) hw_auth_token_t {
    uint8_t version;
    uint64_t challenge;
    uint64_t user_id;
    uint64_t authenticator_id;
    uint32_t authenticator_type; // network byte order
    uint64_t timestamp;          // network byte order
    uint8_t hmac[32];
};

struct fingerprint_finger_id_t {
    uint32_t gid;
    uint32_t fid;
};

struct fingerprint_msg_t {
    fingerprint_msg_type_t type;
    union {
        fingerprint_error_t error;
        struct {
            fingerprint_finger_id_t finger;
            uint32_t samples_remaining;
            uint64_t msg;
        } enroll;
        struct {
            fingerprint_finger_id_t finger;
        } removed;
        struct {
            fingerprint_acquired_info_t acquired_info;
        } acquired;
        struct {
            fingerprint_finger_id_t finger;
            hw_auth_token_t hat;
        } authenticated;
    } data;
};

using fingerprint_notify_t = void (*)(const fingerprint_msg_t *message);

struct fingerprint_device_t {
    hw_device_t common;
    fingerprint_notify_t notify;
    int (*set_notify)(fingerprint_device_t *device, fingerprint_notify_t notify);
    uint64_t (*pre_enroll)(fingerprint_device_t *device);
    int (*enroll)(fingerprint_device_t *device, const hw_auth_token_t *token, uint32_t gid,
                  uint32_t timeout_s);
    int (*post_enroll)(fingerprint_device_t *device);
    uint64_t (*get_authenticator_id)(fingerprint_device_t *device);
    int (*cancel)(fingerprint_device_t *device);
    int (*enumerate)(fingerprint_device_t *device, fingerprint_finger_id_t *results, uint32_t *max_size);
    int (*remove)(fingerprint_device_t *device, uint32_t gid, uint32_t fid);
    int (*set_active_group)(fingerprint_device_t *device, uint32_t gid, const char *store_path);
    int (*authenticate)(fingerprint_device_t *device, uint64_t operation_id, uint32_t gid);
    void *reserved[4];
};

static_assert(offsetof(hw_auth_token_t, challenge) == 1);
static_assert(offsetof(hw_auth_token_t, authenticator_type) == 25);
static_assert(offsetof(hw_auth_token_t, hmac) == 37);
static_assert(sizeof(hw_auth_token_t) == 69);

// The 64-bit word of the enrolling message aligns the union to 8 bytes, on the ARM EABI too.
static_assert(offsetof(fingerprint_msg_t, data) == 8);
static_assert(offsetof(fingerprint_msg_t, data.enroll.samples_remaining) == 16);
static_assert(offsetof(fingerprint_msg_t, data.authenticated.hat) == 16);
static_assert(sizeof(fingerprint_msg_t) == 88);

static_assert(offsetof(fingerprint_device_t, notify) == abi_bytes(64, 120));
static_assert(offsetof(fingerprint_device_t, enroll) == abi_bytes(76, 144));
static_assert(offsetof(fingerprint_device_t, enumerate) == abi_bytes(92, 176));
static_assert(offsetof(fingerprint_device_t, authenticate) == abi_bytes(104, 200));
static_assert(sizeof(fingerprint_device_t) == abi_bytes(124, 240));
