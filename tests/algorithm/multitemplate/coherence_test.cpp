#include "qz/coherence.h"

#include <gtest/gtest.h>

#include <string.h>

#include <array>
#include <string>
#include <vector>

#include "qz/multitemplate.h"
#include "qz/multitemplate_manager.h"
#include "tests/algorithm/match/ehm_templates.h"
#include "tests/algorithm/multitemplate/table_verifier.h"
#include "tests/support/failing_allocation.h"
#include "tests/support/owned.h"

namespace
{

using Session = Owned<qz_session, qz_session_delete>;
using Template = Owned<qz_template, qz_template_delete>;
using Set = Owned<qz_mtcoher, qz_mtcoher_delete>;
using Alignment = Owned<qz_alignment, qz_alignment_delete>;
using Features = std::array<uint16_t, QZ_MTCOHER_FEATURE_COUNT>;

Session sensor_session(int32_t type, int32_t size)
{
    Session session(qz_session_create());
    if (type)
        qz_session_set_sensor_type(session.get(), type);
    if (size)
        qz_session_set_sensor_size(session.get(), size);
    return session;
}

// A probe whose only use here is its size: an ehm template of rows x cols, or bytes that give none.
Template probe_of(uint16_t rows, uint16_t cols)
{
    using namespace ehm_templates;
    const Bytes card = card_with_qualities(frame_minutiae(3, 12));
    Field orientation;
    fill_field(&orientation, RidgeField(3), true, false);
    uint8_t *data = nullptr;
    uint32_t size = 0;
    EXPECT_EQ(qz_iso_compactcard_to_iso_ehm(card.data(), uint32_t(card.size()), &orientation.block, nullptr, rows,
                                            cols, 60, &data, &size),
              0u);
    Template probe(qz_template_create(QZ_TEMPLATE_TYPE_EHM, data, size));
    free(data);
    return probe;
}

Template sizeless_probe()
{
    const uint8_t junk[] = {1, 2, 3};
    return Template(qz_template_create(QZ_TEMPLATE_TYPE_EHM, junk, sizeof junk));
}

// One verified instance: its stored placement, the match's alignment and the match score.
struct Instance {
    std::array<int32_t, 3> stored; // dx, dy, rotation
    std::array<int32_t, 3> match;
    uint16_t score;
    uint8_t island;
    bool filled = true;
};

Set set_of(const std::vector<Instance> &instances)
{
    Set set(qz_mtcoher_create(uint32_t(instances.size())));
    for (size_t i = 0; i < instances.size(); i++) {
        const Instance &in = instances[i];
        if (!in.filled)
            continue;
        Alignment stored(qz_alignment_create(in.stored[0], in.stored[1], in.stored[2]));
        Alignment match(qz_alignment_create(in.match[0], in.match[1], in.match[2]));
        // The set keeps its own reference to the stored placement, which outlives the caller's.
        qz_mtcoher_fill_data(set.get(), uint32_t(i), stored.get(), match.get(), in.score, in.island);
    }
    return set;
}

Features features_of(const qz_mtcoher *set, qz_template *probe, uint32_t best)
{
    uint16_t *raw = nullptr;
    Features out{};
    EXPECT_EQ(qz_mtcoher_get_feature_scores(nullptr, set, probe, &raw, best), QZ_RC_OK);
    if (raw)
        std::copy(raw, raw + out.size(), out.begin());
    free(raw);
    return out;
}

std::string show(const Features &features)
{
    std::string text;
    for (uint16_t value : features)
        text += std::to_string(value) + " ";
    return text;
}

// On the default 192 x 192 probe one percent is 368 square pixels. The best record's instance lies on the
// island's origin and places the probe there too.
const Instance kBest = {{0, 0, 0}, {0, 0, 0}, 3000, 1};

TEST(CoherenceFeatures, WorkedPlacements)
{
    const std::vector<Instance> instances = {
        kBest,
        // 152 of 192 columns over the probe (79 %); places the probe exactly where the best one does.
        {{40, 0, 0}, {-40, 0, 0}, 2000, 1},
        // Half the rows (50 %); places the probe 30 columns off (84 %).
        {{0, 96, 0}, {30, -96, 0}, 1500, 1},
        // Another island: only the highest score counts.
        {{0, 0, 0}, {0, 0, 0}, 5000, 2},
        // 39 columns, just 20 %: not support, yet the best score of the island.
        {{153, 0, 0}, {-153, 0, 0}, 4000, 1},
        // Never filled.
        {{0, 0, 0}, {0, 0, 0}, 6000, 1, false},
    };
    Set set = set_of(instances);
    Template probe = sizeless_probe();
    const Features expected = {300, 1,  2,   64, 92, 175, 163, 500, // best, support and the means
                               400, 20, 0,   333,                   // highest score
                               200, 79, 100, 79,                    // largest overlap
                               200, 79, 100, 79,                    // largest agreement
                               150, 50, 84,  50};                   // smallest triple
    EXPECT_EQ(show(features_of(set.get(), probe.get(), 0)), show(expected));
}

// The best instance places the probe 40 columns off its own rectangle, so that the probe's rectangle, the
// instance's and their intersection T (152 columns) all differ. The other instance covers 30 columns left of
// the instance's rectangle: it overlaps the probe by 182 columns (94 %), of which T holds 152 (79 %).
TEST(CoherenceFeatures, OverlapsAreMeasuredOnTheProbeAndTheTripleWithinT)
{
    const std::vector<Instance> instances = {
        {{0, 0, 0}, {40, 0, 0}, 3000, 1},
        // Places the probe 30 columns off: 182 columns in common with the best placement.
        {{30, 0, 0}, {0, 0, 0}, 2000, 1},
    };
    Set set = set_of(instances);
    Template probe = sizeless_probe();
    // Best, support and the means; then the one other record wins every group.
    const Features expected = {300, 1, 1, 94, 94, 200, 188, 200, 200, 94, 94, 79,
                               200, 94, 94, 79, 200, 94, 94, 79, 200, 94, 94, 79};
    EXPECT_EQ(show(features_of(set.get(), probe.get(), 0)), show(expected));
}

// Two records of equal score, overlap and triple: the earlier wins those groups, the better agreement its own.
TEST(CoherenceFeatures, TiesKeepTheEarlierRecord)
{
    const std::vector<Instance> instances = {
        kBest,
        // 152 columns over the probe, both; the first places it exactly, the second 30 columns off (84 %).
        {{40, 0, 0}, {-40, 0, 0}, 2000, 1},
        {{-40, 0, 0}, {70, 0, 0}, 2000, 1},
    };
    Set set = set_of(instances);
    Template probe = sizeless_probe();
    const Features expected = {300, 1,  2,   79, 92, 200, 184, 200, // best, support and the means
                               200, 79, 100, 79,                    // highest score: a tie
                               200, 79, 100, 79,                    // largest overlap: a tie
                               200, 79, 100, 79,                    // largest agreement
                               200, 79, 100, 79};                   // smallest triple: a tie
    EXPECT_EQ(show(features_of(set.get(), probe.get(), 0)), show(expected));
}

// Twelve supporting scores of 6500 sum beyond 16 bits.
TEST(CoherenceFeatures, MeansOfHighScoresDoNotWrap)
{
    const Instance same = {{0, 0, 0}, {0, 0, 0}, 65000, 1};
    Set set = set_of(std::vector<Instance>(13, same));
    Template probe = sizeless_probe();
    const Features features = features_of(set.get(), probe.get(), 0);
    EXPECT_EQ(features[2], 12);
    EXPECT_EQ(features[3], 100);
    EXPECT_EQ(features[4], 100);
    EXPECT_EQ(features[5], 6500);
    EXPECT_EQ(features[6], 6500);
}

TEST(CoherenceFeatures, WithoutSupportOnlyTheScoresRemain)
{
    struct Case {
        const char *what;
        std::vector<Instance> instances;
        uint32_t best;
        uint16_t highest_other;
    };
    const std::vector<Case> cases = {
        {"alone", {kBest}, 0, 0},
        {"other islands", {{{5, 5, 0}, {0, 0, 0}, 900, 4}, kBest, {{0, 0, 0}, {0, 0, 0}, 700, 2}}, 1, 90},
        {"unfilled neighbours", {kBest, {{0, 0, 0}, {0, 0, 0}, 5000, 1, false}}, 0, 0},
    };
    for (const Case &c : cases) {
        Set set = set_of(c.instances);
        Template probe = sizeless_probe();
        Features expected{};
        expected[0] = 300;
        expected[7] = c.highest_other;
        EXPECT_EQ(show(features_of(set.get(), probe.get(), c.best)), show(expected)) << c.what;
    }
}

// The probe's size comes from its dimension part, rows being its height; without a usable one (also one
// too small to give a percent) it is 192 x 192.
TEST(CoherenceFeatures, ProbeSizeFromItsDimensions)
{
    struct Case {
        const char *what;
        Template probe;
        std::array<int32_t, 3> stored;
        uint16_t overlap; // feature 3, of one supporting instance
    };
    std::vector<Case> cases;
    // 64 x 72 of a 64 x 144 probe: 4608 of 92 per percent.
    cases.push_back({"sensor frame, half the rows", probe_of(144, 64), {0, 72, 0}, 50});
    // Half the columns; were rows and columns swapped the instance would miss the probe.
    cases.push_back({"sensor frame, half the columns", probe_of(144, 64), {32, 0, 0}, 50});
    cases.push_back({"no dimensions", sizeless_probe(), {40, 0, 0}, 79});
    cases.push_back({"under a percent unit", probe_of(5, 10), {40, 0, 0}, 79});
    cases.push_back({"one row", probe_of(1, 99), {40, 0, 0}, 79});
    for (Case &c : cases) {
        ASSERT_NE(c.probe, nullptr) << c.what;
        Set set = set_of({kBest, {c.stored, {0, 0, 0}, 1000, 1}});
        const Features features = features_of(set.get(), c.probe.get(), 0);
        EXPECT_EQ(features[2], 1) << c.what;
        EXPECT_EQ(features[3], c.overlap) << c.what;
    }
}

TEST(CoherenceFeatures, TurnedPlacements)
{
    // A quarter turn about the origin moves the instance off the probe altogether; a small turn keeps most.
    Template probe = sizeless_probe();
    Set far = set_of({kBest, {{0, 0, 64}, {0, 0, -64}, 1000, 1}});
    EXPECT_EQ(features_of(far.get(), probe.get(), 0)[2], 0);
    Set near = set_of({kBest, {{0, 0, 3}, {0, 0, -3}, 1000, 1}});
    const Features features = features_of(near.get(), probe.get(), 0);
    EXPECT_EQ(features[2], 1);
    EXPECT_GT(features[3], 80);
    EXPECT_LT(features[3], 100);
    // The probe's placement undoes the turn: full agreement, up to the rounding of the corners.
    EXPECT_GE(features[4], 98);
}

TEST(CoherenceFeatures, RefusesWhatItCannotWeigh)
{
    Template probe = sizeless_probe();
    Set set = set_of({kBest, {{0, 0, 0}, {0, 0, 0}, 10, 1, false}});
    uint16_t *features = reinterpret_cast<uint16_t *>(8);
    EXPECT_EQ(qz_mtcoher_get_feature_scores(nullptr, set.get(), probe.get(), &features, 1), QZ_RC_INVALID_ARGUMENT);
    EXPECT_EQ(features, nullptr);
    EXPECT_EQ(qz_mtcoher_get_feature_scores(nullptr, set.get(), probe.get(), &features, 2), QZ_RC_INVALID_ARGUMENT);
    EXPECT_EQ(qz_mtcoher_get_feature_scores(nullptr, nullptr, probe.get(), &features, 0), QZ_RC_INVALID_ARGUMENT);
    EXPECT_EQ(qz_mtcoher_get_feature_scores(nullptr, set.get(), nullptr, &features, 0), QZ_RC_INVALID_ARGUMENT);
    // Positions beyond the set are ignored.
    Alignment identity(qz_alignment_create(0, 0, 0));
    qz_mtcoher_fill_data(set.get(), 2, identity.get(), identity.get(), 100, 1);
    qz_mtcoher_delete(nullptr);
}

TEST(CoherenceFeatures, SurvivesOutOfMemory)
{
    Template probe = sizeless_probe();
    const std::vector<Instance> instances = {kBest, {{40, 0, 0}, {-40, 0, 0}, 2000, 1}, {{0, 96, 0}, {30, -96, 0}, 1500, 1}};
    Set reference = set_of(instances);
    const Features expected = features_of(reference.get(), probe.get(), 0);
    expect_survives_out_of_memory([&] {
        Set set(qz_mtcoher_create(uint32_t(instances.size())));
        if (!set)
            return false;
        for (size_t i = 0; i < instances.size(); i++) {
            Alignment stored(qz_alignment_create(instances[i].stored[0], instances[i].stored[1], 0));
            Alignment match(qz_alignment_create(instances[i].match[0], instances[i].match[1], 0));
            if (!stored || !match)
                return false;
            qz_mtcoher_fill_data(set.get(), uint32_t(i), stored.get(), match.get(), instances[i].score, 1);
        }
        uint16_t *features = nullptr;
        const qz_rc rc = qz_mtcoher_get_feature_scores(nullptr, set.get(), probe.get(), &features, 0);
        EXPECT_TRUE(rc == QZ_RC_OK || rc == QZ_RC_OUT_OF_MEMORY);
        if (rc == QZ_RC_OK) {
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), features));
        }
        free(features);
        return rc == QZ_RC_OK;
    });
}

