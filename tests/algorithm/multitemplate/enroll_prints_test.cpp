// Enrolment with the real extractor and verifier on sensor-sized touches of real prints.
#include "qz/multitemplate_enroll.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "qz/multitemplate_manager.h"
#include "tests/algorithm/multitemplate/enroll_doubles.h"
#include "tests/support/pgm.h"
#include "tests/support/shared_data.h"

namespace
{

using namespace enroll_doubles;

// Each name is the stem of a .pgm file among the shared fingers. The first entry is the finger
// that the first test enrols.
const char *const FINGERS[] = {"a001_03p", "a001_04p", "a001_05p", "a001_06p", "a001_07p"};
constexpr uint32_t kRequestedType = QZ_TEMPLATE_TYPE_EHM_VARIANT_2;
constexpr uint32_t kFarLevel = 9;

// A print that cannot be read fails the expectation but yields an empty image, since a function
// that returns a value cannot use the ASSERT macros.
grey_image print(const std::string &name)
{
    const auto image = load_pgm(shared_finger_path(name + ".pgm"));
    EXPECT_TRUE(image) << name;
    return image ? *image : grey_image{};
}

// A 64 x 144 touch whose top-left corner lies (dx, dy) from the one over the print's middle.
Image touch_at(const grey_image &whole, int dx, int dy)
{
    // Half a window, 72 rows and 32 columns, is taken off the middle, so (0, 0) centres the touch.
    // With dy = -90 the crop starts 162 rows above the middle.
    const grey_image crop = whole.crop(whole.rows / 2 - 72 + dy, whole.cols / 2 - 32 + dx, kRows, kCols);
    return Image(qz_image_create(kRows, kCols, 500, 500, crop.pixels.data(), 0));
}

// Sixteen touches in a 4 x 4 grid, each overlapping its neighbours by half or more.
std::vector<std::pair<int, int>> grid()
{
    std::vector<std::pair<int, int>> offsets;
    // Columns lie at -48, -16, 16 and 48, rows at -90, -30, 30 and 90. Side neighbours share 32 of
    // 64 columns, and those above each other 84 of 144 rows.
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 4; ++col)
            offsets.emplace_back(-48 + 32 * col, -90 + 60 * row);
    return offsets;
}

class EnrollPrints : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The record is one static object for the whole process, so what an earlier test left
        // would otherwise show up here. The doubles' knobs need no reset, as the real extractor
        // and verifier do not read them.
        reset_record();
        qz_session_set_sensor_type(session.get(), 1);
        qz_session_set_sensor_size(session.get(), 8);
    }

    Engine create(uint16_t captures)
    {
        // Works on a copy, so the default record stays as it is for the other tests.
        enroll_params params = enroll_params_default;
        params.captures = captures;
        params.lock = 0;
        return Engine(qz_multitemplate_enroll_create(session.get(), finger.get(), nullptr,
                                                     &embedded_extractor, &ehmhr_verifier, &recording_guide,
                                                     kRequestedType, &params));
    }

    Session session{qz_session_create()};
    Finger finger{qz_finger_create(0, nullptr)};
};

