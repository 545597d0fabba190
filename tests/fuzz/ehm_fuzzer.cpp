// The EHM verifiers on any two templates. Input: a flag byte (bit 0 the 360 state, bits 1-3 the sensor size,
// bit 4 the smaller record, bits 5 and 6 the fusion type for the enrolled and the probe template), the
// big-endian length of the enrolled template, that template and the probe template. Whatever comes in, a
// failure leaves nothing behind and a success decides as its score says.
#include <stdlib.h>

#include "qz/fusion.h"
#include "qz/verifier.h"
#include "tests/support/exact_buffer.h"

namespace
{

constexpr size_t HEADER_SIZE = 3;
// Larger fields are not matched: a full search over them takes too long for a fuzzing run.
constexpr uint32_t MAX_SEARCHED_CELLS = 400;

void require(bool condition)
{
    if (!condition)
        abort();
}

bool small_enough(const uint8_t *data, uint32_t size)
{
    tlv_item spectral;
    uint16_t rows = 0, cols = 0;
    if (qz_fusion_to_parts(data, size, nullptr, &spectral, nullptr, nullptr) != 0 || !spectral.value)
        return true;
    qz_fusion_spectral_to_matcher(spectral.value, spectral.length, nullptr, nullptr, nullptr, nullptr, &rows,
                                  &cols, 0);
    return uint32_t(rows) * cols <= MAX_SEARCHED_CELLS;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < HEADER_SIZE)
        return 0;
    const uint8_t flags = data[0];
    const size_t enrolled_size = std::min<size_t>(size - HEADER_SIZE, size_t(data[1]) << 8 | data[2]);
    const ExactBuffer enrolled_bytes(data + HEADER_SIZE, enrolled_size);
    const ExactBuffer probe_bytes(data + HEADER_SIZE + enrolled_size, size - HEADER_SIZE - enrolled_size);
    if (!small_enough(enrolled_bytes.data(), enrolled_bytes.size()) ||
        !small_enough(probe_bytes.data(), probe_bytes.size()))
        return 0;

    const bool low = flags & 0x10;
    static const int32_t HIGH_SIZES[] = {4, 5, 6, 7, 8, 8, 3, 0};
    static const int32_t LOW_SIZES[] = {1, 2, 3, 5, 7, 7, 8, 0};
    qz_session *session = qz_session_create();
    qz_session_set_sensor_type(session, 1);
    qz_session_set_sensor_size(session, (low ? LOW_SIZES : HIGH_SIZES)[(flags >> 1) & 7]);
    qz_session_set_360_state(session, flags & 1);
    qz_template *enrolled = qz_template_create(flags & 0x20 ? QZ_TEMPLATE_TYPE_FUSION : QZ_TEMPLATE_TYPE_EHM,
                                               enrolled_bytes.data(), enrolled_bytes.size());
    qz_template *probe = qz_template_create(flags & 0x40 ? QZ_TEMPLATE_TYPE_FUSION : QZ_TEMPLATE_TYPE_EHM,
                                            probe_bytes.data(), probe_bytes.size());
    const qz_verifier &verifier = low ? ehm_verifier : ehmhr_verifier;

    uint16_t score = 1;
    uint32_t decision = 2;
    qz_alignment *alignment = nullptr;
    qz_template *updated = nullptr;
    const qz_rc rc = verifier.verify_template(session, enrolled, probe, 9, &score, &decision, &alignment, &updated);
    require(updated == nullptr);
    if (rc != QZ_RC_OK) {
        require(score == 0 && decision == 0 && alignment == nullptr);
    } else {
        uint32_t expected = 2;
        require(alignment != nullptr);
        require(qz_verifier_decision_from_score(&verifier, session, score, 1, 9, &expected) == QZ_RC_OK &&
                expected == decision);
    }
    qz_alignment_delete(alignment);

    uint16_t *features = nullptr;
    uint8_t count = 0;
    if (ehm_get_match_features(session, enrolled, probe, &features, &count, nullptr) == QZ_RC_OK)
        require(features != nullptr && count == QZ_VERIFIER_FEATURE_COUNT);
    free(features);
    uint16_t quick = 0;
    verifier.quick_match(session, enrolled, probe, &quick);

    qz_template_delete(enrolled);
    qz_template_delete(probe);
    qz_session_delete(session);
    return 0;
}
