// The pieces of the EHM verifiers that their tests reach on their own.
#pragma once

#include "qz/fusion.h"
#include "qz/moc.h"
#include "qz/score_model.h"
#include "qz/spectral.h"
#include "qz/verifier_record.h"

// One of the two is set: the model with linear terms only, or with linear and quadratic terms.
struct ehm_model {
    const qz_ml_model_row *linear;
    const qz_ml_model_row *quadratic;
};

// False for a sensor size that the record does not serve.
bool ehmhr_score_model(int32_t sensor_size, ehm_model *model);
bool ehm_score_model(int32_t sensor_size, ehm_model *model);

// A verifier record's verification of an ehm or fusion template; the records (qz/verifier.h) hand a
// multitemplate to the multitemplate verification instead.
qz_rc ehm_verify_single_template(const qz_verifier *verifier, bool (*score_model)(int32_t, ehm_model *),
                                 qz_session *session, qz_template *enrolled, qz_template *probe,
                                 uint32_t far_level, uint16_t *score, uint32_t *decision,
                                 qz_alignment **alignment, qz_template **updated);

// The finger quality of a template's image-dimension part; 0 without one.
uint8_t ehm_template_quality(const tlv_item &dimensions);

// round(25 sqrt(q)) for q = 1..100.
uint16_t ehm_quality_divisor(uint8_t q);

// The spectral score corrected for the better of the two qualities.
uint16_t ehm_normalise_spectral_score(uint16_t score, uint8_t probe_quality, uint8_t enrolled_quality);

// The spectral matcher's seed: the minutiae alignment (pixels) with both fields' origins taken out.
qz_spectral_alignment ehm_initial_alignment(uint8_t rotation, int32_t dx, int32_t dy, int8_t enrolled_y_origin,
                                            int8_t enrolled_x_origin, int8_t probe_y_origin,
                                            int8_t probe_x_origin);

// Features 28 and 29: how far apart, and how differently turned, the two alignments are.
uint16_t ehm_alignment_distance(int32_t dx, int32_t dy, int32_t sx, int32_t sy);
uint16_t ehm_rotation_difference(uint8_t r, uint8_t s);

// The spectral matcher's flag word for a sensor size, from the minutiae match's number of pairs.
uint32_t ehm_spectral_flags(qz_session *session, int32_t sensor_size, uint16_t minutiae_pairs, int any_rotation);
