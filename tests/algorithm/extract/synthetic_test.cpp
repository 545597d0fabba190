// Extraction and verification of made-up prints, which need no shared data.
#include <stdio.h>

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "qz/extractor.h"
#include "qz/fusion.h"
#include "qz/verifier.h"
#include "sim/prints/synthetic.h"

namespace
{

TEST(SyntheticPrints, AreTheSameForASeedAndDifferBetweenSeeds)
{
    // Two fingers built separately from one seed must agree in their ridges and in their
    // rendering, so nothing may carry over from one call to the next.
    const sim::SyntheticFinger a = sim::synthetic_finger(11), b = sim::synthetic_finger(11),
                               c = sim::synthetic_finger(12);
    EXPECT_EQ(a.ridge, b.ridge);
    EXPECT_NE(a.ridge, c.ridge);
    const auto first = sim::render_impression(a, sim::random_impression(11, 0));
    EXPECT_EQ(first, sim::render_impression(b, sim::random_impression(11, 0)));
    EXPECT_NE(first, sim::render_impression(a, sim::random_impression(11, 1)));
    // Most of the image is finger, and the rest white.
    size_t white = 0;
    // Counts pure white only. For 1000 pixels the bounds allow 51 to 499 white ones, so both a
    // blank and a completely filled image fail.
    for (uint8_t v : first)
        white += v == 255;
    EXPECT_GT(white, first.size() / 20);
    EXPECT_LT(white, first.size() / 2);
}

struct whole_prints {
    qz_session *session = qz_session_create();
    const qz_verifier *verifier = &ehm_verifier; // the one for sensors of whole prints
    whole_prints()
    {
        qz_session_set_sensor_type(session, 1);
        // Derived from the size of the rendered images, so the session keeps matching them if the
        // synthetic dimensions change.
        qz_session_set_sensor_size(session, int32_t(qz_image_size_to_sensor_size(sim::kSyntheticRows,
                                                                                  sim::kSyntheticCols, 500, 500)));
    }
    ~whole_prints() { qz_session_delete(session); }

    // Builds the finger anew from its number, which gives the same ridges each time, and varies
    // only the impression. The caller deletes the template.
    qz_template *extract(unsigned finger, unsigned impression, int *minutiae = nullptr) const
    {
        const sim::SyntheticFinger f = sim::synthetic_finger(finger);
        const auto pixels = sim::render_impression(f, sim::random_impression(finger, impression));
        qz_image *image = qz_image_create(uint16_t(f.rows), uint16_t(f.cols), 500, 500, pixels.data(), 0);
        qz_template *out = nullptr;
        EXPECT_EQ(embedded_extractor.extract_template(session, image, nullptr, 72, &out), QZ_RC_OK);
        qz_image_delete(image);
        // Without a template the count stays as the caller set it, so a start value of 0 makes the
        // caller's minimum fail.
        if (minutiae && out) {
            minutiastruct m = {};
            qz_fusion_to_minutiastruct(qz_template_get_data(out), qz_template_get_data_size(out), &m);
            *minutiae = m.count;
        }
        return out;
    }

    uint32_t decision(qz_template *enrolled, qz_template *probe, uint16_t *score) const
    {
        uint32_t decision = 0;
        EXPECT_EQ(verifier->verify_template(session, enrolled, probe, 9, score, &decision, nullptr, nullptr),
                  QZ_RC_OK);
        return decision;
    }
};

// Two touches of one finger are accepted and outscore every pair of different fingers. Made-up fingers of
// one class are more alike than real ones, and the tables of this size are not fitted, so impostors are
// ranked, not decided.
TEST(SyntheticPrints, ImpressionsOfOneFingerMatchAndOfOthersDoNot)
{
    const whole_prints w;
    constexpr unsigned kFingers = 4;
    std::vector<qz_template *> first, second;
    // Impression 0 is enrolled and impression 1 is the probe, so no image is compared with itself.
    // Finger f lies at index f - 1.
    for (unsigned f = 1; f <= kFingers; f++) {
        int minutiae = 0;
        first.push_back(w.extract(f, 0, &minutiae));
        EXPECT_GE(minutiae, 20) << "finger " << f;
        second.push_back(w.extract(f, 1));
    }
    int genuine = 0;
    // Each starts at the far end of its range, so the first score replaces it.
    uint16_t lowest_genuine = UINT16_MAX, highest_impostor = 0;
    for (unsigned i = 0; i < kFingers; i++) {
        // Of the 16 pairs, the 4 with equal indices are genuine and the other 12 are impostors.
        for (unsigned j = 0; j < kFingers; j++) {
            uint16_t score = 0;
            const uint32_t accepted = w.decision(first[i], second[j], &score);
            printf("finger %u against %u: score %u%s\n", i + 1, j + 1, score, accepted ? ", accepted" : "");
            if (i == j) {
                genuine += int(accepted);
                lowest_genuine = std::min(lowest_genuine, score);
            } else {
                highest_impostor = std::max(highest_impostor, score);
            }
        }
    }
    EXPECT_EQ(genuine, int(kFingers));
    // A tie fails. An accepted impostor is only printed and does not fail the test as long as it
    // scores below every genuine pair.
    EXPECT_GT(lowest_genuine, highest_impostor);
    for (qz_template *t : first)
        qz_template_delete(t);
    for (qz_template *t : second)
        qz_template_delete(t);
}

} // namespace