TEST(CoherenceStubVerifier, GivesOnlyTheCoherenceTables)
{
    EXPECT_EQ(mtcoher_stub_verifier.verify_template, nullptr);
    EXPECT_EQ(mtcoher_stub_verifier.decision_from_score, nullptr);
    EXPECT_EQ(mtcoher_stub_verifier.quick_match, nullptr);
    struct Case {
        int32_t type, size;
        qz_rc rc;
        const qz_far_table *table;
    };
    const Case cases[] = {
        {1, 8, QZ_RC_OK, &multitemplate_coherence_thresholds_rectangular_s},
        {1, 6, QZ_RC_OK, &multitemplate_coherence_thresholds_square_xs},
        {1, 7, QZ_RC_NOT_SUPPORTED, nullptr},
        {1, 5, QZ_RC_NOT_SUPPORTED, nullptr},
        {2, 8, QZ_RC_NOT_SUPPORTED, nullptr},
    };
    for (const Case &c : cases) {
        const qz_far_table *table = &multitemplate_coherence_thresholds_square_xs;
        EXPECT_EQ(mtcoher_stub_verifier.get_far_table(nullptr, c.type, c.size, &table), c.rc) << c.type << c.size;
        EXPECT_EQ(table, c.table) << c.type << "/" << c.size;
    }
    // The rows of up to eight templates support level 0 alone.
    for (const qz_far_table *table :
         {&multitemplate_coherence_thresholds_rectangular_s, &multitemplate_coherence_thresholds_square_xs})
        for (uint32_t row = 0; row < QZ_FAR_TABLE_ROWS; row++)
            for (uint32_t level = 0; level < QZ_FAR_TABLE_LEVELS; level++)
                if (row < 4 || level == 0) {
                    EXPECT_EQ(table->thresholds[row][level], level ? QZ_FAR_UNSUPPORTED : 0) << row << "/" << level;
                } else {
                    EXPECT_GE(table->thresholds[row][level], table->thresholds[row][level - 1]) << row << "/" << level;
                }
}

