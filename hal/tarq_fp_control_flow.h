// The capture flow: turns a touch into one rated 8-bit image, or into the reason why it cannot.
// Everything but the session id belongs to the work thread.
#pragma once

#include <stdint.h>

#include "hal/tarq_env_settings.h"

struct image_info {
    uint8_t quality;
    uint8_t condition;
    uint16_t area;            // square millimetres
    uint16_t base[kPixels];   // the empty sensor
    uint8_t current[kPixels]; // dark ridges on a light ground
    uint16_t raw[kPixels];    // scratch for navigation and the finger-up test
};

extern image_info imageInfo;

enum capture_result {
    CAPTURE_OK = 0,
    CAPTURE_AC_FRAME_FAILED = -1,
    CAPTURE_FAILED = -2,
    CAPTURE_NO_FINGER = -4,
    CAPTURE_AREA_TOO_SMALL = -5,
    CAPTURE_AC_MERGED = -8, // usable; only an authentication is told
};

void initializeParameter_fp_control_flow();
void setSessionID(uint32_t id);
uint32_t getSessionID();
const uint8_t *getCurrentImage();
uint16_t getImageArea();

// Makes the base image from count frames and answers their noise (a variance). A failed capture
// answers -1 and keeps the old base.
int getAveragedBase(int count);
// Moves the base a sixteenth of the way to a new frame; answers the capture's result.
int FineTuneBase();

// 1 released, 0 still on, -1 capture failed.
int isFingerReleased();

// Statistics of the mean absolute differences of two frames, block by block. Answers 0 when they
// spread by less than limit, else -1.
int ImageStability(const uint16_t *frame_a, const uint16_t *frame_b, int cols, int rows, int block_cols,
                   int block_rows, int *max, int *min, int *mean, int limit);

// Fills imageInfo and answers a capture_result. The retry takes no new frames: it processes the second
// frame of the last capture.
int getProcessedImage(uint32_t authenticating, bool retry);
