// The template store: the finger records of the active user group and their files. Any thread may call
// it; its lock is taken before the adaptor's, never after.
#pragma once

#include <stddef.h>
#include <stdint.h>

enum { VERIFY_FOR_DUPLICATE_CHECK = 0, VERIFY_FOR_AUTHENTICATION = 1 };

// What a template file may hold at most: the record's blob.
constexpr uint32_t kMaxTemplateBlob = 100000;

void initializeParameter_tarq_enroll_verify_handler();
int get_TarqQZAlg_Version();

// Makes gid the active group, creates its folder and loads its template files.
void template_Initialize(uint32_t gid);
uint32_t getActiveGID();

// 0 for a number that is no slot.
uint32_t Lib_getFID(int slot);
// The slot count for an id that names no slot.
int Lib_getFpIndexByFID(uint32_t fid);
int Lib_getEnrolledFingerprintNum();

// Writes the file whole or not at all: a reader finds the old bytes or the new ones, never a part. The
// file is readable and writable by its owner only. Answers 0 or -1.
int WriteFileToStorage(const char *path, const uint8_t *bytes, size_t length);

// The pass score that a template of that many blob bytes starts with, and its floor.
int32_t Lib_PassScoreFloor(int32_t size);
// The pass score after a touch that scored last_score: mode 1 recognised, 0 failed.
int32_t Lib_LearnPassScore(int32_t pass_score, int32_t floor, uint16_t last_score, int mode);
// Whether a best score recognises a finger with that pass score, given the rotation of its match.
bool Lib_IsRecognised(uint16_t score, int32_t pass_score, int rotation_degrees);

// Chooses the record to enrol into; -1 when all are taken.
int getNextEmptyFingerprintIndex();
// Answers 0, or -1 when the enrolment cannot start.
int Tarq_Enroll_Initialize(uint32_t gid);
// 0 when the touch counted, -1 for an enrolled finger, -2 for a place touched before, or
// TARQ_UNABLE_TO_PROCESS when the enrolment has failed and ended.
int Tarq_Enrollment();
int getEnrollingFpIndex();
uint32_t getEnrollingFID();
uint32_t getEnrollingGID();
int getEnrollmentRemain();

int Tarq_Verification(int mode);
int getRecognizedFpIndex();
uint32_t getRecognizedFID();
// The group that the last verification ran in.
uint32_t getRecognizedGID();
// Learns from a recognised touch.
int updateAll();
// What a slot's record holds, for tools that follow the learning; false when no finger is enrolled there.
struct finger_scores {
    int32_t size, pass_score, floor;
    uint16_t last_score;
};
bool Lib_getFingerScores(int slot, finger_scores *scores);
// Ends a touch.
void resetParameter_enroll_verify();

// Both answer 0, or -1 when a finger stays enrolled.
int RemoveTemplateFromStorage_and_RemoveFromQZ(uint32_t gid, uint32_t fid);
int removeAll(uint32_t gid);
uint32_t getRemovedGID();
uint32_t getRemovedFID();