TEST(CoherenceStubVerifier, DecidesScoresByTemplateCountAndLevel)
{
    struct Case {
        int32_t type, size;
        uint16_t score;
        uint32_t count, level;
        qz_rc rc;
        uint32_t decision;
    };
    const Case cases[] = {
        {1, 8, 5487, 16, 9, QZ_RC_OK, 0},
        {1, 8, 5488, 16, 9, QZ_RC_OK, 1},
        {1, 8, 5488, 9, 9, QZ_RC_OK, 1},
        {1, 8, 5543, 17, 9, QZ_RC_OK, 0},  // row 5
        {1, 8, 7592, 33, 18, QZ_RC_OK, 1}, // row 6
        {1, 8, 7591, 200, 18, QZ_RC_OK, 0},
        {1, 6, 5978, 16, 9, QZ_RC_OK, 0},
        {1, 6, 11777, 40, 18, QZ_RC_OK, 1},
        {1, 8, 1, 8, 0, QZ_RC_OK, 1},
        {1, 8, 0, 8, 0, QZ_RC_OK, 0},
        {1, 8, 9000, 8, 1, QZ_RC_NOT_SUPPORTED, 0},
        {1, 8, 9000, 1, 18, QZ_RC_NOT_SUPPORTED, 0},
        {1, 7, 9000, 16, 9, QZ_RC_NOT_SUPPORTED, 0},
        {2, 8, 9000, 16, 9, QZ_RC_NOT_SUPPORTED, 0},
        {0, 8, 9000, 16, 9, QZ_RC_INVALID_ARGUMENT, 0},
        {1, 0, 9000, 16, 9, QZ_RC_INVALID_ARGUMENT, 0},
    };
    for (const Case &c : cases) {
        Session session = sensor_session(c.type, c.size);
        uint32_t decision = 7;
        EXPECT_EQ(qz_verifier_decision_from_score(&mtcoher_stub_verifier, session.get(), c.score, c.count, c.level,
                                                  &decision),
                  c.rc)
            << c.size << " " << c.score << " " << c.count;
        EXPECT_EQ(decision, c.decision) << c.size << " " << c.score << " " << c.count;
    }
}

