// The match-on-card readers. Input: a mode byte, the big-endian length of a reference card, that card, and a
// probe card. With RAW_REFERENCE the first piece is taken as a stored reference instead.
#include <stdlib.h>

#include "algorithm/core/bytes.h"
#include "qz/moc.h"
#include "tests/support/exact_buffer.h"

namespace
{

constexpr uint8_t RAW_REFERENCE = 0x80;

void require(bool condition)
{
    if (!condition)
        abort();
}

qzi_rc verify(const ExactBuffer &reference, const ExactBuffer &probe, uint32_t flags)
{
    uint8_t work[QZ_MOC_VERIFY_WORK_SIZE];
    uint16_t features[QZ_MOC_FEATURE_WORDS] = {0, QZ_MOC_FEATURE_WORDS - 1};
    qz_moc_alignment alignment;
    int decision;
    const qzi_rc rc = qz_moc_verify(work, sizeof work, reference.data(), reference.size(), probe.data(),
                                    probe.size(), features, 9, &decision, &alignment, flags);
    // Pairs are one to one.
    require(features[QZ_MOC_FEATURE_PAIRS] <= features[QZ_MOC_FEATURE_PROBE_MINUTIAE]);
    require(features[QZ_MOC_FEATURE_PAIRS] <= features[QZ_MOC_FEATURE_REFERENCE_MINUTIAE]);
    return rc;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3)
        return 0;
    const uint8_t mode = data[0];
    const size_t first_size = std::min<size_t>(load_be16(data + 1), size - 3);
    const ExactBuffer first(data + 3, first_size);
    const ExactBuffer probe(data + 3 + first_size, size - 3 - first_size);
    if (mode & RAW_REFERENCE) {
        verify(first, probe, mode);
        return 0;
    }

    uint8_t work[QZ_MOC_ENROLL_WORK_SIZE];
    uint8_t reference[QZ_MOC_MAX_REFERENCE_SIZE];
    uint16_t reference_size;
    if (qz_moc_enroll(work, sizeof work, first.data(), first.size(), reference, sizeof reference,
                      &reference_size, moc_store_bytes) == QZ_RC_OK)
        require(verify({reference, reference_size}, probe, mode) != QZI_RC_CORRUPT_REFERENCE);
    return 0;
}
