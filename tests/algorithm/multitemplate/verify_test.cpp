// Multitemplate verification: full and quick, over one or several multitemplates, with a verifier that
// answers from a table, and with the EHM verifiers on synthetic templates.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qz/algorithm.h"
#include "qz/multitemplate_manager.h"
#include "tests/algorithm/match/ehm_templates.h"
#include "tests/algorithm/multitemplate/table_verifier.h"
#include "tests/support/failing_allocation.h"
#include "tests/support/owned.h"

namespace
{

using namespace std::string_literals;
using table_verifier::Answer;
using table_verifier::Table;
using Manager = Owned<qz_multitemplate_manager, qz_multitemplate_manager_delete>;
using Template = Owned<qz_template, qz_template_delete>;
using Alignment = Owned<qz_alignment, qz_alignment_delete>;
using Container = Owned<qz_multitemplate, qz_multitemplate_delete>;
using Session = Owned<qz_session, qz_session_delete>;
using Algorithm = Owned<qz_algorithm, qz_algorithm_delete>;

const qz_verifier *const kVerifier = &table_verifier::verifier;

// The size selects the behaviour under test. Sizes 4, 6, 7 and 8 are expected to combine two
// scores from eight templates on, 2 and 9 are not, and 7 has no coherence model although 6 and 8
// have one.
Session sensor_session(int32_t size)
{
    Session session(qz_session_create());
    qz_session_set_sensor_type(session.get(), 1);
    qz_session_set_sensor_size(session.get(), size);
    return session;
}

// The table verifier's threshold of a FAR level for a number of templates.
uint16_t threshold(uint32_t level, uint32_t templates)
{
    // The row grows with the count: 1 template uses row 0, 2 row 1, 3 and 4 row 2, 5 to 8 row 3, 9
    // to 16 row 4, 17 to 32 row 5, and more row 6. So level 2 with 3 templates gives 2020. A score
    // has to exceed this value; reaching it is not enough. The formula must stay in step with
    // far_table() of the table verifier.
    const uint32_t row = templates <= 1 ? 0 : templates == 2 ? 1 : templates <= 4 ? 2 : templates <= 8 ? 3
                         : templates <= 16 ? 4 : templates <= 32 ? 5 : 6;
    return uint16_t(1000 * level + 10 * row);
}

// The template is borrowed: a Fixture or a Touches object owns it and has to outlive its use here.
// The other fields become the metadata that multitemplate() writes for the instance.
struct Instance {
    qz_template *templ;
    int16_t dx = 0;
    int16_t dy = 0;
    uint8_t rotation = 0;
    uint8_t island = 0;
    bool unenrolled = false;
};

// A type-80 template holding the instances, with a header for max templates.
Template multitemplate(const std::vector<Instance> &instances, uint8_t max_templates = 20)
{
    Container container(qz_multitemplate_create());
    // Global entry 1 is this header, whose first byte is the limit on templates; the remaining
    // bytes are the same for every test.
    const uint8_t header[7] = {max_templates, 8, 3, 0, 0, 0, 0};
    qz_multitemplate_add_metadata(container.get(), QZ_MULTITEMPLATE_TAG_GLOBAL, 1, header, 7);
    for (const Instance &instance : instances) {
        uint32_t tag = 0;
        qz_multitemplate_add_instance_no_tag(container.get(), instance.templ, &tag);
        // Shifts are written high byte first in two's complement, so dx = 10 becomes 00 0A and dx
        // = -2 becomes FF FE. Rotation and the unenrolled flag follow, and the island goes into an
        // entry of its own under type 2.
        const uint8_t entry[6] = {uint8_t(uint16_t(instance.dx) >> 8), uint8_t(instance.dx),
                                  uint8_t(uint16_t(instance.dy) >> 8), uint8_t(instance.dy), instance.rotation,
                                  uint8_t(instance.unenrolled)};
        qz_multitemplate_add_metadata(container.get(), tag, 1, entry, 6);
        qz_multitemplate_add_metadata(container.get(), tag, 2, &instance.island, 1);
    }
    qz_template *encoded = nullptr;
    qz_multitemplate_encode(container.get(), &encoded);
    return Template(encoded);
}

// Members are initialized in the order they are declared, and the probe comes last because add()
// already uses the table and the template list. That makes the probe id 0 and the instances 1, 2,
// 3 and so on. The scope points into this object's table and clears the active pointer when it
// ends, so only the fixture made last can be used, and an outer one not again afterwards.
struct Fixture {
    Table table;
    table_verifier::Scope scope{&table};
    std::vector<Template> templates;
    qz_template *probe = add("probe");

