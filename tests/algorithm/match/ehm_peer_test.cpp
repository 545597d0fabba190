// The EHM verifier on templates made from real prints: a second touch of a finger is accepted, every other
// finger rejected.
#include <gmock/gmock.h>

#include "qz/math.h"
#include "qz/verifier.h"
#include "tests/algorithm/match/peer_templates.h"
#include "tests/support/owned.h"

namespace
{

using namespace peer_templates;
using Template = Owned<qz_template, qz_template_delete>;

const char *const PRINTS[] = {"a001_03p", "a001_04p", "a001_05p", "a001_06p", "a001_07p"};

struct Outcome {
    qz_rc rc;
    uint16_t score;
    uint32_t decision;
    int rotation;
};

Outcome verify(qz_session *session, qz_template *enrolled, qz_template *probe)
{
    // Placeholders that differ from the expected code and decisions, so an output left unwritten
    // is noticed. A rotation of -1 means that no alignment came back.
    Outcome outcome = {0xEEEE, 0, 0xEEEE, -1};
    qz_alignment *alignment = nullptr;
    outcome.rc = qz_ehmhr_verify_template(session, enrolled, probe, 9, &outcome.score, &outcome.decision,
                                          &alignment, nullptr);
    if (alignment)
        outcome.rotation = qz_alignment_get_rotation(alignment);
    qz_alignment_delete(alignment);
    return outcome;
}

TEST(EhmPeerPrints, ASecondTouchOfTheFingerIsAcceptedAndNoOtherFinger)
{
    SKIP_WITHOUT_SHARED_FINGERS();
    qz_session *session = qz_session_create();
    qz_session_set_sensor_type(session, 1);
    qz_session_set_sensor_size(session, 8);
    // A full turn has 256 steps, so 248 is -8 in a byte: the two touches turn equally far in
    // opposite directions, each with its own shift.
    const SecondTouch touches[] = {{8, 5, -7, 5}, {248, -6, 4, 4}};
    for (const SecondTouch &touch : touches) {
        SCOPED_TRACE(testing::Message() << "turned by " << int(touch.turn));
        std::vector<Template> first, second;
        for (const char *name : PRINTS) {
            const Print print = load_print(name);
            ASSERT_NE(print.rows, 0) << name;
            first.emplace_back(make_peer_template(print, {}));
            second.emplace_back(make_peer_template(print, touch));
            ASSERT_TRUE(first.back() && second.back()) << name;
        }
        for (size_t i = 0; i < first.size(); i++) {
            for (size_t j = 0; j < second.size(); j++) {
                SCOPED_TRACE(testing::Message() << PRINTS[i] << " against " << PRINTS[j]);
                const Outcome outcome = verify(session, first[i].get(), second[j].get());
                ASSERT_EQ(outcome.rc, QZ_RC_OK);
                // Of the 25 pairs per touch, the 5 with equal indices must give decision 1 and the
                // other 20 must give 0.
                EXPECT_EQ(outcome.decision, uint32_t(i == j)) << "score " << outcome.score;
                // The print turned clockwise; the alignment turns the enrolled minutiae back onto it.
                if (i == j) {
                    // Three steps are about 4.2 degrees. A missing alignment leaves -1, which the
                    // cast turns into 255, more than 3 steps from both 8 and 248, so it fails here
                    // too.
                    EXPECT_LE(angle_difference(uint8_t(outcome.rotation), touch.turn), 3) << outcome.rotation;
                }
            }
        }
    }
    qz_session_delete(session);
}

} // namespace
