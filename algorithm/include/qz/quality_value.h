/* The rating that a quality estimator gives an image, counted as qz/finger.h describes. */
#pragma once

#include "qz/api.h"

typedef struct qz_quality_value qz_quality_value;

/* The values are stored as given, without a range check. */
QZ_API qz_quality_value *qz_quality_create(uint8_t image_quality, uint16_t area, uint8_t condition);
QZ_API qz_quality_value *qz_quality_retain(qz_quality_value *quality);
QZ_API void qz_quality_delete(qz_quality_value *quality);
QZ_API qz_quality_value *qz_quality_copy(const qz_quality_value *quality);

/* 0..100. */
QZ_API uint8_t qz_quality_get_image_quality(const qz_quality_value *quality);
/* Of the fingerprint, in square millimetres. */
QZ_API uint16_t qz_quality_get_area(const qz_quality_value *quality);
/* The estimator's code for the condition of the finger. */
QZ_API uint8_t qz_quality_get_condition(const qz_quality_value *quality);