    // Template and name are appended together, which keeps the index in the list equal to the id
    // in the table. The returned pointer stays valid when the list grows, since only the owning
    // handles move.
    qz_template *add(const std::string &data)
    {
        templates.emplace_back(qz_template_create(QZ_TEMPLATE_TYPE_EHM, reinterpret_cast<const uint8_t *>(data.data()),
                                                  uint32_t(data.size())));
        table.names.push_back(data);
        return templates.back().get();
    }
    // Instances that score these against the probe, never accepting on their own.
    std::vector<Instance> scored(const std::vector<uint16_t> &scores)
    {
        std::vector<Instance> instances;
        for (uint16_t score : scores) {
            // The name uses the list size before the addition, which is the new id: the first
            // instance is "i1" with id 1. Further calls go on counting, so several multitemplates
            // built from one fixture share no ids.
            qz_template *templ = add("i" + std::to_string(templates.size()));
            // The list size after the addition is the id plus one, so each instance gets a match
            // alignment of its own: dx is 2 for id 1, 3 for id 2 and 4 for id 3. Tests use this to
            // tell whose alignment came back.
            table.set(table.id(templ), 0, {score, false, int16_t(templates.size()), 0, 0});
            instances.push_back({templ});
        }
        return instances;
    }
    Manager manager(const std::vector<Instance> &instances, uint8_t max_templates = 20)
    {
        // The encoded form is released on return, so the manager has to work without it from then
        // on.
        Template encoded = multitemplate(instances, max_templates);
        return Manager(qz_multitemplate_manager_create_with_template(encoded.get()));
    }
    std::vector<int> visited() const
    {
        // Lists ids of enrolled templates in the order of the verify calls. Ids start at 1 for
        // instances, whereas positions reported by the manager start at 0, so id 4 is position 3.
        // Quick matches are not recorded.
        std::vector<int> order;
        for (const table_verifier::Call &call : table.calls)
            order.push_back(call.enrolled);
        return order;
    }
};

// The start values are ones no call is expected to produce, so a test that finds 0 or -1 knows the
// call wrote it, on failure too.
struct Outcome {
    qz_rc rc = 0xEEEE;
    uint16_t score = 0xEEEE;
    uint32_t decision = 0xEEEE;
    Alignment alignment;
    int32_t position = -99;
    uint32_t updated = 0xEEEE;
};

Outcome verify_fully(qz_multitemplate_manager *manager, qz_session *session, qz_template *probe, uint32_t level,
                     bool learn = false)
{
    // Passing a place for the score is what selects full verification.
    Outcome outcome;
    qz_alignment *alignment = nullptr;
    outcome.rc = qz_multitemplate_manager_verify_template(manager, kVerifier, session, probe, level, &outcome.score,
                                                          &outcome.decision, &alignment, &outcome.position,
                                                          learn ? &outcome.updated : nullptr);
    outcome.alignment.reset(alignment);
    return outcome;
}

Outcome verify_quickly(qz_multitemplate_manager *manager, qz_session *session, qz_template *probe, uint32_t level)
{
    // The null score selects quick verification, so the score field of the outcome keeps its start
    // value.
    Outcome outcome;
    qz_alignment *alignment = nullptr;
    outcome.rc = qz_multitemplate_manager_verify_template(manager, kVerifier, session, probe, level, nullptr,
                                                          &outcome.decision, &alignment, &outcome.position, nullptr);
    outcome.alignment.reset(alignment);
    return outcome;
}

TEST(FullVerification, LargeMultitemplatesOnSmallSensorsCombineTheBestTwoScores)
{
    struct Case {
        const char *name;
        uint32_t templates;
        int32_t sensor_size;
        uint16_t expected;
    };
    // Scores 100, 3000, 500, 2000 and then 0: top1 3000, top2 2000.
    const Case cases[] = {
        {"8 templates", 8, 6, (10 * 3000 + 1 * 2000) / 11},
        {"35 templates", 35, 8, (10 * 3000 + 4 * 2000) / 14},
        {"36 templates", 36, 4, (10 * 3000 + 5 * 2000) / 15},
        {"7 templates", 7, 6, 3000},
        {"a large sensor", 8, 2, 3000},
        {"a larger one", 36, 9, 3000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        std::vector<uint16_t> scores = {100, 3000, 500, 2000};
        scores.resize(c.templates, 0);
        // The limit of 40 keeps the header above the 35 and 36 templates used here; the default is
        // 20.
        Manager manager = f.manager(f.scored(scores), 40);
        const Session session = sensor_session(c.sensor_size);
        // Level 18 puts the thresholds at 18000 and above, so nothing is accepted and the pure
        // score shows. The position still names the instance with 3000, also where the score was
        // combined.
        const Outcome outcome = verify_fully(manager.get(), session.get(), f.probe, 18);
        ASSERT_EQ(outcome.rc, QZ_RC_OK);
        EXPECT_EQ(outcome.score, c.expected);
        EXPECT_EQ(outcome.decision, 0u);
        EXPECT_EQ(outcome.position, 1);
        ASSERT_TRUE(outcome.alignment);
        EXPECT_EQ(f.visited().size(), c.templates);
    }
}

TEST(FullVerification, TheFirstAcceptanceDecidesAndTheScoreIsTheHighestReached)
{
    // At level 2 with three templates the threshold is 2020. The first instance passes it with
    // 2500, yet all three are visited, and score, position and alignment come from the third with
    // 4000.
    Fixture f;
    std::vector<Instance> instances = f.scored({2500, 1000, 4000});
    // The best instance lies turned and shifted in its island: the alignment goes through it.
    instances[2].dx = 10;
    instances[2].rotation = 64;
    Manager manager = f.manager(instances);
    const Session session = sensor_session(8);
    const Outcome outcome = verify_fully(manager.get(), session.get(), f.probe, 2);
    ASSERT_EQ(outcome.rc, QZ_RC_OK);
    EXPECT_EQ(outcome.decision, 1u);
    EXPECT_EQ(outcome.score, 4000);
    EXPECT_EQ(outcome.position, 2);
    EXPECT_EQ(f.visited(), (std::vector<int>{1, 2, 3}));
    // The table's match alignment of instance 2 is (4, 0, 0).
    Alignment stored(qz_alignment_create(10, 0, 64));
    Alignment match(qz_alignment_create(4, 0, 0));
    // The stored placement comes first and the match second. The order matters because the
    // placement is turned: swapping the two would leave the match's shift unturned. Using the
    // library's own combination keeps the rotation arithmetic out of the test.
    Alignment expected(qz_alignment_combine(stored.get(), match.get()));
    ASSERT_TRUE(outcome.alignment);
    EXPECT_EQ(qz_alignment_get_dx(outcome.alignment.get()), qz_alignment_get_dx(expected.get()));
    EXPECT_EQ(qz_alignment_get_dy(outcome.alignment.get()), qz_alignment_get_dy(expected.get()));
    EXPECT_EQ(qz_alignment_get_rotation(outcome.alignment.get()), 64);

    // Of equal best scores the first instance stays the best.
    {
        // This fixture takes over the active table and clears it at the end of the block, so the
        // outer fixture must not verify again after this.
        Fixture g;
        std::vector<Instance> equal = g.scored({3000, 3000});
        // Gives the second instance a different placement, so that choosing it by mistake would
        // show in the alignment as well as in the position.
        equal[1].dx = 50;
        Manager two = g.manager(equal);
        const Outcome tied = verify_fully(two.get(), session.get(), g.probe, 18);
        ASSERT_EQ(tied.rc, QZ_RC_OK);
        EXPECT_EQ(tied.position, 0);
        ASSERT_TRUE(tied.alignment);
        EXPECT_EQ(qz_alignment_get_dx(tied.alignment.get()), 2); // its match alignment
    }

    // The row of the template count decides: 3 templates use row 2.
    for (uint16_t score : {uint16_t(threshold(2, 3)), uint16_t(threshold(2, 3) + 1)}) {
        // The scores are 2020, to be rejected, and 2021, to be accepted. Row 0 has the threshold
        // 2000 and would accept both, so the pair tells the rows apart.
        Fixture g;
        Manager three = g.manager(g.scored({score, 0, 0}));
        const Outcome decided = verify_fully(three.get(), session.get(), g.probe, 2);
        EXPECT_EQ(decided.decision, uint32_t(score > threshold(2, 3))) << score;
    }
}

TEST(FullVerification, AnErrorOrNoTemplateAnswersNothing)
{
    const Session session = sensor_session(8);
    Fixture f;
    Manager manager = f.manager(f.scored({5000, 100, 100}));
    // Counted from 0, this is the second call. The first instance has by then scored 5000, enough
    // to accept, so the checks show that an error takes back a result already reached. The failing
    // call is recorded too, which makes two visits, and the third instance is not tried.
    f.table.fail_call = 1;
    const Outcome failed = verify_fully(manager.get(), session.get(), f.probe, 2);
    EXPECT_EQ(failed.rc, QZ_RC_INTERNAL);
    EXPECT_EQ(failed.score, 0);
    EXPECT_EQ(failed.decision, 0u);
    EXPECT_FALSE(failed.alignment);
    EXPECT_EQ(failed.position, -1);
    EXPECT_EQ(f.visited().size(), 2u);

    // Having no instances is a plain rejection, not an error: the position is 0 instead of -1, and
    // there is an alignment without any shift.
    Manager empty = f.manager({});
    const Outcome none = verify_fully(empty.get(), session.get(), f.probe, 2);
    EXPECT_EQ(none.rc, QZ_RC_OK);
    EXPECT_EQ(none.score, 0);
    EXPECT_EQ(none.decision, 0u);
    EXPECT_EQ(none.position, 0);
    ASSERT_TRUE(none.alignment);
    EXPECT_EQ(qz_alignment_get_dx(none.alignment.get()), 0);
}

TEST(Learning, AnAcceptedProbeIsEnrolledAndReportedOnlyWhenTheContainerChanged)
{
    const Session session = sensor_session(8);
    for (bool quick : {false, true}) {
        // Two instances are stored, so a limit of 5 leaves room for the probe and a limit of 2
        // does not.
        for (uint8_t max_templates : {uint8_t(5), uint8_t(2)}) {
            SCOPED_TRACE(testing::Message() << (quick ? "quick" : "full") << " max " << int(max_templates));
            Fixture f;
            std::vector<Instance> instances = f.scored({0, 0});
            // The probe matches both instances, which lie on one island.
            f.table.set(1, 0, {5000, true});
            f.table.set(2, 0, {4000, true});
            Template stored = multitemplate(instances, max_templates);
            qz_template *updated = nullptr;
            uint16_t score = 0;
            uint32_t decision = 0;
            ASSERT_EQ(qz_multitemplate_verify_template(stored.get(), kVerifier, session.get(), f.probe, 3,
                                                       quick ? nullptr : &score, &decision, nullptr, nullptr,
                                                       &updated),
                      QZ_RC_OK);
            Template learnt(updated);
            EXPECT_EQ(decision, 1u);
            if (max_templates == 2) {
                // The island is full: the probe is dropped again and nothing is handed back.
                EXPECT_FALSE(learnt);
                continue;
            }
            ASSERT_TRUE(learnt);
            Manager manager(qz_multitemplate_manager_create_with_template(learnt.get()));
            ASSERT_EQ(qz_multitemplate_manager_get_nbr_of_templates(manager.get()), 3);
            Template third(qz_multitemplate_manager_get_template(manager.get(), 2, nullptr, nullptr));
            // The probe has id 0 in the table, so this shows that the added template is the probe
            // and that it went behind the two stored ones.
            EXPECT_EQ(f.table.id(third.get()), 0);
        }
    }
}

// A failed enrolment of the accepted probe leaves full verification's answer alone; quick verification of a
// stored multitemplate answers with it (its acceptance stays written). A manager is never learnt into here.
TEST(Learning, AFailedEnrolmentIsTheQuickAnswerOnly)
{
    const Session session = sensor_session(8);
    for (bool quick : {false, true}) {
        for (qz_rc code : {QZ_RC_OUT_OF_MEMORY, QZ_RC_INTERNAL}) {
            SCOPED_TRACE(testing::Message() << (quick ? "quick" : "full") << " code " << code);
            Fixture f;
            Template stored = multitemplate(f.scored({5000, 0}));
            // Ranks the first instance ahead, so that quick verification accepts after one call.
            // Were the other instance tried first, the verification would make a second call and
            // take the failure meant for the enrolment.
            f.table.quick[1] = 10;
            // The verification makes one call (quick) or two (full); the enrolment's first call fails.
            f.table.fail_call = quick ? 1 : 2;
            f.table.fail_code = code;
            qz_template *updated = nullptr;
            uint16_t score = 0;
            uint32_t decision = 0;
            qz_alignment *alignment = nullptr;
            EXPECT_EQ(qz_multitemplate_verify_template(stored.get(), kVerifier, session.get(), f.probe, 3,
                                                       quick ? nullptr : &score, &decision, &alignment, nullptr,
                                                       &updated),
                      quick ? code : QZ_RC_OK);
            Alignment owned(alignment);
            // Decision and alignment stand even when the quick call returns the error code, so a
            // caller who looks only at the code would miss an acceptance.
            EXPECT_EQ(decision, 1u);
            EXPECT_TRUE(alignment);
            EXPECT_EQ(updated, nullptr);
            // The enrolment made its failing call and no other.
            EXPECT_EQ(f.table.calls.size(), size_t(f.table.fail_call) + 1);
            if (!quick)
                continue;
            // Without an updated out nothing is learnt, so nothing can fail.
            f.table.calls.clear();
            EXPECT_EQ(qz_multitemplate_verify_template(stored.get(), kVerifier, session.get(), f.probe, 3, nullptr,
                                                       &decision, nullptr, nullptr, nullptr),
                      QZ_RC_OK);
            // The failure is still set for the second call, so one recorded call and a good return
            // code together show that no enrolment was tried.
            EXPECT_EQ(f.table.calls.size(), 1u);
        }
    }
}

// A multitemplate that keeps unenrolled instances was enrolled strictly, and learns the same way: its
// pairs are matched at the strict level.
TEST(Learning, AMultitemplateWithUnenrolledInstancesLearnsStrictly)
{
    const Session session = sensor_session(8);
    for (bool quick : {false, true}) {
        for (bool unenrolled : {false, true}) {
            SCOPED_TRACE(testing::Message() << (quick ? "quick" : "full") << (unenrolled ? " unenrolled" : ""));
            Fixture f;
            std::vector<Instance> instances = f.scored({0, 0});
            // Puts the second instance on an island of its own; the flag on it is the one thing
            // that differs between the two runs.
            instances[1].island = 1;
            instances[1].unenrolled = unenrolled;
            f.table.set(1, 0, {5000, true});
            Template stored = multitemplate(instances);
            qz_template *updated = nullptr;
            uint16_t score = 0;
            uint32_t decision = 0;
            ASSERT_EQ(qz_multitemplate_verify_template(stored.get(), kVerifier, session.get(), f.probe, 3,
                                                       quick ? nullptr : &score, &decision, nullptr, nullptr,
                                                       &updated),
                      QZ_RC_OK);
            Template learnt(updated);
            EXPECT_EQ(decision, 1u);
            EXPECT_TRUE(learnt);
            // The verification asks at the caller's level, the enrolment at its own.
            size_t enrolment_calls = 0;
            for (const table_verifier::Call &call : f.table.calls) {
                // Telling the calls apart by level works only because the caller's level 3 differs
                // from the enrolment levels 6 and 8. Another caller level chosen here must keep
                // clear of both.
                if (call.far_level == 3)
                    continue;
                enrolment_calls++;
                EXPECT_EQ(call.far_level, unenrolled ? 8u : 6u);
            }
            // Without this the loop would also pass when no enrolment call was made.
            EXPECT_GT(enrolment_calls, 0u);
        }
    }
}

TEST(QuickVerification, VisitsTheInstancesBestQuickMatchFirstAndStopsAtTheFirstAcceptance)
{
    const Session session = sensor_session(8);
    Fixture f;
    std::vector<Instance> instances = f.scored({0, 0, 0, 0});
    // Ids 1 to 4 get 10, 40, 20 and 30, so the order from best to worst is 2, 4, 3, 1. It differs
    // from the stored order on purpose.
    const uint16_t quick[] = {10, 40, 20, 30};
    for (int i = 0; i < 4; i++)
        f.table.quick[i + 1] = quick[i];
    Manager manager = f.manager(instances);
    const Outcome rejected = verify_quickly(manager.get(), session.get(), f.probe, 2);
    ASSERT_EQ(rejected.rc, QZ_RC_OK);
    EXPECT_EQ(rejected.decision, 0u);
    // A rejection gives no alignment here, whereas full verification hands one back even when it
    // rejects.
    EXPECT_FALSE(rejected.alignment);
    EXPECT_EQ(f.visited(), (std::vector<int>{2, 4, 3, 1}));

    // The second visited accepts (this sensor has a coherence model, so the decision is one level up).
    f.table.calls.clear();
    // The table's own accept flag stays false, so the acceptance has to come from comparing the
    // score 3021 with the threshold 3020.
    f.table.set(4, 0, {uint16_t(threshold(3, 4) + 1), false, 7, 0, 0});
    const Outcome accepted = verify_quickly(manager.get(), session.get(), f.probe, 2);
    ASSERT_EQ(accepted.rc, QZ_RC_OK);
    EXPECT_EQ(accepted.decision, 1u);
    // The position is the place in the container, counted from 0, and not the turn in which the
    // instance was tried, which was the second.
    EXPECT_EQ(accepted.position, 3);
    ASSERT_TRUE(accepted.alignment);
    EXPECT_EQ(qz_alignment_get_dx(accepted.alignment.get()), 7);
    EXPECT_EQ(f.visited(), (std::vector<int>{2, 4}));
}

// Each instance decides at the decision level: one above the caller's (at most 18) when the first instance's
// island has a coherence model, else the caller's. The instances are verified at the caller's level.
TEST(QuickVerification, InstancesDecideOneLevelStricterWhenTheCoherenceCheckStandsBehind)
{
    struct Case {
        const char *what;
        int32_t sensor_size;
        uint8_t island;
        uint32_t far_level;
        uint32_t decision_level;
    };
    // The model depends on both sensor and island: sizes 8 and 6 have one, size 7 has none, and
    // island 255 means no island. The step up ends at 18, so level 17 decides at 18 and level 18
    // stays there.
    const Case cases[] = {
        {"rectangular model", 8, 0, 2, 3},
        {"square model", 6, 3, 9, 10},
        {"coherent at 17", 8, 0, 17, 18},
        {"coherent at 18", 8, 0, 18, 18},
        {"no island", 8, 255, 2, 2},
        {"no model for the sensor", 7, 0, 2, 2},
    };
    for (const Case &c : cases) {
        // The row of the four templates decides: its own threshold is not enough, one more is.
        for (uint16_t score : {threshold(c.decision_level, 4), uint16_t(threshold(c.decision_level, 4) + 1)}) {
            SCOPED_TRACE(testing::Message() << c.what << ", score " << score);
            const Session session = sensor_session(c.sensor_size);
            Fixture f;
            // Only the instance with id 4 gets the score. It ranks second, so an acceptance ends
            // after the visits 2 and 4, and a rejection goes through all four. In the first case
            // the scores are 3020 and 3021; the caller's own level, with its threshold of 2020,
            // would accept both.
            std::vector<Instance> instances = f.scored({0, 0, 0, score});
            for (Instance &instance : instances)
                instance.island = c.island;
            f.table.quick = {{1, 10}, {2, 40}, {3, 20}, {4, 30}};
            Manager manager = f.manager(instances);
            const Outcome outcome = verify_quickly(manager.get(), session.get(), f.probe, c.far_level);
            ASSERT_EQ(outcome.rc, QZ_RC_OK);
            const bool accepted = score > threshold(c.decision_level, 4);
            EXPECT_EQ(outcome.decision, uint32_t(accepted));
            EXPECT_EQ(f.visited(), (accepted ? std::vector<int>{2, 4} : std::vector<int>{2, 4, 3, 1}));
            // The stricter level applies only to the decision on the score. Passing it on to the
            // verifier would break this check.
            for (const table_verifier::Call &call : f.table.calls)
                EXPECT_EQ(call.far_level, c.far_level);
        }
    }
}

TEST(QuickVerification, TheAlgorithmObjectsLimitBoundsTheInstancesTried)
{
    struct Case {
        uint32_t limit;
        std::vector<int> visited;
    };
    // The limit cuts the ranked list, not the stored one: a limit of 2 leaves ids 2 and 4. With 0
    // nothing is tried, and 255 is more than there are instances, so all are tried.
    const Case cases[] = {{2, {2, 4}}, {1, {2}}, {0, {}}, {255, {2, 4, 3, 1}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.limit);
        Fixture f;
        std::vector<Instance> instances = f.scored({0, 0, 0, 0});
        const uint16_t quick[] = {10, 40, 20, 30};
        for (int i = 0; i < 4; i++)
            f.table.quick[i + 1] = quick[i];
        Manager manager = f.manager(instances);
        Session session(qz_session_create());
        uint32_t config[QZ_ALGORITHM_CONFIG_WORDS] = {};
        // The limit sits above the low byte of this word, so 2 is stored as 0x210 together with
        // the 16.
        config[QZ_ALGORITHM_CONFIG_CAPTURES] = c.limit << 8 | 16;
        // The algorithm object is not passed to the verification; its limit takes effect through
        // the session it was created on. It therefore has to live until the verification is done,
        // and being declared after the session it is released before it.
        Algorithm algorithm(qz_algorithm_create(session.get(), nullptr, kVerifier, QZ_TEMPLATE_TYPE_EHM, 1, 8, nullptr,
                                                0, nullptr, 0, config));
        ASSERT_TRUE(algorithm);
        const Outcome outcome = verify_quickly(manager.get(), session.get(), f.probe, 2);
        EXPECT_EQ(outcome.rc, QZ_RC_OK);
        EXPECT_EQ(outcome.decision, 0u);
        EXPECT_EQ(f.visited(), c.visited);
    }
}

TEST(QuickVerification, ALimitOfNoInstancesSkipsTheCoherenceCheck)
{
    // Sixteen instances on one island of a sensor with a coherence model: without any instance tried there is
    // no placement to weigh, and the probe is simply rejected.
    Fixture f;
    // At level 9 the threshold for 16 templates is 9040, so 6500 would accept for no single
    // instance. Only weighing several placements together could accept, and that is what has to be
    // skipped here.
    std::vector<uint16_t> scores(16, 6500);
    Manager manager = f.manager(f.scored(scores), 20);
    Session session(qz_session_create());
    uint32_t config[QZ_ALGORITHM_CONFIG_WORDS] = {};
    config[QZ_ALGORITHM_CONFIG_CAPTURES] = 0 << 8 | 16;
    Algorithm algorithm(
        qz_algorithm_create(session.get(), nullptr, kVerifier, QZ_TEMPLATE_TYPE_EHM, 1, 8, nullptr, 0, nullptr, 0, config));
    ASSERT_TRUE(algorithm);
    const Outcome outcome = verify_quickly(manager.get(), session.get(), f.probe, 9);
    EXPECT_EQ(outcome.rc, QZ_RC_OK);
    EXPECT_EQ(outcome.decision, 0u);
    EXPECT_FALSE(outcome.alignment);
    EXPECT_TRUE(f.table.calls.empty());
}

TEST(QuickVerification, QuickMatchCodesThatRankAndThoseThatFail)
{
    const Session session = sensor_session(8);
    struct Case {
        qz_rc code, rc;
    };
    // A quick matcher that can't handle a template only costs it its rank: the verification goes
    // on and still accepts the second instance. Any other code tested ends the call before a
    // single verify call.
    const Case cases[] = {{QZ_RC_NOT_SUPPORTED, QZ_RC_OK},
                          {QZ_RC_SENSOR_NOT_SUPPORTED, QZ_RC_OK},
                          {QZ_RC_INVALID_DATA, QZ_RC_INVALID_DATA},
                          {QZ_RC_OUT_OF_MEMORY, QZ_RC_OUT_OF_MEMORY}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        Fixture f;
        Manager manager = f.manager(f.scored({0, 5000}));
        f.table.quick[1] = 10;
        f.table.quick_fail = 2;
        f.table.quick_code = c.code;
        const Outcome outcome = verify_quickly(manager.get(), session.get(), f.probe, 2);
        EXPECT_EQ(outcome.rc, c.rc);
        EXPECT_EQ(outcome.decision, uint32_t(c.rc == QZ_RC_OK));
        // The second instance is the one that accepts and ends the search, so two visits mean that
        // it ranked behind the first, whose quick score is 10.
        EXPECT_EQ(f.visited().size(), c.rc == QZ_RC_OK ? 2u : 0u);
    }
}

TEST(QuickVerification, SeveralMultitemplatesArePassedInTurnsByTheirBestQuickMatch)
{
    const Session session = sensor_session(8);
    Fixture f;
    // Three fingers: quick scores {5, 4}, {9}, {7, 3, 2}; by their worst ones the first would go before the last.
    const std::vector<Instance> a = f.scored({0, 0}), b = f.scored({0}), c = f.scored({0, 0, 0});
    const uint16_t quick[] = {5, 4, 9, 7, 3, 2};
    for (int i = 0; i < 6; i++)
        f.table.quick[i + 1] = quick[i];
    Template encoded[3] = {multitemplate(a), multitemplate(b), multitemplate(c)};
    qz_template *all[3] = {encoded[0].get(), encoded[1].get(), encoded[2].get()};

    uint32_t decision = 9;
    qz_alignment *alignment = nullptr;
    int32_t index = 9, position = 9;
    ASSERT_EQ(qz_multitemplate_verify_template_quickly(all, 3, kVerifier, session.get(), f.probe, 2, &decision,
                                                       &alignment, &index, &position),
              QZ_RC_OK);
    EXPECT_EQ(decision, 0u);
    EXPECT_EQ(alignment, nullptr);
    EXPECT_EQ(index, -1);
    EXPECT_EQ(position, -1);
    // The fingers are ordered by their best scores, 9, 7 and 5, and each gives one instance per
    // round: 3, 4, 1, then 5, 2, then 6. The order of fingers holds in later rounds, so id 5 with
    // score 3 goes before id 2 with score 4.
    EXPECT_EQ(f.visited(), (std::vector<int>{3, 4, 1, 5, 2, 6}));

    // The third instance of the last finger accepts: its input index and its place among its templates.
    f.table.calls.clear();
    f.table.set(6, 0, {5000, false, 3, 0, 0});
    ASSERT_EQ(qz_multitemplate_verify_template_quickly(all, 3, kVerifier, session.get(), f.probe, 2, &decision,
                                                       &alignment, &index, &position),
              QZ_RC_OK);
    Alignment owned(alignment);
    EXPECT_EQ(decision, 1u);
    // The index refers to the array as the caller passed it, although this finger was second in
    // the ranked order. The position counts within that one multitemplate.
    EXPECT_EQ(index, 2);
    EXPECT_EQ(position, 2);
    ASSERT_TRUE(alignment);
    EXPECT_EQ(qz_alignment_get_dx(alignment), 3);
    EXPECT_EQ(f.visited(), (std::vector<int>{3, 4, 1, 5, 2, 6}));

    Template empty = multitemplate({});
    Template broken(qz_template_create(QZ_TEMPLATE_TYPE_MULTITEMPLATE, reinterpret_cast<const uint8_t *>("QZ"), 2));
    // Multitemplates without instances are rejected with a good return code. An undecodable one
    // fails the whole call, even next to a good one, and so do a count of 0 and a missing place
    // for the decision. The other outputs may be null.
    qz_template *empties[2] = {empty.get(), empty.get()};
    qz_template *with_broken[2] = {encoded[0].get(), broken.get()};
    EXPECT_EQ(qz_multitemplate_verify_template_quickly(empties, 2, kVerifier, session.get(), f.probe, 2, &decision,
                                                       nullptr, nullptr, nullptr),
              QZ_RC_OK);
    EXPECT_EQ(decision, 0u);
    EXPECT_EQ(qz_multitemplate_verify_template_quickly(with_broken, 2, kVerifier, session.get(), f.probe, 2,
                                                       &decision, nullptr, nullptr, nullptr),
              QZ_RC_INVALID_DATA);
    EXPECT_EQ(qz_multitemplate_verify_template_quickly(all, 0, kVerifier, session.get(), f.probe, 2, &decision,
                                                       nullptr, nullptr, nullptr),
              QZ_RC_INVALID_ARGUMENT);
    EXPECT_EQ(qz_multitemplate_verify_template_quickly(all, 3, kVerifier, session.get(), f.probe, 2, nullptr,
                                                       nullptr, nullptr, nullptr),
              QZ_RC_INVALID_ARGUMENT);
}

TEST(MultitemplateDecision, UsesTheTemplateCountAndRefusesOtherTemplates)
{
    const Session session = sensor_session(8);
    Fixture f;
    Template three = multitemplate(f.scored({0, 0, 0}));
    uint32_t decision = 9;
    // Three templates at level 4 use row 2, so 4020 is rejected and 4021 accepted.
    for (uint16_t score : {uint16_t(threshold(4, 3)), uint16_t(threshold(4, 3) + 1)}) {
        EXPECT_EQ(qz_multitemplate_decision_from_score(three.get(), kVerifier, session.get(), nullptr, score, 4,
                                                       &decision),
                  QZ_RC_OK);
        EXPECT_EQ(decision, uint32_t(score > threshold(4, 3)));
    }
    Template broken(qz_template_create(QZ_TEMPLATE_TYPE_MULTITEMPLATE, reinterpret_cast<const uint8_t *>("QZ"), 2));
    // Set back to 9 so that the 0 below proves the failing call wrote the decision.
    decision = 9;
    EXPECT_EQ(qz_multitemplate_decision_from_score(broken.get(), kVerifier, session.get(), nullptr, 9000, 4, &decision),
              QZ_RC_INVALID_DATA);
    EXPECT_EQ(decision, 0u);
    EXPECT_EQ(qz_multitemplate_decision_from_score(f.probe, kVerifier, session.get(), nullptr, 9000, 4, &decision),
              QZ_RC_NOT_SUPPORTED);
    EXPECT_EQ(qz_multitemplate_decision_from_score(nullptr, kVerifier, session.get(), nullptr, 9000, 4, &decision),
              QZ_RC_NOT_SUPPORTED);
}

TEST(Verification, SurvivesRunningOutOfMemory)
{
    const Session session = sensor_session(8);
    Fixture f;
    const std::vector<Instance> a = f.scored({0, 0}), b = f.scored({0, 0});
    f.table.set(4, 0, {5000, true, 1, 2, 3});
    // The second finger leads with 9 against 5, so the visits are 3, 1 and then 4, which accepts
    // in the second round. That is index 1 and position 1.
    f.table.quick = {{1, 5}, {2, 1}, {3, 9}, {4, 7}};
    Template encoded[2] = {multitemplate(a), multitemplate(b)};
    qz_template *all[2] = {encoded[0].get(), encoded[1].get()};
    expect_survives_out_of_memory([&] {
        uint32_t decision = 0;
        qz_alignment *alignment = nullptr;
        int32_t index = 0, position = 0;
        const qz_rc rc = qz_multitemplate_verify_template_quickly(all, 2, kVerifier, session.get(), f.probe, 2,
                                                                  &decision, &alignment, &index, &position);
        Alignment owned(alignment);
        // Each run gives either the whole answer or none of it: decision and alignment have to
        // agree with the return code wherever an allocation failed.
        EXPECT_EQ(decision, uint32_t(rc == QZ_RC_OK));
        EXPECT_EQ(alignment != nullptr, rc == QZ_RC_OK);
        return rc == QZ_RC_OK && index == 1 && position == 1;
    });
    // Full verification with learning: running out of memory while learning only loses the update.
    expect_survives_out_of_memory([&] {
        uint16_t score = 0;
        uint32_t decision = 0;
        qz_alignment *alignment = nullptr;
        qz_template *updated = nullptr;
        const qz_rc rc = qz_multitemplate_verify_template(encoded[1].get(), kVerifier, session.get(), f.probe, 2,
                                                          &score, &decision, &alignment, nullptr, &updated);
        Alignment owned(alignment);
        Template learnt(updated);
        // The return code can't tell whether learning succeeded, so a run counts as complete only
        // when the updated template is there.
        return rc == QZ_RC_OK && decision == 1 && learnt != nullptr;
    });
}

// The EHM verifiers hand a multitemplate to the verification, which calls them back for each instance.
struct Touches {
    // Holds the templates that the instances point to. Returning the object by value keeps those
    // pointers good, because the templates themselves don't move.
    std::vector<Template> owned;
    std::vector<Instance> instances;
    Template probe;
};

Touches touches(uint32_t seed, int count)
{
    using namespace ehm_templates;
    const Minutiae finger = frame_minutiae(seed, 24);
    const RidgeField ridges(seed);
    Touches made;
    for (int i = 0; i < count; i++) {
        // The remainders by 3, 2 and 5 repeat together only after 30 steps, so up to 30 touches of
        // one finger all get different arguments. The probe uses -1 where the instances have 0 or
        // 1, so it repeats none of them.
        made.owned.emplace_back(make_template(touch_frame_again(finger, 0, i % 3 - 1, i % 2, i % 5 + 3), ridges));
        made.instances.push_back({made.owned.back().get()});
    }
    made.probe.reset(make_template(touch_frame_again(finger, 0, 1, -1, 4), ridges));
    return made;
}

TEST(EhmMultitemplates, TheVerifiersScoreAMultitemplateByItsInstances)
{
    const struct {
        const qz_verifier *verifier;
        int32_t sensor_size;
    } records[] = {{&ehmhr_verifier, 8}, {&ehm_verifier, 7}};
    for (const auto &record : records) {
        const qz_verifier *verifier = record.verifier;
        const Session session = sensor_session(record.sensor_size);
        for (int count : {3, 8}) {
            SCOPED_TRACE(testing::Message() << "size " << record.sensor_size << " count " << count);
            const Touches finger = touches(11, count);
            Template stored = multitemplate(finger.instances);
            // What each instance scores alone, combined as the verification combines them.
            uint16_t top1 = 0, top2 = 0;
            for (const Instance &instance : finger.instances) {
                uint16_t score = 0;
                ASSERT_EQ(verifier->verify_template(session.get(), instance.templ, finger.probe.get(), 9, &score,
                                                    nullptr, nullptr, nullptr),
                          QZ_RC_OK);
                // A score equal to the best goes into second place: 50, 70, 70 ends with 70 and
                // 70. Full verification has to treat ties the same way for the combined value to
                // match.
                if (score > top1) {
                    top2 = top1;
                    top1 = score;
                } else if (score > top2) {
                    top2 = score;
                }
            }
            // Only the counts 3 and 8 are used, so the weight of 1 for the second score is enough
            // here; larger counts would need a larger weight.
            const uint16_t expected = count > 7 ? uint16_t((10 * top1 + top2) / 11) : top1;

            uint16_t score = 0;
            uint32_t decision = 9;
            qz_alignment *alignment = nullptr;
            qz_template *updated = nullptr;
            ASSERT_EQ(verifier->verify_template(session.get(), stored.get(), finger.probe.get(), 9, &score, &decision,
                                                &alignment, &updated),
                      QZ_RC_OK);
            Alignment owned(alignment);
            Template learnt(updated);
            EXPECT_EQ(score, expected);
            EXPECT_EQ(decision, 1u);
            EXPECT_TRUE(alignment);
            // The genuine probe was learnt.
            EXPECT_TRUE(learnt);

            uint32_t expected_decision = 9, through_slot = 9;
            // Decides on the same score twice, once with the count given and once with the count
            // taken from the stored multitemplate. The 9s can't pass for a decision, so equal
            // values mean that both calls wrote one.
            ASSERT_EQ(qz_verifier_decision_from_score(verifier, session.get(), score, uint32_t(count), 9,
                                                      &expected_decision),
                      QZ_RC_OK);
            ASSERT_EQ(verifier->decision_from_score(session.get(), stored.get(), nullptr, score, 9, &through_slot),
                      QZ_RC_OK);
            EXPECT_EQ(through_slot, expected_decision);

            // Another finger is rejected (the synthetic fingers are told apart by this phone's record).
            if (verifier != &ehmhr_verifier)
                continue;
            const Touches other = touches(40, 1);
            ASSERT_EQ(verifier->verify_template(session.get(), stored.get(), other.probe.get(), 9, &score, &decision,
                                                nullptr, nullptr),
                      QZ_RC_OK);
            EXPECT_EQ(decision, 0u);
        }
    }
}

TEST(EhmMultitemplates, AnAcceptedProbeIsLearntThroughTheVerifier)
{
    const Session session = sensor_session(8);
    const Touches finger = touches(12, 3);
    // A limit of 10 leaves room next to the three stored instances, so learning has to bring the
    // count to 4.
    Template stored = multitemplate(finger.instances, 10);
    uint16_t score = 0;
    uint32_t decision = 0;
    qz_template *updated = nullptr;
    ASSERT_EQ(ehmhr_verifier.verify_template(session.get(), stored.get(), finger.probe.get(), 9, &score, &decision,
                                             nullptr, &updated),
              QZ_RC_OK);
    Template learnt(updated);
    ASSERT_EQ(decision, 1u);
    ASSERT_TRUE(learnt);
    Manager manager(qz_multitemplate_manager_create_with_template(learnt.get()));
    EXPECT_EQ(qz_multitemplate_manager_get_nbr_of_templates(manager.get()), 4);

    // Quick verification of the same finger through the same record.
    uint32_t quick = 0;
    int32_t index = -1, position = -1;
    // Uses the multitemplate as it was before learning, so the acceptance can't come from the
    // probe matching its own enrolled copy.
    qz_template *all[1] = {stored.get()};
    ASSERT_EQ(qz_multitemplate_verify_template_quickly(all, 1, &ehmhr_verifier, session.get(), finger.probe.get(), 9,
                                                       &quick, nullptr, &index, &position),
              QZ_RC_OK);
    EXPECT_EQ(quick, 1u);
    EXPECT_EQ(index, 0);
    // Which of the touches accepts first depends on the quick ranking of synthetic data, so the
    // test asks only that some instance is named.
    EXPECT_GE(position, 0);
}

} // namespace