TEST_F(EnrollPrints, SixteenTouchesMakeOneIslandThatRecognisesTheFinger)
{
    SKIP_WITHOUT_SHARED_FINGERS();
    const grey_image whole = print(FINGERS[0]);
    Engine engine = create(16);
    ASSERT_NE(engine, nullptr);
    uint8_t coverage = 0;
    for (const auto &[dx, dy] : grid()) {
        SCOPED_TRACE(testing::Message() << "touch at " << dx << ", " << dy);
        // The temporary image is deleted as soon as this call is over, so the engine may not lean
        // on it in later runs.
        ASSERT_EQ(qz_multitemplate_enroll_run(engine.get(), touch_at(whole, dx, dy).get(), &coverage),
                  QZ_RC_OK);
    }
    ASSERT_EQ(qz_multitemplate_enroll_get_nbr_of_captures(engine.get()), 16);
    for (const auto &event : record().events)
        EXPECT_NE(event.first, QZ_EVENT_ENROLL_OVERLAP);
    // All placed: the hull spans the grid, with the offsets as the extractor magnified them (about 190 x 384
    // square pixels).
    EXPECT_GT(coverage, 60);
    // Coverage is a percentage of 87500 square pixels: 190 x 384 = 72960 gives about 83, so both
    // bounds leave room for small differences in placement.
    EXPECT_LE(coverage, 100);
    ASSERT_FALSE(record().outlines.empty());
    // A successful run adds one outline, so the last one shows the state after the sixteenth
    // touch. The reference holds only until another outline is recorded.
    const Outline &islands = record().outlines.back();
    ASSERT_EQ(islands.size(), 1u);
    EXPECT_EQ(islands[0].size(), 16u);
    EXPECT_EQ(record().progress.back(), std::make_pair(16u, 16u));
    EXPECT_EQ(qz_multitemplate_enroll_run(engine.get(), touch_at(whole, 0, 0).get(), &coverage),
              QZ_RC_CAPACITY);

    qz_template *result = nullptr;
    ASSERT_EQ(qz_multitemplate_enroll_finalize_template(engine.get(), 30, &result), QZ_RC_OK);
    // Takes ownership at once, so a later ASSERT that leaves the test still frees the
    // multitemplate.
    Template enrolled(result);
    ASSERT_NE(enrolled, nullptr);
    EXPECT_EQ(qz_template_get_type(enrolled.get()), QZ_TEMPLATE_TYPE_MULTITEMPLATE);

    // A further touch between the grid's: the same finger is recognised, the others are not.
    for (const char *name : FINGERS) {
        SCOPED_TRACE(name);
        const grey_image other = print(name);
        qz_template *probe = nullptr;
        // The probe is extracted directly, past the engine. Its nearest enrolled touch lies at
        // (16, 30), 11 columns and 18 rows away, so the two share 53 columns and 126 rows but are
        // not the same capture.
        ASSERT_EQ(embedded_extractor.extract_template(session.get(), touch_at(other, 5, 12).get(),
                                                      finger.get(), kRequestedType, &probe),
                  QZ_RC_OK);
        Template owned_probe(probe);
        uint16_t score = 0;
        uint32_t decision = 0;
        // Starts as null, so the delete below does not meet an uninitialised pointer if the
        // verifier writes nothing.
        qz_alignment *alignment = nullptr;
        ASSERT_EQ(ehmhr_verifier.verify_template(session.get(), enrolled.get(), probe, kFarLevel, &score,
                                                 &decision, &alignment, nullptr),
                  QZ_RC_OK);
        qz_alignment_delete(alignment);
        // Compares addresses, not text. That works because the loop takes its names from the
        // FINGERS array itself; an equal string from elsewhere need not match.
        EXPECT_EQ(decision, uint32_t(name == FINGERS[0])) << "score " << score;
    }
}

