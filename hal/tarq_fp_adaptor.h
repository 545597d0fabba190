// The HAL's only door into the algorithm library.
//
// Not built yet: the library has no quality estimator or preprocessor, so the image calls answer
// TARQ_UNABLE_TO_PROCESS and change nothing.
#pragma once

#include <stdint.h>

constexpr int TARQ_UNABLE_TO_PROCESS = -100;

float FingerAlg_GetVersion();

// Rates an 8-bit image; the area is in square millimetres. Answers 0 or a negative code.
int Image_infomation(const uint8_t *image, int width, int height, uint8_t *quality, uint16_t *area,
                     uint8_t *condition);

// Enhances an 8-bit image in place; mode 0 is the preprocessor. Answers 0 or a negative code.
int Image_enhance_qulity(uint8_t *image, int width, int height, int mode);
