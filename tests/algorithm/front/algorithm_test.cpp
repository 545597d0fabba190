// The algorithm object against recording extractor and verifier records.
#include "qz/algorithm.h"
#include "qz/multitemplate_manager.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/failing_allocation.h"

namespace
{

// What the recorders below were last called with; the tests read it back after a call. The
// starting values 99 and true are ones the tests do not expect, so a recorded 0 or false can be
// told from a member that no call wrote.
struct Seen {
    qz_session *session = nullptr;
    qz_image *image = nullptr;
    const qz_finger *finger = nullptr;
    uint32_t finger_position = 99;
    uint32_t finger_user = 99;
    uint32_t type = 0;
    qz_template *enrolled = nullptr;
    qz_template *probe = nullptr;
    uint32_t far_level = 0;
    uint16_t score = 0;
    bool update_asked = true;
    int calls = 0;
} seen;

// Given by the recorders that have a return code. A test that gets 42 back knows that the slot's
// own answer was passed on unchanged.
constexpr qz_rc kAnswer = 42;

// Reads the finger's position and user during the call, because a finger made just for this call
// need not outlive it. The template output is left alone.
qz_rc record_extract(qz_session *session, qz_image *image, const qz_finger *finger, uint32_t type, qz_template **)
{
    seen.calls++;
    seen.session = session;
    seen.image = image;
    seen.finger = finger;
    seen.finger_position = qz_finger_get_position(finger);
    seen.finger_user = qz_finger_get_user_id(finger);
    seen.type = type;
    return kAnswer;
}

// Adds a different amount to each value, so that swapped arguments or outputs show: 500, 500, 144,
// 64 becomes 501, 502, 147, 68. It writes through all four pointers unchecked, so the caller must
// supply four real places.
void record_pref_idim(qz_session *session, uint16_t vres, uint16_t hres, uint16_t rows, uint16_t cols,
                      uint16_t *out_vres, uint16_t *out_hres, uint16_t *out_rows, uint16_t *out_cols)
{
    seen.session = session;
    *out_vres = static_cast<uint16_t>(vres + 1);
    *out_hres = static_cast<uint16_t>(hres + 2);
    *out_rows = static_cast<uint16_t>(rows + 3);
    *out_cols = static_cast<uint16_t>(cols + 4);
}

// Writes score and decision without a null check, so a test that reaches this slot has to pass
// both.
qz_rc record_verify(qz_session *session, qz_template *enrolled, qz_template *probe, uint32_t far_level,
                    uint16_t *score, uint32_t *decision, qz_alignment **, qz_template **updated)
{
    seen.calls++;
    seen.session = session;
    seen.enrolled = enrolled;
    seen.probe = probe;
    seen.far_level = far_level;
    // Notes just whether a place for an updated template was offered. It starts as true, so a
    // false here can come from nothing but a call.
    seen.update_asked = updated != nullptr;
    *score = 1234;
    *decision = 1;
    return kAnswer;
}

// Here the score is an input: it is recorded next to the level, and the decision is the one
// output.
qz_rc record_decision(qz_session *session, qz_template *enrolled, qz_template *probe, uint16_t score,
                      uint32_t far_level, uint32_t *decision)
{
    seen.calls++;
    seen.session = session;
    seen.enrolled = enrolled;
    seen.probe = probe;
    seen.score = score;
    seen.far_level = far_level;
    *decision = 1;
    return kAnswer;
}

const qz_extractor kExtractor = {record_extract, record_pref_idim};
// A record that exists but has empty slots, which is a different case from a null record:
// extraction is then not supported, and the preferred geometry falls back to the input.
const qz_extractor kNoSlots = {nullptr, nullptr};
// Fills the verify and decision slots alone, so tests with this record must stay away from
// enrolment and quick verification, which use kByteVerifier.
const qz_verifier kVerifier = {record_verify, nullptr, record_decision, nullptr, nullptr, nullptr};

// The first word is the largest number of templates and the second the lock. All eight values
// differ, so a word copied to the wrong place shows in the comparison.
const uint32_t kConfig[QZ_ALGORITHM_CONFIG_WORDS] = {30, 1, 0, 4096, 0x0510, 17, 60, 25};

// Template type 67, sensor type 1 and size 8 are the values the tests look for later. An empty
// feature list passes a count of 0, whatever its data pointer is. The caller deletes the result.
qz_algorithm *create(qz_session *session, std::vector<uint32_t> features = {},
                     std::vector<uint32_t> mutable_features = {}, const uint32_t *config = kConfig)
{
    return qz_algorithm_create(session, &kExtractor, &kVerifier, 67, 1, 8, features.data(),
                               static_cast<uint32_t>(features.size()), mutable_features.data(),
                               static_cast<uint32_t>(mutable_features.size()), config);
}

// Gives each test a fresh session and a cleared record. A session holds one algorithm at a time,
// so a test that needs two deletes the first or makes another session.
class Algorithm : public ::testing::Test
{
protected:
    void SetUp() override
    {
        seen = {};
        session = qz_session_create();
    }
    void TearDown() override
    {
        qz_session_delete(session);
        // The null session stands for the process-wide properties. A test here sets one of them,
        // and without this call it would show through in the tests that run after it.
        qz_session_clear_properties(nullptr);
    }
    qz_session *session = nullptr;
};

TEST_F(Algorithm, BindsItsValuesAndRegistersInTheSession)
{
    qz_algorithm *algorithm = create(session);
    ASSERT_NE(algorithm, nullptr);
    EXPECT_EQ(qz_session_get_context(session, QZ_CONTEXT_ALGORITHM), algorithm);
    EXPECT_EQ(qz_algorithm_get_session(algorithm), session);
    EXPECT_EQ(qz_algorithm_get_extractor(algorithm), &kExtractor);
    EXPECT_EQ(qz_algorithm_get_verifier(algorithm), &kVerifier);
    EXPECT_EQ(qz_algorithm_get_template_type(algorithm), 67u);
    EXPECT_EQ(qz_algorithm_get_sensor_type(algorithm), 1u);
    EXPECT_EQ(qz_algorithm_get_sensor_size(algorithm), 8u);
    // The sensor values are readable from the session too, since creation copies them there as
    // properties.
    EXPECT_EQ(qz_session_get_sensor_type(session), 1);
    EXPECT_EQ(qz_session_get_sensor_size(session), 8);
    const uint32_t *config = qz_algorithm_get_config(algorithm);
    EXPECT_EQ(std::vector<uint32_t>(config, config + QZ_ALGORITHM_CONFIG_WORDS),
              std::vector<uint32_t>(kConfig, kConfig + QZ_ALGORITHM_CONFIG_WORDS));
    // Adds a reference, so two deletes are needed. After the first the object is still registered
    // in the session, and the second one takes it out.
    EXPECT_EQ(qz_algorithm_retain(algorithm), algorithm);
    qz_algorithm_delete(algorithm);
    EXPECT_EQ(qz_session_get_context(session, QZ_CONTEXT_ALGORITHM), algorithm);
    qz_algorithm_delete(algorithm);
    EXPECT_EQ(qz_session_get_context(session, QZ_CONTEXT_ALGORITHM), nullptr);
    // Deleting null is allowed and does nothing.
    qz_algorithm_delete(nullptr);

    // Without a configuration every word is 0.
    algorithm = create(session, {}, {}, nullptr);
    config = qz_algorithm_get_config(algorithm);
    EXPECT_EQ(std::vector<uint32_t>(config, config + QZ_ALGORITHM_CONFIG_WORDS),
              std::vector<uint32_t>(QZ_ALGORITHM_CONFIG_WORDS, 0));
    qz_algorithm_delete(algorithm);
}

TEST_F(Algorithm, ASecondObjectOnOneSessionIsRefused)
{
    qz_algorithm *first = create(session);
    // The refused object asks for feature 1, which the first one has off. Had creation written its
    // properties before noticing the first object, the full search property would read 1 below;
    // the fallback 7 would show that it had been removed.
    EXPECT_EQ(create(session, {1}, {1}), nullptr);
    EXPECT_EQ(qz_session_get_context(session, QZ_CONTEXT_ALGORITHM), first);
    EXPECT_EQ(qz_session_get_int(session, QZ_PROPERTY_SPECTRAL_FULLSEARCH, 7), 0); // untouched by the refusal
    qz_algorithm_delete(first);
    // Once the first object is gone, the same session takes a new one.
    qz_algorithm *second = create(session);
    EXPECT_NE(second, nullptr);
    qz_algorithm_delete(second);
}

TEST_F(Algorithm, MoreThan255MaxTemplatesIsRefused)
{
    // 255 is the last value accepted and 256 the first refused. 0x10000 + 5 has 5 in its low 8 and
    // 16 bits, so a check made after narrowing would let it through.
    for (const uint32_t max : {255u, 256u, 0x10000u + 5}) {
        uint32_t config[QZ_ALGORITHM_CONFIG_WORDS] = {max};
        qz_algorithm *algorithm = create(session, {}, {}, config);
        EXPECT_EQ(algorithm != nullptr, max <= 255) << max;
        // One comparison covers both outcomes: a refused creation gave null, and the session must
        // then hold null as well.
        EXPECT_EQ(qz_session_get_context(session, QZ_CONTEXT_ALGORITHM), algorithm);
        qz_algorithm_delete(algorithm);
    }
}

TEST_F(Algorithm, FeaturesAndTheirMutabilityAreMirroredIntoTheSession)
{
    // The arrays state and is_mutable hold what features 0, 1 and 2 should report. In the first
    // case feature 0 is mutable though it is off. In the third, the unknown numbers 3, 1000 and 7
    // are ignored and the repeated 2 does no harm.
    const struct {
        std::vector<uint32_t> features, mutable_features;
        uint32_t state[3], is_mutable[3];
    } cases[] = {
        {{1}, {0}, {0, 1, 0}, {1, 0, 0}},
        {{}, {}, {0, 0, 0}, {0, 0, 0}},
        {{0, 2, 3, 1000}, {2, 2, 7}, {1, 0, 1}, {0, 0, 1}},
        {{0, 1, 2}, {0, 1, 2}, {1, 1, 1}, {1, 1, 1}},
    };
    // The index in this array is the feature number.
    const char *keys[3] = {QZ_PROPERTY_360_STATE, QZ_PROPERTY_SPECTRAL_FULLSEARCH,
                           QZ_PROPERTY_SPECTRAL_INCREASE_HR_SEARCH_RANGE};
    for (const auto &c : cases) {
        qz_algorithm *algorithm = create(session, c.features, c.mutable_features);
        ASSERT_NE(algorithm, nullptr);
        for (uint32_t f = 0; f < 3; f++) {
            SCOPED_TRACE(f);
            EXPECT_EQ(qz_algorithm_get_feature_state(algorithm, f), c.state[f]);
            EXPECT_EQ(qz_algorithm_feature_is_mutable(algorithm, f), c.is_mutable[f]);
            EXPECT_EQ(qz_session_get_int(session, keys[f], -1), static_cast<int32_t>(c.state[f]));
            // Only a mutable feature changes, to 0 or 1, and its property with it.
            const qz_rc rc = qz_algorithm_set_feature_state(algorithm, f, c.state[f] ? 0 : 5);
            // The call above asked for the opposite state, with 5 in place of 1. In the first case
            // feature 0 is off and mutable, so 5 turns it on and it reads 1. Feature 1 is on but
            // fixed, so the request for 0 is refused and it stays 1.
            const uint32_t now = c.is_mutable[f] ? !c.state[f] : c.state[f];
            EXPECT_EQ(rc, c.is_mutable[f] ? QZ_RC_OK : QZ_RC_NOT_SUPPORTED);
            EXPECT_EQ(qz_algorithm_get_feature_state(algorithm, f), now);
            EXPECT_EQ(qz_session_get_int(session, keys[f], -1), static_cast<int32_t>(now));
        }
        // Numbers past the last feature, from the first one to the largest, read as off and fixed
        // and cannot be set.
        for (const uint32_t f : {3u, 4u, 0xFFFFFFFFu}) {
            EXPECT_EQ(qz_algorithm_get_feature_state(algorithm, f), 0u);
            EXPECT_EQ(qz_algorithm_feature_is_mutable(algorithm, f), 0u);
            EXPECT_EQ(qz_algorithm_set_feature_state(algorithm, f, 1), QZ_RC_NOT_SUPPORTED);
        }
        qz_algorithm_delete(algorithm);
    }
    // A missing object is an invalid argument, unlike an unknown feature, which is not supported.
    EXPECT_EQ(qz_algorithm_set_feature_state(nullptr, 0, 1), QZ_RC_INVALID_ARGUMENT);
}

TEST_F(Algorithm, DeletingClearsItsPropertiesButTheHighResolutionRange)
{
    qz_session_set_int(nullptr, QZ_PROPERTY_SENSOR_TYPE, 2); // the process-wide value shows through after
    qz_algorithm *algorithm = create(session, {0, 1}, {});
    qz_algorithm_delete(algorithm);
    // While the algorithm lived, its own 1 covered the process-wide 2. Reading 2 now shows that
    // the session's value was removed, not just reset.
    EXPECT_EQ(qz_session_get_sensor_type(session), 2);
    EXPECT_EQ(qz_session_get_sensor_size(session), QZ_DEFAULT_SENSOR_SIZE);
    // The fallback -1 comes back, so the property is gone although feature 1 had set it.
    EXPECT_EQ(qz_session_get_int(session, QZ_PROPERTY_SPECTRAL_FULLSEARCH, -1), -1);
    EXPECT_EQ(qz_session_get_360_state(session), QZ_DEFAULT_360_STATE);
    // This property stays behind with the 0 that creation wrote, feature 2 not being among the
    // features. A removed property would give -1.
    EXPECT_EQ(qz_session_get_int(session, QZ_PROPERTY_SPECTRAL_INCREASE_HR_SEARCH_RANGE, -1), 0);
    EXPECT_EQ(qz_session_get_context(session, QZ_CONTEXT_ALGORITHM), nullptr);
}

TEST_F(Algorithm, WithoutASessionItMakesItsOwn)
{
    qz_algorithm *algorithm = create(nullptr, {1});
    ASSERT_NE(algorithm, nullptr);
    // The object registers itself and its features in the session it made, just as it does in one
    // that was passed in.
    qz_session *own = qz_algorithm_get_session(algorithm);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(qz_session_get_context(own, QZ_CONTEXT_ALGORITHM), algorithm);
    EXPECT_EQ(qz_session_get_int(own, QZ_PROPERTY_SPECTRAL_FULLSEARCH, 0), 1);
    qz_algorithm_delete(algorithm); // LeakSanitizer sees the session go too
}

// The lambda reports whether creation succeeded. A failed one must leave the session without an
// algorithm, as a leftover entry would make the next attempt on that session fail as a second
// object.
TEST_F(Algorithm, SurvivesRunningOutOfMemory)
{
    for (const bool own_session : {false, true}) {
        expect_survives_out_of_memory([&] {
            // Asks for one feature and one mutable feature, so that creation also gets as far as
            // storing properties.
            qz_algorithm *algorithm = create(own_session ? nullptr : session, {2}, {0});
            if (!algorithm) {
                EXPECT_EQ(qz_session_get_context(session, QZ_CONTEXT_ALGORITHM), nullptr);
                return false;
            }
            qz_algorithm_delete(algorithm);
            return true;
        });
    }
}

TEST_F(Algorithm, ForwardsToTheExtractorWithItsTemplateType)
{
    qz_algorithm *algorithm = create(session);
    qz_image *image = qz_image_create(40, 40, 500, 500, nullptr, 0);
    qz_finger *finger = qz_finger_create(3, nullptr);
    qz_template *out = nullptr;
    EXPECT_EQ(qz_algorithm_extract_template(algorithm, image, finger, &out), kAnswer);
    EXPECT_EQ(seen.session, session);
    EXPECT_EQ(seen.image, image);
    EXPECT_EQ(seen.finger, finger);
    EXPECT_EQ(seen.type, 67u);

    // A finger of its own for the call: position 0, the anonymous user.
    EXPECT_EQ(qz_algorithm_extract_template(algorithm, image, nullptr, &out), kAnswer);
    // The pointer is compared with null and not followed; position and user were copied while the
    // call ran.
    EXPECT_NE(seen.finger, nullptr);
    EXPECT_EQ(seen.finger_position, 0u);
    EXPECT_EQ(seen.finger_user, 0u);
    EXPECT_EQ(seen.calls, 2);
    // With a null finger the call makes one itself, so it has an allocation of its own that can
    // fail before the extractor is reached.
    expect_survives_out_of_memory([&] {
        return qz_algorithm_extract_template(algorithm, image, nullptr, &out) == kAnswer;
    });
    EXPECT_EQ(qz_algorithm_extract_template(nullptr, image, finger, &out), QZ_RC_INVALID_ARGUMENT);
    qz_finger_delete(finger);
    qz_image_delete(image);
    qz_algorithm_delete(algorithm);

    // The session is free again after the delete above. Creation accepts a null verifier; its
    // absence shows when a verification is asked for.
    algorithm = qz_algorithm_create(session, &kNoSlots, nullptr, 67, 1, 8, nullptr, 0, nullptr, 0, kConfig);
    // The empty slot is reported even though image and finger are null too. The missing verifier
    // record in the next call gives an invalid argument instead.
    EXPECT_EQ(qz_algorithm_extract_template(algorithm, nullptr, nullptr, &out), QZ_RC_NOT_SUPPORTED);
    EXPECT_EQ(qz_algorithm_verify_template(algorithm, nullptr, nullptr, 6, nullptr, nullptr, nullptr),
              QZ_RC_INVALID_ARGUMENT);
    qz_algorithm_delete(algorithm);
}

TEST_F(Algorithm, ForwardsToTheVerifierWithItsSession)
{
    qz_algorithm *algorithm = create(session);
    qz_template *enrolled = qz_template_create(67, nullptr, 0);
    qz_template *probe = qz_template_create(67, nullptr, 0);
    uint16_t score = 0;
    uint32_t decision = 0;
    EXPECT_EQ(qz_algorithm_verify_template(algorithm, enrolled, probe, 9, &score, &decision, nullptr), kAnswer);
    EXPECT_EQ(seen.session, session);
    EXPECT_EQ(seen.enrolled, enrolled);
    EXPECT_EQ(seen.probe, probe);
    EXPECT_EQ(seen.far_level, 9u);
    // The verify call has no parameter for an updated template, so the verifier must be told that
    // none is wanted.
    EXPECT_FALSE(seen.update_asked);
    EXPECT_EQ(score, 1234);
    EXPECT_EQ(decision, 1u);

    // Clears what the verification recorded. Without this, the templates and the session checked
    // below could still come from the earlier call.
    seen = {};
    decision = 0;
    EXPECT_EQ(qz_algorithm_decision_from_score(algorithm, enrolled, probe, 777, 12, &decision), kAnswer);
    EXPECT_EQ(seen.session, session);
    EXPECT_EQ(seen.enrolled, enrolled);
    EXPECT_EQ(seen.probe, probe);
    EXPECT_EQ(seen.score, 777);
    EXPECT_EQ(seen.far_level, 12u);
    EXPECT_EQ(decision, 1u);
    EXPECT_EQ(qz_algorithm_decision_from_score(nullptr, enrolled, probe, 777, 12, &decision),
              QZ_RC_INVALID_ARGUMENT);
    qz_template_delete(enrolled);
    qz_template_delete(probe);
    qz_algorithm_delete(algorithm);
}

// A null algorithm and one whose extractor lacks the slot behave alike: the four inputs are copied
// to the outputs.
TEST_F(Algorithm, PreferredGeometryComesFromTheExtractorOrIsTheInput)
{
    qz_algorithm *with_slot = create(session);
    // The two algorithms live at the same time and so need a session each.
    qz_session *other = qz_session_create();
    qz_algorithm *without_slot =
        qz_algorithm_create(other, &kNoSlots, &kVerifier, 67, 1, 8, nullptr, 0, nullptr, 0, kConfig);
    const struct {
        const qz_algorithm *algorithm;
        uint16_t expected[4];
    } cases[] = {
        {with_slot, {501, 502, 147, 68}},
        {without_slot, {500, 500, 144, 64}},
        {nullptr, {500, 500, 144, 64}},
    };
    for (const auto &c : cases) {
        uint16_t out[4] = {};
        qz_algorithm_get_pref_idim(c.algorithm, 500, 500, 144, 64, &out[0], &out[1], &out[2], &out[3]);
        EXPECT_EQ(std::vector<uint16_t>(out, out + 4), std::vector<uint16_t>(c.expected, c.expected + 4));
    }
    // Only the first case reaches the recorder, so this is the session of with_slot.
    EXPECT_EQ(seen.session, session);
    uint16_t rows = 0;
    // Three of the outputs are not wanted. As the recorder writes through all four pointers, the
    // algorithm has to put places of its own behind the null ones. The rows come out as 144 + 3.
    qz_algorithm_get_pref_idim(with_slot, 500, 500, 144, 64, nullptr, nullptr, &rows, nullptr);
    EXPECT_EQ(rows, 147);
    qz_algorithm_delete(without_slot);
    qz_algorithm_delete(with_slot);
    qz_session_delete(other);
}

TEST_F(Algorithm, SliceRowsLiveInTheSession)
{
    qz_algorithm *algorithm = create(session);
    EXPECT_EQ(qz_algorithm_get_slice_rows(algorithm), QZ_DEFAULT_SLICE_ROWS);
    EXPECT_EQ(qz_algorithm_set_slice_rows(algorithm, 120), QZ_RC_OK);
    EXPECT_EQ(qz_algorithm_get_slice_rows(algorithm), 120);
    // Reading the value through the session shows that it is stored there and not in the
    // algorithm.
    EXPECT_EQ(qz_session_get_slice_rows(session), 120);
    EXPECT_EQ(qz_algorithm_set_slice_rows(nullptr, 1), QZ_RC_INVALID_ARGUMENT);
    qz_algorithm_delete(algorithm);
}

// Templates whose first byte names the finger: those of one finger match, with a high score.
qz_template *finger_template(uint8_t finger, uint8_t variant)
{
    // The second byte keeps templates of one finger apart in content; the matching does not look
    // at it.
    const uint8_t bytes[2] = {finger, variant};
    return qz_template_create(67, bytes, 2);
}

// Counts calls of byte_verify alone; quick matches leave it as it is. The fixture sets it to 0
// before each test.
int byte_verifications;

// Reads the first byte of both templates, so each must hold at least one byte.
bool same_finger(const qz_template *a, const qz_template *b)
{
    return qz_template_get_data(a)[0] == qz_template_get_data(b)[0];
}

// Each output is optional here, unlike in record_verify. The scores 5000 and 10 lie on either side
// of the threshold 100 that byte_far_table gives.
qz_rc byte_verify(qz_session *, qz_template *enrolled, qz_template *probe, uint32_t, uint16_t *score,
                  uint32_t *decision, qz_alignment **alignment, qz_template **)
{
    byte_verifications++;
    const bool same = same_finger(enrolled, probe);
    if (score)
        *score = same ? 5000 : 10;
    if (decision)
        *decision = same;
    // The alignment goes to the caller, who deletes it. If it cannot be made, score and decision
    // have already been written when the error is returned.
    if (alignment && !(*alignment = qz_alignment_create(0, 0, 0)))
        return QZ_RC_OUT_OF_MEMORY;
    return QZ_RC_OK;
}

// Answers one table for any sensor and level. It is static because the caller gets a pointer to it
// that must stay valid after the return.
qz_rc byte_far_table(qz_session *, int32_t, int32_t, const qz_far_table **table)
{
    static qz_far_table thresholds = [] {
        qz_far_table t;
        for (auto &row : t.thresholds)
            for (auto &level : row)
                level = 100;
        return t;
    }();
    *table = &thresholds;
    return QZ_RC_OK;
}

// Scores 500 for the same finger and 5 for another, again on either side of 100.
qz_rc byte_quick_match(qz_session *, qz_template *a, qz_template *b, uint16_t *score)
{
    *score = same_finger(a, b) ? 500 : 5;
    return QZ_RC_OK;
}

// Has the full, the table and the quick slot, which enrolment, update and quick verification draw
// on. The decision slot is empty.
const qz_verifier kByteVerifier = {byte_verify, nullptr, nullptr, byte_far_table, nullptr, byte_quick_match};

// Adds three templates of finger 1 to the session of the base fixture. They stay the fixture's
// own: enrolment does not take them over, and TearDown deletes them before the session goes.
class AlgorithmMultitemplate : public Algorithm
{
protected:
    void SetUp() override
    {
        Algorithm::SetUp();
        byte_verifications = 0;
        for (uint8_t i = 0; i < 3; i++)
            templates[i] = finger_template(1, i);
    }
    void TearDown() override
    {
        for (qz_template *t : templates)
            qz_template_delete(t);
        Algorithm::TearDown();
    }
    // Passes 30 as the largest number of templates and the lock as the second word. The test
    // deletes the result before it calls this again, because of the one algorithm a session can
    // hold.
    qz_algorithm *create_with(uint32_t lock)
    {
        // 16 captures and no coherence limit: a limit of 0 would reject every quick verification.
        const uint32_t config[QZ_ALGORITHM_CONFIG_WORDS] = {30, lock, 0, 0, 0xFF10, 0, 0, 0};
        return qz_algorithm_create(session, &kExtractor, &kByteVerifier, 67, 1, 8, nullptr, 0, nullptr, 0, config);
    }
    qz_template *templates[3] = {};
};

TEST_F(AlgorithmMultitemplate, CreationEnrolsWithTheConfiguredLimitsAndLock)
{
    for (const uint32_t lock : {0u, 1u}) {
        SCOPED_TRACE(lock);
        qz_algorithm *algorithm = create_with(lock);
        qz_template *out = finger_template(9, 9); // cleared, not deleted: the caller still holds it
        // Keeps the old pointer, since the call overwrites the output. The template is deleted at
        // the end of the pass, which would be a double release if the call had deleted it too.
        qz_template *stale = out;
        ASSERT_EQ(qz_algorithm_create_multitemplate(algorithm, templates, 3, &out), QZ_RC_OK);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(qz_template_get_type(out), QZ_TEMPLATE_TYPE_MULTITEMPLATE);
        EXPECT_GT(byte_verifications, 0);
        // Opening the result as a manager is how these tests look inside: its limit, its number of
        // templates and its lock.
        qz_multitemplate_manager *manager = qz_multitemplate_manager_create_with_template(out);
        ASSERT_NE(manager, nullptr);
        EXPECT_EQ(qz_multitemplate_manager_get_max_nbr_of_templates(manager), 30);
        EXPECT_EQ(qz_multitemplate_manager_get_nbr_of_templates(manager), 3);
        // The second configuration word decides this: with lock 1 the finished multitemplate takes
        // no more updates.
        EXPECT_EQ(qz_multitemplate_manager_allows_further_updates(manager), lock ? 0 : 1);
        qz_multitemplate_manager_delete(manager);
        qz_template_delete(out);
        qz_template_delete(stale);
        qz_algorithm_delete(algorithm);
        // Otherwise the second pass would meet its check for more than 0 with the verifications of
        // the first.
        byte_verifications = 0;
    }
}

TEST_F(AlgorithmMultitemplate, IncrementalCreationAppendsWithoutMatching)
{
    qz_algorithm *algorithm = create_with(0);
    qz_template *out = nullptr;
    ASSERT_EQ(qz_algorithm_create_incr_multitemplate(algorithm, templates, 3, &out), QZ_RC_OK);
    // No full verification took place, so the three templates went in without being compared that
    // way.
    EXPECT_EQ(byte_verifications, 0);
    qz_multitemplate_manager *manager = qz_multitemplate_manager_create_with_template(out);
    EXPECT_EQ(qz_multitemplate_manager_get_nbr_of_templates(manager), 3);
    qz_multitemplate_manager_delete(manager);
    qz_template_delete(out);
    qz_algorithm_delete(algorithm);
}

TEST_F(AlgorithmMultitemplate, CreationSurvivesRunningOutOfMemory)
{
    // Made outside the lambda, so the failing allocations hit the enrolment and not the creation
    // of the algorithm.
    qz_algorithm *algorithm = create_with(1);
    expect_survives_out_of_memory([&] {
        qz_template *out = nullptr;
        const qz_rc rc = qz_algorithm_create_multitemplate(algorithm, templates, 3, &out);
        // The output and the code must agree: a template with success, null with a failure. No
        // half-built multitemplate is handed out.
        EXPECT_EQ(rc == QZ_RC_OK, out != nullptr);
        qz_template_delete(out);
        return rc == QZ_RC_OK;
    });
    qz_algorithm_delete(algorithm);
}

TEST_F(AlgorithmMultitemplate, AnUpdateAnswersATemplateOnlyWhenSomethingChanged)
{
    qz_algorithm *algorithm = create_with(0);
    qz_template *open = nullptr, *locked = nullptr;
    ASSERT_EQ(qz_algorithm_create_multitemplate(algorithm, templates, 2, &open), QZ_RC_OK);
    // The multitemplate outlives the algorithm that made it, so the session can go on to an
    // algorithm with the other lock.
    qz_algorithm_delete(algorithm);
    algorithm = create_with(1);
    ASSERT_EQ(qz_algorithm_create_multitemplate(algorithm, templates, 2, &locked), QZ_RC_OK);

    // The lock of the creating object does not apply to the update's output.
    qz_template *out = nullptr;
    ASSERT_EQ(qz_algorithm_update_multitemplate(algorithm, open, &templates[2], 1, &out), QZ_RC_OK);
    ASSERT_NE(out, nullptr);
    qz_multitemplate_manager *manager = qz_multitemplate_manager_create_with_template(out);
    // The two enrolled templates and the new one make 3.
    EXPECT_EQ(qz_multitemplate_manager_get_nbr_of_templates(manager), 3);
    EXPECT_EQ(qz_multitemplate_manager_allows_further_updates(manager), 1);
    qz_multitemplate_manager_delete(manager);
    qz_template_delete(out);

    // A locked multitemplate learns nothing.
    out = nullptr;
    // Success with a null output means that nothing changed, so a caller has to look at the output
    // and not just at the code.
    EXPECT_EQ(qz_algorithm_update_multitemplate(algorithm, locked, &templates[2], 1, &out), QZ_RC_OK);
    EXPECT_EQ(out, nullptr);

    // A plain template in place of a multitemplate is bad data, while a missing one is a bad
    // argument.
    EXPECT_EQ(qz_algorithm_update_multitemplate(algorithm, templates[0], &templates[2], 1, &out),
              QZ_RC_INVALID_DATA);
    EXPECT_EQ(qz_algorithm_update_multitemplate(algorithm, nullptr, &templates[2], 1, &out),
              QZ_RC_INVALID_ARGUMENT);
    qz_template_delete(open);
    qz_template_delete(locked);
    qz_algorithm_delete(algorithm);
}

TEST_F(AlgorithmMultitemplate, QuickVerificationGivesEveryOutput)
{
    qz_algorithm *algorithm = create_with(0);
    // Two templates of finger 2 for the second multitemplate, so that the probe can match in just
    // one of the two.
    qz_template *second[2] = {finger_template(2, 0), finger_template(2, 1)};
    qz_template *multitemplates[2] = {};
    ASSERT_EQ(qz_algorithm_create_multitemplate(algorithm, templates, 3, &multitemplates[0]), QZ_RC_OK);
    ASSERT_EQ(qz_algorithm_create_multitemplate(algorithm, second, 2, &multitemplates[1]), QZ_RC_OK);
    qz_template *probe = finger_template(2, 7);
    uint32_t decision = 0;
    qz_alignment *alignment = nullptr;
    // Starts at -5, a value that would fail the checks below, so both places must have been
    // written.
    int32_t index = -5, position = -5;
    ASSERT_EQ(qz_algorithm_verify_template_quickly(algorithm, multitemplates, 2, probe, 6, &decision, &alignment,
                                                   &index, &position),
              QZ_RC_OK);
    EXPECT_EQ(decision, 1u);
    EXPECT_NE(alignment, nullptr);
    // The probe shows finger 2 and so belongs to the second multitemplate. Its position there may
    // be 0 or 1: both templates get the same score, and the test does not fix which one wins.
    EXPECT_EQ(index, 1);
    EXPECT_GE(position, 0);
    EXPECT_LT(position, 2);
    EXPECT_EQ(qz_algorithm_verify_template_quickly(nullptr, multitemplates, 2, probe, 6, &decision, nullptr,
                                                   nullptr, nullptr),
              QZ_RC_INVALID_ARGUMENT);
    qz_alignment_delete(alignment);
    qz_template_delete(probe);
    for (qz_template *t : second)
        qz_template_delete(t);
    for (qz_template *t : multitemplates)
        qz_template_delete(t);
    qz_algorithm_delete(algorithm);
}

} // namespace