TEST(CoherenceModels, BySensorSize)
{
    Session s8 = sensor_session(1, 8), s6 = sensor_session(1, 6), s7 = sensor_session(1, 7);
    const qz_ml_model_row *rectangular = qz_mt_coherence_get_feature_models(s8.get());
    const qz_ml_model_row *square = qz_mt_coherence_get_feature_models(s6.get());
    ASSERT_NE(rectangular, nullptr);
    ASSERT_NE(square, nullptr);
    EXPECT_EQ(qz_mt_coherence_get_feature_models(s7.get()), nullptr);
    const uint16_t square_high[23] = {4997, 1,   35,  100,  101, 1434, 1393, 4309, 4309, 100, 101, 333,
                                      4309, 101, 101, 333, 4309, 100,  101,  333,  2983, 100, 101};
    for (uint32_t i = 0; i < QZ_MTCOHER_FEATURE_COUNT; i++) {
        EXPECT_EQ(rectangular[i].low, 0) << i;
        EXPECT_EQ(square[i].low, 0) << i;
        EXPECT_EQ(square[i].high, i < 23 ? square_high[i] : 0) << i;
        EXPECT_EQ(square[i].w1, rectangular[i].w1) << i;
        EXPECT_EQ(square[i].w2, rectangular[i].w2) << i;
    }
    EXPECT_EQ(rectangular[0].high, 2716);
    EXPECT_EQ(rectangular[11].w2, -32765);
    EXPECT_EQ(rectangular[22].centre, 1897045u);
    const qz_ml_model_row zero = {};
    EXPECT_EQ(memcmp(&rectangular[23], &zero, sizeof zero), 0);

    struct Case {
        Session *session;
        uint8_t island;
        int supported;
    };
    const Case cases[] = {{&s8, 0, 1}, {&s8, 254, 1}, {&s8, 255, 0}, {&s6, 3, 1}, {&s7, 3, 0}};
    for (const Case &c : cases)
        EXPECT_EQ(qz_mtcoher_supported(c.session->get(), c.island), c.supported) << int(c.island);
}

