// Start-up of the sensor: finds the DAC, bias and Vcom at which empty frames sit at the target level
// with little noise, and leaves the matching base image in imageInfo.
#pragma once

#include <stdint.h>

enum calibration_result {
    CALIBRATION_OK = 0,
    CALIBRATION_START_FAILED = -1,
    CALIBRATION_REGISTER_FAILED = -2,
    CALIBRATION_CAPTURE_FAILED = -3,
};

// The mean leaves out dead and saturated pixels while they are fewer than a tenth.
void Calibration_FindMaxMinMean(uint16_t *max, uint16_t *min, uint16_t *mean, const uint16_t *frame);

// Both take a scratch frame. The second is for a chip whose Vcom was not chosen at the factory.
int Calibration(uint16_t *frame);
int Calibration_find_12or13volt(uint16_t *frame);

int TarqFP_ExecuteCalibration();

// Opens, resets and calibrates the sensor. Answers 0 or -1.
int TarqFingerprintInitialize();
