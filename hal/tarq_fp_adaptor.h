// The HAL's only door into the algorithm library: the enrolled templates by finger id, the enrolment, the
// probe of a touch and its verification, template updates, and the rating and enhancement of images.
//
// One mutex serialises everything that touches an enrolled template. The template store calls in with
// its own lock held, never the other way round.
#pragma once

#include <stdint.h>

constexpr int TARQ_UNABLE_TO_PROCESS = -100;

// Finger ids 0..9; the HAL uses 0..4, its slot numbers.
constexpr int kAdaptorFingers = 10;
// "tq", version, 0, finger id (16 bits), template type and data size (32 bits each), little-endian.
constexpr uint32_t kTemplateHeaderSize = 14;
constexpr uint8_t kTemplateVersion = 2;
constexpr int kNoRotation = 9999;

struct VerifyResult {
    int32_t fid; // -1 when no finger was accepted
    int16_t dx, dy;
    uint16_t score;
    int16_t rotation; // degrees, or kNoRotation
};

// What a verification found for each finger id: its score, and the rotation of an accepted match in
// degrees (kNoRotation when the verifier rejected it).
struct VerifyScores {
    uint16_t score[kAdaptorFingers];
    int16_t rotation[kAdaptorFingers];
};

// Sets the sensor setting and the algorithm's process-wide properties once, before any thread extracts.
void initializeParameter_tarq_fp_adaptor();

float getVersion_tarq_fp_QZ();
float FingerAlg_GetVersion();
// Three bytes: capture count, coverage, maximum templates. Answers 1, or 0 without settings.
int FingerAlg_SetSetting(const uint8_t *settings);
// The sensor-setting id for the image's smaller side.
int SensorSettingIdOf(int width, int height);
// The degrees of a rotation in 1/256 turn, signed: a little less than a quarter turn either way reads as
// about 90 or -90.
int RotationDegrees(uint8_t rotation);
// How many touches an enrolment takes, as the settings left it.
int Enroll_GetCount();

// Starts an enrolment into fingerId; answers the number of touches it takes, 0 when it cannot start.
int Enroll_Init(int width, int height, int fingerId);
// One touch of the enrolment. Answers 2 when it counted, 1 when it finished the enrolment, 0 when the
// enrolment is over (refused touch, or none running).
int Enroll_AddFinger(const uint8_t *image, uint8_t *coverage);
// 3 when the last touch lay on an earlier one; else the last feedback (1 move more, 2 move less).
int Enroll_GetLastEvent();
// Mode 1 keeps the enrolled template (answers 1 when there is one), any other abandons it.
int Enroll_Stop(int mode);

// The blob of a finger (header and template): its size, 0 when the id holds none.
uint32_t Enroll_GetTemplateSize(int fingerId);
// Copies the blob in one step; answers its size, 0 when there is none, -1 when it does not fit.
int32_t Enroll_GetTemplateInfo(uint8_t *blob, uint32_t capacity, int fingerId);
// Makes fingerId's template from a blob whose header names that id. Answers 1, or 0 when refused.
int Enroll_SetTemplateInfo(const uint8_t *blob, uint32_t length, int fingerId);
void Enroll_RemoveFinger(int fingerId);
void Enroll_RemoveAll();
void Enroll_GetOccupy(uint8_t flags[kAdaptorFingers]);

// Extracts the probe of an image. Answers 0, or -1 without one.
int VerifyCreatTemplate(const uint8_t *image, int width, int height);
int VerifyDleteTemplate();
// Verifies the probe against every enrolled finger at once. scores may be null. When no finger was
// accepted the result's score is the highest of them.
void Verify_All(VerifyResult *result, VerifyScores *scores);

// Called by an update thread once it has replaced the finger's template, after the adaptor's lock is
// released; the token is the one that the update was started with.
using template_updated_fn = void (*)(int fingerId, uint64_t token);
// Starts the update of fingerId's template by a copy of the probe in a thread of its own. Answers 0, or
// -1 when none was started.
int UpdateTemplate(int fingerId, int maxPass, int initialPass, template_updated_fn done, uint64_t token);
// Waits until every update that was started has ended. Call it without the store's lock.
void Tarq_WaitForUpdates();

// Rates an 8-bit image; the area is in square millimetres. Answers 0 or a negative code.
int Image_infomation(const uint8_t *image, int width, int height, uint8_t *quality, uint16_t *area,
                     uint8_t *condition);

// Enhances an 8-bit image in place; mode 0 is the preprocessor. Answers 0 or a negative code.
int Image_enhance_qulity(uint8_t *image, int width, int height, int mode);