// Sixteen instances of equal scores that agree about the probe, or that place it all over the island.
std::vector<Instance> sixteen(bool coherent)
{
    std::vector<Instance> instances;
    for (int i = 0; i < 16; i++) {
        const int32_t dx = (i % 4) * 12 - 18, dy = (i / 4) * 12 - 18;
        // A coherent match undoes the instance's placement; a scattered one lands the probe anywhere.
        const std::array<int32_t, 3> match = coherent ? std::array<int32_t, 3>{-dx, -dy, 0}
                                                      : std::array<int32_t, 3>{dx * 7 + 100, -dy * 9 - 80, i * 16};
        instances.push_back({{dx, dy, 0}, match, 6500, 1});
    }
    return instances;
}

TEST(CoherenceVerification, AgreeingInstancesAcceptAndScatteredOnesDoNot)
{
    Session session = sensor_session(1, 8);
    Template probe = sizeless_probe();
    struct Case {
        bool coherent;
        uint32_t level;
        uint32_t decision;
    };
    for (const Case &c : {Case{true, 9, 1}, Case{false, 9, 0}, Case{true, 13, 0}}) {
        Set set = set_of(sixteen(c.coherent));
        uint32_t decision = 7;
        EXPECT_EQ(qz_mtcoher_verify_template(session.get(), set.get(), probe.get(), 5, c.level, &decision), QZ_RC_OK);
        EXPECT_EQ(decision, c.decision) << c.coherent << " at " << c.level;

        // The decision is that of the model's score against the table's row of 16 templates.
        const Features features = features_of(set.get(), probe.get(), 5);
        const uint16_t score = qz_ml_predict_linear_score(features.data(), nullptr,
                                                          qz_mt_coherence_get_feature_models(session.get()), 24);
        EXPECT_EQ(decision, score > multitemplate_coherence_thresholds_rectangular_s.thresholds[4][c.level] ? 1u : 0u)
            << score;
    }
}