// Every finger enrolled: a further touch of each is told apart from the others, one multitemplate at a time
// and by quick verification over all of them, which names the finger.
TEST_F(EnrollPrints, EachFingerIsFoundAmongAllEnrolledOnes)
{
    SKIP_WITHOUT_SHARED_FINGERS();
    std::vector<Template> enrolled;
    for (const char *name : FINGERS) {
        SCOPED_TRACE(name);
        const grey_image whole = print(name);
        // All five engines report to the same record, so it is emptied before each finger.
        reset_record();
        Engine engine = create(16);
        ASSERT_NE(engine, nullptr);
        for (const auto &[dx, dy] : grid())
            ASSERT_EQ(qz_multitemplate_enroll_run(engine.get(), touch_at(whole, dx, dy).get(), nullptr), QZ_RC_OK);
        qz_template *result = nullptr;
        ASSERT_EQ(qz_multitemplate_enroll_finalize_template(engine.get(), 30, &result), QZ_RC_OK);
        enrolled.emplace_back(result);
    }
    // Quick verification wants an array of plain pointers. They are borrowed from enrolled, which
    // must neither change nor go away while this array is in use.
    std::vector<qz_template *> all;
    for (const Template &templ : enrolled)
        all.push_back(templ.get());

    for (size_t f = 0; f < std::size(FINGERS); ++f) {
        SCOPED_TRACE(FINGERS[f]);
        qz_template *probe = nullptr;
        // (-10, 30) lies on a grid row but 6 columns off the nearest grid touch, so the probe is
        // near an enrolled capture without repeating it.
        ASSERT_EQ(embedded_extractor.extract_template(session.get(), touch_at(print(FINGERS[f]), -10, 30).get(),
                                                      finger.get(), kRequestedType, &probe),
                  QZ_RC_OK);
        Template owned_probe(probe);
        for (size_t e = 0; e < enrolled.size(); ++e) {
            uint16_t score = 0;
            // 7 is neither accepted nor refused, so a call that leaves the decision unwritten
            // fails the comparison.
            uint32_t decision = 7;
            // Five probes against five multitemplates make 25 comparisons, and only the five with
            // e equal to f may be accepted.
            ASSERT_EQ(ehmhr_verifier.verify_template(session.get(), all[e], probe, kFarLevel, &score, &decision,
                                                     nullptr, nullptr),
                      QZ_RC_OK);
            EXPECT_EQ(decision, uint32_t(e == f)) << "enrolled " << FINGERS[e] << ", score " << score;
        }
        uint32_t decision = 7;
        int32_t index = -5, position = -5;
        qz_alignment *alignment = nullptr;
        ASSERT_EQ(qz_multitemplate_verify_template_quickly(all.data(), uint16_t(all.size()), &ehmhr_verifier,
                                                           session.get(), probe, kFarLevel, &decision, &alignment,
                                                           &index, &position),
                  QZ_RC_OK);
        qz_alignment_delete(alignment);
        EXPECT_EQ(decision, 1u);
        EXPECT_EQ(index, int32_t(f));
        // Which of the sixteen stored touches answers is left open; the position only has to have
        // been replaced by a valid one, as -5 would fail.
        EXPECT_GE(position, 0);
    }
}

TEST_F(EnrollPrints, RepeatedTouchIsRefused)
{
    SKIP_WITHOUT_SHARED_FINGERS();
    const grey_image whole = print(FINGERS[1]);
    Engine engine = create(16);
    ASSERT_NE(engine, nullptr);
    ASSERT_EQ(qz_multitemplate_enroll_run(engine.get(), touch_at(whole, 0, 0).get(), nullptr), QZ_RC_OK);
    // 50 rows below the first touch, the second still shares 94 rows with it, so both are kept and
    // form one island.
    ASSERT_EQ(qz_multitemplate_enroll_run(engine.get(), touch_at(whole, 0, 50).get(), nullptr), QZ_RC_OK);
    // Drops the events of the two touches above, so that the next take holds those of the third
    // run alone.
    take_events();
    // Two pixels off the last touch.
    ASSERT_EQ(qz_multitemplate_enroll_run(engine.get(), touch_at(whole, 2, 52).get(), nullptr), QZ_RC_OK);
    EXPECT_EQ(take_events(), (std::vector<uint32_t>{QZ_EVENT_ENROLL_PROCESSING, QZ_EVENT_ENROLL_OVERLAP,
                                                    QZ_EVENT_MOVE_MORE}));
    EXPECT_EQ(qz_multitemplate_enroll_get_nbr_of_captures(engine.get()), 2);
    const Outline &islands = record().outlines.back();
    ASSERT_EQ(islands.size(), 1u);
    ASSERT_EQ(islands[0].size(), 3u);
    int refused = 0;
    // Each match adds 1. Equality with both flags also rules out any further flag on the refused
    // touch.
    for (const Rect &rect : islands[0])
        refused += rect.flags == (QZ_ISLAND_RECT_CURRENT | QZ_ISLAND_RECT_DUPLICATE);
    EXPECT_EQ(refused, 1);
}

} // namespace
