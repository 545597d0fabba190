// The EHM verifiers: templates against templates, their failures, and the pieces of their score.
#include <gmock/gmock.h>

#include <cmath>
#include <thread>

#include "algorithm/match/ehm_verifier.h"
#include "qz/math.h"
#include "qz/verifier.h"
#include "tests/algorithm/match/ehm_templates.h"
#include "tests/support/failing_allocation.h"
#include "tests/support/owned.h"

namespace
{

using namespace ehm_templates;
using Session = Owned<qz_session, qz_session_delete>;
using Template = Owned<qz_template, qz_template_delete>;
using Alignment = Owned<qz_alignment, qz_alignment_delete>;

// The size set here decides whether a verifier accepts the session at all; 0 plays the part of a
// session without a size.
Session sensor_session(int32_t type, int32_t size)
{
    Session session(qz_session_create());
    qz_session_set_sensor_type(session.get(), type);
    qz_session_set_sensor_size(session.get(), size);
    return session;
}

// The fields start at 0xEEEE because 0 is a meaningful answer: refused calls must write a score
// and a decision of 0, which could not be told from untouched fields otherwise.
struct Verified {
    qz_rc rc = 0xEEEE;
    uint16_t score = 0xEEEE;
    uint32_t decision = 0xEEEE;
    Alignment alignment;
};

// Calls through the verifier's own function pointer, so one helper serves both verifiers. It also
// holds each call, successful or refused, to two rules: the alignment output is written, and the
// updated template comes back null.
Verified verify(const qz_verifier &verifier, qz_session *session, qz_template *enrolled, qz_template *probe,
                uint32_t level = 9)
{
    // Outputs that are not written keep these.
    static qz_alignment *const UNWRITTEN_ALIGNMENT = reinterpret_cast<qz_alignment *>(&session);
    static qz_template *const UNWRITTEN_TEMPLATE = reinterpret_cast<qz_template *>(&session);
    Verified result;
    qz_alignment *alignment = UNWRITTEN_ALIGNMENT;
    qz_template *updated = UNWRITTEN_TEMPLATE;
    result.rc = verifier.verify_template(session, enrolled, probe, level, &result.score, &result.decision,
                                         &alignment, &updated);
    // Ownership is taken only of a pointer that the verifier has written; the placeholder is no
    // alignment, and the owner would otherwise try to delete it.
    EXPECT_NE(alignment, UNWRITTEN_ALIGNMENT);
    if (alignment != UNWRITTEN_ALIGNMENT)
        result.alignment.reset(alignment);
    EXPECT_EQ(updated, nullptr);
    return result;
}

// A finger of the sensor's size: its templates of every shape share minutiae and ridges.
struct Finger {
    Minutiae minutiae;
    RidgeField ridges;
    explicit Finger(uint32_t seed) : minutiae(frame_minutiae(seed, 24)), ridges(seed) {}
    Template make(const Options &options = {}) const
    {
        return Template(make_template(minutiae, ridges, options));
    }
};

// Looks the table up for 1 and 8, the pair that most tests here give their session, so expected
// decisions come from the same thresholds that the verifier applies. The caller does not free it.
const qz_far_table &h8()
{
    const qz_far_table *table = nullptr;
    EXPECT_EQ(ehmhr_verifier_get_score_table(nullptr, 1, 8, &table), QZ_RC_OK);
    return *table;
}

TEST(EhmVerifier, ATemplateMatchesItselfUnmovedAtEveryLevelItsScoreReaches)
{
    const Session session = sensor_session(1, 8);
    // These three shapes carry both orientation and wavelength. NO_FIELD is left out because a
    // template without the wavelength field is refused as invalid data.
    for (Shape shape : {Shape::FUSION, Shape::EHM, Shape::WRAPPED}) {
        for (uint32_t seed : {1u, 2u, 3u}) {
            SCOPED_TRACE(testing::Message() << "shape " << int(shape) << " seed " << seed);
            const Template templ = Finger(seed).make({shape});
            ASSERT_NE(templ, nullptr);
            const Verified result = verify(ehmhr_verifier, session.get(), templ.get(), templ.get());
            ASSERT_EQ(result.rc, QZ_RC_OK);
            EXPECT_EQ(result.decision, 1u);
            ASSERT_NE(result.alignment, nullptr);
            int16_t dx, dy;
            uint8_t rotation;
            qz_alignment_get(result.alignment.get(), &dx, &dy, &rotation);
            EXPECT_EQ(std::make_tuple(dx, dy, rotation), std::make_tuple(0, 0, 0));
            // The bound is inclusive, so the highest level is tried as well. A decision needs a
            // score strictly above the threshold; a score equal to it is a rejection.
            for (uint32_t level = 0; level <= QZ_VERIFIER_MAX_FAR_LEVEL; level++) {
                EXPECT_EQ(verify(ehmhr_verifier, session.get(), templ.get(), templ.get(), level).decision,
                          uint32_t(result.score > h8().thresholds[0][level]))
                    << "level " << level;
            }
        }
    }
}

TEST(EhmVerifier, RejectsAnotherFinger)
{
    const Session session = sensor_session(1, 8);
    for (uint32_t seed = 1; seed <= 6; seed++) {
        const Template enrolled = Finger(seed).make();
        // Seeds 101 to 106 give other minutiae and ridges than 1 to 6. The probe is an EHM
        // template and the enrolled one a fusion template, so the comparison also crosses the two
        // types.
        const Template other = Finger(100 + seed).make({Shape::EHM});
        const Verified result = verify(ehmhr_verifier, session.get(), enrolled.get(), other.get());
        EXPECT_EQ(result.rc, QZ_RC_OK);
        EXPECT_EQ(result.decision, 0u) << "seed " << seed << " scores " << result.score;
        EXPECT_LE(result.score, h8().thresholds[0][9]);
    }
}

TEST(EhmVerifier, TheSmallerRecordVerifiesItsOwnSizes)
{
    const Template templ = Finger(4).make();
    // The same sizes for which ehm_score_model has a model; the failure cases below show sizes 4
    // and 8 being refused by this verifier.
    for (int32_t size : {1, 2, 3, 5, 7}) {
        const Session session = sensor_session(1, size);
        const Verified result = verify(ehm_verifier, session.get(), templ.get(), templ.get());
        EXPECT_EQ(result.rc, QZ_RC_OK) << "size " << size;
        EXPECT_EQ(result.decision, 1u) << "size " << size;
    }
}

TEST(EhmVerifier, FailuresLeaveNothingBehind)
{
    const Finger finger(5);
    const Template good = finger.make();
    const Template no_field = finger.make({Shape::NO_FIELD});
    const uint8_t junk_bytes[] = {0x7F, 0x2E, 0x03, 0xA1, 0x01, 0x00};
    const Template junk(qz_template_create(QZ_TEMPLATE_TYPE_EHM, junk_bytes, sizeof junk_bytes));
    // Carries the intact bytes of the good template under another type, so NOT_SUPPORTED can only
    // be due to the type and not to the contents.
    const Template record(qz_template_create(QZ_TEMPLATE_TYPE_ISO, qz_template_get_data(good.get()),
                                             qz_template_get_data_size(good.get())));
    const Session hr = sensor_session(1, 8);
    const struct {
        const char *name;
        const qz_verifier *verifier;
        int32_t size;
        qz_template *enrolled, *probe;
        uint32_t level;
        qz_rc rc;
    } cases[] = {
        {"ISO probe", &ehmhr_verifier, 8, good.get(), record.get(), 9, QZ_RC_NOT_SUPPORTED},
        {"ISO enrolled", &ehmhr_verifier, 8, record.get(), good.get(), 9, QZ_RC_NOT_SUPPORTED},
        {"no probe", &ehmhr_verifier, 8, good.get(), nullptr, 9, QZ_RC_NOT_SUPPORTED},
        {"no ridge field", &ehmhr_verifier, 8, good.get(), no_field.get(), 9, QZ_RC_INVALID_DATA},
        {"broken template", &ehmhr_verifier, 8, junk.get(), good.get(), 9, QZ_RC_INVALID_DATA},
        {"level 19", &ehmhr_verifier, 8, good.get(), good.get(), 19, QZ_RC_INVALID_ARGUMENT},
        {"high record, size 3", &ehmhr_verifier, 3, good.get(), good.get(), 9, QZ_RC_SENSOR_NOT_SUPPORTED},
        {"high record, size 9", &ehmhr_verifier, 9, good.get(), good.get(), 9, QZ_RC_SENSOR_NOT_SUPPORTED},
        {"no size", &ehmhr_verifier, 0, good.get(), good.get(), 9, QZ_RC_SENSOR_NOT_SUPPORTED},
        {"low record, size 8", &ehm_verifier, 8, good.get(), good.get(), 9, QZ_RC_SENSOR_NOT_SUPPORTED},
        {"low record, size 4", &ehm_verifier, 4, good.get(), good.get(), 9, QZ_RC_SENSOR_NOT_SUPPORTED},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Session session = sensor_session(1, c.size);
        const Verified result = verify(*c.verifier, session.get(), c.enrolled, c.probe, c.level);
        EXPECT_EQ(result.rc, c.rc);
        // Zeros instead of 0xEEEE prove that a refused call still writes its outputs, so a caller
        // never sees a stale score or decision.
        EXPECT_EQ(result.score, 0u);
        EXPECT_EQ(result.decision, 0u);
        EXPECT_EQ(result.alignment, nullptr);
    }
    // Without outputs nothing is written, and the answer stays.
    EXPECT_EQ(qz_ehmhr_verify_template(hr.get(), good.get(), good.get(), 9, nullptr, nullptr, nullptr, nullptr),
              QZ_RC_OK);
    EXPECT_EQ(qz_ehmhr_verify_template(hr.get(), good.get(), record.get(), 9, nullptr, nullptr, nullptr, nullptr),
              QZ_RC_NOT_SUPPORTED);
}

TEST(EhmVerifier, ScoreIsTheModelOfTheFeaturesAndDecidesByItsTable)
{
    const Session session = sensor_session(1, 8);
    // Same finger, but qualities 70 and 40, so that the checks of features 30 and 31 reveal
    // whether probe and enrolled template have changed places.
    const Template enrolled = Finger(6).make({Shape::FUSION, 70});
    const Template probe = Finger(6).make({Shape::EHM, 40});
    uint16_t *features = nullptr;
    uint8_t count = 0;
    qz_alignment *alignment = nullptr;
    // The caller receives both results: the feature array is released with free once the expected
    // score is computed from it, and the alignment goes into an owner.
    ASSERT_EQ(ehm_get_match_features(session.get(), enrolled.get(), probe.get(), &features, &count, &alignment),
              QZ_RC_OK);
    const Alignment feature_alignment(alignment);
    ASSERT_EQ(count, QZ_VERIFIER_FEATURE_COUNT);
    ehm_model model;
    ASSERT_TRUE(ehmhr_score_model(8, &model));
    const uint16_t expected = qz_ml_predict_linear_score(features, model.linear, model.quadratic, count);
    EXPECT_EQ(features[30], 40u); // the probe's quality
    EXPECT_EQ(features[31], 70u);
    free(features);

    const Verified result = verify(ehmhr_verifier, session.get(), enrolled.get(), probe.get());
    ASSERT_EQ(result.rc, QZ_RC_OK);
    EXPECT_EQ(result.score, expected);
    // Neither 0 nor 1, so an unwritten decision cannot pass for a real one.
    uint32_t decision = 9;
    EXPECT_EQ(ehmhr_verifier.decision_from_score(session.get(), enrolled.get(), nullptr, result.score, 9, &decision),
              QZ_RC_OK);
    EXPECT_EQ(decision, result.decision);
    EXPECT_EQ(decision, uint32_t(result.score > h8().thresholds[0][9]));
    EXPECT_EQ(qz_alignment_get_rotation(result.alignment.get()), qz_alignment_get_rotation(feature_alignment.get()));
}

TEST(EhmVerifier, NothingToMatchScoresZeroWhateverTheModelSays)
{
    // No minutiae and no valid ridge cell: both matchers score 0, while the model alone would not.
    RidgeField ridges(7);
    Options options;
    options.fine = false;
    options.valid_cells = false;
    const Template empty(make_template({}, ridges, options));
    ASSERT_NE(empty, nullptr);
    const Session session = sensor_session(1, 8);
    uint16_t *features = nullptr;
    uint8_t count = 0;
    ASSERT_EQ(ehm_get_match_features(session.get(), empty.get(), empty.get(), &features, &count, nullptr),
              QZ_RC_OK);
    ehm_model model;
    ASSERT_TRUE(ehmhr_score_model(8, &model));
    // Features 0 and 11 hold the scores of the two matchers. The model still gives a score other
    // than 0 for these features, so the final 0 has to come from a rule of the verifier and not
    // from the model.
    const bool both_zero = features[0] == 0 && features[11] == 0;
    const uint16_t modelled = qz_ml_predict_linear_score(features, model.linear, model.quadratic, count);
    // Everything needed has been read by now; freeing before the assertion keeps the array from
    // leaking when the assertion ends the test.
    free(features);
    ASSERT_TRUE(both_zero);
    EXPECT_NE(modelled, 0u);
    EXPECT_EQ(verify(ehmhr_verifier, session.get(), empty.get(), empty.get()).score, 0u);
}

TEST(EhmVerifier, MatchFeaturesNeedASensorSize)
{
    const Template templ = Finger(8).make();
    const Session no_size = sensor_session(1, 0);
    // The outputs start with a valid address and a count of 7, so the null and 0 expected after
    // the refusal show that both were cleared.
    uint16_t unwritten = 0;
    uint16_t *features = &unwritten;
    uint8_t count = 7;
    EXPECT_EQ(ehm_get_match_features(no_size.get(), templ.get(), templ.get(), &features, &count, nullptr),
              QZ_RC_INVALID_ARGUMENT);
    EXPECT_EQ(features, nullptr);
    EXPECT_EQ(count, 0u);
    // Any size will do, also one that neither record verifies.
    const Session size_12 = sensor_session(1, 12);
    EXPECT_EQ(ehm_get_match_features(size_12.get(), templ.get(), templ.get(), &features, &count, nullptr),
              QZ_RC_OK);
    free(features);
}

TEST(EhmVerifier, QuickMatchRanksTheSameFingerFirst)
{
    const Session session = sensor_session(1, 8);
    const Template templ = Finger(9).make();
    const Template other = Finger(10).make();
    uint16_t self = 0, apart = 0;
    EXPECT_EQ(ehmhr_verifier.quick_match(session.get(), templ.get(), templ.get(), &self), QZ_RC_OK);
    EXPECT_EQ(ehm_verifier.quick_match(session.get(), templ.get(), other.get(), &apart), QZ_RC_OK);
    // With blocks of 12 pixels the 189 x 84 frame has (189 + 11) / 12 = 16 rows and (84 + 11) / 12
    // = 7 columns, so a template against itself scores 112, one per cell.
    EXPECT_EQ(self, GRID_ROWS * GRID_COLS); // every cell of the field is valid
    EXPECT_LE(apart, self);

    const Template no_field = Finger(9).make({Shape::NO_FIELD});
    const Template record(qz_template_create(QZ_TEMPLATE_TYPE_COMPACT_CARD, qz_template_get_data(templ.get()),
                                             qz_template_get_data_size(templ.get())));
    const Session no_size = sensor_session(1, 0);
    uint16_t score = 5;
    EXPECT_EQ(ehm_verifier_quick_match(session.get(), templ.get(), record.get(), &score), QZ_RC_NOT_SUPPORTED);
    EXPECT_EQ(score, 0u);
    EXPECT_EQ(ehm_verifier_quick_match(no_size.get(), templ.get(), templ.get(), &score), QZ_RC_INVALID_ARGUMENT);
    EXPECT_EQ(ehm_verifier_quick_match(session.get(), no_field.get(), templ.get(), &score), QZ_RC_INVALID_DATA);
}

TEST(EhmVerifier, SlotsAreInTheirPlaces)
{
    for (const qz_verifier *verifier : {&ehmhr_verifier, &ehm_verifier}) {
        EXPECT_EQ(verifier->reserved(), 1u);
        // Both verifiers share feature extraction and quick match, which is why the tests above
        // may use either one for them. Only verification and the threshold table are their own.
        EXPECT_EQ(verifier->get_match_features, ehm_get_match_features);
        EXPECT_EQ(verifier->quick_match, ehm_verifier_quick_match);
    }
    EXPECT_EQ(ehmhr_verifier.verify_template, qz_ehmhr_verify_template);
    EXPECT_EQ(ehm_verifier.verify_template, qz_ehm_verify_template);
    EXPECT_EQ(ehmhr_verifier.get_far_table, ehmhr_verifier_get_score_table);
    EXPECT_EQ(ehm_verifier.get_far_table, ehm_verifier_get_score_table);
}

TEST(EhmVerifier, SurvivesRunningOutOfMemory)
{
    const Session session = sensor_session(1, 8);
    const Template enrolled = Finger(11).make();
    const Template probe = Finger(11).make({Shape::EHM});
    expect_survives_out_of_memory([&] {
        uint16_t score = 0;
        uint32_t decision = 0;
        qz_alignment *alignment = nullptr;
        const qz_rc rc = qz_ehmhr_verify_template(session.get(), enrolled.get(), probe.get(), 9, &score, &decision,
                                                  &alignment, nullptr);
        // A failed run must leave score and decision at 0 and the alignment null, so there is
        // nothing to release; only a completed run has an alignment to delete.
        if (rc != QZ_RC_OK) {
            EXPECT_EQ(std::make_tuple(score, decision, alignment), std::make_tuple(0, 0u, nullptr));
            return false;
        }
        qz_alignment_delete(alignment);
        return true;
    });
}

TEST(EhmVerifier, VerifiesOnManyThreadsAtOnceAsOnOne)
{
    // The module verifies a touch against every enrolled finger at the same time, one thread each.
    const Session session = sensor_session(1, 8);
    const Template probe = Finger(12).make({Shape::EHM});
    std::vector<Template> enrolled;
    std::vector<uint16_t> alone;
    for (uint32_t seed : {12u, 13u, 14u, 15u, 12u}) {
        enrolled.push_back(Finger(seed).make());
        alone.push_back(verify(ehmhr_verifier, session.get(), enrolled.back().get(), probe.get()).score);
    }
    std::vector<uint16_t> together(enrolled.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < enrolled.size(); i++) {
        // The index is captured by value because the loop goes on changing it. Session, probe and
        // templates are shared by reference and outlive the threads, which are joined below. Each
        // thread writes only its own element of a vector sized beforehand, so the results need no
        // lock.
        threads.emplace_back([&, i] {
            for (int round = 0; round < 3; round++) {
                uint16_t score = 0;
                qz_ehmhr_verify_template(session.get(), enrolled[i].get(), probe.get(), 9, &score, nullptr, nullptr,
                                         nullptr);
                together[i] = score;
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(together, alone);
    // Finger 12 against itself must pass the threshold; without this check, scores of 0 in both
    // runs would also count as equal.
    EXPECT_GT(alone[0], h8().thresholds[0][9]);
}

// The pieces of the score.

TEST(EhmFeatures, SpectralScoresAreCorrectedForTheBetterQuality)
{
    const struct {
        uint8_t probe, enrolled;
        uint16_t divisor; // of the quality that counts
    } cases[] = {{40, 50, 194}, {0, 0, 194}, {60, 1, 194}, {86, 30, 232}, {30, 86, 232}, {100, 99, 250},
                 {101, 50, 0}, {255, 0, 0}};
    // The better quality counts and is raised to at least 60: 40 and 50 use divisor 194, giving
    // 2320000 / 194 = 11958. At 86 the divisor is 232 and the score stays 10000; at 100 it falls
    // to 9280. A divisor of 0 marks qualities above 100, for which the score is left uncorrected.
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.probe) << " and " << int(c.enrolled));
        const uint16_t expected = c.divisor ? uint16_t(10000 * 232 / c.divisor) : 10000;
        EXPECT_EQ(ehm_normalise_spectral_score(10000, c.probe, c.enrolled), expected);
    }
    // The corrected value would be 65535 * 232 / 194 = 78371, more than 16 bits hold, so it must
    // stop at 65535 and not wrap.
    EXPECT_EQ(ehm_normalise_spectral_score(65535, 60, 60), 65535); // saturates
    EXPECT_EQ(ehm_quality_divisor(1), 25);
    EXPECT_EQ(ehm_quality_divisor(60), 194);
    EXPECT_EQ(ehm_quality_divisor(86), 232);
    EXPECT_EQ(ehm_quality_divisor(100), 250);
    // Ties the integer divisors to 25 times the square root of the quality: for 60 that is 193.65,
    // rounded to 194.
    for (int q = 1; q <= 100; q++)
        EXPECT_EQ(ehm_quality_divisor(uint8_t(q)), uint16_t(std::lround(25 * std::sqrt(q)))) << q;
}

TEST(EhmFeatures, AlignmentsFarApartLookFarApart)
{
    // The distance is Euclidean and limited to 255: -3, 0 to 0, 4 gives 5, while 256 and 300 both
    // give 255. In the last case the difference is 60000, whose square of 3.6 billion exceeds a
    // signed 32-bit integer, so the limit must hold there as well.
    const struct {
        int dx, dy, sx, sy;
        uint16_t distance;
    } cases[] = {{0, 0, 0, 0, 0},     {3, 4, 0, 0, 5},       {-3, 0, 0, 4, 5},     {0, 0, 200, 0, 200},
                 {0, 0, 255, 0, 255}, {0, 0, 256, 0, 255},   {0, 0, 300, 0, 255},  {-400, 0, 400, 0, 255},
                 {0, 0, 0, -600, 255}, {30000, 0, -30000, 0, 255}};
    for (const auto &c : cases) {
        EXPECT_EQ(ehm_alignment_distance(c.dx, c.dy, c.sx, c.sy), c.distance)
            << c.dx << "," << c.dy << " to " << c.sx << "," << c.sy;
    }
}

TEST(EhmFeatures, RotationDifferenceKeepsTheFittedMapping)
{
    // The expected values follow when a rotation of 128 or more counts as itself minus 254 and the
    // absolute difference is taken without wrapping. So 127 and 128 become 127 and -126, which are
    // 253 apart, and 0 and 254 coincide.
    const struct {
        uint8_t r, s;
        uint16_t difference;
    } cases[] = {{127, 128, 253}, {0, 5, 5}, {5, 0, 5}, {0, 254, 0}, {128, 255, 127}, {200, 10, 64}, {0, 0, 0}};
    for (const auto &c : cases)
        EXPECT_EQ(ehm_rotation_difference(c.r, c.s), c.difference) << int(c.r) << " and " << int(c.s);
}

TEST(EhmFeatures, TheSeedTakesBothFieldsOriginsOut)
{
    // Unturned: the origins shift the alignment. A quarter turn carries the enrolled origin (x 8, y 2) to
    // (-2, 8).
    const struct {
        uint8_t rotation;
        int dx, dy;
        int8_t e_y, e_x, p_y, p_x;
        int x, y;
    } cases[] = {{0, 10, 20, 2, 8, 1, 3, 15, 21},
                 {64, 10, 20, 2, 8, 1, 3, 10 - 2 - 3, 20 + 8 - 1},
                 {128, 0, 0, -4, 6, 0, 0, -6, 4},
                 {0, -5, -7, 0, 0, -3, -2, -3, -4}};
    // The enrolled origin is turned and added, the probe's origin is subtracted unturned. In the
    // first case x is 10 + 8 - 3 = 15 and y is 20 + 2 - 1 = 21. Both origins are passed with y
    // before x, so swapping them would change these results.
    for (const auto &c : cases) {
        const qz_spectral_alignment seed = ehm_initial_alignment(c.rotation, c.dx, c.dy, c.e_y, c.e_x, c.p_y, c.p_x);
        EXPECT_EQ(std::make_tuple(int(seed.rotation), int(seed.x), int(seed.y)), std::make_tuple(int(c.rotation), c.x, c.y));
    }
    // The shifts are arithmetic: -0.7 becomes -1.
    const qz_spectral_alignment turned = ehm_initial_alignment(96, 0, 0, 0, 1, 0, 0);
    EXPECT_EQ(std::make_tuple(int(turned.x), int(turned.y)), std::make_tuple(-1, 0));
}

TEST(EhmFeatures, SpectralFlagsFollowSizeMinutiaeAndSettings)
{
    const Session defaults = sensor_session(1, 8);
    Session full_search = sensor_session(1, 8);
    qz_session_set_int(full_search.get(), QZ_PROPERTY_EHM_FSEARCH, 1);
    Session narrow = sensor_session(1, 8);
    qz_session_set_int(narrow.get(), QZ_PROPERTY_SPECTRAL_INCREASE_HR_SEARCH_RANGE, 0);
    Session other_full_search = sensor_session(1, 8);
    qz_session_set_int(other_full_search.get(), QZ_PROPERTY_SPECTRAL_FULLSEARCH, 3);
    // In these cases 0x18 is always set and 0x04 exactly when any rotation is allowed. At size 8,
    // eight pairs bring 0x01, while seven bring 0x02, and that only with any rotation. Sizes 2 and
    // 3 have 0x01 even without pairs, unless a full-search setting removes it. The narrow setting
    // drops 0x20, and sizes 1 and 2 lack 0x40.
    const struct {
        qz_session *session;
        int32_t size;
        uint16_t pairs;
        int any_rotation;
        uint32_t flags;
    } cases[] = {
        {defaults.get(), 8, 8, 1, 0x01 | 0x04 | 0x08 | 0x10 | 0x20 | 0x40},
        {defaults.get(), 8, 7, 1, 0x02 | 0x04 | 0x08 | 0x10 | 0x20 | 0x40},
        {defaults.get(), 7, 0, 1, 0x02 | 0x04 | 0x18 | 0x20 | 0x40},
        {defaults.get(), 6, 0, 1, 0x04 | 0x18 | 0x20 | 0x40},
        {defaults.get(), 8, 7, 0, 0x18 | 0x20 | 0x40},
        {defaults.get(), 8, 8, 0, 0x01 | 0x18 | 0x20 | 0x40},
        {narrow.get(), 8, 8, 0, 0x01 | 0x18 | 0x40},
        {full_search.get(), 8, 0, 0, 0x18 | 0x20 | 0x40}, // the setting is for the small sensors only
        {defaults.get(), 3, 0, 0, 0x01 | 0x18 | 0x20 | 0x40},
        {defaults.get(), 2, 0, 0, 0x01 | 0x18 | 0x20},
        {full_search.get(), 1, 0, 0, 0x18 | 0x20},
        {full_search.get(), 1, 8, 1, 0x01 | 0x04 | 0x18 | 0x20},
        {other_full_search.get(), 3, 5, 1, 0x04 | 0x18 | 0x20 | 0x40},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ehm_spectral_flags(c.session, c.size, c.pairs, c.any_rotation), c.flags)
            << "size " << c.size << " pairs " << c.pairs << " any rotation " << c.any_rotation;
    }
}

TEST(EhmFeatures, EveryListedSizeHasAModelOfTheRightKind)
{
    // The range goes past both ends, so -1, 0, 9 and 10 must find no model. Sizes 4 to 8 of the
    // high record have quadratic weights only. The low record uses linear weights for 1 to 3 and
    // none for 5 and 7, two sizes that both records have.
    for (int32_t size = -1; size <= 10; size++) {
        ehm_model high = {}, low = {};
        EXPECT_EQ(ehmhr_score_model(size, &high), size >= 4 && size <= 8) << size;
        if (size >= 4 && size <= 8) {
            EXPECT_TRUE(high.quadratic && !high.linear) << size;
        }
        const bool low_size = size == 1 || size == 2 || size == 3 || size == 5 || size == 7;
        EXPECT_EQ(ehm_score_model(size, &low), low_size) << size;
        if (low_size) {
            EXPECT_EQ(low.linear != nullptr, size <= 3) << size;
        }
    }
}

} // namespace
