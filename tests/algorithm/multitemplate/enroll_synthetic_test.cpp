// Enrolment and verification with the real extractor and verifier on sensor-sized touches of made-up
// prints, which need no shared data.
#include "qz/multitemplate_enroll.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "qz/multitemplate_manager.h"
#include "sim/prints/synthetic.h"
#include "tests/algorithm/multitemplate/enroll_doubles.h"
#include "tests/support/pgm.h"

namespace
{

using namespace enroll_doubles;

constexpr uint32_t kRequestedType = QZ_TEMPLATE_TYPE_EHM_VARIANT_2;
constexpr uint32_t kFarLevel = 9;

// One touch of a made-up finger: the impression, then the sensor's 64 x 144 window (dx, dy) from the middle.
Image touch(const sim::SyntheticFinger &finger, const sim::Impression &impression, int dx, int dy)
{
    // The whole finger is rendered again for each touch and only then cropped, so two touches of
    // one finger can differ in turn and noise as well as in place.
    const grey_image whole{finger.rows, finger.cols, sim::render_impression(finger, impression)};
    const grey_image crop = whole.crop(whole.rows / 2 - kRows / 2 + dy, whole.cols / 2 - kCols / 2 + dx, kRows, kCols);
    return Image(qz_image_create(kRows, kCols, 500, 500, crop.pixels.data(), 0));
}

// Touches differ a little in turn, stretch and noise.
sim::Impression impression(unsigned seed)
{
    sim::Impression made;
    // Gives -4, -2, 0, 2 or 4 degrees: seed 7 leaves 2, which becomes 0 degrees. The cast comes
    // before the subtraction because 0 - 2 would wrap around in unsigned arithmetic.
    made.degrees = double(int(seed % 5) - 2) * 2;
    made.distortion = 2;
    made.noise = 4;
    made.seed = seed;
    return made;
}

class EnrollSynthetic : public ::testing::Test
{
protected:
    void SetUp() override
    {
        reset_record();
        qz_session_set_sensor_type(session.get(), 1);
        qz_session_set_sensor_size(session.get(), 8);
    }

    // The caller owns the template. Inside the fixture this name hides the double called extract
    // that the using directive brings in, so the tests reach the real extractor.
    qz_template *extract(const Image &image)
    {
        qz_template *templ = nullptr;
        EXPECT_EQ(embedded_extractor.extract_template(session.get(), image.get(), finger.get(), kRequestedType,
                                                      &templ),
                  QZ_RC_OK);
        return templ;
    }

