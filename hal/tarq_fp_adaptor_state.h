// What the adaptor's source files share.
#pragma once

#include <stdint.h>

#include <mutex>

#include "hal/tarq_fp_adaptor.h"
#include "platform/log.h"
#include "qz/template.h"
#include "qz/verifier.h"

#define QZ_LOG(...) __android_log_print(ANDROID_LOG_INFO, "FingerQZ", __VA_ARGS__)
#define QZ_FAIL(...) __android_log_print(ANDROID_LOG_ERROR, "FingerQZ", __VA_ARGS__)

struct sensor_setting {
    uint32_t template_type;
    const qz_verifier *verifier;
    int32_t sensor_size;
};

// Chosen once, before any thread extracts or verifies.
const sensor_setting &current_setting();
const sensor_setting &sensor_setting_of(int width, int height);

struct enroll_info {
    int16_t id; // -1 when free
    qz_template *templ;
    // Changes whenever the entry gets a template from elsewhere than its own update, so that an update
    // of a finger that has since gone never lands on its successor.
    uint32_t serial;
};

// Guards the entries, the enrolment and the template updates.
extern std::mutex MutexLock;
// Indexed by finger id; needs MutexLock.
extern enroll_info EnrollInfo[kAdaptorFingers];

uint8_t Enroll_GetCoverageGoal();
uint8_t Enroll_GetMaxTemplates();

// Need MutexLock.
void FreeEnrollInfo(enroll_info *entry);
void FreeCustomData(int fingerId);
void store_template(int fingerId, qz_template *templ);
