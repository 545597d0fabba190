// Processing of raw frames: 16-bit pixels, row-major, in place.
#pragma once

#include <stdint.h>

#include <algorithm>
#include <functional>

#include "hal/common.h"

void initializeParameter_tarq_image_process();

// The value at a rank of the descending order; reorders the values.
inline uint16_t value_at_rank(uint16_t *values, int count, int rank)
{
    std::nth_element(values, values + rank, values + count, std::greater<>());
    return values[rank];
}

// Turns a sensor frame into 0..255, ridges high. Answers 0, or -1 for a flat frame.
int Image_Processing(uint16_t *frame, const uint16_t *base, bool ac_noise);

// Removes the part of the image that follows the second difference of its row sums. Answers 0.
int bal_image_denoise_rows_tarq(uint16_t *image, int rows, int cols);

// Brings the covered pixels of every row to the same mean. Answers 0.
int SubstractRowOffset(uint16_t *image, int cols, int rows);

// Stretches the image between two rank fractions of its first block, which is at most a sensor frame.
// A flat image becomes all 0 and answers -1. The offset is not applied.
int MaxMinNormalization(uint16_t *image, int cols, int rows, int block_cols, int block_rows, double low,
                        double high, int offset);

// 0 when the row looks like a finger without mains noise, else 1.
int check_ACNoise_row(const uint16_t *row, const uint16_t *base_row, int length);

// Merges one more frame into result and answers how many of its rows are clean now.
int ImageACProcessing_Single(uint16_t *result, const uint16_t *new_frame, const uint16_t *base, int cols,
                             int rows);

// Alternative filters, for tuning tools. Where they take several frames, these lie one after another,
// oldest first.

// Merges get_MaxFrame_Pre() earlier and get_MaxFrame_Recv() later frames into the first of the later
// ones; answers its clean rows.
HAL_EXPORT int ImageACProcessing(uint16_t *frames, const uint16_t *pre_frames, const uint16_t *base, int cols,
                                 int rows);
// Merges get_thd_ProcessNum() sensor frames into the first.
HAL_EXPORT void Image_Denoise(uint16_t *frames);
// 1 for a row that is saturated, stuck or without contrast, else 0.
HAL_EXPORT int check_overflow_row(const uint16_t *row, int length);
// Levels every row of a sensor frame to 1024. The base is not applied.
HAL_EXPORT void Image_PreProcessing(uint16_t *frame, const uint16_t *base);
HAL_EXPORT void SubstractBase(uint16_t *frame, const uint16_t *base, int cols, int rows);
// The remaining int results are negative when memory runs out.
HAL_EXPORT int LowPassFilter(uint16_t *image, int cols, int rows);
// Maps each block's non-zero pixels by their rank along a tanh curve between two rank fractions.
HAL_EXPORT int HyperbolaNormalization(uint16_t *image, int cols, int rows, int block_size, int maximum,
                                      double gain, double offset, double first_fraction,
                                      double second_fraction);
// Sorts values[first..last] in descending order and moves the companions along.
HAL_EXPORT void quicksort(uint16_t *values, uint16_t *companion_a, uint16_t *companion_b, int first,
                          int last);
// Copy an 8-bit image, whitening the background above and below the finger; answer the pixels kept.
HAL_EXPORT int FingerAlg_CleanBk_(const uint8_t *in, uint8_t *out, int cols, int rows, int level);
HAL_EXPORT int Tarq_CleanBk_(const uint8_t *in, uint8_t *out, uint8_t *mask, int cols, int rows, int level);