TEST(CoherenceVerification, PassesOnTheDecisionRoutinesCodes)
{
    Template probe = sizeless_probe();
    Set set = set_of(sixteen(true));
    Set small = set_of({kBest, {{0, 0, 0}, {0, 0, 0}, 5000, 1}});
    struct Case {
        const char *what;
        int32_t type, size;
        const qz_mtcoher *set;
        uint32_t best, level;
        qz_rc rc;
    };
    const Case cases[] = {
        {"no sensor size", 1, 0, set.get(), 0, 9, QZ_RC_INVALID_ARGUMENT},
        {"no sensor type", 0, 8, set.get(), 0, 9, QZ_RC_INVALID_ARGUMENT},
        {"sensor type 2", 2, 8, set.get(), 0, 9, QZ_RC_NOT_SUPPORTED},
        {"sensor size 7", 1, 7, set.get(), 0, 9, QZ_RC_NOT_SUPPORTED},
        {"two templates", 1, 8, small.get(), 0, 9, QZ_RC_NOT_SUPPORTED},
        {"level 19", 1, 8, set.get(), 0, 19, QZ_RC_INVALID_ARGUMENT},
        {"best beyond the set", 1, 8, set.get(), 16, 9, QZ_RC_INVALID_ARGUMENT},
    };
    for (const Case &c : cases) {
        Session session = sensor_session(c.type, c.size);
        uint32_t decision = 7;
        EXPECT_EQ(qz_mtcoher_verify_template(session.get(), c.set, probe.get(), c.best, c.level, &decision), c.rc)
            << c.what;
        EXPECT_EQ(decision, 0u) << c.what;
    }
}

// Quick verification of a finger's multitemplate whose instances answer from a table: none accepts alone.
struct Finger {
    table_verifier::Table table;
    table_verifier::Scope scope{&table};
    std::vector<Template> templates;
    Template multitemplate;

    qz_template *add(const std::string &bytes)
    {
        templates.emplace_back(qz_template_create(QZ_TEMPLATE_TYPE_EHM, reinterpret_cast<const uint8_t *>(bytes.data()),
                                                  uint32_t(bytes.size())));
        table.names.push_back(bytes);
        return templates.back().get();
    }

    // Instances of island 1, tried in this order, at their stored placements; each match answers the
    // instance's score and alignment.
    explicit Finger(const std::vector<Instance> &instances)
    {
        add("probe");
        using Container = Owned<qz_multitemplate, qz_multitemplate_delete>;
        Container container(qz_multitemplate_create());
        const uint8_t header[7] = {40, 8, 3, 0, 0, 0, 0};
        qz_multitemplate_add_metadata(container.get(), QZ_MULTITEMPLATE_TAG_GLOBAL, 1, header, 7);
        for (size_t i = 0; i < instances.size(); i++) {
            const Instance &in = instances[i];
            qz_template *templ = add("instance " + std::to_string(i));
            const int id = table.id(templ);
            table.set(id, 0, {in.score, false, int16_t(in.match[0]), int16_t(in.match[1]), uint8_t(in.match[2])});
            table.quick[id] = uint16_t(1000 - i);
            uint32_t tag = 0;
            qz_multitemplate_add_instance_no_tag(container.get(), templ, &tag);
            const uint16_t dx = uint16_t(in.stored[0]), dy = uint16_t(in.stored[1]);
            const uint8_t entry[6] = {uint8_t(dx >> 8), uint8_t(dx), uint8_t(dy >> 8), uint8_t(dy),
                                      uint8_t(in.stored[2]), 0};
            qz_multitemplate_add_metadata(container.get(), tag, 1, entry, 6);
            qz_multitemplate_add_metadata(container.get(), tag, 2, &in.island, 1);
        }
        qz_template *encoded = nullptr;
        EXPECT_EQ(qz_multitemplate_encode(container.get(), &encoded), QZ_RC_OK);
        multitemplate.reset(encoded);
    }

