// A template store whose answers the test chooses. Property "test.recognised_from" is the number of the
// first verification that recognises slot 1; an enrolment counts every touch and takes two.
#include <stdlib.h>

#include <atomic>

#include "hal/common.h"
#include "hal/enroll_verify_lib.h"
#include "platform/properties.h"

static std::atomic<int> verifications, recognised{-1}, remaining;

int Tarq_Verification(int)
{
    char first[PROPERTY_VALUE_MAX];
    property_get("test.recognised_from", first, "1");
    return recognised = ++verifications >= atoi(first) ? 1 : -1;
}

// clang-format off
int getRecognizedFpIndex() { return recognised; }
uint32_t getRecognizedFID() { return recognised < 0 ? 0 : 0xFF001111; }
int updateAll() { return HAL_LOG("scripted update"); }
int Tarq_Enroll_Initialize(uint32_t) { remaining = 2; return 0; }
int Tarq_Enrollment() { return --remaining; }
int getEnrollmentRemain() { return remaining; }
uint32_t getEnrollingFID() { return 0xFF000000; }
uint32_t getEnrollingGID() { return 0; }
uint32_t getRecognizedGID() { return 0; }

void initializeParameter_tarq_enroll_verify_handler() {}
int get_TarqQZAlg_Version() { return 1; }
void template_Initialize(uint32_t) {}
uint32_t getActiveGID() { return 0; }
int Lib_getFpIndexByFID(uint32_t) { return 0; }
int getNextEmptyFingerprintIndex() { return 0; }
int getEnrollingFpIndex() { return 0; }
void resetParameter_enroll_verify() {}
int RemoveTemplateFromStorage_and_RemoveFromQZ(uint32_t, uint32_t) { return 0; }
int removeAll(uint32_t) { return 0; }
uint32_t getRemovedGID() { return 0; }
uint32_t getRemovedFID() { return 0; }
// clang-format on
