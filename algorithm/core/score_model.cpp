#include "qz/score_model.h"

#include <algorithm>

static_assert(sizeof(qz_ml_model_row) == 16 && offsetof(qz_ml_model_row, centre) == 4 &&
              offsetof(qz_ml_model_row, w1) == 12);

namespace
{

// A feature very many scales from its centre outgrows 64 bits and must not wrap to the opposite verdict.
// A sum of this size is far beyond the range of the score and can still be scaled.
constexpr int64_t SUM_LIMIT = INT64_MAX / (2 * QZ_ML_NEUTRAL_SCORE);

int64_t limited(int64_t value)
{
    return std::clamp(value, -SUM_LIMIT, SUM_LIMIT);
}

int64_t quadratic_term(uint64_t distance, const qz_ml_model_row &row)
{
    int64_t weighted;
    if (__builtin_mul_overflow(distance * distance / row.scale, row.w2, &weighted))
        weighted = row.w2 < 0 ? INT64_MIN : INT64_MAX;
    return limited(weighted / row.scale);
}

int64_t row_terms(uint16_t feature, const qz_ml_model_row &row, bool quadratic)
{
    if (row.scale == 0)
        return 0;
    const int64_t offset = (int64_t{std::min(std::max(feature, row.low), row.high)} << 16) - row.centre;
    const int64_t linear_term = row.w1 * offset / row.scale;
    return quadratic ? linear_term + quadratic_term(offset < 0 ? -offset : offset, row) : linear_term;
}

} // namespace

uint16_t qz_ml_predict_linear_score(const uint16_t *features, const qz_ml_model_row *linear_model,
                                    const qz_ml_model_row *quadratic_model, uint32_t count)
{
    if (!linear_model == !quadratic_model)
        return 0;
    const bool quadratic = quadratic_model != nullptr;
    const qz_ml_model_row *model = quadratic ? quadratic_model : linear_model;
    int64_t sum = 0;
    int64_t weights = 0;
    for (uint32_t i = 0; i < count; i++) {
        sum = limited(sum + row_terms(features[i], model[i], quadratic));
        weights += model[i].w1 + (quadratic ? model[i].w2 : 0);
    }
    if (weights == 0)
        return 0;
    return std::clamp<int64_t>(sum * QZ_ML_NEUTRAL_SCORE / weights + QZ_ML_NEUTRAL_SCORE, 0, UINT16_MAX);
}
