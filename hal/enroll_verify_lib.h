// The template store: the finger records of the active user group and their files. Any thread may call it.
//
// Not built yet: everything that needs the algorithm (enrolling a touch, verifying one, template bytes,
// pass scores). Those calls answer TARQ_UNABLE_TO_PROCESS, count no sample and recognise no finger.
#pragma once

#include <stdint.h>

enum { VERIFY_FOR_DUPLICATE_CHECK = 0, VERIFY_FOR_AUTHENTICATION = 1 };

void initializeParameter_tarq_enroll_verify_handler();
int get_TarqQZAlg_Version();

// Makes gid the active group, creates its folder and finds its template files.
void template_Initialize(uint32_t gid);
uint32_t getActiveGID();

// 0 for a number that is no slot.
uint32_t Lib_getFID(int slot);
// The slot count for an id that names no slot.
int Lib_getFpIndexByFID(uint32_t fid);

// Chooses the record to enrol into; -1 when all are taken.
int getNextEmptyFingerprintIndex();
void Tarq_Enroll_Initialize(uint32_t gid);
int Tarq_Enrollment();
int getEnrollingFpIndex();
uint32_t getEnrollingFID();
int getEnrollmentRemain();

int Tarq_Verification(int mode);
int getRecognizedFpIndex();
uint32_t getRecognizedFID();
// Learns from a recognised touch.
int updateAll();
// Ends a touch.
void resetParameter_enroll_verify();

// Both answer 0, or -1 when a finger stays enrolled.
int RemoveTemplateFromStorage_and_RemoveFromQZ(uint32_t gid, uint32_t fid);
int removeAll(uint32_t gid);
uint32_t getRemovedGID();
uint32_t getRemovedFID();