    Session session{qz_session_create()};
    Finger finger{qz_finger_create(0, nullptr)};
};

// Sixteen touches in a 4 x 4 grid over the middle of the finger, each overlapping its neighbours by half or
// more; then further touches of it and of other fingers, through full and quick verification.
TEST_F(EnrollSynthetic, SixteenTouchesRecogniseTheFingerAndNoOther)
{
    const sim::SyntheticFinger enrolled_finger = sim::synthetic_finger(1);
    enroll_params params = enroll_params_default;
    params.captures = 16;
    // An unlocked multitemplate can still take up new touches; the learning step at the end of
    // this test depends on that.
    params.lock = 0;
    Engine engine(qz_multitemplate_enroll_create(session.get(), finger.get(), nullptr, &embedded_extractor,
                                                 &ehmhr_verifier, &recording_guide, kRequestedType, &params));
    ASSERT_NE(engine, nullptr);
    uint8_t coverage = 0;
    unsigned seed = 0;
    for (int row = 0; row < 4; ++row) {
        for (int col = 0; col < 4; ++col) {
            // Seeds run from 0 to 15, so no two grid touches share an impression, and neighbours
            // in a row differ in their turn.
            const Image image = touch(enrolled_finger, impression(seed++), -48 + 32 * col, -90 + 60 * row);
            ASSERT_EQ(qz_multitemplate_enroll_run(engine.get(), image.get(), &coverage), QZ_RC_OK);
        }
    }
    ASSERT_EQ(qz_multitemplate_enroll_get_nbr_of_captures(engine.get()), 16);
    for (const auto &event : record().events)
        EXPECT_NE(event.first, QZ_EVENT_ENROLL_OVERLAP);
    EXPECT_GT(coverage, 60);
    qz_template *result = nullptr;
    ASSERT_EQ(qz_multitemplate_enroll_finalize_template(engine.get(), 30, &result), QZ_RC_OK);
    Template enrolled(result);
    qz_multitemplate_manager *manager = qz_multitemplate_manager_create_with_template(enrolled.get());
    ASSERT_NE(manager, nullptr);
    // The limit of 30 given to finalize is above the sixteen captures, so none has to be left out.
    EXPECT_EQ(qz_multitemplate_manager_get_nbr_of_templates(manager), 16);
    qz_multitemplate_manager_delete(manager);

    struct Probe {
        unsigned finger;
        int dx, dy;
        bool genuine;
    };
    // The other fingers are touched at the same three offsets as the enrolled one, so the place of
    // a touch cannot explain why it is accepted or refused.
    const Probe probes[] = {
        {1, 5, 12, true}, {1, -20, -40, true}, {1, 30, 70, true}, {2, 5, 12, false}, {3, -20, -40, false},
        {4, 30, 70, false},
    };
    std::vector<Template> genuine;
    for (const Probe &p : probes) {
        SCOPED_TRACE(testing::Message() << "finger " << p.finger << " at " << p.dx << ", " << p.dy);
        const sim::SyntheticFinger probe_finger = p.finger == 1 ? enrolled_finger : sim::synthetic_finger(p.finger);
        // The seeds are 112, 60 and 170. For dy = -40 the unsigned conversion wraps and the sum
        // wraps back to 60. All lie outside the grid's 0 to 15, so no probe repeats an enrolled
        // impression.
        Template probe(extract(touch(probe_finger, impression(100 + unsigned(p.dy)), p.dx, p.dy)));
        ASSERT_NE(probe, nullptr);
        uint16_t score = 0;
        uint32_t decision = 7;
        qz_alignment *alignment = nullptr;
        ASSERT_EQ(ehmhr_verifier.verify_template(session.get(), enrolled.get(), probe.get(), kFarLevel, &score,
                                                 &decision, &alignment, nullptr),
                  QZ_RC_OK);
        qz_alignment_delete(alignment);
        EXPECT_EQ(decision, uint32_t(p.genuine)) << "score " << score;

        qz_template *all[1] = {enrolled.get()};
        uint32_t quick = 7;
        int32_t index = -5, position = -5;
        // Cleared because the first alignment has just been deleted; otherwise the next delete
        // could get the same pointer again if the call wrote nothing.
        alignment = nullptr;
        ASSERT_EQ(qz_multitemplate_verify_template_quickly(all, 1, &ehmhr_verifier, session.get(), probe.get(),
                                                           kFarLevel, &quick, &alignment, &index, &position),
                  QZ_RC_OK);
        qz_alignment_delete(alignment);
        EXPECT_EQ(quick, uint32_t(p.genuine));
        // With a single multitemplate in the array a match can only name entry 0, and -1 stands
        // for no match. The start value -5 shows that the index was written in both cases.
        EXPECT_EQ(index, p.genuine ? 0 : -1);
        // Moving the probe into the list is the last use of it in this round. The list keeps the
        // accepted touches alive for the learning step.
        if (p.genuine)
            genuine.push_back(std::move(probe));
    }

    // An accepted touch is learnt: the multitemplate grows by it and still knows the finger.
    ASSERT_FALSE(genuine.empty());
    uint16_t score = 0;
    uint32_t decision = 0;
    qz_template *updated = nullptr;
    // The last argument receives the grown multitemplate, a template of its own beside the
    // enrolled one. The touch learnt is the first genuine probe, at (5, 12).
    ASSERT_EQ(ehmhr_verifier.verify_template(session.get(), enrolled.get(), genuine[0].get(), kFarLevel, &score,
                                             &decision, nullptr, &updated),
              QZ_RC_OK);
    Template learnt(updated);
    EXPECT_EQ(decision, 1u);
    ASSERT_NE(learnt, nullptr);
    manager = qz_multitemplate_manager_create_with_template(learnt.get());
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(qz_multitemplate_manager_get_nbr_of_templates(manager), 17);
    qz_multitemplate_manager_delete(manager);
    // The learnt touch is among these probes, but the other two were never added, so they show
    // that growing did not spoil recognition. No update is asked for, so each is judged against
    // the same seventeen.
    for (const Template &probe : genuine) {
        // Set back to 0, so an acceptance left over from the previous probe cannot pass for this
        // one's.
        decision = 0;
        ASSERT_EQ(ehmhr_verifier.verify_template(session.get(), learnt.get(), probe.get(), kFarLevel, &score,
                                                 &decision, nullptr, nullptr),
                  QZ_RC_OK);
        EXPECT_EQ(decision, 1u) << "score " << score;
    }
}

} // namespace