    qz_rc verify(qz_session *session, uint32_t level, uint32_t *decision, Alignment *alignment, int32_t *position)
    {
        qz_template *all[1] = {multitemplate.get()};
        qz_alignment *raw = nullptr;
        int32_t index = -5;
        const qz_rc rc = qz_multitemplate_verify_template_quickly(all, 1, &table_verifier::verifier, session,
                                                                  templates[0].get(), level, decision, &raw, &index,
                                                                  position);
        alignment->reset(raw);
        EXPECT_EQ(index, *decision ? 0 : -1);
        return rc;
    }
};

// Scores of 6500 stay below the table verifier's 9040 of level 9 for 16 templates; the coherence check of a
// coherent set accepts them there (as CoherenceVerification shows), of a scattered one not.
TEST(CoherenceVerification, QuickVerificationOfALargeMultitemplateFallsBackOnIt)
{
    struct Case {
        const char *what;
        int32_t sensor_size;
        size_t instances;
        bool coherent;
        uint32_t decision;
    };
    const Case cases[] = {
        {"coherent", 8, 16, true, 1},
        {"scattered", 8, 16, false, 0},
        {"coherent, fifteen instances", 8, 15, true, 0},
        {"coherent, no model for the sensor", 7, 16, true, 0},
    };
    for (const Case &c : cases) {
        std::vector<Instance> instances = sixteen(c.coherent);
        instances.resize(c.instances);
        Finger finger(instances);
        Session session = sensor_session(1, c.sensor_size);
        uint32_t decision = 7;
        Alignment alignment;
        int32_t position = -5;
        EXPECT_EQ(finger.verify(session.get(), 9, &decision, &alignment, &position), QZ_RC_OK) << c.what;
        EXPECT_EQ(decision, c.decision) << c.what;
        // Every instance was tried.
        EXPECT_EQ(finger.table.calls.size(), c.instances) << c.what;
        if (c.decision) {
            // The best instance is the first tried: the probe lies on the island's origin through it.
            EXPECT_EQ(position, 0) << c.what;
            ASSERT_TRUE(alignment) << c.what;
            EXPECT_EQ(qz_alignment_get_dx(alignment.get()), 0) << c.what;
            EXPECT_EQ(qz_alignment_get_dy(alignment.get()), 0) << c.what;
        } else {
            EXPECT_EQ(position, -1) << c.what;
            EXPECT_FALSE(alignment) << c.what;
        }
    }
}

// The instances decide one level stricter when the check stands behind them; the check itself takes the
// caller's level. At the highest level where the check alone accepts the coherent set (its best instance the
// first tried), quick verification accepts too, and one level up it does not.
TEST(CoherenceVerification, QuickVerificationAsksItAtTheCallersLevel)
{
    Session session = sensor_session(1, 8);
    Template probe = sizeless_probe();
    Set set = set_of(sixteen(true));
    uint32_t highest = 0;
    for (uint32_t level = 1; level <= 18; level++) {
        uint32_t decision = 0;
        ASSERT_EQ(qz_mtcoher_verify_template(session.get(), set.get(), probe.get(), 0, level, &decision), QZ_RC_OK);
        if (decision)
            highest = level;
    }
    // The instances' 6500 stays below the table verifier's threshold at both levels.
    ASSERT_GE(highest, 7u);
    ASSERT_LT(highest, 18u);
    for (uint32_t level : {highest, highest + 1}) {
        Finger finger(sixteen(true));
        uint32_t decision = 7;
        Alignment alignment;
        int32_t position = -5;
        EXPECT_EQ(finger.verify(session.get(), level, &decision, &alignment, &position), QZ_RC_OK);
        EXPECT_EQ(decision, uint32_t(level == highest)) << "level " << level;
        EXPECT_EQ(finger.table.calls.size(), 16u);
    }
}

} // namespace
