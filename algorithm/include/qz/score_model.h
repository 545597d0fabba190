/* The fixed-point model that turns a vector of match features into one score. */
#pragma once

#include "qz/api.h"

/* The score of features that all lie on their centres. */
#define QZ_ML_NEUTRAL_SCORE 4096

/* A model has one row per feature. */
typedef struct qz_ml_model_row {
    uint16_t low; /* the feature is clamped to low..high */
    uint16_t high;
    uint32_t centre; /* Q16 */
    uint32_t scale;  /* Q16 divisor; with 0 the row adds only its weights */
    int16_t w1;      /* weight of the linear term */
    int16_t w2;      /* weight of the quadratic term */
} qz_ml_model_row;

/* Scores `count` features with exactly one of the two models; the linear one ignores w2. Answers 0, the
 * score that accepts nothing, when neither or both are given or the weights sum to 0. */
QZ_API uint16_t qz_ml_predict_linear_score(const uint16_t *features, const qz_ml_model_row *linear_model,
                                           const qz_ml_model_row *quadratic_model, uint32_t count);
